// The scheduler's lines other than the launch line (core/launch_line.h) that
// another program or a node's relay reads, each defined once for its writer
// and its readers: the banner, the job list, and the name of the node in
// front of each line that scheduler-cluster relays.
#ifndef CORE_OUTPUT_LINES_H
#define CORE_OUTPUT_LINES_H

// The banner: the process's affinity mask, the usable processors' count and
// the scheduler's process id, in this printf format, with its line end.
extern const char kBannerFormat[];

// The job list: after a blank line, this heading, then each duration in
// dispatch order with a blank after it, then the line end.
extern const char kJobListHeading[];

// Whether `line` (without its line end) is the job list.
bool isJobListLine(const char* line);

// What separates a node's name from the line it relays: "NAME: LINE".
extern const char kNodeSeparator[];

#endif
