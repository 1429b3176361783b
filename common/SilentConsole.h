#pragma once
// SilentConsole: a console that writes nothing and interrupts nobody. It keeps the progress
// counters, the sticky abort flag, the stored state, the indentation and the log switch, so
// code that drives a render without a user (tests, batch callers) can pass it where a console
// is required and read back what was set. Log lines and exception reports are dropped; nobody
// is polled, so checkAbort answers the sticky flag. Every word is an atomic: any thread may
// call any operation. A console that keeps some of what it is told (a test's recorder)
// derives from it and overrides only those operations.

#include <atomic>

#include "common/Console.h"

class SilentConsole : public Console {
public:
    SilentConsole() = default;
    ~SilentConsole() = default;

    int reset() override;
    int detach() override { return 0; }
    void setTotal(int total) override { total_ = total; }
    int getTotal() override { return total_; }
    void setProgress(int done) override { done_ = done; }
    int getProgress() override { return done_; }
    void setStatus(const char*) override {}
    void setTitle(const char*) override {}
    int checkAbort() override { return abort_; }
    int getAbort() override { return abort_; }
    void setAbort(int flag) override { abort_ = flag; }
    int canPumpMessages() override { return 0; }
    int pumpMessages() override { return 0; }
    int getState() override { return state_; }
    void setState(int state) override { state_ = state; }
    void setOption(int) override {}
    void vlog(int, int, const char*, va_list) override {}
    void disableLog() override { logEnabled_ = 0; }
    void enableLog() override { logEnabled_ = 1; }
    void indent() override { ++indent_; }
    void unindent() override { --indent_; }
    void rearmExceptionReport() override {}
    void unhandledException(int, const char*) override {}

    int indentLevel() const { return indent_; }
    bool isLogEnabled() const { return logEnabled_ != 0; }

private:
    std::atomic<int> total_{0};
    std::atomic<int> done_{0};
    std::atomic<int> abort_{0};
    std::atomic<int> state_{0};
    std::atomic<int> indent_{0};
    std::atomic<int> logEnabled_{1};
};
