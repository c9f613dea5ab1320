/*
 * Joins number and noun; zero and negatives take the plural, "0 jobs".
 */
#include "core/counted.h"

std::string counted(long long count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}
