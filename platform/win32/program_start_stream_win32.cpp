// The C runtime on Windows has no line buffering (_IOLBF buffers whole
// blocks), and formats an unbuffered write without a stack buffer of its
// size: standard error stays unbuffered.
#include "platform/program_start_stream.h"

void bufferErrorStream() {}
