#pragma once
// The benchmarks that time the program `orvo`: one run with its output thrown away and the
// renderer's log in the benchmark's own folder (XDG_STATE_HOME), timed by the wall clock.

#include <chrono>
#include <string>
#include <vector>

#include "tools/spawn/SpawnProgram.h"

namespace bench {

struct OrvoRun {
    int status = -1; // exit status, 128 + signal when killed
    double seconds = 0;
};

// Runs `program args...` with the log in stateDir.
inline OrvoRun runOrvo(const std::string& program, std::vector<std::string> args,
                       const std::string& stateDir) {
    args.insert(args.begin(), program);
    const auto start = std::chrono::steady_clock::now();
    OrvoRun r;
    r.status = spawn::waitProgram(spawn::spawnProgram(std::move(args), stateDir));
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

} // namespace bench
