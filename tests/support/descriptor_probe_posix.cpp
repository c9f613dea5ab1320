// A stand-in for the job program in the Linux lifecycle tests. As soon as it
// starts it records, in a file of its own under PROBE_RECORDS (PID.txt, or
// PID-N.txt where the pid came round again):
//   <argument> <own pid> <own session is new: 1/0> <descriptors open>
//   <where 0, 1 and 2 lead> <parent's open descriptors> <parent's children>
// then lasts PROBE_MS_PER_SECOND milliseconds (default 1000) per second of
// its argument.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

int countEntries(const std::string& folder) {
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(directory)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(directory);
    return count;
}

// The descriptors open in this process, as "0,1,2", without the one that
// reading the list itself opens.
std::string openDescriptors() {
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) return "?";
    std::string list;
    while (dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(directory)) continue;
        list += (list.empty() ? "" : ",") + std::string(entry->d_name);
    }
    closedir(directory);
    return list;
}

std::string target(int fd) {
    char path[64];
    char link[256];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(path, link, sizeof link - 1);
    if (length < 0) return "closed";
    link[length] = '\0';
    return link;
}

int countWords(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return -1;
    int count = 0;
    long value = 0;
    while (std::fscanf(file, "%ld", &value) == 1) ++count;
    std::fclose(file);
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const char* argument = argc > 1 ? argv[1] : "";
    std::string descriptors = openDescriptors();
    pid_t parent = getppid();
    std::string parentFolder = "/proc/" + std::to_string(parent);
    int parentDescriptors = countEntries(parentFolder + "/fd");
    int parentChildren = countWords(parentFolder + "/task/" + std::to_string(parent) + "/children");

    const char* records = std::getenv("PROBE_RECORDS");
    if (records != nullptr) {
        // Named by the pid, with a count added where a record of that pid
        // exists already: on a busy machine the pids of one run of many jobs
        // can come round again (pid_max is often 32,768), and a record must
        // never replace another.
        std::string name = std::string(records) + "/" + std::to_string(getpid());
        std::FILE* file = std::fopen((name + ".txt").c_str(), "wx");
        for (int again = 1; file == nullptr && errno == EEXIST; ++again) {
            file = std::fopen((name + "-" + std::to_string(again) + ".txt").c_str(), "wx");
        }
        if (file == nullptr) return 1;
        std::fprintf(file, "%s %d %d %s %s %s %s %d %d\n", argument, static_cast<int>(getpid()),
                     getsid(0) == getpid() ? 1 : 0, descriptors.c_str(), target(0).c_str(),
                     target(1).c_str(), target(2).c_str(), parentDescriptors, parentChildren);
        std::fclose(file);
    }

    const char* scale = std::getenv("PROBE_MS_PER_SECOND");
    long long msPerSecond = scale != nullptr ? std::atoll(scale) : 1000;
    long long seconds = argc > 1 ? std::atoll(argument) : 0;
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(seconds * msPerSecond));
    return 0;
}
