/*
 * Writes the render log and passes progress, title and cancel between the renderer and the host's
 * callback. A log line is formatted on the caller's stack, then stored by writeStored under the
 * lock that also covers opening, closing and moving the file. The methods ending in Locked expect
 * that lock to be held already, since the mutex is not recursive. Progress, abort and callback
 * state are atomics outside the lock, so polling does not wait for file writes.
 */
#include "plugin/renderer/RendererConsole.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "host/core/HostDebug.h"
#include "host/core/MessageBox.h"
#include "host/render/RendProgressCallback.h"
#include "platform/MessageQueue.h"
#include "platform/SafeFile.h"
#include "platform/UserDirs.h"

namespace {

constexpr const char* kRule = "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n";
// Header and footer are built in fixed buffers and their snprintf results are used as lengths, so
// the text has to fit: the footer takes 2 x 58 + 25 = 141 of its 160 bytes.
static_assert(std::char_traits<char>::length(kRule) == 58);

} // namespace

RendererConsole::RendererConsole(std::filesystem::path logFolder) : folder_(std::move(logFolder)) {
    openLogFile();
}

RendererConsole::RendererConsole() : RendererConsole(platform::userStateDir()) {}

RendererConsole::~RendererConsole() {
    close();
}

// Clears what belongs to one render; the pump and interactive settings, the log switch and the
// exception report's armed state stay as they are.
int RendererConsole::reset() {
    done_ = 0;
    total_ = 0;
    callback_ = nullptr;
    abort_ = 0;
    state_ = 0;
    indent_ = 0;
    return 0;
}

int RendererConsole::detach() {
    callback_ = nullptr;
    return -1;
}

void RendererConsole::setProgress(int done) {
    done_ = done;
    // The pointer is loaded once, so the null test and the call use the same value even if another
    // thread changes callback_ in between.
    if (RendProgressCallback* cb = callback_)
        cb->Progress(done, total_);
}

void RendererConsole::setTitle(const char* text) {
    if (RendProgressCallback* cb = callback_)
        cb->SetTitle(text ? text : "");
}

// A set abort flag answers at once without calling the host. A cancel reported by the host is only
// returned here, not stored in abort_.
int RendererConsole::checkAbort() {
    RendProgressCallback* cb = callback_;
    if (!cb || abort_)
        return abort_ ? 1 : 0;
    return cb->Progress(done_, total_) == RENDPROG_ABORT ? 1 : 0;
}

// Progress is called with unchanged counters just to give the host a turn; its answer is ignored.
int RendererConsole::getState() {
    if (RendProgressCallback* cb = callback_)
        cb->Progress(done_, total_);
    return state_;
}

int RendererConsole::pumpMessages() {
    if (!pump_)
        return 0;
    // Thread messages have no window to go to: taking them off the queue is all that
    // dispatching does. A quit request is put back for the thread's own message loop.
    platform::Message m;
    while (platform::peekMessage(m, platform::PeekMode::Remove)) {
        if (m.message == platform::kQuitMessage) {
            // The loop has to end after this, or it would take the reposted quit message off the
            // queue again and never finish.
            platform::postQuitMessage(static_cast<int>(m.wParam));
            break;
        }
    }
    return 0;
}

void RendererConsole::setProgressCallback(RendProgressCallback* callback, int pump) {
    callback_ = callback;
    pump_ = pump;
}

void RendererConsole::vlog(int channel, int /*level*/, const char* format, va_list args) {
    if (logDisabled_)
        return;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%s: ", logChannelTag(channel));
    char line[kLogLineSize];
    const std::size_t length = formatLogLine(line, sizeof line, prefix, indent_, format, args);
    std::lock_guard<std::mutex> hold(lock_);
    writeStored(line, length);
}

void RendererConsole::writeStored(const char* text, std::size_t length) {
    if (fd_ < 0)
        return;
    // At most every byte doubles; lines are short, so one stack buffer does.
    char stored[2 * kLogLineSize];
    std::size_t n = 0;
    for (std::size_t i = 0; i < length; i++) {
        // Room for two bytes is needed because a line feed is stored as two; a full buffer is
        // written out and reused.
        if (n + 2 > sizeof stored) {
            platform::writeAll(fd_, std::string_view(stored, n));
            n = 0;
        }
        if (text[i] == '\n')
            stored[n++] = '\r';
        stored[n++] = text[i];
    }
    // A log line that cannot be written is dropped: logging never stops a render.
    platform::writeAll(fd_, std::string_view(stored, n));
}

void RendererConsole::unhandledException(int channel, const char* step) {
    char report[kLogLineSize];
    formatExceptionReport(report, sizeof report, step);
    // The report goes through "%s" so that a percent sign in it is not read as a format. It is
    // logged before the first-report test, so later exceptions still reach the log.
    log(channel, 0, "%s", report);

    // Only the first report since the last rearm interrupts anyone.
    if (reported_.exchange(true))
        return;
    if (!interactive_) {
        abort_ = 1;
        return;
    }
    // logFilePath takes the lock itself, so it must not be held here; log has released it by now.
    const std::string text = std::string(report) + "\nPlease send the file " +
                             logFilePath().string() +
                             " and, if possible, (a part of) your scene to " + kSupportAddress +
                             "\n\nPress Cancel to abort rendering or Ok to continue";
    // The second button, Cancel, is the default, so simply confirming the box aborts the render.
    if (MessageBox(nullptr, text.c_str(), "Orvo exception", MB_OKCANCEL | MB_DEFBUTTON2) ==
        IDCANCEL)
        abort_ = 1;
}

int RendererConsole::openLogFile() {
    std::lock_guard<std::mutex> hold(lock_);
    openLocked();
    return 1;
}

int RendererConsole::close() {
    std::lock_guard<std::mutex> hold(lock_);
    closeLocked();
    return 1;
}

void RendererConsole::openLocked() {
    // An open log is left alone rather than truncated, and an empty folder path means no log at
    // all.
    if (fd_ >= 0 || folder_.empty())
        return;
    if (platform::ensurePrivateDir(folder_))
        return;
    std::error_code error;
    const std::filesystem::path path = folder_ / kLogFileName;
    platform::UniqueFd fd = platform::openNoFollow(path, O_WRONLY | O_CREAT | O_TRUNC, error, 0600);
    if (!fd) {
        // Rendering goes on without a log; the user learns why once, on the host's debug output.
        DebugPrint("Orvo: cannot write the log %s: %s\n", path.c_str(),
                   platform::fileErrorText(error).c_str());
        return;
    }
    // Ownership moves to fd_, which closeLocked closes; left in the local, the file would be
    // closed on return. It must be set before the header, because writeStored drops text while fd_
    // is negative.
    fd_ = fd.release();
    char header[256];
    const int n =
        std::snprintf(header, sizeof header, "%sConsole created, Orvo build from %s, %s\n%s", kRule,
                      __DATE__, __TIME__, kRule);
    writeStored(header, static_cast<std::size_t>(n));
}

void RendererConsole::closeLocked() {
    if (fd_ < 0)
        return;
    char footer[160];
    const int n =
        std::snprintf(footer, sizeof footer, "%sConsole closed normally\n%s\n", kRule, kRule);
    writeStored(footer, static_cast<std::size_t>(n));
    ::close(fd_);
    fd_ = -1;
}

// Closing, switching and reopening happen under one hold of the lock, so no line from another
// thread falls between the two files. If the new one cannot be opened, the console goes on without
// a log.
void RendererConsole::setLogFolder(std::filesystem::path folder) {
    std::lock_guard<std::mutex> hold(lock_);
    closeLocked();
    folder_ = std::move(folder);
    openLocked();
}

std::filesystem::path RendererConsole::logFilePath() const {
    std::lock_guard<std::mutex> hold(lock_);
    return folder_ / kLogFileName;
}

bool RendererConsole::hasLogFile() const {
    std::lock_guard<std::mutex> hold(lock_);
    return fd_ >= 0;
}
