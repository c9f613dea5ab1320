// A count as a line says it: "1 job", "3 jobs".
#ifndef CORE_COUNTED_H
#define CORE_COUNTED_H

#include <string>

// `count` and `noun`, with an "s" unless the count is exactly one.
std::string counted(long long count, const char* noun);

#endif
