#include "batch/command_jobs.h"

#include <cstdio>
#include <string>

#include "core/command_values.h"
#include "platform/batch_system.h"
#include "report/error_reporter.h"
#include "tools/tool_lines.h"

namespace batch {

namespace {

// Reads every `::::` group's file; false with the failure said.
bool readValueFiles(CommandForm* form) {
    for (ValueGroup& group : form->groups) {
        if (group.file.empty()) continue;
        bool fromInput = group.file == "-";
        std::FILE* input = fromInput ? stdin : std::fopen(group.file.c_str(), "rb");
        if (input == nullptr) {
            char text[1024];
            errorTextOf(lastStreamError(), text, sizeof text);
            std::fprintf(stderr, "scheduler-batch: the values file %s cannot be opened: %s\n", group.file.c_str(), text);
            return false;
        }
        std::string error;
        bool read = readValues(input, group.file.c_str(), &group.values, &error);
        if (!fromInput) std::fclose(input);
        if (!read) {
            tools::printNamedLines("scheduler-batch", error);
            return false;
        }
    }
    return true;
}

}  // namespace

bool readCommandJobs(const BatchOptions& options, std::vector<BatchJob>* jobs) {
    CommandForm form;
    std::string error;
    if (!readCommandForm(options.commandArguments, &form, &error)) {
        tools::printNamedLines("scheduler-batch", error);
        return false;
    }
    if (!readValueFiles(&form)) return false;
    CommandShell shell = shellIsCmdExe() ? SHELL_CMD_EXE : SHELL_POSIX;
    if (!expandCommandForm(form, options.noShell, shell, jobs, &error)) {
        tools::printNamedLines("scheduler-batch", error);
        return false;
    }
    return true;
}

}  // namespace batch
