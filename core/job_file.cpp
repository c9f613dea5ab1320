/*
 * Turns the text of a job list into BatchJob records, and converts estimates between text and
 * whole milliseconds. readJobs takes bounded lines from the input and hands each to readJobLine,
 * which cuts off the estimate and the processors and keeps the rest as the command, split into
 * words on request. The inner functions say in `what` only what is wrong; readJobs puts the
 * input's name and line number before it. The first fault ends the reading, and jobs read before
 * it stay in the caller's vector, so its contents count only after a true return.
 */
#include "core/job_file.h"

#include <cstdio>
#include <cstring>

#include "core/numbers.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The processors of `ESTIMATExK`: K from 1 to kMaxJobCpus, digits only.
bool readCpus(const std::string& word, int* cpus) {
    // Four characters at most keep the sum within 9999, far from overflow; `0004` passes and
    // `00004` does not.
    if (word.empty() || word.size() > 4) return false;
    int value = 0;
    for (char ch : word) {
        if (ch < '0' || ch > '9') return false;
        value = value * 10 + (ch - '0');
    }
    *cpus = value;
    return value >= 1 && value <= kMaxJobCpus;
}

}  // namespace

bool splitShellWords(const std::string& text, std::vector<std::string>* words, std::string* what) {
    words->clear();
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) ++i;
        if (i == text.size()) break;
        // Quoted and bare pieces with no blank between them join into one word: a'b c'd gives the
        // single word `ab cd`. A pair of quotes alone gives an empty word, which is kept.
        std::string word;
        while (i < text.size() && !isBlank(text[i])) {
            char c = text[i++];
            if (c == '\\') {
                if (i == text.size()) {
                    *what = "a backslash ends the command";
                    return false;
                }
                word.push_back(text[i++]);
            } else if (c == '\'') {
                std::size_t close = text.find('\'', i);
                if (close == std::string::npos) {
                    *what = "a single quote is not closed";
                    return false;
                }
                word.append(text, i, close - i);
                i = close + 1;
            } else if (c == '"') {
                for (;;) {
                    if (i == text.size()) {
                        *what = "a double quote is not closed";
                        return false;
                    }
                    char d = text[i++];
                    if (d == '"') break;
                    // The escaped character is stored without being tested as a closing quote, so
                    // \" does not end the string. Before any other character the backslash stays:
                    // "a\n" keeps both the backslash and the n.
                    if (d == '\\' && i < text.size() && std::strchr("\"\\$`", text[i]) != nullptr) d = text[i++];
                    word.push_back(d);
                }
            } else {
                word.push_back(c);
            }
        }
        words->push_back(word);
    }
    if (words->empty()) {
        *what = "no command after the estimate";
        return false;
    }
    return true;
}

bool readJobLine(const std::string& line, bool splitWords, BatchJob* job, bool* skip, std::string* what) {
    std::size_t start = 0;
    while (start < line.size() && isBlank(line[start])) ++start;
    *skip = start == line.size() || line[start] == '#';
    // Returns before `job` is touched, so a skipped line leaves nothing in it.
    if (*skip) return true;
    std::size_t end = start;
    while (end < line.size() && !isBlank(line[end])) ++end;
    std::string estimate = line.substr(start, end - start);
    // `ESTIMATExK`: the processors after the first x that follows something.
    std::size_t times = estimate.find('x');
    std::string cpus;
    // `2.5x4` gives the estimate 2.5 and 4 processors, and `-x2` an unknown estimate on 2. A word
    // that starts with x stays whole and is refused as an estimate; `1x2x3` fails on the
    // processors `2x3`.
    if (times != std::string::npos && times > 0) {
        cpus = estimate.substr(times + 1);
        estimate.resize(times);
    }
    if (!readEstimate(estimate, &job->estimate, what)) return false;
    if (times != std::string::npos && times > 0 && !readCpus(cpus, &job->cpus)) {
        *what = "the processors \"" + cpus + "\" are not a whole number from 1 to " + std::to_string(kMaxJobCpus);
        return false;
    }
    while (end < line.size() && isBlank(line[end])) ++end;
    std::size_t last = line.size();
    while (last > end && isBlank(line[last - 1])) --last;
    if (last == end) {
        *what = "no command after the estimate";
        return false;
    }
    job->command = line.substr(end, last - end);
    // Without splitting, `words` stays as it was and unclosed quotes go unnoticed here.
    return !splitWords || splitShellWords(job->command, &job->words, what);
}

namespace {

// One line of `input` into `line`, without its line end; false at the end of
// the input. A NUL byte or a line longer than kMaxJobLineBytes ends the
// reading with `what` set: a NUL would cut the command short where a C
// string ends, and an endless line (a device, a file without line ends)
// would fill the memory.
bool readBoundedLine(std::FILE* input, std::string* line, bool* more, std::string* what) {
    line->clear();
    *more = false;
    for (int c = std::getc(input); c != EOF; c = std::getc(input)) {
        if (c == '\n') {
            *more = true;
            // `more` is true only after a line feed. A true return with `more` false means the
            // input is over, and `line` may still hold a last line without its end.
            return true;
        }
        if (c == '\0') {
            *what = "a NUL byte";
            return false;
        }
        // Tested before the byte is added, so a line of exactly the limit passes if a line feed or
        // the end of the input comes next.
        if (line->size() == kMaxJobLineBytes) {
            *what = "a line longer than " + std::to_string(kMaxJobLineBytes) + " bytes";
            return false;
        }
        line->push_back(static_cast<char>(c));
    }
    return true;
}

}  // namespace

bool readJobs(std::FILE* input, const char* name, bool splitWords, std::vector<BatchJob>* jobs, std::string* error) {
    std::string line;
    int lineNumber = 0;
    bool more = true;
    while (more) {
        std::string what;
        // The counter still stands at the line before, hence the one added for the message.
        if (!readBoundedLine(input, &line, &more, &what)) {
            *error = std::string(name) + ":" + std::to_string(lineNumber + 1) + ": " + what;
            return false;
        }
        // After a final line feed one more read gives an empty line, which is not counted. A last
        // line without a line feed goes on to be read as a job, and then the loop ends.
        if (!more && line.empty()) break;
        ++lineNumber;
        while (!line.empty() && line.back() == '\r') line.pop_back();
        // A new job for each line, so that processors or words from the line before cannot carry
        // over.
        BatchJob job;
        bool skip = false;
        if (!readJobLine(line, splitWords, &job, &skip, &what)) {
            *error = std::string(name) + ":" + std::to_string(lineNumber) + ": " + what;
            return false;
        }
        if (skip) continue;
        job.line = lineNumber;
        job.number = static_cast<int>(jobs->size()) + 1;
        jobs->push_back(std::move(job));
    }
    // getc gives EOF for a failed read as well as for the end, so only this check tells a broken
    // input from a complete one.
    if (std::ferror(input)) {
        *error = std::string(name) + ": could not be read";
        return false;
    }
    return true;
}

std::int64_t meanKnownEstimate(const std::vector<BatchJob>& jobs) {
    std::int64_t sum = 0;
    std::int64_t known = 0;
    for (const BatchJob& job : jobs) {
        if (job.estimate == kUnknownEstimate) continue;
        sum = addCapped(sum, job.estimate);
        ++known;
    }
    // The division drops the fraction: known estimates of 1000 and 2001 give 1500.
    return known == 0 ? 0 : sum / known;
}

bool readEstimate(const std::string& word, std::int64_t* milliseconds, std::string* what) {
    if (word == "-") {
        *milliseconds = kUnknownEstimate;
        return true;
    }
    std::size_t point = word.find('.');
    // For `12.5` the point is at 2, with 2 whole digits and 1 decimal.
    std::size_t whole = point == std::string::npos ? word.size() : point;
    std::size_t decimals = point == std::string::npos ? 0 : word.size() - point - 1;
    bool digits = whole > 0 && (point == std::string::npos || decimals > 0);
    // Only the first point is excused, so `1.2.3` is refused, and so is a sign.
    for (std::size_t i = 0; i < word.size() && digits; ++i) digits = i == point || (word[i] >= '0' && word[i] <= '9');
    if (!digits || decimals > 3) {
        *what = "the estimate \"" + word + "\" is not a number of seconds (up to three decimals) or -";
        return false;
    }
    // Leading zeros aside, more digits than the ceiling's seconds have is
    // beyond it, and a value of that many digits cannot overflow.
    std::size_t first = 0;
    while (first + 1 < whole && word[first] == '0') ++first;
    std::int64_t value = 0;
    // The ceiling is 31536000 seconds, eight digits. With more digits the loop below does not run,
    // and `value` then says nothing of the size, which is why `beyond` is tested as well at the
    // end.
    bool beyond = whole - first > 8;
    for (std::size_t i = first; i < whole && !beyond; ++i) value = value * 10 + (word[i] - '0');
    value *= 1000;
    for (std::size_t i = 0; i < 3; ++i) {
        // Decimals not written count as zero: `0.25` adds 200, 50 and 0, which makes 250. Whole
        // numbers throughout keep rounding out of it.
        std::int64_t digit = i < decimals ? word[point + 1 + i] - '0' : 0;
        value += digit * (i == 0 ? 100 : i == 1 ? 10 : 1);
    }
    if (beyond || value > kEstimateCeiling) {
        *what = "the estimate \"" + word + "\" is beyond the ceiling of " + estimateText(kEstimateCeiling) +
                " s (a year)";
        return false;
    }
    *milliseconds = value;
    return true;
}

std::string estimateText(std::int64_t milliseconds) {
    // Any negative value gives the dash, not just kUnknownEstimate.
    if (milliseconds < 0) return "-";
    std::string text = std::to_string(milliseconds / 1000);
    std::int64_t fraction = milliseconds % 1000;
    if (fraction == 0) return text;
    char digits[8];
    // The padding to three digits keeps 1005 from reading as 1.5. For values from 0 to the
    // ceiling, readEstimate turns the text back into the same number.
    std::snprintf(digits, sizeof digits, ".%03d", static_cast<int>(fraction));
    return text + digits;
}
