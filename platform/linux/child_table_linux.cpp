// The handle table: process and thread handles name entries of a fixed table
// of children, with a generation count so that a closed handle is rejected
// instead of naming a reused entry. Of the files above it, it calls only the
// look-up's freeSplitLine, which frees a long command line with its entry.
#include "platform/linux/child_table.h"

#include <unistd.h>

#include "platform/linux/program_lookup.h"

namespace posix_platform {

ChildRecord children[kChildCapacity];

namespace {

// A handle holds the generation above its low 8 bits; the generation wraps
// within what is left of the handle's width.
constexpr std::uintptr_t kGenerationBits = UINTPTR_MAX >> 8;
constexpr std::uint32_t kGenerationMask =
    kGenerationBits < UINT32_MAX ? static_cast<std::uint32_t>(kGenerationBits) : UINT32_MAX;

}  // namespace

HANDLE makeHandle(int index, HandleKind kind) {
    std::uintptr_t value = (std::uintptr_t{children[index].generation} << 8) |
                           (static_cast<std::uintptr_t>(index) << 1) | kind;
    return reinterpret_cast<HANDLE>(value);
}

ChildRecord* recordOf(HANDLE handle, HandleKind kind) {
    std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
    if (handle == kCurrentProcess || (value & 1u) != kind) return nullptr;
    std::uintptr_t index = (value >> 1) & 0x7fu;
    if (index >= kChildCapacity) return nullptr;
    ChildRecord& record = children[index];
    if (record.pid.load() == 0 || (value >> 8) != record.generation) return nullptr;
    bool open = kind == KIND_PROCESS ? record.processOpen : record.threadOpen;
    return open ? &record : nullptr;
}

// The pidfd lives until the entry is freed, so that whatever ends children on
// an interrupt can still signal one whose handle was closed, without naming a
// reused pid. The launch block lives as long: a cloned child reads it until
// its end.
void releaseIfDone(ChildRecord& record) {
    if (record.processOpen || record.threadOpen || !record.reaped.load()) return;
    record.pid = 0;
    if (record.controlFd >= 0) close(record.controlFd);
    record.controlFd = -1;
    int pidfd = record.pidfd.exchange(-1);
    if (pidfd >= 0) close(pidfd);
    freeSplitLine(record.launch);
    record.generation = (record.generation + 1) & kGenerationMask;
    if (record.generation == 0) record.generation = 1;
}

int freeRecordIndex() {
    for (int i = 0; i < kChildCapacity; ++i) {
        if (children[i].pid.load() == 0) {
            if (children[i].generation == 0) children[i].generation = 1;
            return i;
        }
    }
    return -1;
}

}  // namespace posix_platform
