/*
 * Checks the memory and file streams through the calls they share: open, read, write, seek and
 * close. Each test moves one stream object through a sequence in which every step depends on the
 * position left by the one before, so steps cannot be reordered freely. Opens and closes must
 * balance, which openCount shows at the end.
 */
#include "netrender/transport/NetStream.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "host/core/HostDebug.h"
#include "tests/platform/TestSupport.h"

namespace netrender {
namespace {

TEST(MemoryStream, ReadWriteSeekAndTheEnd) {
    MemoryStream m;
    m.allocate(10);
    EXPECT_EQ(m.openRead("", 0), 0);
    EXPECT_EQ(m.openCount(), 1);
    std::size_t n = 0;
    const char text[] = "0123456789ABC";
    EXPECT_EQ(m.write(text, 13, n), 0);
    EXPECT_EQ(n, 10u) << "writes stop at the end of the block";
    EXPECT_TRUE(m.atEnd());
    EXPECT_EQ(m.seek(11), -1);
    EXPECT_EQ(m.seek(10), 0);
    // seekBy stops at the ends of the block and returns the new position: 10 - 25 gives 0, then 0
    // + 4 gives 4. The read that follows gets the six bytes left.
    EXPECT_EQ(m.seekBy(-25), 0);
    EXPECT_EQ(m.seekBy(4), 4);
    char buf[16] = {};
    EXPECT_EQ(m.read(buf, 16, n), 0);
    EXPECT_EQ(std::string(buf, n), "456789");
    std::string debug;
    SetDebugOutput([&](const std::string& t) { debug += t; });
    EXPECT_EQ(m.read(buf, 16, n), -1);
    // Removes the handler, which refers to the local string debug.
    SetDebugOutput({});
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(debug, "Read on file that has reached EOF()\r");
    EXPECT_EQ(m.seekBy(100), 10);
    EXPECT_EQ(m.flush(), -1);
    m.close();
    EXPECT_EQ(m.openCount(), 0);
}

TEST(FileStream, WritesAppendsReadsAndRefusesLinks) {
    platform::test::TempDir dir;
    const std::string path = (dir / "$0_SRV_MAXSCENE.MAX").string();
    FileStream f;
    ASSERT_EQ(f.openWrite(path, 0), 0);
    EXPECT_EQ(f.writeText("scene "), 0);
    f.close();
    ASSERT_EQ(f.openWrite(path, NetStream::kOpenAppend), 0);
    EXPECT_EQ(f.writeText("bytes"), 0);
    f.close();
    EXPECT_EQ(FileStream::sizeOf(path), 11);
    EXPECT_EQ(FileStream::sizeOf((dir / "missing").string()), -1);

    ASSERT_EQ(f.openRead(path, 0), 0);
    EXPECT_EQ(f.size(), 11);
    EXPECT_EQ(f.seek(6), 0);
    // The file has 11 bytes, so seek refuses 12, while seekBy below stops at 11.
    EXPECT_EQ(f.seek(12), -1);
    char buf[16] = {};
    std::size_t n = 0;
    EXPECT_EQ(f.read(buf, 3, n), 0);
    EXPECT_EQ(std::string(buf, n), "byt");
    EXPECT_EQ(f.seekBy(-100), 0);
    EXPECT_EQ(f.seekBy(100), 11);
    EXPECT_TRUE(f.atEnd());
    f.close();
    EXPECT_EQ(f.openCount(), 0);

    EXPECT_NE(f.openRead((dir / "missing").string(), 0), 0);
    EXPECT_EQ(f.openRead((dir / "made").string(), NetStream::kOpenCreate), 0);
    f.close();
    const std::string link = (dir / "link").string();
    // The link points to a file that opens normally, so the refusals come from the link itself.
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    EXPECT_NE(f.openWrite(link, 0), 0);
    EXPECT_NE(f.openRead(link, 0), 0);
    EXPECT_NE(f.openRead(dir.path().string(), 0), 0) << "a folder is not a stream";
    EXPECT_EQ(f.openCount(), 0);
}

} // namespace
} // namespace netrender
