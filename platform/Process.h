#pragma once
// Starting programs. A program is named by an argument vector, never by a command line, so no
// shell sees the arguments. The program (found on PATH when argv[0] has no '/') runs in a
// session of its own, with standard input from /dev/null and no descriptor of this process
// beyond standard output and error. Nothing started here is left as a zombie: a detached start
// hands the program to init at once; a ChildProcess is reaped by wait() or, at the latest, by
// its destructor (which ends a program still running).

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// The path execve would run for `name` (PATH search for a bare name); empty when none.
std::string findProgram(const std::string& name);

// Starts the program and does not wait for it. False with `error` set when it could not be
// started (also when exec failed).
bool startDetached(const std::vector<std::string>& argv, std::string& error);

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // With `discardOutput` the program's standard output goes to /dev/null.
    bool start(const std::vector<std::string>& argv, std::string& error,
               bool discardOutput = false);
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Waits until the program ends or `timeoutMs` pass on the current clock (kInfinite:
    // no limit). The exit status (128 + signal for a program ended by a signal), or nothing
    // on a time-out.
    std::optional<int> wait(uint32_t timeoutMs);
    // Ends the program (SIGKILL) and reaps it.
    void kill();
    // Lets the program run on without this object: it is neither ended nor waited for (the
    // system reaps it once this process has ended).
    void release() { pid_ = -1; }

private:
    pid_t pid_ = -1;
};

} // namespace platform
