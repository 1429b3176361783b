/*
 * Describes the dialogs, pages and popup menu of the settings in code instead of a resource
 * script. Each builder fills a template and returns it by value, and registerSettingsResources
 * hands the results to the host under the module's handle, so it has to run before a window or
 * menu is looked up by one of these ids. Rectangles are x, y, width and height. A control whose x
 * lies beyond its page's width exists and has an id, but is not seen.
 */
#include "netrender/settingsui/SettingsResources.h"

#include "host/ui/DialogTemplate.h"
#include "host/ui/ListView.h"
#include "host/ui/Menu.h"

namespace netrender {

namespace {

DialogTemplate utilityPage() {
    DialogTemplate t;
    t.id = kDlgUtilityPage;
    t.width = 108;
    t.height = 60;
    // Four units stay free on either side: 4 + 100 + 4 gives the page's width of 108.
    t.add(ControlKind::Button, kIdSettingsButton, "Settings", {4, 4, 100, 14});
    // Test buttons of the page, out of sight.
    t.add(ControlKind::Button, 26, "Test", {200, 4, 40, 14});
    return t;
}

DialogTemplate settingsWindow() {
    DialogTemplate t;
    t.id = kDlgSettings;
    t.caption = kSettingsCaption;
    t.width = 326;
    t.height = 372;
    // The control fills the window but for a margin of 2 units: 2 + 322 + 2 = 326 and 2 + 368 + 2
    // = 372. A new window size has to be carried over here.
    t.add(ControlKind::Custom, kIdRollup, "", {2, 2, 322, 368}).className = "RollupWindow";
    return t;
}

DialogTemplate managerPage() {
    DialogTemplate t;
    t.id = kDlgManagerPage;
    t.width = 314;
    t.height = 153;
    t.add(ControlKind::GroupBox, 100, "Orvo Servers", {2, 2, 310, 148});
    // The four buttons are 70 wide and start 74 apart (8, 82, 156, 230), which leaves gaps of 4.
    t.add(ControlKind::Button, kIdSearch, "Search", {8, 14, 70, 14});
    t.add(ControlKind::Button, kIdAddServer, "Add server", {82, 14, 70, 14});
    t.add(ControlKind::Button, kIdDeleteServer, "Delete server", {156, 14, 70, 14});
    t.add(ControlKind::Button, kIdResolve, "Resolve", {230, 14, 70, 14});
    // A custom control is made from a window class, so the class name is set on the item that add
    // returns.
    t.add(ControlKind::Custom, kIdServerList, "", {8, 32, 298, 112}).className = kListViewClass;
    // The page's further controls lie outside it: a value with its spinner, a second list and
    // the queue's buttons.
    t.add(ControlKind::Edit, 32, "", {320, 14, 30, 12});
    t.add(ControlKind::Spinner, 33, "", {352, 14, 10, 12});
    t.add(ControlKind::ListBox, 37, "", {320, 32, 100, 60});
    t.add(ControlKind::Button, 38, "Queue up", {320, 96, 50, 14});
    return t;
}

DialogTemplate systemPage() {
    DialogTemplate t;
    t.id = kDlgSystemPage;
    t.width = 314;
    t.height = 112;
    t.add(ControlKind::GroupBox, 101, "Auto-management", {2, 2, 310, 36});
    t.add(ControlKind::CheckBox, kIdPromote, "Promote new servers", {8, 12, 140, 10});
    t.add(ControlKind::CheckBox, kIdLeaveLabel, "Leave bucket label", {8, 24, 140, 10});
    // The directory rows are 16 units apart (edit fields at 42, 58 and 74), with each label 2
    // units below the top of its field.
    t.add(ControlKind::Label, 102, "Projects directory: ", {4, 44, 70, 10});
    t.add(ControlKind::Edit, kIdProjectDir, "", {76, 42, 190, 12});
    t.add(ControlKind::Button, kIdBrowseProjects, "Browse", {270, 42, 40, 12});
    t.add(ControlKind::Label, 103, "Network directory:", {4, 60, 70, 10});
    t.add(ControlKind::Edit, kIdNetworkDir, "", {76, 58, 190, 12});
    t.add(ControlKind::Button, kIdBrowseNetwork, "Browse", {270, 58, 40, 12});
    t.add(ControlKind::Label, 104, "MAX directory:", {4, 76, 70, 10});
    t.add(ControlKind::Edit, kIdMaxDir, "", {76, 74, 190, 12});
    t.add(ControlKind::Button, kIdBrowseMax, "Browse", {270, 74, 40, 12});
    // The ports with their spinners and a tree view, outside the page.
    t.add(ControlKind::Edit, 44, "", {320, 4, 30, 12});
    t.add(ControlKind::Spinner, 46, "", {352, 4, 10, 12});
    t.add(ControlKind::Edit, 48, "", {320, 20, 30, 12});
    t.add(ControlKind::Spinner, 50, "", {352, 20, 10, 12});
    t.add(ControlKind::Edit, 41, "", {320, 36, 30, 12});
    t.add(ControlKind::Spinner, 42, "", {352, 36, 10, 12});
    t.add(ControlKind::Custom, 43, "", {320, 52, 80, 50}).className = "SysTreeView32";
    return t;
}

DialogTemplate addServerDialog() {
    DialogTemplate t;
    t.id = kDlgAddServer;
    t.caption = "Add server manually";
    t.width = 160;
    t.height = 50;
    t.add(ControlKind::Label, 105, "IP:", {6, 8, 14, 10});
    t.add(ControlKind::Custom, kIdAddress, "", {22, 6, 100, 13}).className = kIPAddressClass;
    // 1 and 2 are the Windows ids IDOK and IDCANCEL, which Enter and Escape also give in a dialog.
    t.add(ControlKind::Button, 1, "OK", {40, 28, 50, 14}).defaultButton = true;
    t.add(ControlKind::Button, 2, "Cancel", {96, 28, 50, 14});
    return t;
}

// The commands sit one level down, under a single top-level item, so whoever shows them as a
// context menu needs that item's submenu.
MenuTemplate serverListMenu() {
    MenuTemplate m;
    m.id = kMenuServerList;
    MenuItem popup;
    popup.text = "Servers";
    MenuItem priority;
    priority.text = "Set &priority";
    // The command numbers do not follow the ranking: Above normal is 40003 and High is 40004. A
    // handler has to map each number, not compute a level from it.
    priority.popup = {{"Realtime", kCmdRealtime, false, {}},
                      {"High", kCmdHigh, false, {}},
                      {"Above normal", kCmdAboveNormal, false, {}},
                      {"Normal", kCmdNormal, false, {}},
                      {"Below normal", kCmdBelowNormal, false, {}},
                      {"Low", kCmdLow, false, {}}};
    // The priority item is copied into this list, so its own entries must be filled in first.
    popup.popup = {{"&Enable", kCmdEnable, false, {}},
                   {"&Disable", kCmdDisable, false, {}},
                   priority,
                   {"Add server", kCmdAddServer, false, {}},
                   {"Delete servers", kCmdDeleteServers, false, {}}};
    m.items.push_back(popup);
    return m;
}

} // namespace

void registerSettingsResources(HINSTANCE module) {
    RegisterDialogTemplate(module, utilityPage());
    RegisterDialogTemplate(module, settingsWindow());
    RegisterDialogTemplate(module, managerPage());
    RegisterDialogTemplate(module, systemPage());
    RegisterDialogTemplate(module, addServerDialog());
    RegisterMenuTemplate(module, serverListMenu());
    // Eight state images of 20 by 16 pixels.
    RegisterBitmap(module, kBitmapStates, 8 * kStateImageWidth, 16);
}

} // namespace netrender
