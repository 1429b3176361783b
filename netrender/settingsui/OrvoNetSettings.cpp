/*
 * Runs the settings window: one rollup page edits the server list, the other the system options.
 * Edits go to the manager, save() has it store them, and refreshServers reads the rows back from
 * it. Each list row carries its server's index in lParam, and the code goes from row to server
 * through that value, not the row number. Removing a server shifts the later indices, so the rows
 * must be refilled afterwards. The window handles are cleared on WM_DESTROY, which lets a late
 * refresh find no list and return.
 */
#include "netrender/settingsui/OrvoNetSettings.h"

#include "host/core/HostDebug.h"
#include "host/core/Interface.h"
#include "host/ui/CommonDialogs.h"
#include "host/ui/Dialog.h"
#include "host/ui/ListView.h"
#include "host/core/MessageBox.h"
#include "host/ui/Menu.h"
#include "netrender/manager/NetManager.h"
#include "netrender/settings/SettingsFiles.h"
#include "netrender/settingsui/SettingsResources.h"

namespace netrender {

namespace {

struct Column {
    const char* title;
    int width;
};
// The position here is the column number; the texts in fillServerRow must follow the same order.
constexpr Column kColumns[] = {
    {"Name", 90}, {"Server", 30}, {"IP", 30}, {"Priority", 52}, {"Status", 249}};

// The priority classes of the menu's commands.
int priorityOfCommand(int command) {
    // These are the values priorityName turns back into text. 0 means the command sets no
    // priority, and onMenuCommand then leaves the server alone.
    switch (command) {
    case kCmdRealtime: return 0x100;
    case kCmdHigh: return 0x80;
    case kCmdAboveNormal: return 0x8000;
    case kCmdNormal: return 0x20;
    case kCmdBelowNormal: return 0x4000;
    case kCmdLow: return 0x40;
    default: return 0;
    }
}

// The dialog "Add server manually": the address in `lp`.
INT_PTR addServerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    // Only this message carries the caller's pointer, so it is stored with the window for the OK
    // button.
    case WM_INITDIALOG: SetWindowLongPtr(hwnd, GWLP_USERDATA, lp); return TRUE;
    case WM_COMMAND:
        if (LOWORD(wp) == IDOK) {
            // Points at a local variable of addServerByHand, which stays alive because
            // DialogBoxParam returns only after the dialog ends. Cancel leaves it unwritten.
            auto* address = reinterpret_cast<DWORD*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
            if (address)
                SendDlgItemMessage(hwnd, kIdAddress, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(address));
            EndDialog(hwnd, IDOK);
            return TRUE;
        }
        if (LOWORD(wp) == IDCANCEL) {
            EndDialog(hwnd, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}

} // namespace

OrvoNetSettings::~OrvoNetSettings() {
    // The window goes first, because its list view uses the image list destroyed next.
    destroy();
    ImageList_Destroy(stateImages_);
}

int OrvoNetSettings::open(HWND owner) {
    // A second call brings the existing window forward instead of creating another.
    if (isOpen()) {
        show();
        return 0;
    }
    const int r = create(module_, kDlgSettings, kIdRollup, owner, true);
    if (r != 0) {
        // Clears away whatever a failed create left, so a later call can start again.
        destroy();
        return r;
    }
    window_ = window();
    // Pages come after the main window, whose WM_INITDIALOG has the manager load the servers; the
    // list page fills its rows as soon as it is set up.
    addPages();
    return 0;
}

void OrvoNetSettings::show() {
    // Loaded once, so the test and both calls use the same handle even if WM_DESTROY clears
    // window_ meanwhile.
    HWND h = window_.load();
    if (!IsWindow(h))
        return;
    ShowWindow(h, SW_RESTORE);
    SetFocus(h);
}

INT_PTR OrvoNetSettings::dialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // The base class handles each message first, and its answer is returned whatever the cases
    // below do.
    const INT_PTR handled = Rollups::dialogProc(hwnd, msg, wp, lp);
    switch (msg) {
    case WM_INITDIALOG:
        if (manager_)
            manager_->loadServers();
        break;
    // Keeps the host's keyboard shortcuts from taking keys typed into this window.
    case WM_SETFOCUS: DisableAccelerators(); break;
    case WM_DESTROY:
        // Without this the host's shortcuts would stay off after the window closes.
        EnableAccelerators();
        managerPage_ = systemPage_ = list_ = nullptr;
        window_ = nullptr;
        break;
    default: break;
    }
    return handled;
}

INT_PTR OrvoNetSettings::pageProc(RollupPageDesc* page, int pageId, HWND hwnd, UINT msg,
                                  WPARAM wp, LPARAM lp) {
    const INT_PTR handled = Rollups::pageProc(page, pageId, hwnd, msg, wp, lp);
    switch (pageId) {
    // The page's own procedure stands on the left so that it runs even when the base class has
    // handled the message; the other way round, || would skip it.
    case kDlgSystemPage: return systemPageProc(hwnd, msg, wp, lp) || handled;
    case kDlgManagerPage: return managerPageProc(hwnd, msg, wp, lp) || handled;
    default: assert1(__LINE__, __FILE__, "a page the settings window does not know"); return handled;
    }
}

// On a bad index, out keeps its old value.
int OrvoNetSettings::getInt(int index, int& out) {
    if (index < 0 || index >= kValues) {
        assert1(__LINE__, __FILE__, "no such value");
        return -1;
    }
    out = values_[std::size_t(index)];
    return 0;
}

int OrvoNetSettings::setInt(int index, int value) {
    if (index < 0 || index >= kValues) {
        assert1(__LINE__, __FILE__, "no such value");
        return -1;
    }
    values_[std::size_t(index)] = value;
    return 0;
}

void OrvoNetSettings::save() {
    if (manager_)
        manager_->saveServers();
}

// ---- Manager Settings ----

void OrvoNetSettings::setUpList() {
    // Loaded once and kept when the window is closed and opened again. Pure red is the mask
    // colour, drawn as transparent.
    if (!stateImages_)
        stateImages_ = ImageList_LoadBitmap(module_, kBitmapStates, kStateImageWidth, 0, RGB(255, 0, 0));
    SendMessage(list_, LVM_SETIMAGELIST, LVSIL_STATE, reinterpret_cast<LPARAM>(stateImages_));
    for (int c = 0; c < int(std::size(kColumns)); c++) {
        LVCOLUMN col;
        col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        col.fmt = LVCFMT_LEFT;
        col.cx = kColumns[c].width;
        col.pszText = const_cast<char*>(kColumns[c].title);
        col.iSubItem = c;
        SendMessage(list_, LVM_INSERTCOLUMN, WPARAM(c), reinterpret_cast<LPARAM>(&col));
    }
    // The columns must exist by now, since filling a row sets the texts of columns 1 to 4.
    refreshServers(-1);
    // The list view among the page's children by class and id.
    Window* page = WindowFromHandle(managerPage_);
    Window* list = nullptr;
    if (page)
        for (auto& c : page->children)
            if (c->kind == ControlKind::Custom && c->className == kListViewClass && c->id == kIdServerList)
                list = c.get();
    if (list) {
        // Stored before the procedure is swapped, so listProc finds its object from the first
        // message on.
        SetWindowLongPtr(list->handle(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        // The replaced procedure is kept because onListMessage passes messages on to it.
        oldListProc_ = reinterpret_cast<WNDPROC>(
            SetWindowLongPtr(list->handle(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&listProc)));
    }
}

void OrvoNetSettings::fillServerRow(int row, int index, bool insert) {
    // The shared pointer keeps the entry alive while the row is filled, even if another thread
    // removes it. An index without an entry leaves the list unchanged.
    auto e = manager_ ? manager_->serverEntry(index) : nullptr;
    if (!e)
        return;
    // A local copy, because pszText needs a writable pointer.
    std::string name = e->name;
    LVITEM item;
    item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE;
    item.iItem = row;
    item.pszText = name.data();
    item.lParam = index;
    // The image number goes into bits 12 to 15 of the state, so image 7 becomes 0x7000; 0 shows no
    // image.
    item.state = INDEXTOSTATEIMAGEMASK(stateImage(*e));
    // Limits the change to the image bits, so updating a row keeps its selection.
    item.stateMask = LVIS_STATEIMAGEMASK;
    // The list answers where it placed the row, and the other texts must go there.
    if (insert)
        row = int(SendMessage(list_, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item)));
    else
        SendMessage(list_, LVM_SETITEM, 0, reinterpret_cast<LPARAM>(&item));
    // Columns 1 to 4; column 0 got the user's name with the item itself.
    std::string texts[] = {e->localName, e->address.dotted(), priorityName(e->priority), e->status};
    for (int c = 1; c <= 4; c++) {
        LVITEM sub;
        sub.iSubItem = c;
        sub.pszText = texts[c - 1].data();
        SendMessage(list_, LVM_SETITEMTEXT, WPARAM(row), reinterpret_cast<LPARAM>(&sub));
    }
}

void OrvoNetSettings::refreshServers(int index) {
    // The mutex is recursive because the last branch calls this function again while holding it.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!IsWindow(list_) || !manager_)
        return;
    // A negative index refills the whole list, which also drops the selection; any other index
    // updates one row in place.
    if (index < 0) {
        SendMessage(list_, LVM_DELETEALLITEMS, 0, 0);
        const int n = manager_->serverCount();
        for (int i = 0; i < n; i++)
            fillServerRow(i, i, true);
        return;
    }
    LVFINDINFO find;
    find.flags = LVFI_PARAM;
    find.lParam = index;
    // Searches from the top for the row whose lParam equals index.
    const int row = int(SendMessage(list_, LVM_FINDITEM, WPARAM(-1), reinterpret_cast<LPARAM>(&find)));
    if (row >= 0)
        fillServerRow(row, index, false);
    else if (index < manager_->serverCount())
        refreshServers(-1); // an entry the list does not show yet
}

std::vector<int> OrvoNetSettings::selectedIndices() {
    std::vector<int> out;
    const int n = manager_ ? manager_->serverCount() : 0;
    // Each search starts after the row given, so -1 includes row 0. The answers come in row order,
    // which is rising index order after a full refill; callers that remove servers depend on that.
    for (int row = int(SendMessage(list_, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED)); row >= 0;
         row = int(SendMessage(list_, LVM_GETNEXTITEM, WPARAM(row), LVNI_SELECTED))) {
        LVITEM item;
        item.mask = LVIF_PARAM;
        item.iItem = row;
        SendMessage(list_, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item));
        // The list may have shrunk since the rows were filled, so a stale index is reported and
        // left out.
        if (item.lParam < 0 || item.lParam >= n) {
            assert1(__LINE__, __FILE__, "a row without a server");
            continue;
        }
        out.push_back(int(item.lParam));
    }
    return out;
}

void OrvoNetSettings::addServerByHand() {
    DWORD address = 0;
    HWND main = GetCOREInterface()->GetMainHWnd();
    if (DialogBoxParam(module_, kDlgAddServer, main, addServerProc, reinterpret_cast<LPARAM>(&address)) != IDOK)
        return;
    // The address control packs the first number into the highest byte: 0x7F000001 gives 127, 0,
    // 0, 1. This is the reverse of the byte order used by findByTransportAddress.
    const NetAddress a = NetAddress::fromOctets(FIRST_IPADDRESS(address), SECOND_IPADDRESS(address),
                                                THIRD_IPADDRESS(address), FOURTH_IPADDRESS(address));
    // Taken before adding, to tell old from new: with 3 servers, an answer of 1 is an entry
    // already listed, while 3 is the one just appended.
    const int before = manager_->serverCount();
    const int index = manager_->addServer(a);
    save();
    // Must come before the selection below, since a refill deletes the rows.
    refreshServers(-1);
    // An address already listed selects its row.
    if (index >= 0 && index < before) {
        LVFINDINFO find;
        find.flags = LVFI_PARAM;
        find.lParam = index;
        const int row = int(SendMessage(list_, LVM_FINDITEM, WPARAM(-1), reinterpret_cast<LPARAM>(&find)));
        LVITEM none;
        none.stateMask = LVIS_SELECTED;
        SendMessage(list_, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&none));
        LVITEM sel;
        sel.state = sel.stateMask = LVIS_SELECTED;
        SendMessage(list_, LVM_SETITEMSTATE, WPARAM(row), reinterpret_cast<LPARAM>(&sel));
        // The double-click handler takes its row from the selection mark, so the mark moves along
        // with the selection.
        SendMessage(list_, LVM_SETSELECTIONMARK, 0, row);
    }
}

void OrvoNetSettings::deleteSelected() {
    const std::vector<int> rows = selectedIndices();
    // Removes from the highest index down. With 1 and 3 selected, removing 1 first would turn 3
    // into 2, and the second call would hit the wrong server.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        manager_->removeServer(*it);
    save();
    refreshServers(-1);
}

INT_PTR OrvoNetSettings::managerPageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG:
        // Both handles must be set before setUpList, which fills the list and searches the page's
        // children.
        managerPage_ = hwnd;
        list_ = GetDlgItem(hwnd, kIdServerList);
        setUpList();
        return TRUE;
    case WM_NOTIFY: {
        const auto* info = reinterpret_cast<const NMLVDISPINFO*>(lp);
        if (!info || info->hdr.idFrom != uintptr_t(kIdServerList) || info->hdr.code != LVN_ENDLABELEDIT)
            return FALSE;
        if (!info->item.pszText || !*info->item.pszText)
            return TRUE; // cancelled, or nothing typed: the name stays
        LVITEM item;
        item.mask = LVIF_PARAM;
        item.iItem = info->item.iItem;
        // The notification gives a row number, so the server index is fetched from the row and
        // checked against the current count before use.
        if (!SendMessage(list_, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)) ||
            item.lParam < 0 || item.lParam >= manager_->serverCount()) {
            assert1(__LINE__, __FILE__, "a row without a server");
            return TRUE;
        }
        manager_->renameServer(int(item.lParam), info->item.pszText);
        // Reads the names back from the manager, so the row shows the name as stored, not as
        // typed.
        refreshServers(-1);
        save();
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case kIdSearch:
            manager_->search();
            // A search can change the list, so the rows are refilled whatever it found.
            refreshServers(-1);
            save();
            return TRUE;
        case kIdResolve: {
            const std::vector<int> rows = selectedIndices();
            for (auto it = rows.rbegin(); it != rows.rend(); ++it)
                manager_->resolveServer(*it);
            refreshServers(-1);
            return TRUE;
        }
        case kIdAddServer: addServerByHand(); return TRUE;
        case kIdDeleteServer: deleteSelected(); return TRUE;
        default: return FALSE;
        }
    case WM_DESTROY:
        list_ = nullptr;
        managerPage_ = nullptr;
        return FALSE;
    default: return FALSE;
    }
}

LRESULT OrvoNetSettings::listProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<OrvoNetSettings*>(GetWindowLongPtr(h, GWLP_USERDATA));
    // The pointer is null once WM_DESTROY has cleared it; later messages go straight to the
    // standard procedure.
    if (!self)
        return ListViewProc(h, msg, wp, lp);
    return self->onListMessage(h, msg, wp, lp);
}

void OrvoNetSettings::onMenuCommand(int command) {
    // Adding and deleting are sent to the page as button clicks, so menu and buttons share one
    // path. Enabling, disabling and priorities are applied here to each selected server.
    const std::vector<int> rows = selectedIndices();
    if (command == kCmdAddServer) {
        SendMessage(managerPage_, WM_COMMAND, MAKEWPARAM(kIdAddServer, BN_CLICKED), 0);
    } else if (command == kCmdDeleteServers) {
        if (!rows.empty())
            SendMessage(managerPage_, WM_COMMAND, MAKEWPARAM(kIdDeleteServer, BN_CLICKED), 0);
    } else {
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            if (command == kCmdEnable || command == kCmdDisable)
                manager_->setServerEnabled(*it, command == kCmdEnable);
            else if (const int p = priorityOfCommand(command))
                manager_->setServerPriority(*it, p);
        }
    }
    save();
    refreshServers(-1);
}

LRESULT OrvoNetSettings::onListMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    WNDPROC old = oldListProc_ ? oldListProc_ : ListViewProc;
    if (msg == WM_LBUTTONDBLCLK) {
        // The first click of the pair has already moved the selection mark to the row under the
        // cursor.
        const int row = int(SendMessage(h, LVM_GETSELECTIONMARK, 0, 0));
        if (row >= 0 && manager_) {
            LVITEM item;
            item.mask = LVIF_PARAM;
            item.iItem = row;
            SendMessage(h, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item));
            if (auto e = manager_->serverEntry(int(item.lParam))) {
                // The logical not stores 1 or 0, whatever nonzero value the flag had.
                manager_->setServerEnabled(int(item.lParam), !e->enabled);
                save();
                refreshServers(-1);
            } else {
                assert1(__LINE__, __FILE__, "a row without a server");
            }
        }
        return CallWindowProc(old, h, msg, wp, lp);
    }
    if (msg == WM_RBUTTONDOWN) {
        // The list selects the row under the cursor first.
        CallWindowProc(old, h, msg, wp, lp);
        HMENU menu = GetSubMenu(LoadMenu(module_, kMenuServerList), 0);
        // TPM_RETURNCMD makes the call answer the chosen command instead of posting it; closing
        // the menu without a choice answers 0.
        const int command = TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD, LOWORD(WPARAM(lp)),
                                           HIWORD(WPARAM(lp)), 0, h, nullptr);
        // The menu runs its own message loop, so the list may be destroyed before the call
        // returns.
        if (IsWindow(h) && manager_)
            onMenuCommand(command);
        // The list already received this message above; passing it on again would handle the click
        // twice.
        return 0;
    }
    if (msg == WM_DESTROY) {
        // Unhooks before passing WM_DESTROY on, so the messages that follow no longer reach this
        // object. The local old still holds the procedure after the member is cleared.
        SetWindowLongPtr(h, GWLP_USERDATA, 0);
        SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
        oldListProc_ = nullptr;
    }
    return CallWindowProc(old, h, msg, wp, lp);
}

// ---- System Settings ----

INT_PTR OrvoNetSettings::systemPageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM) {
    if (!manager_)
        return FALSE;
    // A reference to the manager's own settings: a change takes effect at once, and save() then
    // stores it.
    NetSettings& s = manager_->settings();
    switch (msg) {
    case WM_INITDIALOG:
        systemPage_ = hwnd;
        SetDlgItemText(hwnd, kIdProjectDir, s.projectDir.c_str());
        // Any nonzero value shows as checked, while a click stores exactly 1 or 0.
        CheckDlgButton(hwnd, kIdPromote, s.promoteNewServers ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(hwnd, kIdLeaveLabel, s.leaveBucketLabel ? BST_CHECKED : BST_UNCHECKED);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case kIdBrowseProjects: {
            std::string chosen;
            HWND main = GetCOREInterface()->GetMainHWnd();
            // Cancelling, or an empty choice, keeps the current folder and saves nothing.
            if (BrowseForFolder(main, "Choose projects directory", s.projectDir.c_str(), chosen) &&
                !chosen.empty()) {
                // Cut to the length saveNetSettings writes, so the page shows what the file will
                // hold.
                s.projectDir = chosen.substr(0, kMaxPathChars);
                SetDlgItemText(hwnd, kIdProjectDir, s.projectDir.c_str());
                save();
            }
            return TRUE;
        }
        case kIdPromote:
            // Read from the button instead of flipping the old value, so the setting cannot drift
            // from what is shown.
            s.promoteNewServers = IsDlgButtonChecked(hwnd, kIdPromote) == BST_CHECKED ? 1 : 0;
            save();
            return TRUE;
        case kIdLeaveLabel:
            s.leaveBucketLabel = IsDlgButtonChecked(hwnd, kIdLeaveLabel) == BST_CHECKED ? 1 : 0;
            save();
            return TRUE;
        default: return FALSE;
        }
    case WM_DESTROY: systemPage_ = nullptr; return FALSE;
    default: return FALSE;
    }
}

} // namespace netrender
