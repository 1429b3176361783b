/*
 * Checks the host interface that plug-ins talk to: directories, redraw locking, the prompt line,
 * scene files, exit callbacks, effect lists and plain settings. The tests work on the one shared
 * object from GetCOREInterface, so the fixture resets it after each of them. Small fakes record
 * what the interface passes on to a scene handler or an exit callback. The reset itself is also
 * under test: it must restore the defaults while pointers to the interface stay valid.
 */
#include "host/core/Interface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Logs each request in order and fails only for one fixed path, so a test can see both what
// reached the handler and how a failure is treated.
class FakeScenes : public SceneFileHandler {
public:
    bool loadScene(const std::string& path) override {
        log.push_back("load " + path);
        return path != "broken.scene";
    }
    bool saveScene(const std::string& path) override {
        log.push_back("save " + path);
        return true;
    }
    std::vector<std::string> log;
};

class Vote : public ExitCallback {
public:
    explicit Vote(BOOL yes) : yes(yes) {}
    BOOL Exit(HWND) override {
        // The count shows how often a single query asks this callback, which reveals a double
        // registration.
        asked++;
        return yes;
    }
    BOOL yes;
    int asked = 0;
};

class InterfaceTest : public ::testing::Test {
protected:
    void TearDown() override { ResetCOREInterface(); }
};

TEST_F(InterfaceTest, DirectoriesEndInASeparator) {
    Interface* ip = GetCOREInterface();
    for (int id : {APP_ROOT_DIR, APP_SCENE_DIR, APP_IMAGE_DIR, APP_PLUGCFG_DIR, APP_TEMP_DIR}) {
        std::string dir = ip->GetDir(id);
        ASSERT_FALSE(dir.empty()) << id;
        EXPECT_EQ(dir.back(), '/') << id;
        EXPECT_NE(dir, "/") << id;
    }
    // An unknown ID gives an empty string and not null, so callers can build a std::string from
    // the result directly.
    EXPECT_STREQ(ip->GetDir(12345), "");

    EXPECT_TRUE(ip->SetDir(APP_PLUGCFG_DIR, "/opt/orvo/plugcfg"));
    // Callers append a file name straight to the directory, so SetDir has to add the separator
    // missing from its argument.
    EXPECT_EQ(std::string(ip->GetDir(APP_PLUGCFG_DIR)) + "orvo.cfg", "/opt/orvo/plugcfg/orvo.cfg");
    EXPECT_FALSE(ip->SetDir(12345, "/x"));

    EXPECT_EQ(ip->GetPlugInEntryCount(), 0);
    ip->AddPlugInDir("/opt/orvo/plugins");
    // This one already ends in a separator and must not get a second; the empty path after it is
    // ignored, which leaves two entries.
    ip->AddPlugInDir("/opt/orvo/more/");
    ip->AddPlugInDir("");
    ASSERT_EQ(ip->GetPlugInEntryCount(), 2);
    EXPECT_EQ(std::string(ip->GetPlugInDir(0)) + "OrvoNet50.dlu", "/opt/orvo/plugins/OrvoNet50.dlu");
    EXPECT_STREQ(ip->GetPlugInDir(1), "/opt/orvo/more/");
    EXPECT_EQ(ip->GetPlugInDir(2), nullptr);
    EXPECT_EQ(ip->GetPlugInDir(-1), nullptr);

    ResetCOREInterface();
    // The pointer fetched before the reset is used on purpose: the object is reset in place and
    // not replaced.
    EXPECT_EQ(ip->GetPlugInEntryCount(), 0);
    EXPECT_STRNE(ip->GetDir(APP_PLUGCFG_DIR), "/opt/orvo/plugcfg/");
}

TEST_F(InterfaceTest, SceneRedrawIsOffUntilEveryDisableIsMatched) {
    Interface* ip = GetCOREInterface();
    EXPECT_FALSE(ip->IsSceneRedrawDisabled());
    ip->EnableSceneRedraw();  // unmatched: ignored
    ip->DisableSceneRedraw();
    ip->DisableSceneRedraw();
    // Two disables and one enable leave one outstanding. Had the unmatched enable at the start
    // been counted as -1, redraw would already be on here.
    ip->EnableSceneRedraw();
    EXPECT_TRUE(ip->IsSceneRedrawDisabled());
    ip->EnableSceneRedraw();
    EXPECT_FALSE(ip->IsSceneRedrawDisabled());
}

TEST_F(InterfaceTest, PromptLineShowsTheTemporaryTextOverTheStack) {
    Interface* ip = GetCOREInterface();
    EXPECT_EQ(ip->GetPromptText(), "");
    ip->PushPrompt("Pick an object");
    ip->DisplayTempPrompt("DR: Abort detected!", 1000);
    EXPECT_EQ(ip->GetPromptText(), "DR: Abort detected!");
    EXPECT_EQ(ip->GetTempPromptMsec(), 1000);
    ip->RemoveTempPrompt();
    EXPECT_EQ(ip->GetPromptText(), "Pick an object");
    // Replaces the top of the stack without growing it, so a single pop empties it again.
    ip->ReplacePrompt("Drag");
    EXPECT_EQ(ip->GetPromptText(), "Drag");
    ip->PopPrompt();
    // The stack is already empty here; the extra pop must do nothing.
    ip->PopPrompt();
    EXPECT_EQ(ip->GetPromptText(), "");
}

TEST_F(InterfaceTest, SceneLoadAndSaveGoThroughTheHandler) {
    Interface* ip = GetCOREInterface();
    EXPECT_FALSE(ip->LoadFromFile("a.scene"));  // no handler yet
    FakeScenes scenes;
    ip->SetSceneFileHandler(&scenes);

    EXPECT_TRUE(ip->LoadFromFile("a.scene"));
    EXPECT_EQ(ip->GetCurFileName(), "a.scene");
    EXPECT_FALSE(ip->LoadFromFile("broken.scene"));
    // A failed load must leave the name of the scene that is still current.
    EXPECT_EQ(ip->GetCurFileName(), "a.scene");
    EXPECT_FALSE(ip->LoadFromFile(nullptr));

    // Saving under another name: set the name, run the save command, set it back.
    ip->SetCurFileName("projects/submitted.scene");
    EXPECT_TRUE(ip->ExecuteCommand(HOSTCOM_SAVE_SCENE));
    ip->SetCurFileName("a.scene");
    EXPECT_FALSE(ip->ExecuteCommand(1));
    EXPECT_EQ(scenes.log, (std::vector<std::string>{"load a.scene", "load broken.scene",
                                                    "save projects/submitted.scene"}));

    ip->SetCurFileName("");
    EXPECT_FALSE(ip->ExecuteCommand(HOSTCOM_SAVE_SCENE));  // an unnamed scene is not saved
}

TEST_F(InterfaceTest, ExitIsRefusedByAnyCallback) {
    Interface* ip = GetCOREInterface();
    Vote yes(TRUE), no(FALSE);
    ip->RegisterExitCallback(&yes);
    // A second registration of the same callback is ignored, so one query asks it once.
    ip->RegisterExitCallback(&yes);
    EXPECT_TRUE(ip->QueryExit());
    EXPECT_EQ(yes.asked, 1);
    ip->RegisterExitCallback(&no);
    EXPECT_FALSE(ip->QueryExit());
    ip->UnRegisterExitCallback(&no);
    EXPECT_TRUE(ip->QueryExit());
}

TEST_F(InterfaceTest, SceneEffectListsKeepTheirOrderAndAnswerNullOutOfRange) {
    Interface* ip = GetCOREInterface();
    // These made-up addresses point to no objects. They work because the interface only has to
    // store and return the pointers; following one would crash the test.
    auto* fog = reinterpret_cast<Atmospheric*>(0x10);
    auto* volume = reinterpret_cast<Atmospheric*>(0x20);
    ip->AddAtmosphere(fog);
    ip->AddAtmosphere(nullptr);
    ip->AddAtmosphere(volume);
    ASSERT_EQ(ip->NumAtmospheric(), 2);
    EXPECT_EQ(ip->GetAtmospheric(1), volume);
    EXPECT_EQ(ip->GetAtmospheric(2), nullptr);
    // Removing index 0 moves volume down from 1 to 0. The out-of-range delete after it changes
    // nothing.
    ip->DeleteAtmosphere(0);
    ip->DeleteAtmosphere(5);
    EXPECT_EQ(ip->GetAtmospheric(0), volume);

    auto* glow = reinterpret_cast<Effect*>(0x30);
    ip->AddEffect(glow);
    EXPECT_EQ(ip->GetEffect(0), glow);
    EXPECT_EQ(ip->GetEffect(-1), nullptr);
    ResetCOREInterface();
    EXPECT_EQ(ip->NumAtmospheric(), 0);
    EXPECT_EQ(ip->NumEffects(), 0);
}

TEST_F(InterfaceTest, SettingsHaveDefaultsAndResetRestoresThem) {
    Interface* ip = GetCOREInterface();
    EXPECT_FALSE(ip->IsNetServer());
    EXPECT_TRUE(ip->GetRendMultiThread());
    EXPECT_TRUE(ip->AutoBackupEnabled());
    EXPECT_EQ(ip->GetTicksPerFrame(), 160);
    EXPECT_EQ(ip->GetTime(), 0);

    ip->SetNetServer(TRUE);
    ip->SetRendMultiThread(FALSE);
    ip->EnableAutoBackup(FALSE);
    // At 160 ticks per frame, 4800 ticks is frame 30; any value other than the default 0 would do.
    ip->SetTime(4800);
    ip->SetMainHWnd(reinterpret_cast<HWND>(0x42));
    ip->DisableSceneRedraw();
    ResetCOREInterface();
    EXPECT_FALSE(ip->IsNetServer());
    EXPECT_TRUE(ip->GetRendMultiThread());
    EXPECT_TRUE(ip->AutoBackupEnabled());
    EXPECT_EQ(ip->GetTime(), 0);
    EXPECT_EQ(ip->GetMainHWnd(), nullptr);
    EXPECT_FALSE(ip->IsSceneRedrawDisabled());
    // Both accessors give the same object, and its address is unchanged by the reset.
    EXPECT_EQ(static_cast<Interface*>(GetIObjParam()), ip);
}

}  // namespace
