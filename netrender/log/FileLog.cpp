/*
 * Keeps one descriptor behind a mutex, so that a write never meets a descriptor being swapped or
 * closed.
 */
#include "netrender/log/FileLog.h"

#include <fcntl.h>
#include <string_view>

namespace netrender {

int FileLog::open(const std::string& name, int mode) {
    std::error_code error;
    const int flags = O_RDWR | O_CREAT | ((mode & kModeAppend) ? O_APPEND : O_TRUNC);
    // Opened before the lock is taken, so writers wait only for the swap. A failed open still
    // replaces, and so closes, the previous file.
    platform::UniqueFd fd = platform::openNoFollow(name, flags, error, 0644);
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = std::move(fd);
    return fd_ ? 0 : (error.value() ? error.value() : -1);
}

int FileLog::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    fd_.reset();
    return -1;
}

bool FileLog::isOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fd_.isValid();
}

void FileLog::write(const char* text, std::size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_)
        (void)platform::writeAll(fd_.get(), std::string_view(text, length));
}

} // namespace netrender
