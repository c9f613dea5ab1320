// A batch's needs on Windows: inheritable handles for a job's streams,
// cmd.exe, TerminateProcess, and the processors of the process's group,
// which a mask names whole.
#include "platform/batch_system.h"

#include "platform/win32/job_trees_win32.h"

#include <cstdlib>
#include <vector>

namespace {

SECURITY_ATTRIBUTES inherited() {
    SECURITY_ATTRIBUTES attributes = {};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = TRUE;
    return attributes;
}

HANDLE nullOnFailure(HANDLE handle) { return handle == INVALID_HANDLE_VALUE ? nullptr : handle; }

}  // namespace

HANDLE openNullInput() {
    SECURITY_ATTRIBUTES attributes = inherited();
    return nullOnFailure(CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Inheritable from its creation: the batch starts one job at a time and
// closes the job's files once it has started, so no other child gets them.
HANDLE createJobOutput(const char* path) {
    SECURITY_ATTRIBUTES attributes = inherited();
    return nullOnFailure(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

HANDLE appendJobOutput(const char* path) {
    SECURITY_ATTRIBUTES attributes = inherited();
    return nullOnFailure(CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

BOOL makeFolder(const char* path) {
    if (CreateDirectoryA(path, nullptr)) return TRUE;
    DWORD error = GetLastError();
    DWORD attributes = GetFileAttributesA(path);
    if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return TRUE;
    }
    SetLastError(error);
    return FALSE;
}

// "N": the C runtime's handle is not inherited by the jobs.
std::FILE* openTextForWriting(const char* path) {
    std::FILE* file = std::fopen(path, "wtN");
    if (file == nullptr) SetLastError(static_cast<DWORD>(_doserrno));
    return file;
}

std::FILE* openTextForAppending(const char* path) {
    std::FILE* file = std::fopen(path, "atN");
    if (file == nullptr) SetLastError(static_cast<DWORD>(_doserrno));
    return file;
}

const char* shellCommandPrefix() { return "cmd.exe /d /s /c \""; }

bool shellTakesQuotedCommand() { return false; }

const char* shellCommandSuffix() { return "\""; }

bool shellIsCmdExe() { return true; }

bool isProgramNotFound(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

const char* programSearchText() {
    return "in scheduler-batch's folder, the current folder, the system folders, then PATH";
}

char** ownEnvironment() { return _environ; }

// TerminateJobObject ends the whole tree at once: there is no gentler first
// step to take on Windows, so `force` changes nothing.
BOOL endJobTree(HANDLE process, bool force) {
    (void)force;
    return endChildTree(process);
}

bool exitCodeSignal(DWORD code, int* signal) {
    (void)code;
    (void)signal;
    return false;
}

bool isPassingFailure(DWORD error) {
    return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY || error == ERROR_TOO_MANY_OPEN_FILES ||
           error == ERROR_NO_SYSTEM_RESOURCES || error == ERROR_COMMITMENT_LIMIT;
}

int readOwnProcessors(int* processors, int capacity) {
    DWORD_PTR mask = 0;
    DWORD_PTR systemMask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &mask, &systemMask)) return -1;
    int count = 0;
    for (int n = 0; n < static_cast<int>(sizeof mask * 8); ++n) {
        if (((mask >> n) & 1u) == 0) continue;
        if (count < capacity) processors[count] = n;
        ++count;
    }
    return count;
}

BOOL pinToProcessor(HANDLE process, int processor) {
    if (processor < 0 || processor >= static_cast<int>(sizeof(DWORD_PTR) * 8)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return SetProcessAffinityMask(process, DWORD_PTR{1} << processor);
}

BOOL pinToProcessors(HANDLE process, const int* processors, int count) {
    DWORD_PTR mask = 0;
    for (int i = 0; i < count; ++i) {
        if (processors[i] < 0 || processors[i] >= static_cast<int>(sizeof(DWORD_PTR) * 8)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        mask |= DWORD_PTR{1} << processors[i];
    }
    if (mask == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return SetProcessAffinityMask(process, mask);
}

const char* processorTopologyFolder() { return nullptr; }

namespace {

// The lowest processor of `mask` if it is of `group`, or -1.
int lowestOf(const GROUP_AFFINITY& mask, WORD group) {
    if (mask.Group != group || mask.Mask == 0) return -1;
    for (int n = 0; n < static_cast<int>(sizeof mask.Mask * 8); ++n) {
        if ((mask.Mask >> n) & 1u) return n;
    }
    return -1;
}

// Gives each of `processors` that `mask` holds the group's number in `field`.
void markGroup(const GROUP_AFFINITY& mask, WORD group, int number, const int* processors, int count, int* field) {
    if (mask.Group != group) return;
    for (int i = 0; i < count; ++i) {
        if (processors[i] >= 0 && processors[i] < 64 && ((mask.Mask >> processors[i]) & 1u)) field[i] = number;
    }
}

}  // namespace

// A process runs in one group, the thread's; its processors are the group's
// numbers 0 to 63, as its affinity mask names them.
BOOL readProcessorPlaces(const int* processors, int count, int* core, int* cache, int* package, int* node) {
    GROUP_AFFINITY own = {};
    if (!GetThreadGroupAffinity(GetCurrentThread(), &own)) return FALSE;
    DWORD size = 0;
    if (GetLogicalProcessorInformationEx(RelationAll, nullptr, &size) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        if (GetLastError() == 0) SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    std::vector<unsigned char> buffer(size);
    auto* first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
    if (!GetLogicalProcessorInformationEx(RelationAll, first, &size)) return FALSE;
    std::vector<int> cacheLevel(static_cast<std::size_t>(count), 0);
    for (int i = 0; i < count; ++i) core[i] = cache[i] = package[i] = node[i] = -1;
    for (DWORD at = 0; at < size;) {
        auto* entry = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data() + at);
        if (entry->Size == 0) break;
        at += entry->Size;
        if (entry->Relationship == RelationProcessorCore || entry->Relationship == RelationProcessorPackage) {
            int* field = entry->Relationship == RelationProcessorCore ? core : package;
            for (WORD g = 0; g < entry->Processor.GroupCount; ++g) {
                const GROUP_AFFINITY& mask = entry->Processor.GroupMask[g];
                markGroup(mask, own.Group, lowestOf(mask, own.Group), processors, count, field);
            }
        } else if (entry->Relationship == RelationNumaNode) {
            markGroup(entry->NumaNode.GroupMask, own.Group, static_cast<int>(entry->NumaNode.NodeNumber), processors,
                      count, node);
        } else if (entry->Relationship == RelationCache && entry->Cache.Type != CacheInstruction) {
            const GROUP_AFFINITY& mask = entry->Cache.GroupMask;
            int lowest = lowestOf(mask, own.Group);
            for (int i = 0; i < count; ++i) {
                bool holds = lowest >= 0 && processors[i] >= 0 && processors[i] < 64 &&
                             ((mask.Mask >> processors[i]) & 1u);
                if (holds && entry->Cache.Level > cacheLevel[static_cast<std::size_t>(i)]) {
                    cacheLevel[static_cast<std::size_t>(i)] = entry->Cache.Level;
                    cache[i] = lowest;
                }
            }
        }
    }
    return TRUE;
}

namespace {

// How often the remains of a child ended whole are looked at: a job object
// signals nothing a wait could watch when its last process ends.
const DWORD kRemainsPollMilliseconds = 50;

}  // namespace

// A process's group holds at most 64 processors, which one wait watches.
// A child ended whole whose job object still runs a process is left out of
// the wait (its handle, signalled, would hide every child after it) until
// nothing of it is left; only then is its end told.
DWORD waitForAnyChild(const HANDLE* handles, DWORD count, DWORD milliseconds, DWORD* ended) {
    if (count > MAXIMUM_WAIT_OBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    ULONGLONG start = GetTickCount64();
    for (;;) {
        HANDLE watched[MAXIMUM_WAIT_OBJECTS];
        DWORD place[MAXIMUM_WAIT_OBJECTS];
        DWORD watchedCount = 0;
        bool remains = false;
        for (DWORD i = 0; i < count; ++i) {
            if (childTreeRemains(handles[i])) {
                remains = true;
                continue;
            }
            watched[watchedCount] = handles[i];
            place[watchedCount++] = i;
        }
        DWORD left = milliseconds;
        if (milliseconds != INFINITE) {
            ULONGLONG spent = GetTickCount64() - start;
            left = spent >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - spent);
        }
        DWORD slice = remains && left > kRemainsPollMilliseconds ? kRemainsPollMilliseconds : left;
        DWORD result = WAIT_TIMEOUT;
        if (watchedCount == 0 && remains) {
            Sleep(slice);
        } else {
            result = WaitForMultipleObjects(watchedCount, watched, FALSE, slice);
        }
        if (result - WAIT_OBJECT_0 < watchedCount) {
            *ended = place[result - WAIT_OBJECT_0];
            // A child ended whole is told only once its remains are gone:
            // look again, now that it has been seen to end.
            if (childTreeRemains(handles[*ended])) continue;
            forgetChildJob(handles[*ended]);
            return WAIT_OBJECT_0;
        }
        if (result == WAIT_TIMEOUT) {
            if (slice == left) return WAIT_TIMEOUT;
            continue;
        }
        if (result != WAIT_FAILED) SetLastError(ERROR_INVALID_HANDLE);  // an abandoned mutex is no child
        return WAIT_FAILED;
    }
}

int maxBatchProcessors() { return MAXIMUM_WAIT_OBJECTS; }

// Windows waits on no pipe handle: a node's batch of scheduler-cluster,
// which alone needs these, runs on the cluster's Linux nodes.
DWORD waitForChildOrInput(const HANDLE*, DWORD, const HANDLE*, DWORD, DWORD, DWORD*) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
}

BOOL createOutputPipe(HANDLE*, HANDLE*) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

BOOL readAvailable(HANDLE, char*, DWORD, long*) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}
