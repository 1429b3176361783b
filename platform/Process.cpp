/*
 * Starts programs by fork and execve and reaps them. Work that allocates is done in Prepared
 * before the fork; execChild then sets up the child, and execSucceeded learns through a
 * close-on-exec pipe whether the exec worked. startDetached puts a short-lived middle process
 * between caller and program, while ChildProcess keeps the pid for wait and kill, with -1 meaning
 * that there is no child to reap.
 */
#include "platform/Process.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Clock.h"

extern char** environ;

namespace platform {

namespace {

// Directories usually carry the execute bit too, so access alone would accept one; hence the test
// for a regular file.
bool executable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Everything the child needs, made before fork (the child calls only async-signal-safe
// functions).
struct Prepared {
    std::string path;
    std::vector<std::string> args;
    // Points into the strings of args, so args must not change once this is filled.
    std::vector<char*> argv;
    int devNull = -1;
    bool discardOutput = false;
    int report[2] = {-1, -1};  // exec failure: the child writes errno; closed on exec

    bool make(const std::vector<std::string>& a, std::string& error) {
        if (a.empty() || a[0].empty()) {
            error = "no program to start";
            return false;
        }
        path = findProgram(a[0]);
        if (path.empty()) {
            error = "program \"" + a[0] + "\" not found";
            return false;
        }
        args = a;
        for (std::string& s : args)
            argv.push_back(s.data());
        // execve finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devNull < 0 || pipe2(report, O_CLOEXEC) != 0) {
            error = std::string("cannot start a program: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    // Runs in the parent on each return path; descriptors already closed are marked -1 and
    // skipped.
    ~Prepared() {
        for (int fd : {devNull, report[0], report[1]})
            if (fd >= 0)
                close(fd);
    }
};

// In the child: the new session, the descriptors, the program. Never returns.
[[noreturn]] void execChild(Prepared& p) {
    setsid();
    // dup2 clears close-on-exec on the copy, so descriptor 0 survives the exec although devNull
    // itself does not.
    dup2(p.devNull, 0);
    if (p.discardOutput)
        dup2(p.devNull, 1);
    // Every descriptor above 2 but the report pipe goes.
    const int keep = p.report[1];
    // The report pipe must stay open until exec. With keep at 7, this closes 3 to 6 and the step
    // below closes 8 and up.
    for (int fd = 3; fd < keep; fd++)
        close(fd);
#ifdef SYS_close_range
    syscall(SYS_close_range, unsigned(keep + 1), ~0u, 0u);
#else
    for (int fd = keep + 1; fd < 65536; fd++)
        close(fd);
#endif
    // The signal mask is inherited through fork and exec; without this the program would start
    // with the signals blocked that the forking thread had blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(p.path.c_str(), p.argv.data(), ::environ);
    // Reached only when execve failed, since on success it does not return.
    int e = errno;
    ssize_t ignored = write(keep, &e, sizeof e);
    (void)ignored;
    // _exit, not exit: the parent's exit handlers and unflushed stdio buffers were copied by fork
    // and must not run or be written here.
    _exit(127);
}

// Reads the child's exec report: true when exec succeeded (the pipe closed without data).
bool execSucceeded(Prepared& p, std::string& error) {
    // The parent's own write end has to go first, or the read below would never see the end of the
    // pipe after a successful exec.
    close(p.report[1]);
    p.report[1] = -1;
    int e = 0;
    ssize_t n;
    do
        n = read(p.report[0], &e, sizeof e);
    while (n < 0 && errno == EINTR);
    if (n == sizeof e) {
        error = "cannot run \"" + p.path + "\": " + std::strerror(e);
        return false;
    }
    return true;
}

// Repeats waitpid when a signal interrupts it. With WNOHANG the result 0 means the child still
// runs.
pid_t waitChild(pid_t pid, int options, int& status) {
    pid_t r;
    do
        r = waitpid(pid, &status, options);
    while (r < 0 && errno == EINTR);
    return r;
}

} // namespace

std::string findProgram(const std::string& name) {
    if (name.empty())
        return {};
    if (name.find('/') != std::string::npos)
        return executable(name) ? name : std::string();
    const char* env = std::getenv("PATH");
    std::string pathList = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // Empty entries are skipped, not taken as the current directory: "/a::/b" tries /a and /b. For
    // the last entry end is the list's size, so start passes it and the loop stops.
    while (start <= pathList.size()) {
        size_t end = pathList.find(':', start);
        if (end == std::string::npos)
            end = pathList.size();
        std::string dir = pathList.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (executable(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

bool startDetached(const std::vector<std::string>& argv, std::string& error) {
    Prepared p;
    if (!p.make(argv, error))
        return false;
    pid_t middle = fork();
    if (middle < 0) {
        error = std::string("cannot start a program: ") + std::strerror(errno);
        return false;
    }
    if (middle == 0) {
        // The middle process only forks the program and ends, so that init adopts it.
        pid_t child = fork();
        if (child == 0)
            execChild(p);
        _exit(child < 0 ? 126 : 0);
    }
    int status = 0;
    // Returns soon, as the middle process does not wait for the program. Its exit also closes its
    // copy of the pipe's write end, which execSucceeded relies on.
    waitChild(middle, 0, status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "cannot start a program";
        return false;
    }
    return execSucceeded(p, error);
}

ChildProcess::~ChildProcess() { kill(); }

bool ChildProcess::start(const std::vector<std::string>& argv, std::string& error,
                         bool discardOutput) {
    // A program still running from an earlier start is ended first, even if the new one then
    // cannot be started.
    kill();
    Prepared p;
    if (!p.make(argv, error))
        return false;
    p.discardOutput = discardOutput;
    pid_t pid = fork();
    if (pid < 0) {
        error = std::string("cannot start a program: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0)
        execChild(p);
    pid_ = pid;
    if (!execSucceeded(p, error)) {
        // The child that failed to exec has exited with 127 and is reaped here, so no zombie
        // remains.
        int status = 0;
        waitChild(pid_, 0, status);
        pid_ = -1;
        return false;
    }
    return true;
}

std::optional<int> ChildProcess::wait(uint32_t timeoutMs) {
    if (pid_ <= 0)
        return std::nullopt;
    Clock& clock = currentClock();
    const uint64_t deadline = deadlineAfter(clock, timeoutMs);
    std::mutex m;
    std::condition_variable cv;
    for (;;) {
        int status = 0;
        // Polled before the deadline is checked, so a program that has already ended gives its
        // status even when the time is up.
        pid_t r = waitChild(pid_, WNOHANG, status);
        if (r == pid_) {
            pid_ = -1;
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            // A program ended by SIGKILL (9) gives 137.
            return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
        if (r < 0) {
            pid_ = -1;
            return std::nullopt;
        }
        if (clock.nowMs() >= deadline)
            return std::nullopt;
        // Looks again every 10 ms of the clock (or when a test clock moves).
        std::unique_lock<std::mutex> lock(m);
        const uint64_t step = clock.nowMs() + 10;
        // The sleep is cut at the deadline: a limit of 25 ms looks at about 0, 10, 20 and 25 ms.
        clock.waitUntil(lock, cv, step < deadline ? step : deadline, [] { return false; });
    }
}

void ChildProcess::kill() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    // Blocks until the child is gone. Until it is reaped its pid cannot be reused, so the signal
    // above reaches the right process.
    int status = 0;
    waitChild(pid_, 0, status);
    pid_ = -1;
}

} // namespace platform
