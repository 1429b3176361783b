#pragma once
// ServerConsole: the console a render server puts into its SequenceData, so that what the
// render core reports during a distributed render goes to the server log: log lines, the
// progress title and counters (reported to the manager while a frame begins), the sticky abort
// flag the manager's abort sets, and the report of an exception caught around a step. It never
// shows a window and never interrupts the render.
//
// A line is built like the renderer's (leading CR and LF, the channel's prefix
// "ORVODLL:<tag> : ", two blanks per indentation level, the text; at most 511 characters) and
// written into the server log as it is, except that a line feed that does not follow a
// carriage return becomes the log's line number, time stamp and CR LF: a text ending in CR LF
// is written without the log's prefix, one ending in a bare LF gets it at the end of its line.
//
// Threads: the command thread, every render thread and the transport's thread call it at once.
// Counters, the abort flag, the stored state, the indentation and the log switch are atomics;
// the status and the title are replaced and copied under a lock; one call's line is written
// whole before another's.

#include <atomic>
#include <mutex>
#include <string>

#include "common/Console.h"

namespace netrender {

class Log;
struct FrameProgressInfo;

class ServerConsole final : public Console {
public:
    // Texts keep at most this many characters.
    static constexpr std::size_t kMaxTextChars = 299;

    // `log` (the server log group) must outlive the console.
    explicit ServerConsole(Log& log);
    ~ServerConsole() = default;

    int reset() override;
    int detach() override { return 0; }
    void setTotal(int total) override { total_ = total; }
    int getTotal() override { return total_; }
    void setProgress(int done) override;
    int getProgress() override { return done_; }
    void setStatus(const char* text) override;
    void setTitle(const char* text) override;
    int checkAbort() override { return abort_; }
    int getAbort() override { return abort_; }
    void setAbort(int flag) override { abort_ = flag; }
    int canPumpMessages() override { return 1; }
    int pumpMessages() override;
    int getState() override { return state_; }
    void setState(int state) override { state_ = state; }
    void setOption(int) override {}
    void vlog(int channel, int level, const char* format, va_list args) override;
    void disableLog() override { logEnabled_ = 0; }
    void enableLog() override { logEnabled_ = 1; }
    void indent() override { ++indent_; }
    void unindent() override { --indent_; }
    void rearmExceptionReport() override {}
    // One alert line "Unhandled exception! Module: <channel>, Text: <step>"; returns normally.
    void unhandledException(int channel, const char* step) override;

    std::string status() const;
    std::string progressTitle() const;
    // What the server reports to the manager: the title (cut to 99 characters on the wire)
    // and the counters.
    FrameProgressInfo progressInfo() const;
    int indentLevel() const { return indent_; }

private:
    Log& log_;
    std::atomic<int> total_{0}, done_{0}, indent_{0}, abort_{0}, state_{0}, logEnabled_{1};
    mutable std::mutex textMutex_; // guards status_ and title_
    std::string status_, title_;
    std::mutex lineMutex_; // one line written at a time
};

// The prefix of a channel's lines: "ORVODLL:ORVO   : ", "ORVODLL:GIMAP  : ",
// "ORVODLL:SDTREE : ", "ORVODLL:RENDER : ", else "ORVODLL:SYSMSG : ".
const char* serverChannelPrefix(int channel);

} // namespace netrender
