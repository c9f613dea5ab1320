/*
 * Turns the text of --halt and --timeout into rules, and the rules into the numbers a batch is run
 * by. The two readers check a value completely before they store anything, so a refused value
 * leaves the caller's rule as it was and only sets the error. Zero means "not given" in the stored
 * fields, which is why a zero count, percentage or time is refused on reading. haltThreshold and
 * jobTimeout then apply a percentage to the real job count or estimate, and never let it round
 * down to zero.
 */
#include "core/run_rules.h"

#include <cstdio>
#include <cstring>


namespace {

// The longest --timeout: as many seconds as the whole-second form took.
constexpr std::int64_t kMostTimeoutMilliseconds = 999999999LL * 1000;

// Reads digits, then "." and up to three digits or not, into milliseconds,
// up to `most`. False where anything else is there.
bool readMilliseconds(const char* text, std::int64_t most, std::int64_t* milliseconds) {
    std::int64_t whole = 0;
    const char* at = text;
    if (*at < '0' || *at > '9') return false;
    for (; *at >= '0' && *at <= '9'; ++at) {
        whole = whole * 10 + (*at - '0');
        // Checked after each digit, so that `whole` is still small when it is next multiplied by
        // ten and no length of input can overflow it.
        if (whole > most / 1000) return false;
    }
    std::int64_t fraction = 0;
    if (*at == '.') {
        ++at;
        int digits = 0;
        // Stops after three digits; a fourth is left for the end-of-text check below, so "1.2345"
        // is refused rather than cut short.
        for (; *at >= '0' && *at <= '9' && digits < 3; ++at, ++digits) fraction = fraction * 10 + (*at - '0');
        if (digits == 0) return false;
        // Scales the fraction to thousandths: "1.5" reads 5, which becomes 500.
        for (; digits < 3; ++digits) fraction *= 10;
    }
    if (*at != '\0') return false;
    *milliseconds = whole * 1000 + fraction;
    // The whole seconds can sit exactly on the limit, and a fraction then goes past it:
    // 999999999.5 is refused here.
    return *milliseconds <= most;
}

// A count from 1, or a percentage from 1% to 100%.
bool readHaltCount(const char* text, HaltRule* rule) {
    std::size_t length = std::strlen(text);
    bool percent = length > 0 && text[length - 1] == '%';
    std::string digits(text, percent ? length - 1 : length);
    // At most nine digits, so std::stoll can neither throw nor give a value too large for an int.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    long long value = std::stoll(digits);
    if (value < 1 || (percent && value > 100)) return false;
    if (percent) rule->percent = static_cast<int>(value);
    else rule->count = value;
    return true;
}

}  // namespace

bool readHaltRule(const char* text, HaltRule* rule, std::string* error) {
    std::string value = text;
    std::size_t comma = value.find(',');
    // Searched from the comma on, so an equals sign before it is not taken for the separator. In
    // "now,fail=5" the comma is at 3 and the equals sign at 8, which leaves "fail" between them.
    std::size_t equals = value.find('=', comma == std::string::npos ? 0 : comma);
    std::string when = value.substr(0, comma);
    std::string what = comma == std::string::npos || equals == std::string::npos
                           ? std::string()
                           : value.substr(comma + 1, equals - comma - 1);
    HaltRule read;
    read.when = when == "now" ? HALT_NOW : when == "soon" ? HALT_SOON : HALT_NEVER;
    read.onSuccess = what == "success";
    // The order matters: `what` can only match when both separators were found, so `equals` is a
    // real position by the time the count is read from behind it.
    bool fits = read.when != HALT_NEVER && (what == "fail" || what == "success") &&
                readHaltCount(value.c_str() + equals + 1, &read);
    if (!fits) {
        *error = "--halt takes now or soon, then fail=N or success=N (N a count, or N% of the jobs), not \"" + value +
                 "\"";
        return false;
    }
    read.text = value;
    *rule = read;
    return true;
}

long long haltThreshold(const HaltRule& rule, long long jobCount) {
    if (rule.percent == 0) return rule.count;
    // Adding 99 rounds up: 25% of 10 jobs is (250 + 99) / 100 = 3.
    long long threshold = (jobCount * rule.percent + 99) / 100;
    // Reached only by a batch of no jobs, where the division gives 0.
    return threshold < 1 ? 1 : threshold;
}

bool readTimeoutValue(const char* text, TimeoutRule* rule, std::string* error) {
    std::size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '%') {
        std::string digits(text, length - 1);
        bool fits = !digits.empty() && digits.size() <= 6 && digits.find_first_not_of("0123456789") == std::string::npos &&
                    std::stoll(digits) >= 1;
        if (!fits) {
            *error = std::string("--timeout needs a percentage of the estimate from 1% to 999999%, not \"") + text + "\"";
            return false;
        }
        // The rule is filled over several calls, so a percentage already there came from an
        // earlier --timeout.
        if (rule->percent != 0) {
            *error = "--timeout takes one percentage of the estimate, not two";
            return false;
        }
        rule->percent = static_cast<int>(std::stoll(digits));
        return true;
    }
    std::int64_t milliseconds = 0;
    if (!readMilliseconds(text, kMostTimeoutMilliseconds, &milliseconds) || milliseconds == 0) {
        *error = std::string("--timeout needs seconds from 0.001 to 999999999, up to three decimals, or a "
                             "percentage such as 200%, not \"") +
                 text + "\"";
        return false;
    }
    if (rule->milliseconds != 0) {
        *error = "--timeout takes one time in seconds, not two";
        return false;
    }
    rule->milliseconds = milliseconds;
    return true;
}

std::int64_t jobTimeout(const TimeoutRule& rule, std::int64_t estimateMilliseconds) {
    std::int64_t timeout = rule.milliseconds;
    // Dividing the limit first means the product is formed only when it is at most a hundred times
    // that limit, well within 64 bits.
    if (rule.percent != 0 && estimateMilliseconds > 0) {
        // Beyond the fixed limit's range a share is as good as none.
        std::int64_t share = estimateMilliseconds > kMostTimeoutMilliseconds / rule.percent * 100
                                 ? kMostTimeoutMilliseconds
                                 : estimateMilliseconds * rule.percent / 100;
        // 50% of 1 millisecond divides to 0, which would read as no limit at all.
        if (share < 1) share = 1;
        if (timeout == 0 || share < timeout) timeout = share;
    }
    return timeout;
}

std::string secondsText(std::int64_t milliseconds) {
    std::string text = std::to_string(milliseconds / 1000);
    std::int64_t fraction = milliseconds % 1000;
    if (fraction == 0) return text;
    char digits[8];
    std::snprintf(digits, sizeof digits, ".%03d", static_cast<int>(fraction));
    // The fraction is not zero, so the trimming stops at a digit before it reaches the point: 50
    // gives ".050", then ".05".
    std::string tail = digits;
    while (tail.back() == '0') tail.pop_back();
    return text + tail;
}

