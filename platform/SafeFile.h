#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>
#include <utility>

namespace platform {

// Owns one file descriptor and closes it at the end.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool isValid() const { return fd_ >= 0; }
    explicit operator bool() const { return isValid(); }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Opens `path` with the open(2) `flags` (and `mode` when creating) without following a
// symbolic link in its last component: a link there fails with ELOOP. The descriptor is closed
// on exec. Invalid on failure, with the reason in `error`.
UniqueFd openNoFollow(const std::filesystem::path& path, int flags, std::error_code& error,
                      mode_t mode = 0666);

// Writes every byte of `bytes` to `fd`, going on after a signal. Stops at the first failing
// write and answers its reason; a write that makes no progress answers EIO rather than
// spinning.
std::error_code writeAll(int fd, std::string_view bytes);

// The largest file `readFileNoFollow` reads unless told otherwise.
constexpr size_t kDefaultReadLimit = 64u << 20;

// Reads the whole regular file `path` into `out`, not following a link at the target. Fails
// (and leaves `out` as it was) for anything that is not a regular file (a fifo, a device, a
// directory) and for a file larger than `maxBytes` (EFBIG).
std::error_code readFileNoFollow(const std::filesystem::path& path, std::string& out,
                                 size_t maxBytes = kDefaultReadLimit);

// The same for files the user names (scenes, meshes, images): a symbolic link is followed,
// so that linked asset folders work; what it leads to must still be a regular file.
std::error_code readFile(const std::filesystem::path& path, std::string& out,
                         size_t maxBytes = kDefaultReadLimit);

// The reason a read or write of this file's functions failed, for a message: the error's own
// text, but "not a regular file ..." for a fifo, a device or a socket and "a symbolic link
// ..." for a link refused at a fixed-path file or an output.
std::string fileErrorText(std::error_code error);

// Replaces the file `target` by `bytes` so that a reader sees either the old or the new
// contents, never a part: the bytes go to an exclusively created temporary file in the same
// folder, which is flushed to disk and renamed over the target. A symbolic link at the target
// is refused (ELOOP), as is anything else that is not a regular file; the permissions of an
// existing target are kept. On every failure the temporary file is removed again and the
// target is untouched.
std::error_code writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

} // namespace platform
