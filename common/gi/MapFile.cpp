/*
 * Supplies the bytes readMapFile parses and writes finished images out; both sources answer 0 once
 * nothing more comes, which is how readFully tells a short read from the end.
 */
#include "common/gi/MapFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::size_t SpanMapFileSource::read(std::uint8_t* out, std::size_t n) {
    const std::size_t k = std::min(n, bytes_.size());
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (k)
        std::memcpy(out, bytes_.data(), k);
    bytes_ = bytes_.subspan(k);
    return k;
}

std::size_t FdMapFileSource::read(std::uint8_t* out, std::size_t n) {
    for (;;) {
        const ssize_t r = ::read(fd_, out, n);
        if (r >= 0)
            return static_cast<std::size_t>(r);
        // A signal before the first byte is not the end of the file, so the read is retried.
        if (errno != EINTR)
            return 0;
    }
}

platform::UniqueFd openMapFile(const char* path, bool& opened) {
    opened = false;
    if (!path || !*path)
        return {};
    platform::UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file)
        return {};
    opened = true;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return file;
}

namespace mapfile {

std::size_t readFully(MapFileSource& in, std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const std::size_t r = in.read(out + got, n - got);
        if (r == 0)
            break;
        got += r;
    }
    return got;
}

} // namespace mapfile

std::error_code writeMapFile(const char* path, std::string_view bytes) {
    // A skipped write returns the empty error code, which reads as success.
    if (!path || !*path)
        return {};
    return platform::writeFileAtomically(path, bytes);
}
