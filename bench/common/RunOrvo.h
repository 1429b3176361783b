#pragma once
// The benchmarks that time the program `orvo`: one run with its output thrown away and the
// renderer's log in the benchmark's own folder (XDG_STATE_HOME), timed by the wall clock and by
// the processor time (user and system, all its threads) the program used.

#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "tools/spawn/SpawnProgram.h"

namespace bench {

struct OrvoRun {
    int status = -1; // exit status, 128 + signal when killed
    double seconds = 0;
    double cpuSeconds = 0; // user and system time of the program's threads
};

// User and system time of the waited-for children so far.
inline double childCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    const auto s = [](const timeval& t) { return t.tv_sec + 1e-6 * t.tv_usec; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Runs `program args...` with the log in stateDir.
inline OrvoRun runOrvo(const std::string& program, std::vector<std::string> args,
                       const std::string& stateDir) {
    args.insert(args.begin(), program);
    const double cpu = childCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    OrvoRun r;
    r.status = spawn::waitProgram(spawn::spawnProgram(std::move(args), stateDir));
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpuSeconds = childCpuSeconds() - cpu;
    return r;
}

} // namespace bench
