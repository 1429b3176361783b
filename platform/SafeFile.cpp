#include "platform/SafeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
}

// A name for the temporary file beside the target: hidden, and unlikely to be taken.
std::filesystem::path temporaryNameFor(const std::filesystem::path& target,
                                       std::mt19937_64& random) {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (int i = 0; i < 10; ++i)
        suffix += kDigits[random() % 36];
    std::filesystem::path name = target;
    name.replace_filename("." + target.filename().string() + "." + suffix + ".tmp");
    return name;
}

} // namespace

std::error_code writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        if (written == 0)
            return std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

UniqueFd openNoFollow(const std::filesystem::path& path, int flags, std::error_code& error,
                      mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    error = fd < 0 ? lastError() : std::error_code();
    return UniqueFd(fd);
}

namespace {

std::error_code readRegularFile(const std::filesystem::path& path, std::string& out,
                                size_t maxBytes, bool followLinks) {
    std::error_code error;
    // Non-blocking, so that opening a fifo does not wait for a writer; cleared once the file is
    // known to be a regular file.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    UniqueFd fd;
    if (followLinks) {
        int raw;
        do {
            raw = ::open(path.c_str(), flags);
        } while (raw < 0 && errno == EINTR);
        if (raw < 0)
            return lastError();
        fd.reset(raw);
    } else {
        fd = openNoFollow(path, flags, error);
        if (!fd)
            return error;
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0)
        return lastError();
    if (S_ISDIR(info.st_mode))
        return std::make_error_code(std::errc::is_a_directory);
    if (!S_ISREG(info.st_mode))
        return std::make_error_code(std::errc::invalid_argument);
    if (static_cast<uint64_t>(info.st_size) > maxBytes)
        return std::make_error_code(std::errc::file_too_large);
    flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return lastError();

    // Read to the end rather than trusting the size: the file may change while it is read.
    std::string bytes;
    bytes.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof(buffer));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        if (got == 0)
            break;
        if (bytes.size() + static_cast<size_t>(got) > maxBytes)
            return std::make_error_code(std::errc::file_too_large);
        bytes.append(buffer, static_cast<size_t>(got));
    }
    out = std::move(bytes);
    return {};
}

} // namespace

std::string fileErrorText(std::error_code error) {
    if (error == std::errc::invalid_argument)
        return "not a regular file (a device, a fifo or a socket cannot be read as one)";
    if (error == std::errc::too_many_symbolic_link_levels)
        return "it is a symbolic link, and links are not followed for this file";
    return error.message();
}

std::error_code readFileNoFollow(const std::filesystem::path& path, std::string& out,
                                 size_t maxBytes) {
    return readRegularFile(path, out, maxBytes, false);
}

std::error_code readFile(const std::filesystem::path& path, std::string& out, size_t maxBytes) {
    return readRegularFile(path, out, maxBytes, true);
}

std::error_code writeFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
    if (target.empty() || !target.has_filename())
        return std::make_error_code(std::errc::invalid_argument);

    // 1. Look at what is there now, without following a link.
    struct stat info;
    bool exists = false;
    if (::lstat(target.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode))
            return std::make_error_code(std::errc::too_many_symbolic_link_levels);
        if (!S_ISREG(info.st_mode))
            return std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                              : std::errc::invalid_argument);
        exists = true;
    } else if (errno != ENOENT) {
        return lastError();
    }

    // 2. Create the temporary file exclusively: an existing file or link of that name makes
    //    the create fail instead of being written through, and another name is tried.
    std::random_device seed;
    std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed() ^
                           static_cast<uint64_t>(::getpid()));
    std::filesystem::path temporary;
    UniqueFd fd;
    std::error_code error;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temporary = temporaryNameFor(target, random);
        fd = openNoFollow(temporary, O_WRONLY | O_CREAT | O_EXCL, error, exists ? 0600 : 0666);
        if (!fd && error != std::errc::file_exists)
            return error;
    }
    if (!fd)
        return error;

    // 3. Fill it, give it the target's permissions, flush it to disk and put it in place.
    //    rename() replaces whatever entry has the target's name, a link included, without
    //    following it.
    error = writeAll(fd.get(), bytes);
    if (!error && exists && ::fchmod(fd.get(), info.st_mode & 07777) != 0)
        error = lastError();
    if (!error && ::fsync(fd.get()) != 0)
        error = lastError();
    if (!error && ::close(fd.release()) != 0)
        error = lastError();
    if (!error && ::rename(temporary.c_str(), target.c_str()) != 0)
        error = lastError();
    if (error) {
        fd.reset();
        ::unlink(temporary.c_str());
        return error;
    }

    // 4. Make the rename itself durable; a failure here no longer loses data.
    std::filesystem::path folder = target.parent_path();
    UniqueFd dir = openNoFollow(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY, error);
    if (dir)
        ::fsync(dir.get());
    return {};
}

} // namespace platform
