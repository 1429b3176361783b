#pragma once
// RendererConsole: the renderer plug-in's console. It writes the render log "OrvoLog.txt",
// forwards the progress title and counters to the host's render progress callback of the
// current Render call, polls that callback for the user's cancel, and asks the user what to do
// about the first exception reported after each rearm.
//
// The log file lives in a folder that is a setting of the console (by default the user's
// state folder). It is opened without following a link at its name, truncated, and written
// line by line without buffering, each LF stored as CR LF (so a text ending in CR LF is stored
// ending in CR CR LF). Every line is "<leading CR/LF of the text><six-character channel
// tag>: <two blanks per indentation level><text>", built in a fixed buffer of kLogLineSize
// bytes. A file that cannot be opened leaves the console without a log: lines are dropped.
//
// Exception reports: the report is logged on the given channel at level 0; then, only for the
// first report since the last rearm, an interactive console shows the host's message box
// (Cancel sets the abort flag) and a non-interactive one (a render server) just sets the abort
// flag. Whether to ask is decided under the console's lock and the box is shown after it is
// released, so other threads keep logging while the user decides.
//
// The plug-in has one console for the process (theRendererConsole()); tests make their own.
// Threads: any operation may be called from any thread; the log lock serialises writing a line
// and opening or closing the file; every other word is an atomic.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include "common/Console.h"

class RendProgressCallback;

class RendererConsole : public Console {
public:
    // The log's file name within its folder.
    static constexpr const char* kLogFileName = "OrvoLog.txt";
    // Where the exception box asks the user to send the log.
    static constexpr const char* kSupportAddress = "support@orvo-renderer.org";

    // A console logging into logFolder; opens (truncates) the log at once.
    explicit RendererConsole(std::filesystem::path logFolder);
    // A console logging into the user's state folder.
    RendererConsole();
    RendererConsole(const RendererConsole&) = delete;
    RendererConsole& operator=(const RendererConsole&) = delete;
    // Writes the footer and closes the log.
    virtual ~RendererConsole();

    int reset() override;
    int detach() override;
    void setTotal(int total) override { total_ = total; }
    int getTotal() override { return total_; }
    void setProgress(int done) override;
    int getProgress() override { return done_; }
    void setStatus(const char*) override {}
    void setTitle(const char* text) override;
    int checkAbort() override;
    int getAbort() override { return abort_; }
    void setAbort(int flag) override { abort_ = flag; }
    int canPumpMessages() override { return pump_; }
    int pumpMessages() override;
    int getState() override;
    void setState(int state) override { state_ = state; }
    void setOption(int) override {}
    void vlog(int channel, int level, const char* format, va_list args) override;
    void disableLog() override { logDisabled_ = 1; }
    void enableLog() override { logDisabled_ = 0; }
    void indent() override { ++indent_; }
    void unindent() override { --indent_; }
    void rearmExceptionReport() override { reported_ = false; }
    void unhandledException(int channel, const char* step) override;

    // Opens the log (truncating it) and writes its header, unless it is open already. Answers
    // 1 whether or not the file could be opened.
    virtual int openLogFile();
    // Writes the footer and closes the log, when it is open. Answers 1.
    virtual int close();
    // The console's message window; this system has none, so these do nothing.
    virtual void show() {}
    virtual void hide() {}
    virtual void clearText() {}

    // A console that is not interactive never shows the exception box. Cleared on a render
    // server.
    void setInteractive(int interactive) { interactive_ = interactive; }
    int isInteractive() const { return interactive_; }
    // The host's progress callback of the current Render call (null: none), and whether waits
    // may pump messages.
    void setProgressCallback(RendProgressCallback* callback, int pump);

    // Moves the log to another folder: an open log is closed (with its footer) and the log is
    // opened, truncated, in the new folder.
    void setLogFolder(std::filesystem::path folder);
    // The log file's path (in the current folder).
    std::filesystem::path logFilePath() const;
    // Whether the log file is open.
    bool hasLogFile() const;

private:
    // Writes text as it is stored: each LF as CR LF. Caller holds lock_.
    void writeStored(const char* text, std::size_t length);
    void openLocked();
    void closeLocked();

    std::atomic<RendProgressCallback*> callback_{nullptr};
    std::atomic<int> abort_{0};
    std::atomic<int> state_{0};
    std::atomic<int> total_{0};
    std::atomic<int> done_{0};
    std::atomic<int> interactive_{1};
    std::atomic<int> logDisabled_{0};
    std::atomic<int> indent_{0};
    std::atomic<int> pump_{0};
    std::atomic<bool> reported_{false};

    mutable std::mutex lock_; // the log file and its folder
    std::filesystem::path folder_;
    int fd_ = -1;
};

// The plug-in's one console, made when the plug-in is loaded; it logs into the user's state
// folder until told otherwise.
RendererConsole& theRendererConsole();
