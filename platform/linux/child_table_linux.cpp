// The handle table: process and thread handles name entries of a fixed table
// of children, with a generation count so that a closed handle is rejected
// instead of naming a reused entry. Of the files above it, it calls only the
// look-up's freeSplitLine, which frees a long command line with its entry.
#include "platform/linux/child_table.h"

#include <unistd.h>

#include "platform/linux/program_lookup.h"

namespace posix_platform {

ChildRecord children[kChildCapacity];
std::atomic<int> childrenInUse{0};

namespace {

// A handle holds its kind in bit 0, the entry's index in bits 1 to 10 and
// the generation above them; the generation wraps within what is left of
// the handle's width below its top bit, which marks a file handle.
constexpr int kGenerationShift = 12;
constexpr std::uintptr_t kIndexMask = 0x3ffu;
static_assert(kChildCapacity <= kIndexMask + 1, "an entry's index fits its bits of a handle");
constexpr std::uintptr_t kGenerationBits = UINTPTR_MAX >> (kGenerationShift + 1);
constexpr std::uint32_t kGenerationMask =
    kGenerationBits < UINT32_MAX ? static_cast<std::uint32_t>(kGenerationBits) : UINT32_MAX;

}  // namespace

HANDLE makeHandle(int index, HandleKind kind) {
    std::uintptr_t value = (std::uintptr_t{children[index].generation} << kGenerationShift) |
                           (static_cast<std::uintptr_t>(index) << 1) | kind;
    return reinterpret_cast<HANDLE>(value);
}

namespace {

constexpr std::uintptr_t kFileHandleBit = ~(UINTPTR_MAX >> 1);

}  // namespace

HANDLE makeFileHandle(int fd) { return reinterpret_cast<HANDLE>(kFileHandleBit | static_cast<std::uintptr_t>(fd)); }

int fileDescriptorOf(HANDLE handle) {
    std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
    if (handle == kCurrentProcess || (value & kFileHandleBit) == 0) return -1;
    std::uintptr_t fd = value & ~kFileHandleBit;
    return fd <= static_cast<std::uintptr_t>(INT32_MAX) ? static_cast<int>(fd) : -1;
}

ChildRecord* recordOf(HANDLE handle, HandleKind kind) {
    std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
    if (handle == kCurrentProcess || (value & 1u) != kind) return nullptr;
    std::uintptr_t index = (value >> 1) & kIndexMask;
    if (index >= kChildCapacity) return nullptr;
    ChildRecord& record = children[index];
    if (record.pid.load() == 0 || (value >> kGenerationShift) != record.generation) return nullptr;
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
    if (record.launch != nullptr) freeSplitLine(*record.launch);
    record.generation = (record.generation + 1) & kGenerationMask;
    if (record.generation == 0) record.generation = 1;
}

int freeRecordIndex() {
    for (int i = 0; i < kChildCapacity; ++i) {
        if (children[i].pid.load() == 0) {
            if (children[i].generation == 0) children[i].generation = 1;
            if (i >= childrenInUse.load()) childrenInUse = i + 1;
            return i;
        }
    }
    return -1;
}

}  // namespace posix_platform
