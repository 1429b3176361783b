/*
 * Passes what the render core reports to the server log and keeps the progress state for other
 * threads to read. A log call is formatted into a buffer of its own first and then written piece
 * by piece under a lock. Texts are cut and replaced under a second lock, while counters and flags
 * need none.
 */
#include "netrender/server/ServerConsole.h"

#include <cstring>

#include "netrender/log/Log.h"
#include "netrender/wire/Payloads.h"

namespace netrender {

namespace {

// A null text becomes the empty one.
std::string cutText(const char* text) {
    std::string s = text ? text : "";
    if (s.size() > ServerConsole::kMaxTextChars)
        s.resize(ServerConsole::kMaxTextChars);
    return s;
}

} // namespace

const char* serverChannelPrefix(int channel) {
    switch (channel) {
    case LOG_ORVO: return "ORVODLL:ORVO   : ";
    case LOG_GIMAP: return "ORVODLL:GIMAP  : ";
    case LOG_SDTREE: return "ORVODLL:SDTREE : ";
    case LOG_RENDERER: return "ORVODLL:RENDER : ";
    default: return "ORVODLL:SYSMSG : ";
    }
}

ServerConsole::ServerConsole(Log& log) : log_(log) {}

// Leaves the progress count, the indentation and the log switch as they are.
int ServerConsole::reset() {
    total_ = 0;
    abort_ = 0;
    state_ = 0;
    return 0;
}

void ServerConsole::setProgress(int done) {
    pumpMessages();
    done_ = done;
}

void ServerConsole::setStatus(const char* text) {
    pumpMessages();
    std::lock_guard<std::mutex> lock(textMutex_);
    status_ = cutText(text);
}

void ServerConsole::setTitle(const char* text) {
    pumpMessages();
    std::lock_guard<std::mutex> lock(textMutex_);
    title_ = cutText(text);
}

// The server's threads take their work as thread messages, which have no window to go to:
// pumping them here would throw away the commands queued for the command thread while a frame
// begins. There is nothing else to dispatch.
int ServerConsole::pumpMessages() { return 0; }

void ServerConsole::vlog(int channel, int, const char* format, va_list args) {
    if (!logEnabled_)
        return;
    char line[kLogLineSize];
    const std::size_t n =
        formatLogLine(line, sizeof line, serverChannelPrefix(channel), indent_, format, args);
    // Formatting is done by now, so threads wait for each other only while writing.
    std::lock_guard<std::mutex> lock(lineMutex_);
    std::size_t start = 0;
    // Starts at 1 because each step looks at the character before. In "\r\nab\ncd" the line feed
    // at 1 follows a CR and stays; the one at 4 ends the piece 0 to 3, and "cd" from 5 on is left
    // for the write after the loop.
    for (std::size_t i = 1; i < n; i++) {
        if (line[i] != '\n' || line[i - 1] == '\r')
            continue;
        log_.write(line + start, i - start);
        log_.PrintRaw("\r\n");
        start = i + 1;
    }
    if (start < n)
        log_.write(line + start, n - start);
}

void ServerConsole::unhandledException(int channel, const char* step) {
    log_.Alert("Unhandled exception! Module: %i, Text: %s", channel, step ? step : "");
}

std::string ServerConsole::status() const {
    std::lock_guard<std::mutex> lock(textMutex_);
    return status_;
}

std::string ServerConsole::progressTitle() const {
    std::lock_guard<std::mutex> lock(textMutex_);
    return title_;
}

// The title and the counters are read one after the other, so they can stem from slightly
// different moments.
FrameProgressInfo ServerConsole::progressInfo() const {
    FrameProgressInfo info;
    info.text = progressTitle();
    info.done = std::uint32_t(done_.load());
    info.total = std::uint32_t(total_.load());
    return info;
}

} // namespace netrender
