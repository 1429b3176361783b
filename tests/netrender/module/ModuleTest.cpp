// The module as the host loads it: its classes and version, the distributed-rendering entry
// points' fixed answers, and the render-server role started by the host's start-up
// notification.

#include <filesystem>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "host/core/ClassDesc.h"
#include "host/core/Interface.h"
#include "host/core/Notify.h"
#include "platform/Library.h"

namespace {

namespace fs = std::filesystem;

using Version = unsigned long();
using Classes = int();
using Desc = ClassDesc*(int);
using Answer = int();

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib_.load(fs::path(ORVO_BUILD_DIR) / "plugins" / "OrvoNet50.dlu"));
    }
    platform::Library lib_;
};

TEST_F(ModuleTest, TwoClassesTheHostVersionAndFixedEntryPointAnswers) {
    EXPECT_EQ(lib_.function<Version>("LibVersion")(), 0x13880800u);
    EXPECT_EQ(lib_.function<Classes>("LibNumberClasses")(), 2);
    Desc* desc = lib_.function<Desc>("LibClassDesc");
    ASSERT_NE(desc(0), nullptr);
    EXPECT_STREQ(desc(0)->ClassName(), "OrvoNet");
    EXPECT_EQ(desc(0)->IsPublic(), 1);
    EXPECT_EQ(desc(0)->ClassID(), Class_ID(0x75092663, 0x25102001));
    EXPECT_EQ(desc(0)->SuperClassID(), UTILITY_CLASS_ID);
    EXPECT_EQ(desc(0)->Create(FALSE), desc(0)->Create(TRUE)); // one static object
    ASSERT_NE(desc(1), nullptr);
    EXPECT_STREQ(desc(1)->ClassName(), "OVNGUP");
    EXPECT_EQ(desc(1)->IsPublic(), 0);
    EXPECT_EQ(desc(2), nullptr);
    EXPECT_EQ(desc(-1), nullptr);
    EXPECT_EQ(lib_.function<Answer>("NetInit")(), 1);
    EXPECT_EQ(lib_.function<Answer>("NetRefresh")(), -8);
    EXPECT_EQ(lib_.function<Answer>("NetDone")(), -1);
    EXPECT_EQ(lib_.function<Answer>("NetEdit")(), -1);
    // Nothing started at load: the distributed steps have no manager to run them.
    using Begin = int(void*, void*);
    EXPECT_EQ(lib_.function<Begin>("NetBeginSequence")(nullptr, nullptr), -1);
    EXPECT_EQ(lib_.function<Answer>("NetEndSequence")(), 0);
}

TEST_F(ModuleTest, InAServerHostTheStartUpNotificationStartsTheServerWithoutManagerParts) {
    char tmpl[] = "/tmp/orvo-mod-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    Interface* ip = GetCOREInterface();
    ip->SetDir(APP_ROOT_DIR, root.string());
    ip->SetNetServer(TRUE);
    NetServerOptions o;
    o.bindAddress = "127.0.0.34";
    ip->SetNetServerOptions(o);
    BroadcastNotification(NOTIFY_SYSTEM_STARTUP);
    for (int i = 0; i < 200 && !fs::exists(root / "OVSRVLOG.TXT"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(root / "OVSRVLOG.TXT"));
    EXPECT_EQ(lib_.function<Answer>("NetEdit")(), -1); // no update thread to post to
    ip->QueryExit(); // ends the role
    EXPECT_FALSE(fs::exists(root / "OVNMLOG.TXT"));
    ResetCOREInterface();
    fs::remove_all(root);
}

} // namespace
