// Project files: their names at a given clock time, exclusive creation, the submission of a
// scene that is copied whole in 8192-byte reads, and the host's save that a submission sends
// whatever else is saved into the projects folder meanwhile.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/Interface.h"
#include "netrender/log/WindowLog.h"
#include "netrender/manager/NetManager.h"
#include "netrender/manager/ProjectStore.h"
#include "netrender/module/OrvoNetModule.h"
#include "netrender/transport/NetLib.h"
#include "platform/SafeFile.h"

namespace netrender {
namespace {

namespace fs = std::filesystem;

class ProjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvo-proj-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        settings_.projectDir = dir_.string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    // What a manager facade is made of, its projects in the test's folder.
    WindowLog log_;
    NetLib lib_;
    ServerList servers_;
    NetSettings settings_;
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
    MemoryManager m(lib_, log_, servers_, settings_);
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
    EXPECT_NE(log_.text().find("Can't delete project file"), std::string::npos);
}

// The host's saves, the way its save command writes a file; each is followed at once by
// another manager's save of its own scene under `rival`, as when two managers of one user
// submit into the same projects folder at the same time.
class RivalSaves final : public SceneFileHandler {
public:
    bool loadScene(const std::string&) override { return false; }
    bool saveScene(const std::string& path) override {
        if (fail || platform::writeFileAtomically(path, "ours"))
            return false;
        return !platform::writeFileAtomically(rival, "theirs");
    }
    fs::path rival;
    bool fail = false;
};

std::string readAll(const fs::path& p) {
    std::string text;
    EXPECT_FALSE(platform::readFileNoFollow(p, text)) << p;
    return text;
}

TEST_F(ProjectsTest, ASubmissionSendsItsOwnSaveAndNothingWhenTheSaveFails) {
    Interface* ip = GetCOREInterface();
    RivalSaves host;
    host.rival = dir_ / NetManager::kClientSceneName;
    ip->SetSceneFileHandler(&host);
    const std::string named = (dir_ / "box.json").string();
    ip->SetCurFileName(named);
    OrvoNetManager m(lib_, log_, servers_, settings_);
    ASSERT_EQ(m.submitProject(NetManager::kClientSceneName, true), 0);
    EXPECT_EQ(readAll(m.engine().projects().current().path), "ours");
    // The name holds the last submitted scene afterwards; the host keeps its own file name.
    EXPECT_EQ(readAll(host.rival), "ours");
    EXPECT_EQ(ip->GetCurFileName(), named);
    EXPECT_EQ(m.EndSequence(), 0);
    // What the last submission left under the name is not sent for a scene that was not saved.
    host.fail = true;
    EXPECT_EQ(m.submitProject(NetManager::kClientSceneName, true), -1);
    EXPECT_EQ(m.engine().projects().current().size, -1);
    EXPECT_NE(log_.text().find("the host could not save"), std::string::npos);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{NetManager::kClientSceneName});
    ip->SetSceneFileHandler(nullptr);
    ResetCOREInterface();
}

} // namespace
} // namespace netrender
