/*
 * Turns the text of a job file into a list of jobs. readJobs assembles whole lines and numbers
 * them, readJobLine cuts a line into estimate and command, and splitShellWords cuts the command
 * into words where that is asked for. The two parsers say only what is wrong; readJobs puts the
 * name and the line in front and stops at the first bad line, leaving in `jobs` those read before
 * it.
 */
#include "core/job_file.h"

#include <cstring>

namespace batch {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A whole number of seconds: digits only, and no more than fit.
bool readEstimate(const std::string& word, std::int64_t* seconds) {
    if (word == "-") {
        *seconds = kUnknownEstimate;
        return true;
    }
    // Fifteen digits stay far below the limit of 64 bits, so the value built below cannot
    // overflow. A sign is no digit, so `-1` is refused and cannot pass for kUnknownEstimate.
    if (word.empty() || word.size() > 15) return false;
    std::int64_t value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    *seconds = value;
    return true;
}

}  // namespace

bool splitShellWords(const std::string& text, std::vector<std::string>* words, std::string* what) {
    words->clear();
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) ++i;
        if (i == text.size()) break;
        std::string word;
        // Quoted and unquoted pieces that touch build one word: `a'b c'd` gives `ab cd`, and `''`
        // alone gives an empty word, which is still pushed.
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
                    // Before any other character the backslash itself stays: `"\$a\b"` gives
                    // `$a\b`.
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
    if (*skip) return true;
    std::size_t end = start;
    while (end < line.size() && !isBlank(line[end])) ++end;
    std::string estimate = line.substr(start, end - start);
    if (!readEstimate(estimate, &job->estimate)) {
        *what = "the estimate \"" + estimate + "\" is not a whole number of seconds or -";
        return false;
    }
    while (end < line.size() && isBlank(line[end])) ++end;
    std::size_t last = line.size();
    while (last > end && isBlank(line[last - 1])) --last;
    if (last == end) {
        *what = "no command after the estimate";
        return false;
    }
    // From `  5  echo hi ` come the estimate `5` and the command `echo hi`; blanks inside the
    // command stay as written.
    job->command = line.substr(end, last - end);
    return !splitWords || splitShellWords(job->command, &job->words, what);
}

bool readJobs(std::FILE* input, const char* name, bool splitWords, std::vector<BatchJob>* jobs, std::string* error) {
    std::string line;
    int lineNumber = 0;
    char buffer[4096];
    bool more = true;
    while (more) {
        line.clear();
        more = false;
        // A line longer than the buffer arrives in pieces, and only the piece with the line end
        // completes it. A last line without one leaves `more` false but is still parsed, and the
        // loop ends after it.
        while (std::fgets(buffer, sizeof buffer, input) != nullptr) {
            line.append(buffer);
            if (!line.empty() && line.back() == '\n') {
                more = true;
                break;
            }
        }
        if (!more && line.empty()) break;
        ++lineNumber;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        BatchJob job;
        bool skip = false;
        std::string what;
        if (!readJobLine(line, splitWords, &job, &skip, &what)) {
            *error = std::string(name) + ":" + std::to_string(lineNumber) + ": " + what;
            return false;
        }
        if (skip) continue;
        job.line = lineNumber;
        job.number = static_cast<int>(jobs->size()) + 1;
        jobs->push_back(std::move(job));
    }
    // fgets returns null at the end and on a read error alike; only ferror tells them apart.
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
        sum += job.estimate;
        ++known;
    }
    // Integer division drops the fraction: estimates 3, 4 and `-` give 7 / 2 = 3.
    return known == 0 ? 0 : sum / known;
}

}  // namespace batch
