// Nothing of a run of scheduler-batch --contain outlives it: a daemon a job started, a stopped
// daemon and a fork tree, under a batch killed outright, a batch that crashes
// and a batch that ends as it should, each checked by pid. The same table
// runs as root, as an unprivileged user, and where a seccomp filter refuses
// namespaces: there `--contain` says so in one line and the run keeps the
// child subreaper's guarantees, and `--contain=required` starts nothing.
//
// The run's processes are told apart by an environment variable of the
// batch's, which every process of the run inherits; each job script adds its
// own kind. A pid is compared with its start time, so a reused pid is not
// taken for a survivor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/child_process.h"
#include "support/own_children.h"

namespace fs = std::filesystem;

namespace {

// The batch runner under test, run as `BATCH --no-shell [--contain[=required]] 0 FILE`.
const char* const kBatchProgram = BATCH_PROGRAM_PATH;
const char* const kNoNamespaces = NO_NAMESPACES_PATH;

const char* const kRunVariable = "CONTAINMENT_TEST_RUN";

struct JobKind {
    const char* name;
    // A script run as `sh SCRIPT SECONDS READY`: it starts what outlives it,
    // marks READY, and becomes a sleep of SECONDS.
    const char* script;
    int processes;       // at least this many of the job's are running once it is ready
    bool stopsOne;       // one of them stops itself
};

const JobKind kJobs[] = {
    {"daemon", "(setsid sleep 301 &); echo > \"$2\"; exec sleep $1\n", 2, false},
    {"stopped daemon", "(setsid sh -c 'kill -STOP $$; exec sleep 302' &); echo > \"$2\"; exec sleep $1\n", 2, true},
    {"fork tree", "(sleep 303 & sleep 304 & wait) & (sh -c 'sleep 305 & wait' &); echo > \"$2\"; exec sleep $1\n",
     5, false},
};
constexpr int kJobCount = sizeof kJobs / sizeof kJobs[0];

struct BatchEnd {
    const char* name;
    int signal;  // sent to the batch once every job is ready; 0: it ends by itself
    bool seen;   // the batch sees its end, and ends what its jobs started itself
};

const BatchEnd kEnds[] = {{"SIGKILL", SIGKILL, false},
                          {"crash (SIGSEGV)", SIGSEGV, false},
                          {"interrupt (SIGTERM)", SIGTERM, true},
                          {"normal end", 0, true}};

// How the batch is run.
struct Way {
    const char* name;
    std::vector<std::string> prefix;  // run before the batch, which it execs
    bool asNobody;                    // needs root to switch to nobody
    bool refused;                     // namespaces are refused: the run is not contained
};

struct Seen {
    pid_t pid;
    unsigned long long start;
    std::string job;
};

// Fields of /proc/PID/stat after the command's name: state, then the start
// time (field 22). False when the process is gone.
bool readStat(pid_t pid, char* state, unsigned long long* start) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    std::string::size_type close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(line.substr(close + 2));
    fields >> *state;
    std::string skipped;
    for (int field = 4; field < 22; ++field) fields >> skipped;
    fields >> *start;
    return static_cast<bool>(fields);
}

bool running(const Seen& seen) {
    char state = 0;
    unsigned long long start = 0;
    return readStat(seen.pid, &state, &start) && start == seen.start && state != 'Z' && state != 'X';
}

// Every process whose environment holds the run's tag, but `batch` itself.
std::vector<Seen> runProcesses(const std::string& tag, pid_t batch, int* stopped) {
    std::vector<Seen> found;
    *stopped = 0;
    const std::string mark = std::string(kRunVariable) + "=" + tag;
    const std::string jobMark = "CONTAINMENT_TEST_JOB=";
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == batch) continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string variable;
        bool ours = false;
        std::string job;
        while (std::getline(environ, variable, '\0')) {
            if (variable == mark) ours = true;
            if (variable.compare(0, jobMark.size(), jobMark) == 0) job = variable.substr(jobMark.size());
            std::replace(job.begin(), job.end(), '_', ' ');
        }
        char state = 0;
        unsigned long long start = 0;
        if (!ours || !readStat(pid, &state, &start) || state == 'Z') continue;
        if (state == 'T') ++*stopped;
        found.push_back(Seen{pid, start, job.empty() ? "the batch's own" : job});
    }
    return found;
}

std::map<std::string, int> countByJob(const std::vector<Seen>& processes) {
    std::map<std::string, int> counts;
    for (const Seen& seen : processes) ++counts[seen.job];
    return counts;
}

// Starts `arguments` with the run's tag in its environment, no core file and
// standard error into `errors`. Returns its pid.
pid_t startBatch(const std::vector<std::string>& arguments, const std::string& tag, const fs::path& errors) {
    pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own, never orphaned while this test runs:
        // a stop sent to the batch stops it however the test was started.
        setpgid(0, 0);
        setenv(kRunVariable, tag.c_str(), 1);
        // Under the sanitizers: a SIGSEGV sent must end the batch as it ends
        // any program, not be reported as a fault of its own; and the leak
        // check at the end cannot run in a contained program, whose tracer
        // thread is made inside the namespace and cannot see it.
        setenv("ASAN_OPTIONS", "handle_segv=0:detect_leaks=0", 1);
        rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) dup2(fd, 2);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

constexpr auto kDeadline = std::chrono::seconds(20);

// What the batch wrote on standard error, without the summary line of a
// batch that ended by itself.
std::string withoutSummary(const std::string& errors) {
    std::string::size_type at = errors.find("scheduler-batch: 3 jobs run on ");
    if (at == std::string::npos || (at != 0 && errors[at - 1] != '\n')) return errors;
    std::string::size_type end = errors.find('\n', at);
    return errors.substr(0, at) + (end == std::string::npos ? "" : errors.substr(end + 1));
}

// Reaps what came to this process as the batch's subreaper and has ended, as
// init would. A namespace's keeper ends only once every process of its
// namespace has been reaped, among them the batch's jobs, which come here
// when the batch is killed: a subreaper that never reaps holds the keeper.
void reapOrphans() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Kills every child of this process and reaps each as it ends, in whatever
// order they end: a keeper's end waits for the jobs handed here. Each pid is
// still the child's until it is reaped here.
void endLeftovers() {
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    for (std::vector<pid_t> left = ownChildren(); !left.empty() && std::chrono::steady_clock::now() < deadline;
         left = ownChildren()) {
        for (pid_t pid : left) kill(pid, SIGKILL);
        reapOrphans();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class Containment : public ::testing::Test {
protected:
    fs::path folder;
    int runs = 0;

    void SetUp() override {
        // What a killed batch leaves comes here instead of to init, and is
        // ended by pid at the end of the test.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        folder = fs::temp_directory_path() /
                 ("containment-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        // Readable by nobody, for the way that runs the batch as nobody.
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        fs::copy_file(kBatchProgram, folder / "batch");
        fs::copy_file(kNoNamespaces, folder / "no_namespaces");
    }

    // The three jobs of a batch run at once, each on a processor of its own.
    bool tooFewProcessors() const { return usableProcessors().size() < static_cast<std::size_t>(kJobCount); }

    void TearDown() override {
        endLeftovers();
        fs::remove_all(folder);
    }

    Way way(const char* name) const {
        std::string setpriv = "/usr/bin/setpriv";
        if (std::string(name) == "as nobody") {
            return Way{name, {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"}, true, false};
        }
        if (std::string(name) == "namespaces refused") return Way{name, {(folder / "no_namespaces").string()}, false, true};
        return Way{name, {}, false, false};
    }

    // A folder for one run, with its job scripts and job file, writable by
    // whoever runs the batch. Returns the job file.
    fs::path prepareRun(const fs::path& run, int seconds) {
        fs::create_directories(run / "ready");
        fs::permissions(run, fs::perms::all);
        fs::permissions(run / "ready", fs::perms::all);
        std::ofstream jobs(run / "jobs");
        for (int i = 0; i < kJobCount; ++i) {
            fs::path script = run / ("job" + std::to_string(i) + ".sh");
            std::ofstream(script) << kJobs[i].script;
            // In the environment of the job's exec, which every process forked
            // from it shows, exec or not: /proc/PID/environ is what exec gave.
            std::string kind = kJobs[i].name;
            std::replace(kind.begin(), kind.end(), ' ', '_');
            jobs << "0 /usr/bin/env CONTAINMENT_TEST_JOB=" << kind << " /bin/sh " << script.string() << " " << seconds << " " << (run / "ready").string() << "/"
                 << i << "\n";
        }
        return run / "jobs";
    }

    bool allReady(const fs::path& run) const {
        for (int i = 0; i < kJobCount; ++i) {
            if (!fs::exists(run / "ready" / std::to_string(i))) return false;
        }
        return true;
    }

    // Starts a batch of the three jobs, each a sleep of `seconds` once ready,
    // and waits until every job has marked itself ready, its processes are
    // seen and the stopped daemon has stopped. Returns the batch's pid, with
    // `*run` its folder and `*seen` the run's processes, or 0 on a failure.
    pid_t startReadyBatch(const Way& way, const char* contain, int seconds, fs::path* run, std::vector<Seen>* seen) {
        *run = folder / ("run" + std::to_string(++runs));
        fs::path jobs = prepareRun(*run, seconds);
        std::vector<std::string> command = way.prefix;
        command.push_back((folder / "batch").string());
        command.push_back("--no-shell");
        if (contain[0] != '\0') command.push_back(contain);
        command.push_back("0");
        command.push_back(jobs.string());
        std::string tag = std::to_string(getpid()) + "-" + std::to_string(runs);
        pid_t batch = startBatch(command, tag, *run / "errors");
        auto deadline = std::chrono::steady_clock::now() + kDeadline;
        for (;;) {
            // The marks first, the processes after: a job marks itself ready
            // once it has started all it starts, so a list of processes taken
            // after its mark holds them all, and one taken before may not.
            bool ready = allReady(*run);
            int stopped = 0;
            *seen = runProcesses(tag, batch, &stopped);
            std::map<std::string, int> counts = countByJob(*seen);
            for (const JobKind& job : kJobs) ready = ready && counts[job.name] >= job.processes;
            if (ready && stopped >= 1) return batch;
            int status = 0;
            if (waitpid(batch, &status, WNOHANG) == batch) {
                ADD_FAILURE() << "the batch ended before its jobs were ready, status " << status << ": "
                              << readWhole(*run / "errors");
                return 0;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(batch, SIGKILL);
                waitFor(batch);
                ADD_FAILURE() << "the jobs were not ready within the deadline";
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // One batch of the three jobs, ended by `end`. Returns, per job, how many
    // of the processes seen while it ran are still running after the end.
    std::map<std::string, int> runBatch(const Way& way, const char* contain, const BatchEnd& end, std::string* errors) {
        fs::path run;
        std::vector<Seen> seen;
        pid_t batch = startReadyBatch(way, contain, end.signal != 0 ? 300 : 1, &run, &seen);
        if (batch == 0) return {};

        if (end.signal != 0) kill(batch, end.signal);
        int status = waitFor(batch);
        if (end.signal != 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == end.signal) << "raw status " << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "raw status " << status;
        }
        *errors = withoutSummary(readWhole(run / "errors"));

        // What the kernel or the batch ends is gone at once; what survives a
        // batch that is not contained stays, a sleep of five minutes. The
        // poll stops when all is gone, or a second after the last change.
        std::vector<Seen> left = seen;
        reapOrphans();
        auto lastChange = std::chrono::steady_clock::now();
        auto deadline = lastChange + kDeadline;
        while (!left.empty() && std::chrono::steady_clock::now() < deadline &&
               std::chrono::steady_clock::now() - lastChange < std::chrono::seconds(1)) {
            std::vector<Seen> still;
            for (const Seen& process : left) {
                if (running(process)) still.push_back(process);
            }
            if (still.size() != left.size()) lastChange = std::chrono::steady_clock::now();
            left = still;
            reapOrphans();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::map<std::string, int> survivors;
        for (const JobKind& job : kJobs) survivors[job.name] = 0;
        for (const Seen& process : left) {
            ++survivors[process.job];
            kill(process.pid, SIGKILL);  // running() just matched its start time: still the same process
        }
        return survivors;
    }

    // The whole table for one way, with and without --contain: contained,
    // nothing is left; not contained, what a daemon or a tree leaves survives
    // a batch that could not end it, and nothing survives its normal end.
    void runTable(const Way& way) {
        if (tooFewProcessors()) GTEST_SKIP() << "needs " << kJobCount << " usable processors, one per job";
        for (const char* contain : {"", "--contain"}) {
            bool contained = contain[0] != '\0' && !way.refused;
            for (const BatchEnd& end : kEnds) {
                std::string errors;
                std::map<std::string, int> survivors = runBatch(way, contain, end, &errors);
                std::string row = std::string(way.name) + " | " + (contain[0] != '\0' ? contain : "(none)") +
                                  " | " + end.name;
                for (const JobKind& job : kJobs) {
                    int left = survivors[job.name];
                    std::printf("%s | %s | %d left\n", row.c_str(), job.name, left);
                    if (contained || end.seen) {
                        EXPECT_EQ(left, 0) << row << ", " << job.name;
                    } else {
                        EXPECT_GE(left, 1) << row << ", " << job.name << ": the check sees no survivor";
                    }
                }
                EXPECT_EQ(survivors["the batch's own"], 0) << row << ": the keeper outlived the batch";
                if (contain[0] != '\0' && way.refused) {
                    EXPECT_NE(errors.find(": cannot contain the run: "), std::string::npos) << errors;
                    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
                } else {
                    EXPECT_EQ(errors, "") << row;
                }
            }
        }
    }
};

// Whether every one of `processes` is in the stop state (T) or, with
// `stopped` false, none is, within the deadline.
bool eventuallyAll(const std::vector<Seen>& processes, bool stopped) {
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
        bool all = true;
        for (const Seen& process : processes) {
            char state = 0;
            unsigned long long start = 0;
            all = all && readStat(process.pid, &state, &start) && (state == 'T') == stopped;
        }
        if (all || std::chrono::steady_clock::now() >= deadline) return all;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// What a job of a contained run sees of itself: `sh see.sh 0 OUT` writes
// its $$, the pid and parent of /proc/$$/stat, its uid and gid, and ps's list.
const char* const kSeeingJob =
    "{ echo $$; cut -d' ' -f1,4 /proc/$$/stat; id -u; id -g; ps -eo pid=,ppid=,comm=; } > \"$2\"\n";

bool canSwitchToNobody() { return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0; }

TEST_F(Containment, NothingOutlivesAContainedBatchHoweverItEnds) { runTable(way("as is")); }

TEST_F(Containment, NothingOutlivesAContainedBatchOfAnUnprivilegedUser) {
    if (!canSwitchToNobody()) GTEST_SKIP() << "needs root and /usr/bin/setpriv to run the batch as nobody";
    runTable(way("as nobody"));
}

TEST_F(Containment, WhereNamespacesAreRefusedTheSubreaperStillHoldsAndRequiredStartsNothing) {
    Way refused = way("namespaces refused");
    runTable(refused);
    for (const char* filter : {"", "--mounts-only"}) {
        fs::path run = folder / (std::string("required") + filter);
        fs::path jobs = prepareRun(run, 300);
        std::vector<std::string> command = refused.prefix;
        if (filter[0] != '\0') command.push_back(filter);
        command.insert(command.end(),
                       {(folder / "batch").string(), "--no-shell", "--contain=required", "0", jobs.string()});
        pid_t batch = startBatch(command, "required", run / "errors");
        int status = waitFor(batch);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << filter << ": raw status " << status;
        EXPECT_EQ(fs::directory_iterator(run / "ready"), fs::directory_iterator()) << "a job started";
        std::string errors = readWhole(run / "errors");
        EXPECT_NE(errors.find(": cannot contain the run: "), std::string::npos) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_NE(errors.find(" failed: " + std::string(std::strerror(EPERM)) + "\n"), std::string::npos) << errors;
    }
}

// A refused socket pair, the trial's first call, is said as the call that
// failed, not as a failed fork; required, nothing starts.
TEST_F(Containment, ARefusedSocketPairIsSaidAsSuch) {
    fs::path run = folder / "no-socketpair";
    fs::path jobs = prepareRun(run, 300);
    std::vector<std::string> command = {(folder / "no_namespaces").string(), "--socketpair",
                                        (folder / "batch").string(), "--no-shell", "--contain=required", "0",
                                        jobs.string()};
    pid_t batch = startBatch(command, "no socketpair", run / "errors");
    int status = waitFor(batch);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "raw status " << status;
    EXPECT_EQ(fs::directory_iterator(run / "ready"), fs::directory_iterator()) << "a job started";
    EXPECT_EQ(readWhole(run / "errors"), "scheduler-batch: cannot contain the run: socketpair failed: " +
                                             std::string(std::strerror(EPERM)) + "\n");
}

TEST_F(Containment, AJobSeesTheNamespacesPidsItsOwnProcAndUidAndOnlyTheRunsProcesses) {
    std::vector<const char*> ways = {"as is"};
    if (canSwitchToNobody()) ways.push_back("as nobody");
    for (const char* name : ways) {
        Way chosen = way(name);
        std::string folderName = std::string("seeing-") + name;
        std::replace(folderName.begin(), folderName.end(), ' ', '-');  // a job line is split at blanks
        fs::path run = folder / folderName;
        fs::create_directories(run);
        fs::permissions(run, fs::perms::all);
        std::ofstream(run / "see.sh") << kSeeingJob;
        std::ofstream(run / "jobs") << "0 /bin/sh " << (run / "see.sh").string() << " 0 " << (run / "seen").string()
                                    << "\n";
        std::vector<std::string> command = chosen.prefix;
        command.insert(command.end(),
                       {(folder / "batch").string(), "--no-shell", "--contain=required", "0", (run / "jobs").string()});
        int status = waitFor(startBatch(command, "seeing", run / "errors"));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << ": " << readWhole(run / "errors");
        std::istringstream seen(readWhole(run / "seen"));
        std::printf("%s, what the job saw:\n%s", name, readWhole(run / "seen").c_str());
        long ownPid = 0, statPid = 0, statParent = -1, uid = -1, gid = -1;
        seen >> ownPid >> statPid >> statParent >> uid >> gid;
        // Its pid is the namespace's, /proc is the namespace's, and its
        // parent, outside the namespace, has no pid in it.
        EXPECT_EQ(statPid, ownPid) << name;
        EXPECT_EQ(statParent, 0) << name;
        EXPECT_LT(ownPid, 10) << name << ": not a pid of a new namespace";
        EXPECT_EQ(uid, chosen.asNobody ? 65534 : static_cast<long>(geteuid())) << name;
        EXPECT_EQ(gid, chosen.asNobody ? 65534 : static_cast<long>(getegid())) << name;
        // ps lists the keeper, the job, and what the job runs: nothing else.
        std::map<long, std::string> listed;
        long pid = 0, parent = 0;
        std::string command_name;
        while (seen >> pid >> parent >> command_name) listed[pid] = command_name;
        EXPECT_EQ(listed[1], "keeper") << name;
        EXPECT_EQ(listed[ownPid], "sh") << name;
        EXPECT_LE(listed.size(), 4u) << name << ": ps lists processes outside the run";
    }
}

// A stop of the batch stops every process of the run, the daemons that made
// sessions of their own included, and a continue continues them all: the
// subreaper reaches them as its adopted orphans, a contained run's keeper as
// its own.
TEST_F(Containment, AStopOfTheBatchStopsEveryProcessOfTheRunAndAContinueContinuesThem) {
    if (tooFewProcessors()) GTEST_SKIP() << "needs " << kJobCount << " usable processors, one per job";
    for (const char* contain : {"", "--contain=required"}) {
        fs::path run;
        std::vector<Seen> seen;
        pid_t batch = startReadyBatch(way("as is"), contain, 300, &run, &seen);
        ASSERT_NE(batch, 0) << contain;
        // The keeper is not stopped: it passes the continue on.
        seen.erase(std::remove_if(seen.begin(), seen.end(),
                                  [](const Seen& process) { return process.job == "the batch's own"; }),
                   seen.end());
        kill(batch, SIGTSTP);
        int status = 0;
        while (waitpid(batch, &status, WUNTRACED) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFSTOPPED(status)) << contain << ": raw status " << status;
        EXPECT_TRUE(eventuallyAll(seen, true)) << contain << ": not every process of the run stopped";
        kill(batch, SIGCONT);
        EXPECT_TRUE(eventuallyAll(seen, false)) << contain << ": not every process of the run continued";
        kill(batch, SIGKILL);
        waitFor(batch);
        endLeftovers();
    }
}

}  // namespace
