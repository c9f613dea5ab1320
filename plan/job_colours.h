// The colour of a job by its number in the charts of job lists and runs.
// Hues step by the golden angle, so that jobs next to each other in the list
// (and so, mostly, in a lane) are far apart on the colour wheel and no short
// run of numbers comes back to a colour; three lightnesses in turn part the
// numbers whose hues come close again (8, 21, ... apart). The number on the
// bar, not the colour, is what names a job.
#ifndef PLAN_JOB_COLOURS_H
#define PLAN_JOB_COLOURS_H

namespace plan {

struct JobColour {
    char fill[8];     // "#RRGGBB"
    const char* ink;  // black or white, whichever reads better on the fill
};

JobColour jobColour(int number);

}  // namespace plan

#endif
