// The tools' options, each declared once: its name, the kind of value it
// takes, the range of a number, and its line in the usage text. A tool's
// own table lists the options it takes; one reader reads any tool's command
// line against its table into one result, and the usage text, the bash
// completion's check and the manual pages' check all read the same table.
#ifndef TOOLS_OPTION_TABLE_H
#define TOOLS_OPTION_TABLE_H

#include <string>
#include <vector>

#include "core/options.h"
#include "core/run_rules.h"
#include "platform/containment.h"

namespace tools {

// Every option of every tool, one name each.
enum OptionId {
    OPTION_HELP,
    OPTION_VERSION,
    OPTION_PROCESSORS,
    OPTION_SVG,
    OPTION_CSV,
    OPTION_RUN,
    OPTION_JOBS,
    OPTION_TRACE,
    OPTION_DRAWN_JOBLOG,  // scheduler-plan's --joblog, a run's joblog to draw
    OPTION_RERUN_LOST,
    OPTION_STATIC_SHARES,
    OPTION_NODE_TIMEOUT,
    OPTION_NO_SHELL,
    OPTION_RESULTS,
    OPTION_JOBLOG,
    OPTION_HISTORY,
    OPTION_PREFER_HISTORY,
    OPTION_RESUME,
    OPTION_RESUME_FAILED,
    OPTION_LEARN,
    OPTION_TIMEOUT,
    OPTION_RETRIES,
    OPTION_HALT,
    OPTION_GROUP,
    OPTION_LINE_BUFFER,
    OPTION_UNGROUP,
    OPTION_TAG,
    OPTION_QUIET,
    OPTION_NO_STATUS,
    OPTION_CPUS,
    OPTION_NO_BACKFILL,
    OPTION_VERBOSE,
    OPTION_CONTAIN,
    OPTION_COUNT
};

enum OptionValueKind {
    VALUE_NONE,     // a switch: "--name=VALUE" is refused
    VALUE_FILE,     // a path, "-" for a standard stream where the option says so; never empty
    VALUE_FOLDER,   // a folder's path; never empty
    VALUE_NUMBER,   // a whole decimal number in the option's range, nothing else
    // A number of processors, up to the most a batch runs at once: kept as
    // given, for the tool to check once it knows the form, whose most may be
    // lower (the scheduler's 16).
    VALUE_PROCESSORS,
    VALUE_TIMEOUT,  // seconds or P%, each kind once: the option may be given twice
    VALUE_HALT,     // now|soon,fail|success=N[%]
    VALUE_CONTAIN,  // nothing, or "=required" or "=preferred": never the next argument
};

// A number's upper end that is the most processors a batch runs at once on
// this system, which only the platform knows.
constexpr long long kBatchProcessorsMost = -1;

struct OptionRow {
    const char* name;         // with its dashes: "--results"
    const char* shortName;    // "-h", or null
    OptionValueKind kind;
    const char* placeholder;  // the value's name in the usage text ("DIR"), or null
    long long low, high;      // a number's range; high may be kBatchProcessorsMost
    // The usage text's words for it, lines parted by '\n'; empty: the option
    // shares the next one's line ("--quiet, --no-status").
    const char* help;
};

// The declaration of `id`.
const OptionRow& optionRow(OptionId id);

// A number option's upper end, kBatchProcessorsMost resolved.
long long optionHigh(const OptionRow& row);

// Options of which a command line may give one only, and what is said when
// it gives two of them.
struct OptionConflict {
    OptionId first, second, third;  // third: OPTION_COUNT for a pair
    const char* message;
};

struct ToolTable {
    const char* program;       // "scheduler-batch", as it names itself in a message
    const OptionId* options;   // in the usage text's order
    int optionCount;
    const OptionConflict* conflicts;
    int conflictCount;
    // The option whose value, followed by a group's marker (":::" or "::::")
    // among the arguments left, opens the command form: it and every
    // argument after it are the command's, and the options end there.
    // OPTION_COUNT: none.
    OptionId commandOption;
};

const ToolTable& batchTable();
const ToolTable& planTable();
const ToolTable& clusterTable();

// What one command line gave, for any tool.
struct GivenOption {
    OptionId id;
    const char* value;  // as given; null for a switch or a bare --contain
};

struct ToolOptions {
    bool given[OPTION_COUNT] = {};
    const char* text[OPTION_COUNT] = {};      // the value as given (the last one for --timeout)
    long long number[OPTION_COUNT] = {};      // a VALUE_NUMBER option's value
    TimeoutRule timeout;                      // --timeout, both kinds
    HaltRule halt;
    ContainmentMode contain = CONTAIN_OFF;
    std::vector<GivenOption> order;           // every option in command-line order
    std::vector<std::string> commandArguments;  // the command form: the command option's value and all after it
};

enum OptionStep {
    STEP_OPERAND,  // *operand is the next operand; read on for the rest
    STEP_END,      // every argument was read
    STEP_HELP,     // --help or -h: the usage text is due on standard output
    STEP_VERSION,  // --version
    STEP_WRONG,    // *error says what was wrong, in one line without the program's name
};

// Reads the options up to the next operand (an argument that is not an
// option, "-" and "-3" included; every argument after "--"). An option takes
// its value after "=" or as the next argument (VALUE_CONTAIN only after
// "="), is known by its tool's table, and is given once.
OptionStep readOptions(OptionReader* reader, const ToolTable& tool, ToolOptions* options, const char** operand,
                       std::string* error);

// The arguments that --contain, as given, passes on to scheduler-batch:
// "--contain" or "--contain=MODE"; empty when it was not given.
std::string containArgument(const ToolOptions& options);

// The usage text's lines for the tool's options, from the table: two
// spaces, the names and placeholder, the help from the 22nd column on.
std::string optionLines(const ToolTable& tool);

// The usage text's words for one option: "--timeout SECONDS|P%", or
// "--contain[=required]".
std::string optionTitle(const OptionRow& row);

}  // namespace tools

#endif
