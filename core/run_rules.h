// The rules that end a batch early or a job early: --halt (after so many
// failures or successes, start no more jobs, and with "now" end the running
// ones) and --timeout (a fixed time, a share of each job's estimate, or the
// sooner of the two).
#ifndef CORE_RUN_RULES_H
#define CORE_RUN_RULES_H

#include <cstdint>
#include <string>

enum HaltWhen {
    HALT_NEVER,
    HALT_SOON,  // start no more jobs; the running ones end as they would
    HALT_NOW,   // start no more jobs, and end the running ones as an interrupt does
};

struct HaltRule {
    HaltWhen when = HALT_NEVER;
    bool onSuccess = false;  // count the jobs that succeeded, not those that failed
    long long count = 0;     // the jobs counted that stop the run, when not a percentage
    int percent = 0;         // of all the batch's jobs, rounded up, at least one; 0: `count` holds
    std::string text;        // as written, for the summary: "now,fail=1"
};

// Reads `now,fail=N`, `soon,success=N`, each with N a count from 1 or a
// percentage from 1% to 100%. False with `error` set.
bool readHaltRule(const char* text, HaltRule* rule, std::string* error);

// How many counted jobs stop a batch of `jobCount` jobs.
long long haltThreshold(const HaltRule& rule, long long jobCount);

struct TimeoutRule {
    std::int64_t milliseconds = 0;  // fixed; 0: none
    int percent = 0;                // of the job's estimate; 0: none
};

// Reads one --timeout value into `rule`: seconds with up to three decimals
// ("1.5"), or a percentage of the estimate ("200%"). Both kinds may be
// given, once each. False with `error` set.
bool readTimeoutValue(const char* text, TimeoutRule* rule, std::string* error);

// The time a job of `estimateMilliseconds` (negative: unknown) is given, in
// milliseconds; 0: no limit. A share of a zero or unknown estimate is none.
std::int64_t jobTimeout(const TimeoutRule& rule, std::int64_t estimateMilliseconds);

// Milliseconds as a message shows seconds: "2", "1.5", "0.25".
std::string secondsText(std::int64_t milliseconds);

#endif
