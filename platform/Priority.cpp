#include "platform/Priority.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

std::once_flag startOnce;
int startNice = 0;

int niceOf(pid_t tid) {
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, id_t(tid));
    return errno ? 0 : n;
}

} // namespace

int niceOfPriorityClass(std::uint32_t priorityClass) {
    switch (priorityClass) {
    case kPriorityRealtime:
    case kPriorityHigh:
    case kPriorityAboveNormal:
    case kPriorityNormal:
        return 0;
    case kPriorityBelowNormal:
        return 10;
    case kPriorityIdle:
        return 19;
    default:
        return -1;
    }
}

void rememberStartingNice() {
    std::call_once(startOnce, [] { startNice = niceOf(pid_t(syscall(SYS_gettid))); });
}

int startingNice() {
    rememberStartingNice();
    return startNice;
}

int currentNice() { return niceOf(pid_t(syscall(SYS_gettid))); }

bool preferShortTurns() {
    // sched_setattr's record (its first version); the C library has no declaration of it.
    struct SchedAttr {
        std::uint32_t size;
        std::uint32_t policy;
        std::uint64_t flags;
        std::int32_t nice;
        std::uint32_t priority;
        std::uint64_t runtime;
        std::uint64_t deadline;
        std::uint64_t period;
    };
    constexpr std::uint64_t kKeepPolicy = 0x08;      // SCHED_FLAG_KEEP_POLICY
    constexpr std::uint64_t kTurnNanoseconds = 100000; // the shortest turn the kernel gives
    SchedAttr a{};
    a.size = sizeof a;
    a.flags = kKeepPolicy;
    a.nice = currentNice();
    a.runtime = kTurnNanoseconds;
    return syscall(SYS_sched_setattr, 0, &a, 0u) == 0;
}

bool setPriorityClass(std::uint32_t priorityClass) {
    const int wanted = niceOfPriorityClass(priorityClass);
    if (wanted < 0)
        return false;
    const int nice = std::max(wanted, startingNice());
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), nice) == 0;
    bool ok = true;
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        const auto tid = id_t(std::strtol(e->d_name, nullptr, 10));
        // Lowering a thread's nice below its current value needs privilege; the floor above
        // keeps every value at or above where the process started, which is always allowed
        // for threads that were raised before.
        if (setpriority(PRIO_PROCESS, tid, nice) != 0 && errno != ESRCH)
            ok = false;
    }
    closedir(tasks);
    return ok;
}

} // namespace platform
