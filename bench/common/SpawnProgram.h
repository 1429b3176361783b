#pragma once
// Starting a program for a benchmark: by argument vector (found on PATH when bare), with the
// user's state folder (XDG_STATE_HOME) set to the benchmark's own folder, and standard output
// and error into one log file (or /dev/null).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace bench {

// The process id, or -1.
inline pid_t spawnProgram(std::vector<std::string> args, const std::string& stateHome,
                          const std::string& logFile = "/dev/null") {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; e++)
        if (std::string(*e).rfind("XDG_STATE_HOME=", 0) != 0)
            env.emplace_back(*e);
    env.push_back("XDG_STATE_HOME=" + stateHome);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Waits for the program: its exit status, 128 + signal when killed.
inline int waitProgram(pid_t pid) {
    int ws = 0;
    if (pid <= 0 || waitpid(pid, &ws, 0) != pid)
        return -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

} // namespace bench
