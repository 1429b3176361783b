/*
 * Finds the version note in an ELF image and decodes it. The file reader and the memory reader
 * differ only in the callback that fetches bytes; both end in the callback form of
 * parseVersionInfo, which walks the section headers and loads each note section. scanNotes then
 * looks for the matching note and hands its description to decodeDesc. The caller's result is
 * written only when a description decodes completely.
 */
#include "drwizard/VersionInfo.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/SafeFile.h"

namespace {

constexpr uint32_t SHT_NOTE = 7;
// The section size comes from the file, so this bounds the buffer allocated for it to 1 MiB.
constexpr uint64_t kMaxNoteSection = 1u << 20;
constexpr uint32_t kMaxTranslations = 64;

// Builds the value byte by byte, so neither alignment nor the host's byte order matters: bytes 02
// 01 give 0x0102. At most 8 bytes fit.
uint64_t le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++)
        v |= uint64_t(p[i]) << (8 * i);
    return v;
}

bool decodeDesc(const uint8_t* d, uint64_t size, VersionInfo& out) {
    if (size < 12)
        return false;
    // Filled locally, so a description refused halfway leaves the caller's value as it was.
    VersionInfo v;
    v.productVersionMS = uint32_t(le(d, 4));
    v.productVersionLS = uint32_t(le(d + 4, 4));
    const uint64_t count = le(d + 8, 4);
    if (count > kMaxTranslations)
        return false;
    uint64_t at = 12;
    for (uint64_t i = 0; i < count; i++) {
        // Position never passes size, so the subtraction cannot wrap. One translation with a
        // 5-byte name field needs 12 + 6 + 5 = 23 bytes.
        if (size - at < 6)
            return false;
        const uint64_t len = le(d + at + 4, 2);
        at += 6;
        if (size - at < len)
            return false;
        const char* name = reinterpret_cast<const char*>(d + at);
        // Stops at the first zero byte or at the field's end, so a field without a terminator is
        // not read past.
        v.internalName.assign(name, strnlen(name, size_t(len)));
        at += len;
    }
    out = v;
    return true;
}

// Looks through one note section for the version note.
bool scanNotes(const std::vector<uint8_t>& sec, VersionInfo& out) {
    uint64_t at = 0;
    const uint64_t n = sec.size();
    while (n - at >= 12) {
        const uint64_t namesz = le(&sec[at], 4), descsz = le(&sec[at + 4], 4);
        const uint64_t type = le(&sec[at + 8], 4);
        at += 12;
        // Names and descriptions are padded to 4 bytes: a namesz of 5 takes 8. The 64-bit sum
        // cannot wrap, even for the largest 32-bit size.
        const uint64_t namePadded = (namesz + 3) & ~uint64_t(3);
        if (namePadded > n - at)
            return false;
        const uint64_t nameAt = at;
        at += namePadded;
        const uint64_t descPadded = (descsz + 3) & ~uint64_t(3);
        // Tests the unpadded size, so a matching note at the very end may lack its padding;
        // stepping over another note needs the padded size.
        if (descsz > n - at)
            return false;
        const bool ours = type == kVersionNoteType && namesz == 5 &&
                          std::memcmp(&sec[nameAt], kVersionNoteName, 5) == 0;
        if (ours)
            return decodeDesc(&sec[at], descsz, out);
        if (descPadded > n - at)
            return false;
        at += descPadded;
    }
    return false;
}

} // namespace

int parseVersionInfo(uint64_t fileSize,
                     const std::function<bool(uint64_t, size_t, uint8_t*)>& read,
                     VersionInfo& out) {
    uint8_t h[64];
    if (fileSize < 52 || !read(0, 52, h))
        return -1;
    if (std::memcmp(h, "\x7f" "ELF", 4) != 0 || h[5] != 1)
        return -1;
    const bool is64 = h[4] == 2;
    if (!is64 && h[4] != 1)
        return -1;
    // The 64-bit header is 64 bytes long, and its section entry size and count lie beyond the 52
    // bytes read so far.
    if (is64 && (fileSize < 64 || !read(0, 64, h)))
        return -1;
    const uint64_t shoff = is64 ? le(h + 0x28, 8) : le(h + 0x20, 4);
    const uint64_t shentsize = is64 ? le(h + 0x3A, 2) : le(h + 0x2E, 2);
    const uint64_t shnum = is64 ? le(h + 0x3C, 2) : le(h + 0x30, 2);
    const uint64_t minEntry = is64 ? 0x40 : 0x28;
    // The offset is tested before it is subtracted, so the remainder cannot wrap; the product of
    // two 16-bit values fits easily.
    if (shnum == 0 || shentsize < minEntry || shoff > fileSize ||
        shnum * shentsize > fileSize - shoff)
        return -1;
    for (uint64_t i = 0; i < shnum; i++) {
        uint8_t s[0x40];
        // Steps by the file's entry size but reads only the standard part, so larger entries are
        // accepted.
        if (!read(shoff + i * shentsize, size_t(minEntry), s))
            return -1;
        if (le(s + 4, 4) != SHT_NOTE)
            continue;
        const uint64_t off = is64 ? le(s + 0x18, 8) : le(s + 0x10, 4);
        const uint64_t size = is64 ? le(s + 0x20, 8) : le(s + 0x14, 4);
        // A note section with unusable bounds is passed over and the search goes on, whereas a
        // failed read ends it.
        if (size == 0 || size > kMaxNoteSection || off > fileSize || size > fileSize - off)
            continue;
        std::vector<uint8_t> sec(size_t(size), 0);
        if (!read(off, size_t(size), sec.data()))
            return -1;
        if (scanNotes(sec, out))
            return 0;
    }
    return -1;
}

int parseVersionInfo(std::span<const uint8_t> file, VersionInfo& out) {
    return parseVersionInfo(
        file.size(),
        [&](uint64_t off, size_t n, uint8_t* into) {
            // Written as a subtraction because off + n could overflow.
            if (off > file.size() || n > file.size() - off)
                return false;
            std::memcpy(into, file.data() + off, n);
            return true;
        },
        out);
}

int readVersionInfo(const std::string& file, VersionInfo& out) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    platform::UniqueFd hold(fd);
    struct stat st {};
    // Only a regular file has a size that the bounds checks can rely on.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return parseVersionInfo(
        uint64_t(st.st_size),
        [fd](uint64_t off, size_t n, uint8_t* into) {
            size_t done = 0;
            while (done < n) {
                // pread may deliver fewer bytes than asked, hence the loop; zero means the file
                // ended early and counts as failure.
                const ssize_t r = pread(fd, into + done, n - done, off_t(off + done));
                if (r <= 0)
                    return false;
                done += size_t(r);
            }
            return true;
        },
        out);
}

std::string versionLabel(const VersionInfo& v) {
    char buf[320];
    // For the name "Name" and productVersionMS 0x00010032 the label is "Name 1.50".
    std::snprintf(buf, sizeof buf, "%s %i.%i", v.internalName.c_str(),
                  int(v.productVersionMS >> 16), int(v.productVersionMS & 0xFFFF));
    return buf;
}
