#pragma once
// ConsoleRef: a console that may be absent. Where a caller may pass no console (the records
// and calls that allow "none"), code holds a ConsoleRef and calls it like the console: with a
// console every call is forwarded, without one every call does nothing and answers 0 (so an
// absent console never asks to abort and never pumps messages). Crash-location markers are
// per thread and kept whether or not there is a console. A small value type; copy it freely.

#include <cstdarg>

#include "common/Console.h"

class ConsoleRef {
public:
    ConsoleRef() = default;
    ConsoleRef(Console* console) : c_(console) {} // implicit: a Console* is a ConsoleRef

    Console* get() const { return c_; }
    explicit operator bool() const { return c_ != nullptr; }

    int reset() const { return call(&Console::reset); }
    int detach() const { return call(&Console::detach); }
    void setTotal(int total) const { call(&Console::setTotal, total); }
    int getTotal() const { return call(&Console::getTotal); }
    void setProgress(int done) const { call(&Console::setProgress, done); }
    int getProgress() const { return call(&Console::getProgress); }
    void setStatus(const char* text) const { call(&Console::setStatus, text); }
    void setTitle(const char* text) const { call(&Console::setTitle, text); }
    int checkAbort() const { return call(&Console::checkAbort); }
    int getAbort() const { return call(&Console::getAbort); }
    void setAbort(int flag) const { call(&Console::setAbort, flag); }
    int canPumpMessages() const { return call(&Console::canPumpMessages); }
    int pumpMessages() const { return call(&Console::pumpMessages); }
    int getState() const { return call(&Console::getState); }
    void setState(int state) const { call(&Console::setState, state); }
    void setOption(int option) const { call(&Console::setOption, option); }
    void log(int channel, int level, const char* format, ...) const
        __attribute__((format(printf, 4, 5))) {
        if (!c_)
            return;
        va_list args;
        va_start(args, format);
        c_->vlog(channel, level, format, args);
        va_end(args);
    }
    void vlog(int channel, int level, const char* format, va_list args) const {
        if (c_)
            c_->vlog(channel, level, format, args);
    }
    void disableLog() const { call(&Console::disableLog); }
    void enableLog() const { call(&Console::enableLog); }
    void indent() const { call(&Console::indent); }
    void unindent() const { call(&Console::unindent); }
    static void setMarker(int line, const char* sourceFile, const char* what) noexcept {
        Console::setMarker(line, sourceFile, what);
    }
    static void setMarkerf(int line, const char* sourceFile, const char* format, ...) noexcept
        __attribute__((format(printf, 3, 4))) {
        va_list args;
        va_start(args, format);
        vsetCrashMarkerf(line, sourceFile, format, args);
        va_end(args);
    }
    void rearmExceptionReport() const { call(&Console::rearmExceptionReport); }
    void unhandledException(int channel, const char* step) const {
        call(&Console::unhandledException, channel, step);
    }

private:
    // The operation on the console, or nothing (and a zero answer) without one.
    template <class R, class... Params, class... Args>
    R call(R (Console::*op)(Params...), Args... args) const {
        if (!c_)
            return R();
        return (c_->*op)(args...);
    }

    Console* c_ = nullptr;
};

// Indents a console for the life of a step and unindents it when the step ends, also when the
// step ends with an exception, so that the indentation stays balanced.
class ConsoleIndent {
public:
    explicit ConsoleIndent(ConsoleRef console) : c_(console) { c_.indent(); }
    ~ConsoleIndent() { c_.unindent(); }
    ConsoleIndent(const ConsoleIndent&) = delete;
    ConsoleIndent& operator=(const ConsoleIndent&) = delete;

private:
    ConsoleRef c_;
};
