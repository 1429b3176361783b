// The common controls dialogs name by class (list view, IP-address control), popup menus
// answered by the script of user actions, and calls run on a window's own thread.

#include <thread>

#include <gtest/gtest.h>

#include "host/ui/Dialog.h"
#include "host/ui/DialogTemplate.h"
#include "host/ui/ListView.h"
#include "host/ui/Menu.h"
#include "host/ui/UserActions.h"
#include "platform/Event.h"
#include "platform/MessageQueue.h"

namespace {

// Only the address matters: it is a module handle that no other object in the process can share.
int moduleTag;
HINSTANCE const kModule = &moduleTag;

LPARAM ptr(void* p) { return reinterpret_cast<LPARAM>(p); }

// A dialog with a list view (10) and an IP-address control (11); its notifications recorded.
struct Fixture {
    // Static because the dialog procedure is a plain function with no way to reach the fixture
    // object. The constructor empties it, so codes from an earlier test do not count.
    static inline std::vector<int> codes;
    static INT_PTR proc(HWND, UINT msg, WPARAM, LPARAM lp) {
        if (msg == WM_NOTIFY)
            codes.push_back(reinterpret_cast<NMHDR*>(lp)->code);
        return FALSE;
    }
    Fixture() {
        DialogTemplate t;
        t.id = 1;
        t.width = 200;
        t.height = 100;
        // A Custom control gets its behaviour from the class name, so the name has to be set
        // before the template is registered.
        t.add(ControlKind::Custom, 10, "", {0, 0, 150, 90}).className = kListViewClass;
        t.add(ControlKind::Custom, 11, "", {0, 0, 90, 12}).className = kIPAddressClass;
        RegisterDialogTemplate(kModule, t);
        codes.clear();
        dlg = CreateDialogParam(kModule, 1, nullptr, proc, 0);
        list = GetDlgItem(dlg, 10);
    }
    ~Fixture() { DestroyWindow(dlg); }
    // Inserts a row whose state image index equals its data, so a test can tell from either one
    // which row it is looking at. Returns the index the row really got, which may differ from the
    // one asked for.
    int insert(int at, const char* text, LPARAM data) {
        LVITEM item;
        item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE;
        item.iItem = at;
        item.pszText = const_cast<char*>(text);
        item.lParam = data;
        item.state = INDEXTOSTATEIMAGEMASK(int(data));
        item.stateMask = LVIS_STATEIMAGEMASK;
        return int(SendMessage(list, LVM_INSERTITEM, 0, ptr(&item)));
    }
    HWND dlg, list;
};

TEST(CommonControls, ListViewRowsColumnsAndSelection) {
    Fixture f;
    ASSERT_NE(f.list, nullptr);
    LVCOLUMN col;
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.pszText = const_cast<char*>("Name");
    col.cx = 90;
    EXPECT_EQ(SendMessage(f.list, LVM_INSERTCOLUMN, 0, ptr(&col)), 0);
    EXPECT_EQ(SendMessage(f.list, LVM_GETCOLUMNWIDTH, 0, 0), 90);
    // The second insert at 0 pushes "b" down to row 1, so the rows end up as a, b, c with data 1,
    // 2, 3. The checks below rely on this order.
    EXPECT_EQ(f.insert(0, "b", 2), 0);
    EXPECT_EQ(f.insert(0, "a", 1), 0);
    EXPECT_EQ(f.insert(9, "c", 3), 2) << "past the end: appended";
    LVITEM sub;
    // Only one column was inserted, yet text set for column 2 must read back, and the skipped
    // column 1 must read as empty, as must a row that does not exist.
    sub.iSubItem = 2;
    sub.pszText = const_cast<char*>("status");
    EXPECT_TRUE(SendMessage(f.list, LVM_SETITEMTEXT, 1, ptr(&sub)));
    Window* w = WindowFromHandle(f.list);
    EXPECT_EQ(ListViewText(*w, 1, 0), "b");
    EXPECT_EQ(ListViewText(*w, 1, 2), "status");
    EXPECT_EQ(ListViewText(*w, 1, 1), "");
    EXPECT_EQ(ListViewText(*w, 7, 0), "");
    EXPECT_EQ(SendMessage(f.list, LVM_GETITEMSTATE, 2, LVIS_STATEIMAGEMASK), LRESULT(INDEXTOSTATEIMAGEMASK(3)));
    LVFINDINFO find;
    find.flags = LVFI_PARAM;
    find.lParam = 2;
    // Starting at -1 makes the search include row 0. Data 2 belongs to "b", which the later insert
    // moved to row 1.
    EXPECT_EQ(SendMessage(f.list, LVM_FINDITEM, WPARAM(-1), ptr(&find)), 1);
    find.lParam = 9;
    EXPECT_EQ(SendMessage(f.list, LVM_FINDITEM, WPARAM(-1), ptr(&find)), -1);
    // Selection by script; the rows come back in order.
    UserActionScript script;
    SetUserActionScript(&script);
    // Rows are given by index and separated by a bar. They are named as 2 then 0, but the walk
    // with LVM_GETNEXTITEM below yields 0, 2 and then -1.
    EXPECT_TRUE(PerformUserAction(f.dlg, {"10", "select", "#2|#0"}).done);
    EXPECT_EQ(SendMessage(f.list, LVM_GETSELECTEDCOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessage(f.list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 0);
    EXPECT_EQ(SendMessage(f.list, LVM_GETNEXTITEM, 0, LVNI_SELECTED), 2);
    EXPECT_EQ(SendMessage(f.list, LVM_GETNEXTITEM, 2, LVNI_SELECTED), -1);
    // The last row is 2, so this is refused, and the two rows selected before stay selected.
    EXPECT_FALSE(PerformUserAction(f.dlg, {"10", "select", "#3"}).done);
    // A right click on a selected row keeps the selection; on another row it selects that one.
    EXPECT_TRUE(PerformUserAction(f.dlg, {"10", "rclick", "#2"}).done);
    EXPECT_EQ(SendMessage(f.list, LVM_GETSELECTEDCOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessage(f.list, LVM_GETSELECTIONMARK, 0, 0), 2);
    EXPECT_TRUE(PerformUserAction(f.dlg, {"10", "rclick", "#1"}).done);
    EXPECT_EQ(SendMessage(f.list, LVM_GETSELECTEDCOUNT, 0, 0), 1);
    EXPECT_EQ(SendMessage(f.list, LVM_GETSELECTIONMARK, 0, 0), 1);
    EXPECT_TRUE(PerformUserAction(f.dlg, {"10", "dblclick", "#0"}).done);
    EXPECT_EQ(SendMessage(f.list, LVM_GETSELECTIONMARK, 0, 0), 0);
    // Just the mouse actions show up here; the select actions and the refused one left no
    // notification code.
    EXPECT_EQ(Fixture::codes, (std::vector<int>{NM_RCLICK, NM_RCLICK, NM_DBLCLK}));
    // Deleting the marked row clears the mark.
    SendMessage(f.list, LVM_DELETEITEM, 0, 0);
    // The double click had put the mark on row 0, the row deleted here.
    EXPECT_EQ(SendMessage(f.list, LVM_GETSELECTIONMARK, 0, 0), -1);
    EXPECT_EQ(SendMessage(f.list, LVM_GETITEMCOUNT, 0, 0), 2);
    // The script is a local variable, so its address has to be withdrawn before the test returns.
    SetUserActionScript(nullptr);
}

TEST(CommonControls, IPAddressControlPutsTheFirstFieldInTheHighestByte) {
    Fixture f;
    HWND ip = GetDlgItem(f.dlg, 11);
    EXPECT_TRUE(SendMessage(ip, IPM_ISBLANK, 0, 0));
    EXPECT_TRUE(PerformUserAction(f.dlg, {"11", "set", "192.168.1.20"}).done);
    DWORD a = 0;
    // The result is the number of fields filled in, and the address itself comes back through the
    // pointer.
    EXPECT_EQ(SendMessage(ip, IPM_GETADDRESS, 0, ptr(&a)), 4);
    // Field by field, 192 is C0, 168 is A8, 1 is 01 and 20 is 14.
    EXPECT_EQ(a, 0xC0A80114u);
    EXPECT_EQ(FIRST_IPADDRESS(a), 192);
    // In turn: a field too few, a field above 255, a field too many, letters instead of digits,
    // and nothing at all.
    for (const char* bad : {"192.168.1", "192.168.1.256", "1.2.3.4.5", "a.b.c.d", ""})
        EXPECT_FALSE(PerformUserAction(f.dlg, {"11", "set", bad}).done) << bad;
    SendMessage(ip, IPM_SETADDRESS, 0, LPARAM(MAKEIPADDRESS(10, 0, 0, 7)));
    EXPECT_EQ(GetWindowText(ip), "10.0.0.7");
}

TEST(CommonControls, PopupMenusTakeTheirChoiceFromTheScript) {
    MenuTemplate m;
    m.id = 5;
    MenuItem popup;
    // The entries are text, command id, disabled flag and submenu. "More" only opens a submenu, so
    // its id is 0 and the command to find sits one level down.
    popup.popup = {{"One", 101, false, {}}, {"Off", 102, true, {}}, {"More", 0, false, {{"Two", 103, false, {}}}}};
    m.items.push_back(popup);
    RegisterMenuTemplate(kModule, m);
    HMENU menu = GetSubMenu(LoadMenu(kModule, 5), 0);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(GetSubMenu(LoadMenu(kModule, 5), 1), nullptr);
    EXPECT_EQ(LoadMenu(kModule, 6), nullptr);
    UserActionScript script;
    SetUserActionScript(&script);
    // Each TrackPopupMenu call below looks at the front of this queue. The first two actions are
    // used up, while the third is aimed at something other than a menu and must be left in place.
    script.push({"menu", "choose", "103"});
    script.push({"menu", "choose", "102"});
    script.push({"5", "click", ""});
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr), 103) << "in a submenu";
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr), 0) << "disabled";
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr), 0) << "no menu action";
    EXPECT_FALSE(script.empty()) << "an action for something else stays";
    // Only the disabled choice counts as refused; finding no menu action does not.
    EXPECT_EQ(script.refused(), 1);
    SetUserActionScript(nullptr);
}

TEST(CommonControls, ACallRunsOnTheWindowsOwnThread) {
    std::atomic<HWND> made{nullptr};
    // Manual reset keeps the event signalled after a successful wait. The loop below polls it many
    // times, and with automatic reset the one poll that saw it could be followed by a leftover
    // message, after which the loop would not end.
    platform::Event done(platform::Event::Reset::Manual);
    std::thread owner([&] {
        platform::MessageQueue::current();
        Window* w = CreateHostWindow(ControlKind::Dialog, 0);
        w->text = "owned elsewhere";
        // Published last, so that the title is already in place when the test thread sees a
        // handle.
        made = w->handle();
        platform::Message m;
        // Runs on until the event is set and the queue is empty as well. The NoRemove peek only
        // looks, which leaves the message for the Remove peek in the body.
        while (done.wait(0) != platform::WaitResult::Signalled ||
               platform::peekMessage(m, platform::PeekMode::NoRemove)) {
            if (platform::peekMessage(m, platform::PeekMode::Remove))
                DispatchWindowMessage(m.message, m.wParam);
            else
                platform::waitMessage(10);
        }
        DestroyWindow(w->handle());
    });
    while (!made)
        std::this_thread::yield();
    EXPECT_EQ(FindTopLevelWindow("owned elsewhere"), made.load());
    platform::ThreadId ran = 0;
    // The function writes to a local of this thread, which is read right after the call, so the
    // call has to return only when the function has run.
    EXPECT_TRUE(RunOnWindowThread(made, [&] { ran = platform::currentThreadId(); }));
    EXPECT_NE(ran, 0u);
    EXPECT_NE(ran, platform::currentThreadId());
    done.set();
    owner.join();
    // The owner destroyed the window before it ended, so the handle is stale and nothing may run.
    EXPECT_FALSE(RunOnWindowThread(made, [] {}));
}

} // namespace
