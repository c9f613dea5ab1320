// What a held child needs from its parent to become the job program, kept in
// the child's record.
#ifndef PLATFORM_HELD_LAUNCH_H
#define PLATFORM_HELD_LAUNCH_H

#include <atomic>
#include <cstdint>
#include <linux/limits.h>  // PATH_MAX, also where the file is built freestanding
#include <sys/types.h>

#include "platform/linux/child_steps.h"

namespace posix_platform {

// A command line up to this length is split into the record itself; a longer
// one into memory allocated for it, freed with the entry.
constexpr int kInlineLine = 256;
constexpr int kInlineWords = kInlineLine / 2 + 2;
constexpr int kHeldStackSize = 16 * 1024;

// A child made by the held clone shares the scheduler's memory until it
// execs: it reads this block, and runs on `stack`, while the scheduler goes
// on. Everything here is written before the child exists and is left
// untouched until the child has been reaped, so the child never sees it
// change or freed under it. A forked child reads its own copy.
struct HeldLaunch {
    std::atomic<std::uint32_t> hold;  // a futex word, one of HoldState
    // Nonzero from before the clone until the kernel clears it, as the child
    // stops using this memory: at its exec, or at its end before one
    // (CLONE_CHILD_CLEARTID). A futex word the kernel wakes when it clears it.
    std::atomic<std::uint32_t> sharing;
    // The errno of the child's failed step or exec, written before it ends;
    // 0 while none failed. Read once `sharing` is 0.
    std::atomic<int> execError;
    // What the child does before its exec; its hold word and exec error are
    // the two above.
    ChildSteps steps;
    char* environmentCopy;  // allocated for an environment block given to the create, or null
    char** argv;
    char* longWords;  // allocated for a line longer than `words` holds, or null
    char** longArgv;
    char path[PATH_MAX];
    char words[kInlineLine];
    char* inlineArgv[kInlineWords];
    alignas(16) unsigned char stack[kHeldStackSize];
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the hold word is a futex");
static_assert(sizeof(std::atomic<std::uint32_t>) == 4, "the hold word is a futex");
static_assert(std::atomic<int>::is_always_lock_free, "the held clone writes the exec error without a library call");

}  // namespace posix_platform

#endif
