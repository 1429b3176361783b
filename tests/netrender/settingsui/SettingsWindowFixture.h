#pragma once
// The settings window as a user works it, on the test's own thread, which is the window's
// update thread: the manager facade and the utility panel over a server file of the test's,
// scripted user actions and dialog answers, and the thread's messages pumped as the update
// thread does.

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host/core/HostDebug.h"
#include "host/ui/CommonDialogs.h"
#include "host/ui/ListView.h"
#include "host/ui/UserActions.h"
#include "netrender/module/OrvoNetModule.h"
#include "netrender/settingsui/SettingsResources.h"
#include "netrender/transport/NetTransport.h"
#include "platform/MessageQueue.h"
#include "tests/netrender/TextLog.h"

namespace netrender::test {

namespace fs = std::filesystem;

inline int moduleTag;
inline HINSTANCE const kModule = &moduleTag;

inline std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class SettingsWindowFixture : public ::testing::Test {
protected:
    // The "OrvoNet.ini" the window finds when it opens.
    virtual std::string serverFile() const = 0;

    void SetUp() override {
        char tmpl[] = "/tmp/orvo-netui-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        registerSettingsResources(kModule);
        platform::MessageQueue::current(); // the thread can be posted to, as the update thread
        std::ofstream(root_ / "OrvoNet.ini") << serverFile();
        manager_.setRootFolder(root_.string());
        manager_.setWindow(&utility_, platform::currentThreadId());
        utility_.init(&manager_, kModule, platform::currentThreadId());
        SetUserActionScript(&script_);
        SetDialogResponder(&responder_);
        ClearAssertRecords();
    }
    void TearDown() override {
        utility_.settings().destroy();
        SetUserActionScript(nullptr);
        SetDialogResponder(nullptr);
        fs::remove_all(root_);
    }

    // What the update thread does with its messages.
    void pump() {
        platform::Message m;
        while (platform::peekMessage(m, platform::PeekMode::Remove))
            manager_.handleThreadMessage(m);
    }
    HWND open() {
        utility_.onSettingsButton();
        pump();
        return utility_.settings().handle();
    }
    // Runs the actions on the window (a dialog it opens takes those after); answers how many
    // were refused.
    int act(std::initializer_list<const char*> lines) {
        for (const char* l : lines) {
            UserAction a;
            std::string error;
            if (std::string(l).rfind("menu ", 0) == 0) {
                a = {"menu", "choose", std::string(l).substr(12)};
            } else {
                EXPECT_TRUE(ParseUserAction(l, a, error)) << error;
            }
            script_.push(a);
        }
        const int before = script_.refused();
        RunUserActions(utility_.settings().handle());
        pump();
        return script_.refused() - before;
    }
    Window& list() { return *WindowFromHandle(utility_.settings().serverList()); }
    std::string cell(int row, int column) { return ListViewText(list(), row, column); }
    std::string ini() { return readFile(root_ / "OrvoNet.ini"); }

    fs::path root_;
    test::TextLog log_;
    NetTransport transport_{log_, log_};
    NetSettings settings_;
    ServerList servers_;
    OrvoNetManager manager_{transport_, log_, servers_, settings_};
    OrvoNetUtility utility_;
    UserActionScript script_;
    ScriptedDialogResponder responder_;
};

} // namespace netrender::test
