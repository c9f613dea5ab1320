// The one deadline of the tests: a bound that only guards against a hang,
// never a measure of how fast something is (a benchmark measures that).
#ifndef TESTS_SUPPORT_HANG_GUARD_H
#define TESTS_SUPPORT_HANG_GUARD_H

#include <chrono>

// How many times slower than an optimised native build with four or more
// processors this test process may be: its build's factor (5 under the
// sanitizers, 2 under wine, 1 otherwise) times 4 on one usable processor and
// 2 on two or three.
int slowdownFactor();

// `seconds`, which is generous on an optimised native build with four or
// more processors, scaled by slowdownFactor(). With every base at least ten
// times what the check takes there, a guard holds about ten times too under
// the sanitizers on two busy processors, where a job that takes 1 ms here
// took 17.
std::chrono::seconds hangGuard(int seconds);

#endif
