#pragma once
// Starting a program of the build (the renderer `orvo`, a reference renderer) for a test or a
// benchmark: by argument vector (found on PATH when bare), with the renderer's log in a folder
// of the caller's (XDG_STATE_HOME), its output in files, and waiting for it with or without a
// time limit.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

extern char** environ;

namespace spawn {

struct Output {
    std::string out = "/dev/null"; // standard output; "/dev/null" drops it
    std::string err;               // standard error; empty: into standard output's file
    bool append = false;           // append to the files instead of truncating them
};

// Starts args[0] with the arguments, XDG_STATE_HOME set to `stateHome`, in `workDir` (empty:
// this process's folder). Answers the process id, or -1 when it could not be started.
inline pid_t spawnProgram(std::vector<std::string> args, const std::filesystem::path& stateHome,
                          const Output& output = {}, const std::filesystem::path& workDir = {}) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; e++)
        if (std::string(*e).rfind("XDG_STATE_HOME=", 0) != 0)
            env.emplace_back(*e);
    env.push_back("XDG_STATE_HOME=" + stateHome.string());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const int flags = O_WRONLY | O_CREAT | (output.append ? O_APPEND : O_TRUNC);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, output.out.c_str(), flags, 0600);
    if (output.err.empty())
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    else
        posix_spawn_file_actions_addopen(&fa, 2, output.err.c_str(), flags, 0600);
    if (!workDir.empty())
        posix_spawn_file_actions_addchdir_np(&fa, workDir.c_str());
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Waits for the process. With a `limit` in seconds it polls every 50 ms, runs `poll` (may be
// empty) at every poll, and kills a process that has not ended in time; without one it simply
// blocks. Answers the exit status, 128 + the signal when it was killed, -1 for no process.
template <class Poll = void (*)()>
int waitProgram(pid_t pid, int limit = 0, Poll poll = nullptr) {
    int ws = 0;
    if (pid <= 0)
        return -1;
    if (limit <= 0) {
        if (waitpid(pid, &ws, 0) != pid)
            return -1;
    } else {
        for (int waited = 0; waitpid(pid, &ws, WNOHANG) == 0; waited++) {
            if constexpr (!std::is_same_v<Poll, void (*)()>)
                poll();
            if (waited == limit * 20) {
                kill(pid, SIGKILL);
                waitpid(pid, &ws, 0);
                break;
            }
            usleep(50000);
        }
    }
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

} // namespace spawn
