/*
 * Gives disk files and memory blocks the same reads, writes and movable position. FileStream
 * leaves the position to the kernel's descriptor, so its reads, writes and seeks share it and need
 * a successful open first. MemoryStream keeps an index into a block that allocate sizes beforehand
 * and write never grows. Byte counts come back through the out parameter, apart from the result
 * code.
 */
#include "netrender/transport/NetStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/core/HostDebug.h"

namespace netrender {

int NetStream::writeText(const std::string& text) {
    std::size_t written = 0;
    return write(text.data(), text.size(), written);
}

int FileStream::openWrite(const std::string& name, int flags) {
    std::error_code error;
    // With O_APPEND each write lands at the end of the file, wherever seek has put the position.
    const int mode = O_RDWR | O_CREAT | ((flags & kOpenAppend) ? O_APPEND : O_TRUNC);
    fd_ = platform::openNoFollow(name, mode, error, 0600);
    // EIO stands in when no code was set, because 0 would read as success.
    if (!fd_)
        return error.value() ? error.value() : EIO;
    path_ = name;
    openCount_++;
    return 0;
}

int FileStream::openRead(const std::string& name, int flags) {
    std::error_code error;
    const int create = (flags & kOpenCreate) ? O_CREAT : 0;
    fd_ = platform::openNoFollow(name, O_RDONLY | create, error, 0600);
    if (!fd_)
        return error.value() ? error.value() : EIO;
    // Checks the opened descriptor, not the name, so the answer is about the very file that will
    // be read. A directory, for one, opens read-only but is refused here with EINVAL.
    struct stat st;
    if (fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        fd_.reset();
        return EINVAL;
    }
    path_ = name;
    openCount_++;
    return 0;
}

int FileStream::close() {
    fd_.reset();
    if (openCount_ > 0)
        openCount_--;
    return 0;
}

int FileStream::flush() { return fd_ && fsync(fd_.get()) == 0 ? 0 : errno; }

int FileStream::write(const void* data, std::size_t length, std::size_t& written) {
    written = 0;
    if (!fd_)
        return EBADF;
    std::error_code e = platform::writeAll(
        fd_.get(), std::string_view(static_cast<const char*>(data), length));
    // `written` stays 0 on an error, so it does not tell how much reached the file.
    if (e)
        return e.value();
    written = length;
    return 0;
}

int FileStream::read(void* buffer, std::size_t maximum, std::size_t& count) {
    count = 0;
    if (!fd_)
        return EBADF;
    // A signal may interrupt the read before any byte arrives, hence the retry. At the end of the
    // file this answers 0 with count 0, whereas MemoryStream answers -1.
    ssize_t n;
    do
        n = ::read(fd_.get(), buffer, maximum);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno;
    count = std::size_t(n);
    return 0;
}

int FileStream::seek(std::int64_t position) {
    if (!fd_ || position < 0 || position > size())
        return -1;
    return lseek(fd_.get(), position, SEEK_SET) < 0 ? -1 : 0;
}

std::int64_t FileStream::seekBy(std::int64_t offset) {
    if (!fd_)
        return 0;
    // In a file of 100 bytes at position 90, an offset of 50 lands on 100 and one of -200 on 0.
    const std::int64_t target = std::clamp(position() + offset, std::int64_t(0), size());
    const off_t p = lseek(fd_.get(), target, SEEK_SET);
    return p < 0 ? position() : std::int64_t(p);
}

std::int64_t FileStream::size() {
    struct stat st;
    return fd_ && fstat(fd_.get(), &st) == 0 ? std::int64_t(st.st_size) : 0;
}

std::int64_t FileStream::position() {
    if (!fd_)
        return 0;
    const off_t p = lseek(fd_.get(), 0, SEEK_CUR);
    return p < 0 ? 0 : std::int64_t(p);
}

std::int64_t FileStream::sizeOf(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? std::int64_t(st.st_size) : -1;
}

void MemoryStream::allocate(std::size_t size) {
    buffer_.assign(size, 0);
    position_ = 0;
}

int MemoryStream::openRead(const std::string&, int) {
    // Rewinds, so the same block can be sent again from its start.
    position_ = 0;
    openCount_++;
    return 0;
}

int MemoryStream::close() {
    if (openCount_ > 0)
        openCount_--;
    return 0;
}

int MemoryStream::write(const void* data, std::size_t length, std::size_t& written) {
    // Takes only what fits and still answers 0: 5 bytes at position 8 of a 10-byte block give
    // `written` 2. The caller must compare the count. position_ must not lie past the end, or the
    // subtraction would wrap.
    written = std::min(length, buffer_.size() - std::size_t(position_));
    if (written)
        std::memcpy(buffer_.data() + position_, data, written);
    position_ += std::int64_t(written);
    return 0;
}

int MemoryStream::read(void* buffer, std::size_t maximum, std::size_t& count) {
    count = 0;
    if (position_ >= size()) {
        DebugPrint("Read on file that has reached EOF()\r");
        return -1;
    }
    count = std::min(maximum, buffer_.size() - std::size_t(position_));
    std::memcpy(buffer, buffer_.data() + position_, count);
    position_ += std::int64_t(count);
    return 0;
}

int MemoryStream::seek(std::int64_t position) {
    if (position < 0 || position > size())
        return -1;
    position_ = position;
    return 0;
}

std::int64_t MemoryStream::seekBy(std::int64_t offset) {
    position_ = std::clamp(position_ + offset, std::int64_t(0), size());
    return position_;
}

} // namespace netrender
