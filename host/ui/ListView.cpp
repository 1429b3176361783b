/*
 * Message procedures for two common controls, a list view and an IP-address field, plus the image
 * lists and bitmap sizes they go with. A list view's rows, columns, selection and mark live in its
 * Window, and the messages read and change them there; clicks update the selection first and then
 * notify the parent. The IP-address control stores nothing but its text and parses it on demand.
 * Dialog building gets either procedure through CommonControlProc.
 */
#include "host/ui/ListView.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// ---- image lists ----

struct ImageList {
    int bitmap = 0;
    int cx = 0;
    int count = 0;
    COLORREF mask = 0;
};

std::mutex bitmapLock;
// Maps module and bitmap id to width and height; no pixels are kept. The map is never destroyed,
// so it can still be used late in the process's shutdown.
std::map<std::pair<HINSTANCE, int>, std::pair<int, int>>& bitmaps() {
    static auto* b = new std::map<std::pair<HINSTANCE, int>, std::pair<int, int>>;
    return *b;
}

// ---- list view ----

bool validRow(const Window& w, int i) { return i >= 0 && size_t(i) < w.items.size(); }

// Column 0 is the row's own text and column n is subItems[n - 1]. Missing cells are created:
// asking for column 3 of a new row resizes to 3, leaving columns 1 and 2 blank. The column must
// not be negative, which the callers check, and growing the row invalidates references taken
// earlier.
std::string& cell(ListItem& it, int column) {
    if (column == 0)
        return it.text;
    if (it.subItems.size() < size_t(column))
        it.subItems.resize(size_t(column));
    return it.subItems[size_t(column) - 1];
}

UINT stateOf(const Window& w, int i) {
    const ListItem& it = w.items[size_t(i)];
    return (it.selected ? LVIS_SELECTED : 0) | INDEXTOSTATEIMAGEMASK(it.stateImage);
}

// Only the parts named in mask change. The state image index sits from bit 12 up, so a state of
// 0x2000 under the full image mask stores index 2, and stateOf shifts it back.
void setState(Window& w, int i, UINT state, UINT mask) {
    ListItem& it = w.items[size_t(i)];
    if (mask & LVIS_SELECTED)
        it.selected = (state & LVIS_SELECTED) != 0;
    if (mask & LVIS_STATEIMAGEMASK)
        it.stateImage = int((state & LVIS_STATEIMAGEMASK) >> 12);
}

void copyOut(const std::string& text, char* buf, int size) {
    if (!buf || size <= 0)
        return;
    // One byte is kept for the terminator, so longer text is cut: "hello" into a buffer of 4
    // becomes "hel".
    const size_t n = std::min(text.size(), size_t(size) - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = 0;
}

LRESULT setItem(Window& w, const LVITEM& item) {
    if (!validRow(w, item.iItem) || item.iSubItem < 0)
        return FALSE;
    ListItem& it = w.items[size_t(item.iItem)];
    if (item.mask & LVIF_TEXT)
        cell(it, item.iSubItem) = item.pszText ? item.pszText : "";
    // The parameter and the state belong to the whole row, so they are taken only with column 0;
    // for other columns those mask bits are ignored.
    if (item.iSubItem == 0) {
        if (item.mask & LVIF_PARAM)
            it.data = item.lParam;
        if (item.mask & LVIF_STATE)
            setState(w, item.iItem, item.state, item.stateMask);
    }
    return TRUE;
}

int rowAt(const Window& w, LPARAM point) {
    const int y = HIWORD(WPARAM(point));
    // Row 0 starts at y 0 and no scroll offset is applied. A point below the last row answers -1.
    const int row = y / kListViewRowHeight;
    return validRow(w, row) ? row : -1;
}

// Row -1 clears the selection but leaves the selection mark where it was.
void selectOnly(Window& w, int row) {
    for (ListItem& it : w.items)
        it.selected = false;
    if (validRow(w, row)) {
        w.items[size_t(row)].selected = true;
        w.selectionMark = row;
    }
}

void notify(Window& w, int code) {
    if (!w.parent)
        return;
    // The header lives on this stack frame, which is enough because SendMessage returns only after
    // the handler has run; a handler must not keep the pointer.
    NMHDR h;
    h.hwndFrom = w.handle();
    h.idFrom = uintptr_t(w.id);
    h.code = code;
    SendMessage(w.parent->handle(), WM_NOTIFY, WPARAM(w.id), reinterpret_cast<LPARAM>(&h));
}

// ---- IP-address control ----

bool parseField(const std::string& s, int& v) {
    // At most three digits, so v cannot overflow before the range test: "007" gives 7, while "256"
    // and an empty field fail. After a failure v may hold a partial number and must be ignored.
    if (s.empty() || s.size() > 3)
        return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    return v <= 255;
}

} // namespace

void RegisterBitmap(HINSTANCE module, int id, int width, int height) {
    std::lock_guard<std::mutex> g(bitmapLock);
    bitmaps()[{module, id}] = {width, height};
}

HIMAGELIST ImageList_LoadBitmap(HINSTANCE module, int id, int cx, int, COLORREF mask) {
    std::lock_guard<std::mutex> g(bitmapLock);
    auto it = bitmaps().find({module, id});
    if (it == bitmaps().end() || cx <= 0)
        return nullptr;
    // The image count is the bitmap width divided by the image width, rounded down: 70 wide with
    // images of 16 gives 4. The test above keeps cx from being zero here.
    return new ImageList{id, cx, it->second.first / cx, mask};
}

int ImageList_GetImageCount(HIMAGELIST list) {
    return list ? static_cast<ImageList*>(list)->count : 0;
}

int ImageList_GetImageWidth(HIMAGELIST list) {
    return list ? static_cast<ImageList*>(list)->cx : 0;
}

BOOL ImageList_Destroy(HIMAGELIST list) {
    delete static_cast<ImageList*>(list);
    return list ? TRUE : FALSE;
}

LPARAM ListViewRowPoint(int row) {
    // The middle of the row, so that rowAt leads back to the same row: with a height of 16, row 2
    // gives y 40, and 40 / 16 is 2.
    return MAKELPARAM(4, row * kListViewRowHeight + kListViewRowHeight / 2);
}

std::string ListViewText(const Window& list, int row, int column) {
    if (!validRow(list, row) || column < 0)
        return {};
    const ListItem& it = list.items[size_t(row)];
    if (column == 0)
        return it.text;
    // Unlike cell(), reading never grows the row; a cell that was never set reads as empty.
    return size_t(column) <= it.subItems.size() ? it.subItems[size_t(column) - 1] : std::string();
}

void ListViewEndLabelEdit(Window& list, int row, const char* text) {
    if (!list.parent)
        return;
    // The item needs a writable buffer, so the handler gets a copy that lives until this call
    // returns. The row's text is not changed here: the parent has to store the new label itself. A
    // null text is passed on as a null pszText, the list view's sign for a cancelled edit.
    std::string copy = text ? text : "";
    NMLVDISPINFO info;
    info.hdr.hwndFrom = list.handle();
    info.hdr.idFrom = uintptr_t(list.id);
    info.hdr.code = LVN_ENDLABELEDIT;
    info.item.mask = LVIF_TEXT;
    info.item.iItem = row;
    info.item.pszText = text ? copy.data() : nullptr;
    // Counts the terminator too: "abc" gives 4.
    info.item.cchTextMax = int(copy.size() + 1);
    if (validRow(list, row))
        info.item.lParam = list.items[size_t(row)].data;
    SendMessage(list.parent->handle(), WM_NOTIFY, WPARAM(list.id), reinterpret_cast<LPARAM>(&info));
}

LRESULT ListViewProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = WindowFromHandle(h);
    if (!w)
        return 0;
    switch (msg) {
    case LVM_SETIMAGELIST: {
        if (wp != LVSIL_STATE)
            return 0;
        // The previous list goes back to the sender. Neither list is freed here, so whoever
        // created them still has to destroy them.
        void* old = w->stateImages;
        w->stateImages = reinterpret_cast<void*>(lp);
        return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETITEMCOUNT: return LRESULT(w->items.size());
    case LVM_INSERTCOLUMN: {
        const auto* c = reinterpret_cast<const LVCOLUMN*>(lp);
        if (!c)
            return -1;
        // A position past the end is pulled back: inserting at 10 with two columns lands at 2, and
        // the answer tells the sender the real index.
        const int at = std::clamp(int(wp), 0, int(w->columns.size()));
        ListColumn col;
        if (c->mask & LVCF_TEXT)
            col.text = c->pszText ? c->pszText : "";
        if (c->mask & LVCF_WIDTH)
            col.width = c->cx;
        if (c->mask & LVCF_FMT)
            col.format = c->fmt;
        w->columns.insert(w->columns.begin() + at, col);
        return at;
    }
    case LVM_GETCOLUMN: {
        auto* c = reinterpret_cast<LVCOLUMN*>(lp);
        if (!c || wp >= w->columns.size())
            return FALSE;
        const ListColumn& col = w->columns[wp];
        if (c->mask & LVCF_TEXT)
            copyOut(col.text, c->pszText, c->cchTextMax);
        if (c->mask & LVCF_WIDTH)
            c->cx = col.width;
        if (c->mask & LVCF_FMT)
            c->fmt = col.format;
        return TRUE;
    }
    case LVM_GETCOLUMNWIDTH: return wp < w->columns.size() ? w->columns[wp].width : 0;
    case LVM_INSERTITEM: {
        const auto* item = reinterpret_cast<const LVITEM*>(lp);
        if (!item || item->iSubItem != 0)
            return -1;
        const int at = std::clamp(item->iItem, 0, int(w->items.size()));
        w->items.insert(w->items.begin() + at, ListItem{});
        // Keeps the mark on the same row: with the mark at 2, an insert at 1 moves it to 3.
        if (w->selectionMark >= at)
            w->selectionMark++;
        // setItem goes by iItem, and the sender's item is const and may hold a position out of
        // range, so a copy carries the clamped one.
        LVITEM copy = *item;
        copy.iItem = at;
        setItem(*w, copy);
        return at;
    }
    case LVM_SETITEM: return lp ? setItem(*w, *reinterpret_cast<const LVITEM*>(lp)) : FALSE;
    case LVM_GETITEM: {
        auto* item = reinterpret_cast<LVITEM*>(lp);
        if (!item || !validRow(*w, item->iItem))
            return FALSE;
        if (item->mask & LVIF_TEXT)
            copyOut(ListViewText(*w, item->iItem, item->iSubItem), item->pszText, item->cchTextMax);
        if (item->mask & LVIF_PARAM)
            item->lParam = w->items[size_t(item->iItem)].data;
        // State bits the sender did not ask for read as 0.
        if (item->mask & LVIF_STATE)
            item->state = stateOf(*w, item->iItem) & item->stateMask;
        return TRUE;
    }
    case LVM_DELETEITEM: {
        const int i = int(wp);
        if (!validRow(*w, i))
            return FALSE;
        w->items.erase(w->items.begin() + i);
        // The mark follows its row: deleting row 1 moves a mark at 3 to 2, and deleting the marked
        // row itself leaves -1.
        if (w->selectionMark == i)
            w->selectionMark = -1;
        else if (w->selectionMark > i)
            w->selectionMark--;
        return TRUE;
    }
    case LVM_DELETEALLITEMS:
        w->items.clear();
        w->selectionMark = -1;
        return TRUE;
    case LVM_GETNEXTITEM: {
        // After row wp (-1: from the first), the next row with the flags.
        for (int i = int(intptr_t(wp)) + 1; validRow(*w, i); i++)
            if (!(lp & LVNI_SELECTED) || w->items[size_t(i)].selected)
                return i;
        return -1;
    }
    case LVM_FINDITEM: {
        const auto* f = reinterpret_cast<const LVFINDINFO*>(lp);
        if (!f)
            return -1;
        // Starts after row wp, with -1 meaning from the first, and does not wrap round. The match
        // is either the row's parameter or its complete text, with case counting.
        for (int i = int(intptr_t(wp)) + 1; validRow(*w, i); i++) {
            const ListItem& it = w->items[size_t(i)];
            if ((f->flags & LVFI_PARAM) ? it.data == f->lParam : (f->psz && it.text == f->psz))
                return i;
        }
        return -1;
    }
    case LVM_HITTEST: {
        auto* hit = reinterpret_cast<LVHITTESTINFO*>(lp);
        if (!hit)
            return -1;
        // Only the height decides the row; x plays no part, so a point beside the text still hits.
        hit->iItem = rowAt(*w, MAKELPARAM(hit->x, hit->y));
        return hit->iItem;
    }
    case LVM_SETITEMSTATE: {
        const auto* item = reinterpret_cast<const LVITEM*>(lp);
        if (!item)
            return FALSE;
        // Index -1 applies the change to every row, the usual way to select or clear all.
        if (intptr_t(wp) == -1) {
            for (int i = 0; validRow(*w, i); i++)
                setState(*w, i, item->state, item->stateMask);
            return TRUE;
        }
        if (!validRow(*w, int(wp)))
            return FALSE;
        setState(*w, int(wp), item->state, item->stateMask);
        return TRUE;
    }
    case LVM_GETITEMSTATE: return validRow(*w, int(wp)) ? LRESULT(stateOf(*w, int(wp)) & UINT(lp)) : 0;
    case LVM_GETITEMTEXT: {
        auto* item = reinterpret_cast<LVITEM*>(lp);
        if (!item)
            return 0;
        const std::string t = ListViewText(*w, int(wp), item->iSubItem);
        copyOut(t, item->pszText, item->cchTextMax);
        // The full length is returned even when the copy was cut, so a sender can see that its
        // buffer was too small.
        return LRESULT(t.size());
    }
    case LVM_SETITEMTEXT: {
        auto* item = reinterpret_cast<LVITEM*>(lp);
        if (!item || !validRow(*w, int(wp)) || item->iSubItem < 0)
            return FALSE;
        cell(w->items[wp], item->iSubItem) = item->pszText ? item->pszText : "";
        return TRUE;
    }
    case LVM_GETSELECTEDCOUNT:
        return std::count_if(w->items.begin(), w->items.end(), [](const ListItem& i) { return i.selected; });
    case LVM_GETSELECTIONMARK: return w->selectionMark;
    case LVM_SETSELECTIONMARK: {
        const int old = w->selectionMark;
        // A row that does not exist clears the mark to -1.
        w->selectionMark = validRow(*w, int(lp)) ? int(lp) : -1;
        return old;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
        const int row = rowAt(*w, lp);
        // Pressing on a row that is already selected keeps the whole selection and only moves the
        // mark, so a context menu can act on several rows. Pressing elsewhere selects that row
        // alone, or nothing below the last row.
        if (row < 0 || !w->items[size_t(row)].selected)
            selectOnly(*w, row);
        else
            w->selectionMark = row;
        // Sent after the selection is updated, so the handler finds the row that was clicked.
        if (msg == WM_RBUTTONDOWN)
            notify(*w, NM_RCLICK);
        return 0;
    }
    case WM_LBUTTONDBLCLK:
        selectOnly(*w, rowAt(*w, lp));
        notify(*w, NM_DBLCLK);
        return 0;
    default: return DefWindowProc(h, msg, wp, lp);
    }
}

bool ParseIPAddressText(const std::string& text, DWORD& out) {
    int f[4];
    size_t start = 0;
    for (int i = 0; i < 4; i++) {
        // The last field runs to the end of the text, so the "4.5" left over from "1.2.3.4.5" is
        // refused by parseField, and "1.2.3" fails for want of a third dot.
        const size_t dot = i < 3 ? text.find('.', start) : text.size();
        if (dot == std::string::npos || !parseField(text.substr(start, dot - start), f[i]))
            return false;
        start = dot + 1;
    }
    out = MAKEIPADDRESS(f[0], f[1], f[2], f[3]);
    return true;
}

LRESULT IPAddressProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = WindowFromHandle(h);
    if (!w)
        return 0;
    switch (msg) {
    case IPM_CLEARADDRESS: w->text.clear(); return 0;
    case IPM_SETADDRESS: {
        const DWORD a = DWORD(lp);
        // The longest address has 15 characters and a terminator, so 20 bytes hold it.
        char buf[20];
        std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", FIRST_IPADDRESS(a), SECOND_IPADDRESS(a),
                      THIRD_IPADDRESS(a), FOURTH_IPADDRESS(a));
        w->text = buf;
        return TRUE;
    }
    case IPM_GETADDRESS: {
        // Blank fields read as 0; the answer is the number of fields filled.
        int fields[4] = {0, 0, 0, 0};
        int filled = 0;
        size_t start = 0;
        for (int i = 0; i < 4 && start <= w->text.size(); i++) {
            size_t dot = w->text.find('.', start);
            if (dot == std::string::npos)
                dot = w->text.size();
            int v = 0;
            if (parseField(w->text.substr(start, dot - start), v)) {
                fields[i] = v;
                filled++;
            }
            start = dot + 1;
        }
        if (auto* out = reinterpret_cast<DWORD*>(lp))
            *out = MAKEIPADDRESS(fields[0], fields[1], fields[2], fields[3]);
        return filled;
    }
    case IPM_ISBLANK: {
        DWORD a = 0;
        return IPAddressProc(h, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&a)) == 0;
    }
    default: return DefWindowProc(h, msg, wp, lp);
    }
}

WNDPROC CommonControlProc(const std::string& className) {
    // Null for other names tells buildDialog to leave the control's procedure as it is.
    if (className == kListViewClass)
        return ListViewProc;
    if (className == kIPAddressClass)
        return IPAddressProc;
    return nullptr;
}
