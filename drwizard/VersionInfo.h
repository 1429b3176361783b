#pragma once
// The version resource of a program: an ELF note that the build puts into the program.
//
// Note: name "Orvo" (namesz 5), type 1, in a section of type SHT_NOTE. Its description, all
// little-endian:
//   0 productVersionMS (u32: major << 16 | minor), 4 productVersionLS (u32),
//   8 count of translations (u32), then per translation:
//     language (u16), code page (u16), length of the InternalName field in bytes (u16),
//     the field (the name, ended by a zero byte within the field).
// A later translation's InternalName overwrites an earlier one's.
//
// The reader checks every offset and size against the file before it reads: a file that is
// not a little-endian ELF file, or whose headers or note run past its end, has no version
// resource.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

struct VersionInfo {
    uint32_t productVersionMS = 0;
    uint32_t productVersionLS = 0;
    std::string internalName;
};

constexpr uint32_t kVersionNoteType = 1;
constexpr const char* kVersionNoteName = "Orvo";

// Reads the version resource of `file`: 0, or -1 when the file has none (or cannot be read).
int readVersionInfo(const std::string& file, VersionInfo& out);

// The same over bytes that `read(offset, size, into)` fetches from a file of `fileSize`
// bytes (answering false when it cannot).
int parseVersionInfo(uint64_t fileSize,
                     const std::function<bool(uint64_t, size_t, uint8_t*)>& read,
                     VersionInfo& out);
int parseVersionInfo(std::span<const uint8_t> file, VersionInfo& out);

// "%s %i.%i" of the internal name and the two words of productVersionMS, as label 217 shows.
std::string versionLabel(const VersionInfo& v);
