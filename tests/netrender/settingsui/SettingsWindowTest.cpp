// The settings window as a user works it, on the test's own thread: the Rollups framework with
// its spinner bindings and size rules, the server list with its columns, state images,
// renaming, double click and popup menu, "Add server", "Delete server", the System Settings
// page, and "OrvoNet.ini" saved after every change and read again when the window opens.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "host/core/HostDebug.h"
#include "host/core/Interface.h"
#include "host/ui/CommonDialogs.h"
#include "host/ui/ListView.h"
#include "host/ui/UserActions.h"
#include "netrender/module/OrvoNetModule.h"
#include "netrender/settingsui/SettingsResources.h"
#include "netrender/transport/NetTransport.h"
#include "platform/MessageQueue.h"
#include "tests/netrender/TextLog.h"
#include "tests/netrender/settingsui/SettingsWindowFixture.h"

namespace netrender {
namespace {

namespace fs = std::filesystem;

// Supplies the starting file to the fixture, whose SetUp writes it to disk before each test. The
// window reads it only when open() is called, so a test can still change the file or the list
// before that.
class SettingsWindow : public test::SettingsWindowFixture {
protected:
    // Only alpha is enabled; the other two have no Enabled key and start disabled. No section has
    // a LocalName, and only gamma has a Priority, 32, which is 0x20 and shows as "Normal". The
    // sections for folders and system settings are absent, so those values start from their
    // defaults.
    std::string serverFile() const override {
        return "[Server0]\nName=alpha\nIP=127.0.0.21\nEnabled=1\n"
               "[Server1]\nName=beta\nIP=127.0.0.22\n"
               "[Server2]\nName=gamma\nIP=127.0.0.23\nPriority=32\n";
    }
};

TEST_F(SettingsWindow, SettingsTwiceGivesOneWindowWithTwoPagesAndTheFileLoaded) {
    HWND first = open();
    ASSERT_TRUE(IsWindow(first));
    EXPECT_EQ(GetWindowText(first), "Orvo Networking settings");
    // Minimized on purpose, so that the second open() has something to restore besides returning
    // the same handle.
    ShowWindow(first, SW_MINIMIZE);
    EXPECT_EQ(open(), first);
    EXPECT_FALSE(WindowFromHandle(first)->minimized) << "the second press restores it";
    EXPECT_EQ(GetFocus(), first);
    RollupWindow* rollup = utility_.settings().rollup();
    ASSERT_NE(rollup, nullptr);
    ASSERT_EQ(rollup->GetNumPanels(), 2);
    EXPECT_EQ(rollup->GetPanelTitle(0), "Manager Settings");
    EXPECT_EQ(rollup->GetPanelTitle(1), "System Settings");
    ASSERT_EQ(list().items.size(), 3u);
    EXPECT_EQ(cell(0, 0), "alpha");
    EXPECT_EQ(cell(2, 3), "Normal");
    EXPECT_FALSE(AcceleratorsEnabled()) << "the window took the focus";
}

TEST_F(SettingsWindow, FiveColumnsAndTheStateImagesOfTheList) {
    open();
    const std::pair<const char*, int> columns[] = {
        {"Name", 90}, {"Server", 30}, {"IP", 30}, {"Priority", 52}, {"Status", 249}};
    ASSERT_EQ(list().columns.size(), 5u);
    for (size_t c = 0; c < 5; c++) {
        EXPECT_EQ(list().columns[c].text, columns[c].first);
        EXPECT_EQ(list().columns[c].width, columns[c].second);
    }
    EXPECT_EQ(ImageList_GetImageWidth(list().stateImages), 20);
    EXPECT_EQ(ImageList_GetImageCount(list().stateImages), 8);
    // Enabled: the image of its state; disabled: image 7 whatever the state.
    const std::pair<int, int> images[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 3}, {5, 0}};
    // Row 0 is enabled and row 1 is not, so one pass over the states checks both rules. The
    // entries are changed directly, and the rows are looked at only after pump() has handed the
    // thread's waiting messages to the manager.
    for (auto [state, image] : images) {
        servers_.entry(0)->state = state;
        servers_.entry(1)->state = state;
        manager_.refreshServer(0);
        manager_.refreshServer(1);
        pump();
        EXPECT_EQ(list().items[0].stateImage, image) << "state " << state;
        EXPECT_EQ(list().items[1].stateImage, 7) << "disabled, state " << state;
    }
    // A row's item data is its entry's index; a row refresh finds it by that.
    EXPECT_EQ(list().items[2].data, 2);
    servers_.entry(2)->status = "Connect timeout";
    manager_.refreshServer(2);
    pump();
    EXPECT_EQ(cell(2, 4), "Connect timeout");
    EXPECT_EQ(cell(2, 2), "127.0.0.23");
}

TEST_F(SettingsWindow, RenamingKeepsNineteenCharactersAndAnEmptyTextKeepsTheName) {
    open();
    // Control 35 is the server list and #1 its second row, counted from 0. The cut is the same 19
    // characters that ServerList applies, and it must show in the cell and in the file alike.
    EXPECT_EQ(act({"35 edit #1 a-name-of-twenty-five-chars"}), 0);
    EXPECT_EQ(cell(1, 0), "a-name-of-twenty-fi");
    EXPECT_NE(ini().find("[Server1]\nName=a-name-of-twenty-fi\n"), std::string::npos) << ini();
    // An edit with no text after the row ends with an empty name, which is not taken over.
    EXPECT_EQ(act({"35 edit #0"}), 0);
    EXPECT_EQ(cell(0, 0), "alpha");
    EXPECT_NE(ini().find("Name=alpha"), std::string::npos);
}

TEST_F(SettingsWindow, DoubleClickTogglesEnabledAndSaves) {
    open();
    EXPECT_EQ(act({"35 dblclick #1"}), 0);
    EXPECT_EQ(servers_.entry(1)->enabled, 1);
    // Beta is now enabled and still idle, state 0, so its image goes from 7 to 1.
    EXPECT_EQ(list().items[1].stateImage, 1);
    // The starting file had no LocalName or Enabled for beta; finding them here shows that the
    // double click rewrote the section in full.
    EXPECT_NE(ini().find("Name=beta\nLocalName=beta\nIP=127.0.0.22\nEnabled=1"), std::string::npos);
    EXPECT_EQ(act({"35 dblclick #1"}), 0);
    EXPECT_EQ(servers_.entry(1)->enabled, 0);
    // A server that never connected stays idle.
    EXPECT_EQ(servers_.entry(1)->state, kServerIdle);
}

TEST_F(SettingsWindow, MenuCommandsApplyToEverySelectedRow) {
    open();
    struct Case {
        const char* command;
        int priority;
    };
    const Case priorities[] = {{"40002", 0x100}, {"40004", 0x80},   {"40003", 0x8000},
                               {"40005", 0x20},  {"40006", 0x4000}, {"40007", 0x40}};
    for (const Case& c : priorities) {
        const std::string choose = std::string("menu choose ") + c.command;
        // act() queues all its lines before it runs the first. That order is needed because the
        // menu opened by the right click takes its choice from the same script. Row 1 is left out
        // of the selection and has to keep its default priority.
        EXPECT_EQ(act({"35 select #0|#2", "35 rclick #2", choose.c_str()}), 0) << c.command;
        EXPECT_EQ(servers_.entry(0)->priority, c.priority) << c.command;
        EXPECT_EQ(servers_.entry(2)->priority, c.priority) << c.command;
        EXPECT_EQ(servers_.entry(1)->priority, kDefaultServerPriority) << c.command;
        EXPECT_NE(ini().find("Priority=" + std::to_string(c.priority)), std::string::npos);
    }
    // A right click on a row that is not selected selects it alone.
    EXPECT_EQ(act({"35 select #0|#2", "35 rclick #1", "menu choose 40008"}), 0);
    EXPECT_EQ(servers_.entry(1)->enabled, 1);
    EXPECT_EQ(servers_.entry(0)->enabled, 1);
    // The right click lands on a row that is already selected, so the selection of two rows stands
    // and both are disabled.
    EXPECT_EQ(act({"35 select #0|#1", "35 rclick #0", "menu choose 40009"}), 0);
    EXPECT_EQ(servers_.entry(0)->enabled, 0);
    EXPECT_EQ(servers_.entry(1)->enabled, 0);
    // "Delete servers" on the selection; with none selected it only saves and refills.
    fs::remove(root_ / "OrvoNet.ini");
    // The ini file was removed just before, so finding it again further down proves that a save
    // took place.
    EXPECT_EQ(act({"35 rclick #9"}), 1) << "there is no row 9";
    // The flag is cleared directly, which leaves no row selected for the right clicks that follow
    // at a point away from the rows.
    WindowFromHandle(utility_.settings().serverList())->items[0].selected = false;
    SendMessage(utility_.settings().serverList(), WM_RBUTTONDOWN, 0, MAKELPARAM(4, 200));
    EXPECT_EQ(servers_.count(), 3);
    // The choice has to be in the script before the message is sent, because SendMessage returns
    // only after the window has handled the click. The right click before this one had no choice
    // waiting and removed nothing either.
    script_.push({"menu", "choose", "40012"});
    SendMessage(utility_.settings().serverList(), WM_RBUTTONDOWN, 0, MAKELPARAM(4, 200));
    EXPECT_EQ(servers_.count(), 3);
    EXPECT_NE(ini().find("[Server2]"), std::string::npos) << "saved";
    // Removing beta moves gamma from row 2 to row 1. With two servers left the file must end at
    // Server1, so Server2 has to disappear from it.
    EXPECT_EQ(act({"35 rclick #1", "menu choose 40012"}), 0);
    ASSERT_EQ(servers_.count(), 2);
    EXPECT_EQ(cell(1, 0), "gamma");
    EXPECT_EQ(ini().find("[Server2]"), std::string::npos);
    // "Add server" from the menu opens the dialog.
    EXPECT_EQ(act({"35 rclick #0", "menu choose 40011", "67 set 10.1.2.3", "1 click"}), 0);
    EXPECT_EQ(servers_.count(), 3);
    // A command the menu does not have is refused and changes nothing.
    EXPECT_EQ(act({"35 rclick #0", "menu choose 40099"}), 1);
    // SetUp cleared the records, so this covers the whole test: neither the refused actions nor
    // the empty selection may raise an assertion.
    EXPECT_EQ(AssertCount(), 0u);
}

TEST_F(SettingsWindow, AddServerReadsTheFirstFieldFromTheHighestByte) {
    open();
    EXPECT_EQ(act({"58 click", "67 set 192.168.1.5", "1 click"}), 0);
    ASSERT_EQ(servers_.count(), 4);
    EXPECT_EQ(servers_.entry(3)->address.octets, (std::array<int, 4>{192, 168, 1, 5}));
    EXPECT_EQ(cell(3, 0), "192.168.1.5");
    EXPECT_NE(ini().find("[Server3]\nName=192.168.1.5\nLocalName=192.168.1.5\nIP=192.168.1.5"),
              std::string::npos);
    // A listed address adds nothing and selects its row.
    EXPECT_EQ(act({"35 select #0", "58 click", "67 set 127.0.0.22", "1 click"}), 0);
    EXPECT_EQ(servers_.count(), 4);
    EXPECT_FALSE(list().items[0].selected);
    EXPECT_TRUE(list().items[1].selected);
    // Cancel adds nothing; a text that is no address is refused by the control.
    EXPECT_EQ(act({"58 click", "67 set 10.0.0.9", "2 click"}), 0);
    // Only the set action is refused, as 300 does not fit an octet. The click on button 2 still
    // runs and closes the dialog, so the count is 1.
    EXPECT_EQ(act({"58 click", "67 set 10.0.0.300", "2 click"}), 1);
    EXPECT_EQ(servers_.count(), 4);
}

TEST_F(SettingsWindow, DeleteServerRemovesTheSelectedRowsAndRenumbersTheSections) {
    open();
    // Indexes shift while rows are deleted: once alpha is gone, beta is 0 and gamma is 1. Removing
    // index 1 next would take gamma and leave beta, so gamma as the survivor shows that the shift
    // is allowed for.
    EXPECT_EQ(act({"35 select #0|#1", "40010 click"}), 0);
    ASSERT_EQ(servers_.count(), 1);
    EXPECT_EQ(cell(0, 0), "gamma");
    EXPECT_NE(ini().find("[Server0]\nName=gamma"), std::string::npos) << ini();
    EXPECT_EQ(ini().find("[Server1]"), std::string::npos);
    // Nothing selected: the list is saved and refilled.
    fs::remove(root_ / "OrvoNet.ini");
    // With no row given, the select action clears the selection. The file was deleted beforehand,
    // so its return shows that the button saves even when it removes nothing.
    EXPECT_EQ(act({"35 select ", "40010 click"}), 0);
    EXPECT_EQ(servers_.count(), 1);
    EXPECT_NE(ini().find("[Server0]\nName=gamma"), std::string::npos);
}

TEST_F(SettingsWindow, ClosingAndOpeningAgainReloadsTheFile) {
    HWND first = open();
    // The window is gone after this, but the server list belongs to the fixture and keeps its
    // entries. The next open() therefore merges the new file into a list of three.
    EXPECT_EQ(act({"dialog close"}), 0);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_FALSE(utility_.settings().isOpen());
    EXPECT_TRUE(AcceleratorsEnabled());
    std::ofstream(root_ / "OrvoNet.ini")
        << "[Server0]\nName=renamed\nIP=127.0.0.21\n[Server1]\nName=delta\nIP=127.0.0.24\n";
    open();
    ASSERT_TRUE(utility_.settings().isOpen());
    ASSERT_EQ(list().items.size(), 4u) << "entries the file does not name stay";
    EXPECT_EQ(cell(0, 0), "renamed");
    EXPECT_EQ(servers_.entry(0)->enabled, 1) << "a reload keeps the enabled flag";
    EXPECT_EQ(cell(3, 0), "delta");
}

TEST_F(SettingsWindow, TheWindowKeepsItsSizeRules) {
    HWND h = open();
    Window* w = WindowFromHandle(h);
    const int width = w->rect.w;
    ASSERT_EQ(width, 326);
    struct Case {
        const char* size;
        int w, h;
    };
    // The first case is raised to the least size of 30 by 18, the second is held to the initial
    // width of 326 with its height left free, and the third fits as it is. The last case also sets
    // the size that the checks on the rollup control rely on.
    const Case cases[] = {{"dialog size 10,5", 30, 18},
                          {"dialog size 1000,500", 326, 500},
                          {"dialog size 200,40", 200, 40}};
    for (const Case& c : cases) {
        EXPECT_EQ(act({c.size}), 0);
        EXPECT_EQ(w->rect.w, c.w) << c.size;
        EXPECT_EQ(w->rect.h, c.h) << c.size;
    }
    // The rollup control: min(initial width, width - 4) wide, height - 4 - its top high, at
    // least 10.
    Window* control = WindowFromHandle(GetDlgItem(h, kIdRollup));
    ASSERT_NE(control, nullptr);
    // The window is 200 wide, and 200 - 4 = 196 is less than the initial 326.
    EXPECT_EQ(control->rect.w, 196);
    EXPECT_EQ(control->rect.h, 40 - 4 - control->rect.y);
    // The message is sent straight to the window because a scripted resize would be held to the
    // size limits first. From 400 the width is min(326, 396) = 326; from 12 the height is at most
    // 8, so the floor of 10 applies.
    SendMessage(h, WM_SIZE, 0, MAKELPARAM(400, 12));
    EXPECT_EQ(control->rect.w, 326);
    EXPECT_EQ(control->rect.h, 10);
}

TEST_F(SettingsWindow, SystemSettingsCheckBoxesAndTheProjectsFolder) {
    open();
    HWND page = utility_.settings().systemPage();
    // The starting file says nothing about these two settings, so the boxes show the defaults of 1
    // and 0.
    EXPECT_EQ(IsDlgButtonChecked(page, kIdPromote), UINT(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(page, kIdLeaveLabel), UINT(BST_UNCHECKED));
    EXPECT_EQ(act({"68 uncheck", "69 check"}), 0);
    EXPECT_EQ(settings_.promoteNewServers, 0);
    EXPECT_EQ(settings_.leaveBucketLabel, 1);
    EXPECT_NE(ini().find("PromoteNewServers=0\nLeaveBucketLabel=1\n"), std::string::npos);
    const std::string before = settings_.projectDir;
    // Answers are used in the order they are pushed: the empty one cancels the first choice, and
    // the path answers the second. Both are queued before either click, since the dialog asks for
    // its answer while the click is being handled.
    responder_.pushFolder(std::nullopt);
    responder_.pushFolder("/srv/projects");
    EXPECT_EQ(act({"53 click"}), 0);
    EXPECT_EQ(settings_.projectDir, before) << "a cancelled choice changes nothing";
    EXPECT_EQ(act({"53 click"}), 0);
    EXPECT_EQ(settings_.projectDir, "/srv/projects");
    EXPECT_EQ(GetDlgItemText(page, kIdProjectDir), "/srv/projects");
    EXPECT_NE(ini().find("ProjectDir=/srv/projects\n"), std::string::npos);
    const auto requests = responder_.folderRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].title, "Choose projects directory");
    // The dialog starts from the current folder, and the cancelled round must have left that
    // unchanged.
    EXPECT_EQ(requests[1].initial, before);
    // The other two folders' buttons do nothing.
    EXPECT_EQ(act({"54 click", "64 click"}), 0);
    EXPECT_EQ(responder_.folderRequests().size(), 2u);
}

TEST_F(SettingsWindow, TheFourSpinnerBindingsSetUpTheirSpinnersAndTheirValues) {
    open();
    struct Case {
        HWND page;
        int edit, spinner, lo, hi, value, index;
    };
    // The columns are page, edit field, spinner, lowest and highest value, starting value, and the
    // index that getInt and setInt use for the binding. The indexes run from 0 to 3 across both
    // pages.
    const Case cases[] = {{utility_.settings().managerPage(), 32, 33, 1, 100, 10, 0},
                          {utility_.settings().systemPage(), 44, 46, 1024, 32000, 9995, 1},
                          {utility_.settings().systemPage(), 48, 50, 1024, 32000, 9997, 2},
                          {utility_.settings().systemPage(), 41, 42, 1024, 32000, 9998, 3}};
    for (const Case& c : cases) {
        Window* s = WindowFromHandle(GetDlgItem(c.page, c.spinner));
        ASSERT_NE(s, nullptr);
        EXPECT_FALSE(s->spinFloat);
        EXPECT_EQ(s->spinMin, c.lo);
        EXPECT_EQ(s->spinMax, c.hi);
        EXPECT_EQ(s->spinValue, c.value);
        EXPECT_EQ(s->linkedEdit, c.edit);
        EXPECT_EQ(GetDlgItemText(c.page, c.edit), std::to_string(c.value));
        // A change reaches the value behind the binding.
        UserSetSpinner(*s, c.lo + 1);
        int v = 0;
        EXPECT_EQ(utility_.settings().getInt(c.index, v), 0);
        EXPECT_EQ(v, c.lo + 1);
    }
    // A spinner without a binding and a value out of range are reported, and nothing breaks.
    EXPECT_EQ(utility_.settings().onSpinnerChange(999, nullptr), -1);
    EXPECT_EQ(utility_.settings().setInt(4, 1), -1);
    float f = 0;
    EXPECT_EQ(utility_.settings().getFloat(0, f), -1);
    EXPECT_EQ(AssertCount(), 3u);
}

} // namespace
} // namespace netrender
