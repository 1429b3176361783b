#pragma once
// Starting a program of the build (the renderer `orvo`, a reference renderer) for a test or a
// benchmark: in a folder of the caller's, with its output in files, the renderer's log in that
// folder too (XDG_STATE_HOME), and waiting for it with a time limit.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <type_traits>
#include <string>
#include <vector>

extern char** environ;

namespace orvotest {

// Starts args[0] with the arguments in `dir`, standard output and error to the files (created
// or truncated; "/dev/null" drops them) and XDG_STATE_HOME set to `dir`. Answers the process
// id, or -1 when it could not be started.
inline pid_t spawnProgram(std::vector<std::string> args, const std::filesystem::path& dir,
                          const std::string& outFile, const std::string& errFile) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; e++)
        if (std::string(*e).rfind("XDG_STATE_HOME=", 0) != 0)
            env.emplace_back(*e);
    env.push_back("XDG_STATE_HOME=" + dir.string());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = 0;
    const int r = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return r == 0 ? pid : -1;
}

// Waits for the process, polling every 50 ms; `poll` (may be empty) runs at every poll. One
// that has not ended after `limit` seconds is killed. Answers the exit status, 128 + the
// signal when it was killed.
template <class Poll = void (*)()>
int waitProgram(pid_t pid, int limit, Poll poll = nullptr) {
    int ws = 0;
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
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

} // namespace orvotest
