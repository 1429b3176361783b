// Project files: their names at a given clock time, exclusive creation, and the submission of
// a scene that is copied whole in 8192-byte reads.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "netrender/log/WindowLog.h"
#include "netrender/manager/NetManager.h"
#include "netrender/manager/ProjectStore.h"
#include "netrender/transport/NetLib.h"

namespace netrender {
namespace {

namespace fs = std::filesystem;

class ProjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvo-proj-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(ProjectsTest, NamesCarryTheClockTimeAndTheFirstFreeNumber) {
    ProjectStore store;
    store.setClock([] { return std::time_t(1040000000); });
    // Someone else's file with the first name: the next number is taken, that file untouched.
    std::ofstream(dir_ / "1040000000_0000_$0_CLN_MAXSCENE.MAX.orvo.max") << "theirs";
    int id = 0;
    ASSERT_EQ(store.create(dir_.string(), "$0_CLN_MAXSCENE.MAX", id), 0);
    std::size_t written = 0;
    ASSERT_EQ(store.write(id, "abc", 3, written), 0);
    ASSERT_EQ(store.close(id), 0);
    EXPECT_EQ(store.current().path,
              (dir_ / "1040000000_0001_$0_CLN_MAXSCENE.MAX.orvo.max").string());
    EXPECT_EQ(store.current().size, 3);
    std::ifstream theirs(dir_ / "1040000000_0000_$0_CLN_MAXSCENE.MAX.orvo.max");
    std::string text;
    theirs >> text;
    EXPECT_EQ(text, "theirs");
    EXPECT_EQ(ProjectStore::fileName(1040000000, 0, "$0_CLN_MAXSCENE.MAX"),
              "1040000000_0000_$0_CLN_MAXSCENE.MAX.orvo.max");
    EXPECT_EQ(store.write(99, "x", 1, written), -1);
    EXPECT_EQ(store.close(99), -1);
}

// A facade whose scene is a block of memory, read the way the host's file is.
class MemoryManager final : public NetManager {
public:
    using NetManager::NetManager;
    int saveScene(const std::string&, bool) override {
        pos = 0;
        return saveResult;
    }
    int closeScene() override {
        closes++;
        return 0;
    }
    int readScene(void* buffer, std::size_t size, std::size_t& count) override {
        reads++;
        count = std::min(size, scene.size() - pos);
        if (count > 0)
            std::memcpy(buffer, scene.data() + pos, count);
        pos += count;
        return 0;
    }
    std::vector<char> scene;
    std::size_t pos = 0;
    int reads = 0, closes = 0, saveResult = 0;
};

TEST_F(ProjectsTest, ASceneOfWholeBuffersIsCopiedWholeAndAnUnsavedSceneMakesNoProject) {
    WindowLog log;
    NetLib lib;
    ServerList servers;
    NetSettings settings;
    settings.projectDir = dir_.string();
    MemoryManager m(lib, log, servers, settings);
    for (std::size_t size : {std::size_t(0), std::size_t(8192 * 2), std::size_t(8192 * 2 + 5)}) {
        m.scene.assign(size, 'x');
        m.reads = 0;
        ASSERT_EQ(m.submitProject("scene.json", true), 0) << size;
        const ProjectRecord& p = m.engine().projects().current();
        EXPECT_EQ(p.size, std::int64_t(size));
        EXPECT_EQ(fs::file_size(p.path), size);
        EXPECT_EQ(m.reads, int(size / 8192) + 1) << size; // the last read is short
        EXPECT_EQ(m.EndSequence(), 0);
        EXPECT_FALSE(fs::exists(p.path));
    }
    m.saveResult = -1;
    EXPECT_EQ(m.submitProject("scene.json", true), -1);
    EXPECT_TRUE(fs::is_empty(dir_));
    // Ending a sequence that never began only notes the missing file.
    EXPECT_EQ(m.EndSequence(), 0);
    EXPECT_NE(log.text().find("Can't delete project file"), std::string::npos);
}

} // namespace
} // namespace netrender
