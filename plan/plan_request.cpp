/*
 * Turns the command line into a PlanRequest or an error text. readPlanRequest steps through the
 * option reader, taking operands as durations on the way; after the last argument, takeOptions
 * copies the option values, readProcessors checks the processor count, and formClash and
 * outputClash judge the request as a whole. The checks wait until then because they depend on
 * which form was given, and that can be settled by a late argument. planUsage builds the help
 * text, with its option lines drawn from the same table the reader uses.
 */
#include "plan/plan_request.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/command_line.h"
#include "core/command_values.h"
#include "core/job_file.h"
#include "core/options.h"
#include "core/run_rules.h"
#include "dispatch/processor_slots.h"
#include "tools/option_table.h"

namespace plan {

namespace {

// Whether two output paths name one file: the same text, or, for paths that
// exist, the same file by another name.
bool sameOutput(const char* first, const char* second) {
    // Comparing the text first catches "-" given twice and two equal paths whose file does not
    // exist yet.
    if (std::strcmp(first, second) == 0) return true;
    std::error_code ignored;
    // With an error code passed, a path that cannot be looked up gives false instead of an
    // exception, so two differently spelled paths to a file not yet created count as different.
    return std::filesystem::equivalent(first, second, ignored);
}

// Takes what the reader read into the request.
void takeOptions(const tools::ToolOptions& read, PlanRequest* request) {
    using namespace tools;
    request->quiet = read.given[OPTION_QUIET];
    request->backfill = !read.given[OPTION_NO_BACKFILL];
    request->contain = containArgument(read);
    request->processorsText = read.text[OPTION_PROCESSORS];
    // Left at -1 unless the option was given, because 0 is itself a schedule type and could not
    // mean "no run".
    if (read.given[OPTION_RUN]) request->runType = static_cast<int>(read.number[OPTION_RUN]);
    if (read.given[OPTION_CPUS]) request->cpus = static_cast<int>(read.number[OPTION_CPUS]);
    request->svgPath = read.text[OPTION_SVG];
    request->csvPath = read.text[OPTION_CSV];
    request->historyPath = read.text[OPTION_HISTORY];
    request->joblogPath = read.text[OPTION_DRAWN_JOBLOG];
    request->tracePath = read.text[OPTION_TRACE];
    request->commandForm = !read.commandArguments.empty();
    request->commandArguments = read.commandArguments;
    // In the command form the jobs come from commandArguments, so jobFile stays null and the two
    // sources are never both set here.
    if (!request->commandForm) request->jobFile = read.text[OPTION_JOBS];
    request->timeout = read.timeout;
    // The rules scheduler-batch is given, in the order given here.
    for (const GivenOption& given : read.order) {
        if (given.id == OPTION_TIMEOUT || given.id == OPTION_RETRIES || given.id == OPTION_HALT) {
            // Joined with "=" into one argument whichever way the value was given, so formClash
            // can cut the name off again at the "=".
            request->batchRules.push_back(std::string(optionRow(given.id).name) + "=" + given.value);
        }
    }
}

// A duration: a whole number; one beyond 32 bits stands for the end of the
// range, as the scheduler reads it.
bool readDuration(const char* text, PlanRequest* request, std::string* error) {
    // Steps over one sign at most: "-5" and "+5" pass, while "--5" and a lone "-" are refused by
    // the test below, as is an empty argument.
    const char* digits = text[0] == '-' || text[0] == '+' ? text + 1 : text;
    if (digits[0] == '\0' || std::strspn(digits, "0123456789") != std::strlen(digits)) {
        *error = std::string("a duration is a whole number of seconds, not \"") + text + "\"";
        return false;
    }
    // The text is known to be a sign and digits by now, so what is left for readInt32 to settle is
    // the range: 3000000000 becomes 2147483647.
    request->jobs.push_back(readInt32(text));
    return true;
}

// The processors to plan for: a job list for as many as scheduler-batch
// runs on, durations for the scheduler's. False with `error` said.
bool readProcessors(PlanRequest* request, bool jobList, std::string* error) {
    // Without the option processorCount stays 0, which the later checks take as not given.
    if (request->processorsText == nullptr) return true;
    const tools::OptionRow& processors = tools::optionRow(tools::OPTION_PROCESSORS);
    // The upper limit depends on the form, which is why the number is kept as text until all
    // options have been read.
    long long most = jobList ? tools::optionHigh(processors) : kMaxProcessorSlots;
    long long number = 0;
    if (!readNumberIn(request->processorsText, processors.low, most, processors.name, &number, error)) return false;
    request->processorCount = static_cast<int>(number);
    return true;
}

// Which options go with which form (durations, a job list, a joblog to
// draw) and with --run; the first clash found, or an empty text.
std::string formClash(const PlanRequest& request, bool jobList) {
    // The tests below run in a fixed order and the first clash returns, so a line with several
    // mistakes is told of one.
    bool run = request.runType >= 0;
    if (jobList && !request.jobs.empty()) return "--jobs plans the jobs of its file, not also durations";
    if (request.historyPath != nullptr && !jobList) return "--history goes with --jobs";
    if ((request.cpus != 0 || !request.backfill) && !jobList) {
        // When both options were given, --cpus is the one named.
        return std::string(request.cpus != 0 ? "--cpus" : "--no-backfill") + " goes with --jobs";
    }
    if (!request.contain.empty() && (!jobList || !run)) return "--contain goes with --jobs and --run: it is scheduler-batch's";
    if (!request.batchRules.empty() && (!jobList || !run)) {
        const std::string& rule = request.batchRules[0];
        // Cuts the stored rule back to its option name: "--retries=3" is reported as "--retries".
        // When several rules were given, the first on the command line is named.
        return rule.substr(0, rule.find('=')) + " goes with --jobs and --run: it is scheduler-batch's";
    }
    if (request.joblogPath != nullptr) {
        // The last of these that holds is said, as they were read.
        std::string clash;
        // Each later test overwrites the text of an earlier one: with durations and --run both
        // beside --joblog, the message is the one about --run.
        if (!request.jobs.empty()) clash = "--joblog draws the run of its joblog, not durations";
        if (run) clash = "--joblog and --run exclude each other: one draws a run that was, the other makes one";
        if (request.processorCount != 0) clash = "--processors and --joblog exclude each other: the run's lanes are its own";
        if (request.csvPath != nullptr && !jobList) clash = "--csv with --joblog needs --jobs: the CSV holds plans";
        if (request.commandForm) clash = "--joblog draws its plan from --jobs FILE, not from a command line";
        if (!clash.empty()) return clash;
    }
    // A trace needs a run to show, either one already recorded in a joblog or one about to be made
    // from a job list. A run of plain durations does not qualify.
    if (request.tracePath != nullptr && request.joblogPath == nullptr && (!jobList || !run)) {
        return "--trace goes with --joblog, or with --jobs and --run: it traces a run";
    }
    // An empty list of durations is fine with a job list or a joblog, since the jobs or the run
    // then come from there.
    if (request.jobs.empty() && !jobList && request.joblogPath == nullptr) return "no duration to plan";
    if (run && request.processorCount != 0) {
        return "--processors and --run exclude each other: the scheduler runs on its own processors";
    }
    return "";
}

// Two of the chart, the CSV and the trace bound for one file; an empty
// text when none are.
std::string outputClash(const PlanRequest& request) {
    const char* outputs[3] = {request.svgPath, request.csvPath, request.tracePath};
    const char* names[3] = {"--svg", "--csv", "--trace"};
    // Starting second after first compares each pair once: chart with CSV, chart with trace, CSV
    // with trace.
    for (int first = 0; first < 3; ++first) {
        for (int second = first + 1; second < 3; ++second) {
            if (outputs[first] == nullptr || outputs[second] == nullptr || !sameOutput(outputs[first], outputs[second])) {
                continue;
            }
            // Two spellings of one file are reported by the first one's path. Standard output is
            // spelled out, as "-" would say little in a message.
            return std::string(names[first]) + " and " + names[second] + " cannot both go to " +
                   (std::strcmp(outputs[first], "-") == 0 ? std::string("standard output") : std::string(outputs[first]));
        }
    }
    return "";
}

}  // namespace

// Starts from a fresh request and an empty error, so nothing of an earlier reading is left in
// either. On any result but STEP_END the request may be partly filled and is not to be planned
// from.
tools::OptionStep readPlanRequest(int argc, char** argv, PlanRequest* request, std::string* error) {
    *request = PlanRequest();
    error->clear();
    tools::ToolOptions read;
    OptionReader reader = optionReader(argc, argv);
    const char* operand = nullptr;
    // Each call gives one step. Options gather in `read`, and an operand comes back through
    // `operand` to be taken as a duration at once, which keeps the durations in command-line
    // order.
    for (tools::OptionStep step = tools::readOptions(&reader, tools::planTable(), &read, &operand, error);
         step != tools::STEP_END; step = tools::readOptions(&reader, tools::planTable(), &read, &operand, error)) {
        // Help, version and a wrong option end the reading here, before the clash checks, so a
        // request for help is answered even beside options that do not go together.
        if (step != tools::STEP_OPERAND) return step;
        if (!readDuration(operand, request, error)) return tools::STEP_WRONG;
    }
    // Must come before readProcessors and the clash checks, which look at the request and not at
    // `read`.
    takeOptions(read, request);
    // Both ways of giving a job list count the same from here on: a file, or a command with its
    // values.
    bool jobList = request->jobFile != nullptr || request->commandForm;
    if (!readProcessors(request, jobList, error)) return tools::STEP_WRONG;
    *error = formClash(*request, jobList);
    if (error->empty()) *error = outputClash(*request);
    return error->empty() ? tools::STEP_END : tools::STEP_WRONG;
}

// Lists the forms one per line, each with the program's name, then the schedule types, a short
// explanation and the options. A new option shows up in the option lines through planTable, but
// the forms above are written by hand and need the change too.
std::string planUsage(const char* programName) {
    std::string text = "usage: ";
    text += programName;
    text += "  [--processors N]  [--svg FILE]  [--csv FILE]  [--run SCHEDULE_TYPE]  [--quiet]  SECONDS...\n";
    text += "       ";
    text += programName;
    text += "  --jobs FILE [--history JOBLOG]  [--cpus K]  [--no-backfill]  [--processors N]  [--svg FILE]  "
            "[--csv FILE]  [--run SCHEDULE_TYPE [--contain[=required]] [--timeout SECONDS|P%] [--retries N] "
            "[--halt RULE]]\n";
    text += "       ";
    text += programName;
    text += "  --joblog JOBLOG [--jobs FILE [--history JOBLOG]]  [--svg FILE]  [--trace FILE]  [--csv FILE]\n";
    text += "       ";
    text += programName;
    text += "  [OPTIONS]  --jobs [COMMAND...] ::: VALUE... | :::: FILE...\n";
    text += "       ";
    text += programName;
    text += "  -h | --help | --version\n";
    text += scheduleTypesText();
    text += "Plans SECONDS as the scheduler would run them under each policy, or with --jobs the\n"
            "jobs of scheduler-batch (FILE, or COMMAND for each combination of VALUEs) on the\n"
            "processors it would use; --history, --cpus and --no-backfill plan them as\n"
            "scheduler-batch takes them, and --run runs scheduler-batch with --contain, --timeout,\n"
            "--retries and --halt as given.\n";
    text += tools::optionLines(tools::planTable());
    return text;
}

}  // namespace plan
