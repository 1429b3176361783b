/*
 * Checks reading, writing and deleting keys in INI files through functions that take section, key
 * and file path on each call. Reads report no error: whatever goes wrong, the caller gets the
 * default. Writes return an error code, and a false one means success, also when there was nothing
 * to delete. Each test works in its own temporary directory and compares whole file texts, so that
 * changes to neighbouring lines, comments or line ends show up.
 */
#include "platform/IniFile.h"

#include "platform/SafeFile.h"
#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace platform {
namespace {

using test::readText;
using test::TempDir;

// Binary mode keeps the line ends exactly as given, which the CRLF cases rely on. The stream is a
// temporary, so the file is closed and complete when the statement ends.
void writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Holds duplicates on purpose: Name occurs twice in one section, and the section itself comes
// again in lower case. In both cases the first one counts, so Extra in the second section cannot
// be found.
const char kServers[] = "; render servers\n"
                        "[Directories]\n"
                        "ProjectDir = /srv/projects \n"
                        "\n"
                        "[Server0]\n"
                        "Name=alpha\n"
                        "IP=10.0.0.1\n"
                        "Quoted=\"  padded  \"\n"
                        "Single='x'\n"
                        "Empty=\n"
                        "Name=second alpha\n"
                        "[server0]\n"
                        "Extra=hidden\n";

// One lookup in the shared text. Where a key exists, its default differs from the expected value,
// so falling back to the default cannot pass unnoticed.
struct ReadCase {
    const char* name;
    const char* section;
    const char* key;
    const char* defaultValue;
    const char* expected;
};

TEST(IniFileTest, ReadStrings) {
    const ReadCase cases[] = {
        {"plain", "Server0", "IP", "", "10.0.0.1"},
        {"blanks around value trimmed", "Directories", "ProjectDir", "", "/srv/projects"},
        {"names without case", "SERVER0", "ip", "", "10.0.0.1"},
        {"names with blanks", " Server0 ", " IP ", "", "10.0.0.1"},
        {"double quotes removed", "Server0", "Quoted", "", "  padded  "},
        {"single quotes removed", "Server0", "Single", "", "x"},
        {"empty value is a value", "Server0", "Empty", "dflt", ""},
        {"first key of a name counts", "Server0", "Name", "", "alpha"},
        {"first section of a name counts", "Server0", "Extra", "none", "none"},
        {"missing key gives default", "Server0", "Enabled", "0", "0"},
        {"missing section gives default", "Server1", "Name", "", ""},
        {"default loses trailing blanks", "Server1", "Name", "dflt  \t", "dflt"},
        {"comment is no key", "Directories", "; render servers", "-", "-"},
    };
    TempDir dir;
    writeText(dir / "OrvoNet.ini", kServers);
    for (const ReadCase& c : cases) {
        EXPECT_EQ(getPrivateProfileString(c.section, c.key, c.defaultValue, dir / "OrvoNet.ini"),
                  c.expected)
            << c.name;
    }
    // A missing file behaves like a missing key.
    EXPECT_EQ(getPrivateProfileString("Server0", "Name", "dflt", dir / "missing.ini"), "dflt");
}

// The number is read from the front and ends at the first character that does not fit: "12abc"
// gives 12, and "0x10" gives 0 because reading stops at the x. Text without a leading number, or a
// number too large for an int, gives the default of -1. The lowest int is written as a subtraction
// because 2147483648 does not fit an int literal.
TEST(IniFileTest, ReadInts) {
    const struct {
        const char* value;
        int expected;
    } cases[] = {
        {"16384", 16384},
        {"-12", -12},
        {"+7", 7},
        {" 42 ", 42},
        {"12abc", 12},
        {"abc", -1},
        {"", -1},
        {"0x10", 0},
        {"+-3", -1},
        {"99999999999", -1},
        {"-2147483648", -2147483647 - 1},
    };
    TempDir dir;
    for (const auto& c : cases) {
        writeText(dir / "a.ini", std::string("[S]\nK=") + c.value + "\n");
        EXPECT_EQ(getPrivateProfileInt("S", "K", -1, dir / "a.ini"), c.expected)
            << "value '" << c.value << "'";
    }
    EXPECT_EQ(getPrivateProfileInt("S", "Missing", 16384, dir / "a.ini"), 16384);
}

// An absent value deletes the key, and an absent key deletes the whole section. An empty value is
// different: it keeps the key and writes "x=".
struct WriteCase {
    const char* name;
    const char* before; // nullptr: no file
    const char* section;
    std::optional<std::string_view> key;
    std::optional<std::string_view> value;
    const char* after; // nullptr: still no file
};

// Names match without regard to case, and a replaced line takes the caller's spelling, so "x = 1"
// becomes "X=9". Deleting removes every match: both x and X go, and so do both spellings of the
// Server0 section. A last line without a line end gets one before something is appended, but a
// delete that finds nothing leaves the text untouched.
TEST(IniFileTest, Writes) {
    const WriteCase cases[] = {
        {"new file", nullptr, "OrvoSystem", "PromoteNewServers", "1",
         "[OrvoSystem]\nPromoteNewServers=1\n"},
        {"replace keeps other lines", "; c\n[A]\nx = 1\ny=2\n", "a", "X", "9",
         "; c\n[A]\nX=9\ny=2\n"},
        {"new key after last key of section", "[A]\nx=1\n\n[B]\nz=3\n", "A", "y", "2",
         "[A]\nx=1\ny=2\n\n[B]\nz=3\n"},
        {"new key in empty section", "[A]\n[B]\n", "A", "k", "v", "[A]\nk=v\n[B]\n"},
        {"new section at end", "[A]\nx=1", "B", "k", "v", "[A]\nx=1\n[B]\nk=v\n"},
        {"CRLF file stays CRLF", "[A]\r\nx=1\r\n", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
        {"delete key", "[A]\nx=1\ny=2\nX=3\n[B]\nx=4\n", "A", "x", std::nullopt,
         "[A]\ny=2\n[B]\nx=4\n"},
        {"delete section", "[Server0]\nName=a\n[Keep]\nk=1\n[SERVER0]\nIP=1\n", "server0",
         std::nullopt, std::nullopt, "[Keep]\nk=1\n"},
        {"delete absent key leaves file", "[A]\r\nx=1", "A", "gone", std::nullopt, "[A]\r\nx=1"},
        {"delete absent section leaves file", "[A]\nx=1\n", "B", std::nullopt, std::nullopt,
         "[A]\nx=1\n"},
        {"delete in missing file makes none", nullptr, "A", "x", std::nullopt, nullptr},
        {"empty value", "[A]\nx=1\n", "A", "x", "", "[A]\nx=\n"},
    };
    for (const WriteCase& c : cases) {
        // A fresh directory for each case keeps a file from one case out of those that expect
        // none.
        TempDir dir;
        std::filesystem::path file = dir / "test.ini";
        if (c.before)
            writeText(file, c.before);
        EXPECT_FALSE(writePrivateProfileString(c.section, c.key, c.value, file)) << c.name;
        if (c.after)
            EXPECT_EQ(readText(file), c.after) << c.name;
        else
            EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
    }
}

TEST(IniFileTest, WriteThenReadBack) {
    TempDir dir;
    std::filesystem::path file = dir / "OrvoSpawner.ini";
    ASSERT_FALSE(writePrivateProfileString("Directories", "TempDir", "/var/tmp/orvo", file));
    ASSERT_FALSE(writePrivateProfileString("Directories", "AppName", "/opt/orvo/bin/orvo", file));
    EXPECT_EQ(getPrivateProfileString("directories", "tempdir", "", file), "/var/tmp/orvo");
    EXPECT_EQ(getPrivateProfileString("Directories", "AppName", "", file), "/opt/orvo/bin/orvo");
}

// Text that would read back as something else is refused. A value containing "\n[Evil]\nk=2", for
// instance, would add a section of its own. The NUL case passes its length, since a plain literal
// would end at the NUL. A key of blanks counts as empty, and the section name is checked even when
// the call is a delete.
TEST(IniFileTest, RejectsWritesThatWouldBreakTheFileStructure) {
    const struct {
        const char* name;
        std::string_view section;
        std::optional<std::string_view> key;
        std::optional<std::string_view> value;
    } cases[] = {
        {"value with a line break", "A", "k", "1\n[Evil]\nk=2"},
        {"value with a carriage return", "A", "k", "1\rx"},
        {"value with a NUL", "A", "k", std::string_view("1\0x", 3)},
        {"key with '='", "A", "k=v", "1"},
        {"key opening a section", "A", "[B]", "1"},
        {"key starting a comment", "A", ";k", "1"},
        {"empty key", "A", "  ", "1"},
        {"section with ']'", "A]x", "k", "1"},
        {"empty section", "", "k", "1"},
        {"section with a line break", "A\nB", std::nullopt, std::nullopt},
    };
    TempDir dir;
    std::filesystem::path file = dir / "test.ini";
    writeText(file, "[A]\nk=0\n");
    for (const auto& c : cases) {
        EXPECT_EQ(writePrivateProfileString(c.section, c.key, c.value, file),
                  std::errc::invalid_argument)
            << c.name;
    }
    // All cases ran against this one file, so a single comparison shows that no refused write
    // changed it.
    EXPECT_EQ(readText(file), "[A]\nk=0\n");
}

TEST(IniFileTest, LinkedOrUnreadableFileIsNeitherReadNorRewritten) {
    TempDir dir;
    std::filesystem::path real = dir / "real.ini";
    std::filesystem::path link = dir / "link.ini";
    writeText(real, "[A]\nk=secret\n");
    std::filesystem::create_symlink(real, link);
    EXPECT_EQ(getPrivateProfileString("A", "k", "dflt", link), "dflt");
    // This is the error for ELOOP. The checks below show that the link was not replaced by a
    // regular file and that its target kept its text.
    EXPECT_EQ(writePrivateProfileString("A", "k", "new", link),
              std::errc::too_many_symbolic_link_levels);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readText(real), "[A]\nk=secret\n");

    std::filesystem::path big = dir / "big.ini";
    // The section and key lines take 8 bytes, so the file exceeds the limit by just those 8. The
    // filler is one long comment line, which leaves the size as the reason for the refusal.
    writeText(big, "[A]\nk=1\n" + std::string(kMaxIniFileBytes, ';'));
    EXPECT_EQ(getPrivateProfileString("A", "k", "dflt", big), "dflt");
    EXPECT_EQ(writePrivateProfileString("A", "k", "2", big), std::errc::file_too_large);
    EXPECT_EQ(std::filesystem::file_size(big), 8 + kMaxIniFileBytes);
}

} // namespace
} // namespace platform
