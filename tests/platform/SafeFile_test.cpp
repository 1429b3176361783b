/*
 * Exercises atomic writing, descriptor writing and guarded reading against real files, links,
 * fifos and pipes. Most tests build a temporary folder, provoke an outcome, then compare the
 * returned error code, which is false on success, with the bytes left on disk. Tests of atomic
 * writes also list the folder, because a leftover temporary file would show up there as an extra
 * name.
 */
#include "platform/SafeFile.h"

#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

using test::readText;
using test::TempDir;

// The names in `dir`, to show that no temporary file was left behind.
std::vector<std::string> entries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives names in no fixed order, so they are sorted to compare with
    // literal lists. The order is by byte: "OrvoLog.txt" comes before "dangling".
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SafeFileTest, WriteCreatesAndReplacesLeavingNoTemporaryFile) {
    TempDir dir;
    std::filesystem::path target = dir / "orvo.cfg";
    ASSERT_FALSE(writeFileAtomically(target, "first"));
    EXPECT_EQ(readText(target), "first");
    ::chmod(target.c_str(), 0640);
    // The explicit length keeps the bytes after the NUL: 6 + 1 + 8 = 15. A plain literal would
    // stop at "second" and hide a writer that treats its input as a C string.
    ASSERT_FALSE(writeFileAtomically(target, std::string("second\0with nul", 15)));
    EXPECT_EQ(readText(target), std::string("second\0with nul", 15));
    // The mode was changed to 0640 between the two writes, so this holds only if the replacement
    // takes over the mode of the file it replaces.
    EXPECT_EQ(std::filesystem::status(target).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"orvo.cfg"});
}

TEST(SafeFileTest, WriteRefusesASymlinkTargetAndLeavesBothAlone) {
    TempDir dir;
    std::filesystem::path victim = dir / "victim";
    std::filesystem::path link = dir / "OrvoLog.txt";
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, link);
    // A dangling link is refused the same way: it must not make a file where it points.
    std::filesystem::path dangling = dir / "dangling";
    std::filesystem::create_symlink(dir / "nowhere", dangling);

    EXPECT_EQ(writeFileAtomically(link, "evil"), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(writeFileAtomically(dangling, "evil"), std::errc::too_many_symbolic_link_levels);
    // The link itself must survive too: replacing it by a regular file would leave the victim
    // intact yet still change what the user set up.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readText(victim), "keep");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"OrvoLog.txt", "dangling", "victim"}));
}

TEST(SafeFileTest, FailedWriteLeavesNoTemporaryFile) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    EXPECT_EQ(writeFileAtomically(dir / "folder", "x"), std::errc::is_a_directory);
    EXPECT_EQ(writeFileAtomically(dir / "missing" / "file", "x"),
              std::errc::no_such_file_or_directory);
    EXPECT_EQ(writeFileAtomically("", "x"), std::errc::invalid_argument);
    // None of the refused writes may leave anything beside the folder made at the start.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"folder"});

    // A failure after the temporary file exists: a file-size limit stops the write half-way.
    std::ofstream(dir / "target") << "old";
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write that
    // passes the limit fails with EFBIG instead and the error can be returned.
    auto savedSignal = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit drops. The hard limit stays, so the saved value can be put back without
    // privileges.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit is restored, since the 4-byte limit applies
    // to the whole process, including any file the test output goes to.
    std::error_code error = writeFileAtomically(dir / "target", std::string(100, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, savedSignal);
    EXPECT_EQ(error, std::errc::file_too_large);
    EXPECT_EQ(readText(dir / "target"), "old");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"folder", "target"}));
}

TEST(SafeFileTest, WriteAllWritesEveryByteOrSaysWhyNot) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    // Twelve bytes take in the embedded NUL and the literal's closing one: 4 + 2 + 1 + 4 + 1. Line
    // ends and NULs must pass through unchanged.
    const std::string bytes("line\r\n\0tail", 12);
    EXPECT_FALSE(writeAll(writeEnd.get(), bytes));
    std::string got(bytes.size(), '?');
    ASSERT_EQ(::read(readEnd.get(), got.data(), got.size()), ssize_t(bytes.size()));
    EXPECT_EQ(got, bytes);

    // The read end of the pipe takes no writes.
    EXPECT_EQ(writeAll(readEnd.get(), "x"), std::errc::bad_file_descriptor);
    EXPECT_FALSE(writeAll(readEnd.get(), "")) << "nothing to write, nothing written";
}

TEST(SafeFileTest, OpenNoFollowRefusesALinkButOpensTheFile) {
    TempDir dir;
    std::filesystem::path file = dir / "file";
    std::filesystem::path link = dir / "link";
    std::ofstream(file) << "data";
    std::filesystem::create_symlink(file, link);
    std::error_code error;
    EXPECT_FALSE(openNoFollow(link, O_RDONLY, error));
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
    UniqueFd fd = openNoFollow(file, O_RDONLY, error);
    ASSERT_TRUE(fd) << error.message();
    EXPECT_FALSE(error);
    // Close-on-exec keeps the descriptor from reaching programs that this process starts.
    EXPECT_TRUE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);
}

TEST(SafeFileTest, ReadRefusesWhatIsNotASmallRegularFile) {
    TempDir dir;
    std::string out = "unchanged";
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Must fail at once rather than wait for a writer.
    EXPECT_EQ(readFileNoFollow(dir / "fifo", out), std::errc::invalid_argument);
    EXPECT_EQ(readFileNoFollow(dir.path(), out), std::errc::is_a_directory);
    EXPECT_EQ(readFileNoFollow(dir / "missing", out), std::errc::no_such_file_or_directory);
    std::ofstream(dir / "big") << std::string(100, 'x');
    // The limit is inclusive: 100 bytes are refused at 99 and accepted at 100.
    EXPECT_EQ(readFileNoFollow(dir / "big", out, 99), std::errc::file_too_large);
    // A failed read must not touch the caller's string, so it still holds its first value after
    // four different errors.
    EXPECT_EQ(out, "unchanged");
    EXPECT_FALSE(readFileNoFollow(dir / "big", out, 100));
    EXPECT_EQ(out, std::string(100, 'x'));
}

// The user's own inputs are read through links; what a link leads to is checked like a file.
TEST(SafeFileTest, ReadFileFollowsLinksToRegularFilesOnly) {
    TempDir dir;
    std::ofstream(dir / "file") << "data";
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir / "file", dir / "link");
    std::filesystem::create_symlink(dir / "fifo", dir / "fifo-link");
    // Reading /dev/zero never reaches an end, so it has to be refused by its type and not by its
    // size.
    std::filesystem::create_symlink("/dev/zero", dir / "zero-link");
    std::string out;
    EXPECT_FALSE(readFile(dir / "link", out));
    EXPECT_EQ(out, "data");
    EXPECT_EQ(readFileNoFollow(dir / "link", out), std::errc::too_many_symbolic_link_levels);
    for (const char* name : {"fifo", "fifo-link", "zero-link"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readFile(dir / name, out), std::errc::invalid_argument);
        EXPECT_EQ(fileErrorText(readFile(dir / name, out)),
                  "not a regular file (a device, a fifo or a socket cannot be read as one)");
    }
    // The last good contents outlive the refused reads.
    EXPECT_EQ(out, "data");
}

} // namespace
} // namespace platform
