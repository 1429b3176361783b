#include "drwizard/VersionInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void put(Bytes& b, size_t at, uint64_t v, int n) {
    if (b.size() < at + size_t(n))
        b.resize(at + size_t(n), 0);
    for (int i = 0; i < n; i++)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The note of a program with version major.minor and the internal names given, one
// translation each.
Bytes versionNote(uint32_t major, uint32_t minor, const std::vector<std::string>& names) {
    Bytes desc;
    put(desc, 0, major << 16 | minor, 4);
    put(desc, 4, 0, 4);
    put(desc, 8, names.size(), 4);
    for (const std::string& n : names) {
        const size_t at = desc.size();
        put(desc, at, 0x0409, 2);
        put(desc, at + 2, 0x04B0, 2);
        put(desc, at + 4, n.size() + 1, 2);
        desc.insert(desc.end(), n.begin(), n.end());
        desc.push_back(0);
    }
    Bytes note;
    put(note, 0, 5, 4);
    put(note, 4, desc.size(), 4);
    put(note, 8, kVersionNoteType, 4);
    const char name[8] = "Orvo";
    note.insert(note.end(), name, name + 8);
    note.insert(note.end(), desc.begin(), desc.end());
    while (note.size() % 4)
        note.push_back(0);
    return note;
}

// A little ELF file: the header, a note section of `notes` (after an unrelated note) and
// the section headers (a null one, the notes).
Bytes elf(const Bytes& notes, bool is64 = true) {
    Bytes other;
    put(other, 0, 4, 4);
    put(other, 4, 4, 4);
    put(other, 8, 3, 4);
    const char gnu[] = "GNU\0\1\2\3\4";
    other.insert(other.end(), gnu, gnu + 8);
    Bytes sec = other;
    sec.insert(sec.end(), notes.begin(), notes.end());

    const size_t header = is64 ? 64 : 52, entry = is64 ? 64 : 40;
    Bytes f(header, 0);
    std::memcpy(f.data(), "\x7f" "ELF", 4);
    f[4] = is64 ? 2 : 1;
    f[5] = 1;
    f[6] = 1;
    const size_t secAt = header;
    f.insert(f.end(), sec.begin(), sec.end());
    const size_t shoff = f.size();
    f.resize(shoff + 2 * entry, 0);
    const size_t s1 = shoff + entry;
    put(f, s1 + 4, 7, 4); // SHT_NOTE
    if (is64) {
        put(f, 0x28, shoff, 8);
        put(f, 0x3A, entry, 2);
        put(f, 0x3C, 2, 2);
        put(f, s1 + 0x18, secAt, 8);
        put(f, s1 + 0x20, sec.size(), 8);
    } else {
        put(f, 0x20, shoff, 4);
        put(f, 0x2E, entry, 2);
        put(f, 0x30, 2, 2);
        put(f, s1 + 0x10, secAt, 4);
        put(f, s1 + 0x14, sec.size(), 4);
    }
    return f;
}

} // namespace

TEST(VersionInfo, ReadsTheNoteOfElfFilesOfBothClasses) {
    for (bool is64 : {true, false}) {
        SCOPED_TRACE(is64);
        VersionInfo v;
        ASSERT_EQ(parseVersionInfo(elf(versionNote(5, 0, {"orvo"}), is64), v), 0);
        EXPECT_EQ(v.productVersionMS, 5u << 16);
        EXPECT_EQ(v.internalName, "orvo");
        EXPECT_EQ(versionLabel(v), "orvo 5.0");
    }
    VersionInfo v;
    ASSERT_EQ(parseVersionInfo(elf(versionNote(3, 12, {"first", "second"})), v), 0);
    EXPECT_EQ(versionLabel(v), "second 3.12"); // a later language overwrites
}

TEST(VersionInfo, TheBuiltProgramCarriesItsVersion) {
    VersionInfo v;
    ASSERT_EQ(readVersionInfo(ORVO_PROGRAM, v), 0);
    EXPECT_EQ(versionLabel(v), "orvo 5.0");
    EXPECT_EQ(readVersionInfo("/nonexistent/program", v), -1);
    EXPECT_EQ(readVersionInfo("/tmp", v), -1);
}

TEST(VersionInfo, DamagedFilesHaveNoVersion) {
    const Bytes good = elf(versionNote(5, 0, {"orvo"}));
    VersionInfo v;
    // Every truncation, and the good file with each header byte of a section changed.
    for (size_t n = 0; n < good.size(); n++)
        EXPECT_EQ(parseVersionInfo(std::span(good.data(), n), v), -1) << n;
    const auto damaged = [&](size_t at, uint64_t value, int bytes) {
        Bytes b = good;
        put(b, at, value, bytes);
        return parseVersionInfo(b, v);
    };
    const size_t shoff = good.size() - 128, s1 = shoff + 64;
    EXPECT_EQ(damaged(0, 0x464C457E, 4), -1);          // not ELF
    EXPECT_EQ(damaged(5, 2, 1), -1);                   // big-endian
    EXPECT_EQ(damaged(0x28, uint64_t(1) << 62, 8), -1); // section table past the end
    EXPECT_EQ(damaged(0x3C, 0xFFFF, 2), -1);           // too many sections
    EXPECT_EQ(damaged(0x3A, 8, 2), -1);                // entries too small
    EXPECT_EQ(damaged(s1 + 0x18, ~uint64_t(0) - 4, 8), -1); // note offset wraps
    EXPECT_EQ(damaged(s1 + 0x20, ~uint64_t(0), 8), -1); // note size past the end
    EXPECT_EQ(damaged(64 + 12 + 8 + 8, 0xFFFFFFFF, 4), -1); // version descsz past the section
    EXPECT_EQ(damaged(64 + 12 + 8 + 12 + 8 + 8, 1000000, 4), -1); // absurd translation count
    EXPECT_EQ(damaged(64 + 12 + 8 + 12 + 8 + 12 + 4, 0xFFFF, 2), -1); // name past the note
    EXPECT_EQ(parseVersionInfo(good, v), 0);
}
