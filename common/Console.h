#pragma once
// Console: the one channel through which every part of a render reports what it does: log
// lines, the progress title and counters, the sticky abort flag, message pumping during long
// waits, crash-location markers and the report of an exception caught around a named step.
//
// The caller of the render API puts a Console into the SequenceData; the renderer's console
// and the render server's console implement it. A console may be absent where a caller passes
// none: code that may see a null console calls it through ConsoleRef (ConsoleRef.h), which
// does nothing and answers 0 then.
//
// Threads: every operation may be called from the host's thread, the region threads, the GI
// workers and the tree builders at once. Implementations keep progress, total, abort flag and
// state in atomics (several threads write them) and serialise the writing of a line.
//
// Log formats are checked by the compiler as printf formats: use the portable specifiers
// ("%lld" with a long long, or the <cinttypes> macros) for 64-bit values; the printed text is
// the same.
//
// Implementations are destroyed through their own type: the destructor is not virtual and is
// protected, so nobody deletes a console through this interface.

#include <cstdarg>
#include <cstddef>

#include "common/CrashMarker.h"

// The log channel of a line. Any value other than the four named ones is a system message
// (the thread runner and the tree builders pass 0).
enum LogChannel : int {
    LOG_SYSTEM = 0,
    LOG_ORVO = 1,     // the render core
    LOG_GIMAP = 2,    // the GI maps
    LOG_SDTREE = 3,   // the tree builders
    LOG_RENDERER = 4, // the renderer plug-in
};

// The six-character tag of a channel: "ORVO  ", "GIMAP ", "SDTREE", "RENDER", else "SYSMSG".
const char* logChannelTag(int channel) noexcept;

// Size of the buffer a log line is built in, terminator included.
constexpr std::size_t kLogLineSize = 512;

// Builds one log line into out (size bytes, at least 1): the leading CR and LF characters of
// the format, then the prefix, then two blanks per indentation level (none for a level of 0
// or below), then the format expanded with args; cut so that the line and its terminator fit.
// Returns the length of the line. No allocation.
std::size_t formatLogLine(char* out, std::size_t size, const char* prefix, int indentLevel,
                          const char* format, va_list args) noexcept;

// Builds the report of an exception caught around the step, naming the calling thread's
// crash-location marker: "UNHANDLED EXCEPTION: <step>\nLast marker is at <file>, line <n>:
// <text>\n". Cut to fit; returns the length.
std::size_t formatExceptionReport(char* out, std::size_t size, const char* step) noexcept;

class Console {
public:
    // Progress done and total, abort flag, stored state and indentation to 0; drops anything
    // bound to the previous render. Answers 0.
    virtual int reset() = 0;
    // Ends the console's use by a render sequence.
    virtual int detach() = 0;

    virtual void setTotal(int total) = 0;
    virtual int getTotal() = 0;
    // The done count; an interactive console shows done of total.
    virtual void setProgress(int done) = 0;
    virtual int getProgress() = 0;
    virtual void setStatus(const char* text) = 0;
    // Title of the progress that follows.
    virtual void setTitle(const char* text) = 0;

    // Polls whoever can cancel; nonzero means stop as soon as possible. Does not set the
    // sticky flag: a poller that gets nonzero calls setAbort(1) so that the others see it.
    virtual int checkAbort() = 0;
    // The sticky abort flag, without polling anyone.
    virtual int getAbort() = 0;
    virtual void setAbort(int flag) = 0;

    // Nonzero when waits on the calling thread should pump window messages.
    virtual int canPumpMessages() = 0;
    // Dispatches the calling thread's pending window messages. Answers 0.
    virtual int pumpMessages() = 0;

    virtual int getState() = 0;
    virtual void setState(int state) = 0;
    // Accepted and ignored.
    virtual void setOption(int option) = 0;

    // One printf-style log line on a channel. The level travels with the line and nothing
    // filters on it (0, 10, 20, 90, 100, 200, 500, 2000; smaller is more important). Texts
    // carry their own line ends; a text that starts with CR or LF asks for an empty line first.
    void log(int channel, int level, const char* format, ...)
        __attribute__((format(printf, 4, 5))) {
        va_list args;
        va_start(args, format);
        vlog(channel, level, format, args);
        va_end(args);
    }
    // What log does; implementations override this.
    virtual void vlog(int channel, int level, const char* format, va_list args) = 0;
    // Following log lines write nothing / write again.
    virtual void disableLog() = 0;
    virtual void enableLog() = 0;
    // Indentation of the following lines: one level more / less.
    virtual void indent() = 0;
    virtual void unindent() = 0;

    // Records the calling thread's crash-location marker. The texts are kept as pointers, so
    // they must outlive the step (literals do); use setMarkerf for a formatted text. Cheap
    // enough to call several times per ray: no lock, no allocation, no virtual call.
    static void setMarker(int line, const char* sourceFile, const char* what) noexcept {
        setCrashMarker(line, sourceFile, what);
    }
    static void setMarkerf(int line, const char* sourceFile, const char* format, ...) noexcept
        __attribute__((format(printf, 3, 4)));

    // Lets the next unhandled-exception report raise its box (or exception) again.
    virtual void rearmExceptionReport() = 0;
    // Reports an exception that a catch-all handler caught around the named step; the report
    // names the calling thread's marker.
    virtual void unhandledException(int channel, const char* step) = 0;

protected:
    Console() = default;
    Console(const Console&) = default;
    Console& operator=(const Console&) = default;
    ~Console() = default;
};
