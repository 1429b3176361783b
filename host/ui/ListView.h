#pragma once
// The common controls a dialog template names by class: the list view ("SysListView32", report
// view with columns, rows with item data and a state image, multiple selection, the selection
// mark and in-place label editing), the IP-address control ("SysIPAddress32", four fields) and
// image lists. A dialog builds them without any registration; a plug-in may subclass them.
//
// Rows are 16 pixels high from the top of the control: a mouse message at y hits row y / 16.
// The list view's own handling of the mouse is the system's: a left or right button down on a
// row that is not selected selects it alone (and gives it the selection mark), a double click
// selects its row and tells the parent NM_DBLCLK.

#include <string>

#include "host/ui/Window.h"

inline constexpr const char* kListViewClass = "SysListView32";
inline constexpr const char* kIPAddressClass = "SysIPAddress32";
constexpr int kListViewRowHeight = 16;

// ---- image lists ----
using HIMAGELIST = void*;
using COLORREF = uint32_t;
inline COLORREF RGB(int r, int g, int b) { return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16); }
// Registers bitmap `id` of `module` as `width` by `height` pixels (resources of the headless host).
void RegisterBitmap(HINSTANCE module, int id, int width, int height);
// An image list cut from bitmap `id` into images `cx` wide; null without the bitmap.
HIMAGELIST ImageList_LoadBitmap(HINSTANCE module, int id, int cx, int grow, COLORREF mask);
int ImageList_GetImageCount(HIMAGELIST list);
int ImageList_GetImageWidth(HIMAGELIST list);
BOOL ImageList_Destroy(HIMAGELIST list);

// ---- list view ----
constexpr UINT LVM_FIRST = 0x1000;
constexpr UINT LVM_SETIMAGELIST = LVM_FIRST + 3;
constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
constexpr UINT LVM_GETITEM = LVM_FIRST + 5;
constexpr UINT LVM_SETITEM = LVM_FIRST + 6;
constexpr UINT LVM_INSERTITEM = LVM_FIRST + 7;
constexpr UINT LVM_DELETEITEM = LVM_FIRST + 8;
constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
constexpr UINT LVM_GETNEXTITEM = LVM_FIRST + 12;
constexpr UINT LVM_FINDITEM = LVM_FIRST + 13;
constexpr UINT LVM_HITTEST = LVM_FIRST + 18;
constexpr UINT LVM_GETCOLUMN = LVM_FIRST + 25;
constexpr UINT LVM_INSERTCOLUMN = LVM_FIRST + 27;
constexpr UINT LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;
constexpr UINT LVM_SETITEMSTATE = LVM_FIRST + 43;
constexpr UINT LVM_GETITEMSTATE = LVM_FIRST + 44;
constexpr UINT LVM_GETITEMTEXT = LVM_FIRST + 45;
constexpr UINT LVM_SETITEMTEXT = LVM_FIRST + 46;
constexpr UINT LVM_GETSELECTEDCOUNT = LVM_FIRST + 50;
constexpr UINT LVM_GETSELECTIONMARK = LVM_FIRST + 66;
constexpr UINT LVM_SETSELECTIONMARK = LVM_FIRST + 67;

constexpr WPARAM LVSIL_STATE = 2;

constexpr UINT LVIF_TEXT = 0x1;
constexpr UINT LVIF_IMAGE = 0x2;
constexpr UINT LVIF_PARAM = 0x4;
constexpr UINT LVIF_STATE = 0x8;
constexpr UINT LVIS_FOCUSED = 0x1;
constexpr UINT LVIS_SELECTED = 0x2;
constexpr UINT LVIS_STATEIMAGEMASK = 0xF000;
inline UINT INDEXTOSTATEIMAGEMASK(int i) { return UINT(i) << 12; }

constexpr UINT LVNI_ALL = 0x0;
constexpr UINT LVNI_SELECTED = 0x2;
constexpr UINT LVFI_PARAM = 0x1;

constexpr UINT LVCF_FMT = 0x1;
constexpr UINT LVCF_WIDTH = 0x2;
constexpr UINT LVCF_TEXT = 0x4;
constexpr UINT LVCF_SUBITEM = 0x8;
constexpr int LVCFMT_LEFT = 0;

struct LVITEM {
    UINT mask = 0;
    int iItem = 0;
    int iSubItem = 0;
    UINT state = 0;
    UINT stateMask = 0;
    char* pszText = nullptr;
    int cchTextMax = 0;
    int iImage = 0;
    LPARAM lParam = 0;
};

struct LVCOLUMN {
    UINT mask = 0;
    int fmt = 0;
    int cx = 0;
    char* pszText = nullptr;
    int cchTextMax = 0;
    int iSubItem = 0;
};

struct LVFINDINFO {
    UINT flags = 0;
    const char* psz = nullptr;
    LPARAM lParam = 0;
};

struct LVHITTESTINFO {
    int x = 0, y = 0;
    UINT flags = 0;
    int iItem = -1;
};

// Notifications (WM_NOTIFY to the parent, lParam the record).
struct NMHDR {
    HWND hwndFrom = nullptr;
    uintptr_t idFrom = 0;
    int code = 0;
};
constexpr int NM_DBLCLK = -3;
constexpr int NM_RCLICK = -5;
constexpr int LVN_ENDLABELEDIT = -106;
// LVN_ENDLABELEDIT: item.pszText is the edited text, null when the edit was cancelled.
struct NMLVDISPINFO {
    NMHDR hdr;
    LVITEM item;
};

// The list view's own procedure.
LRESULT ListViewProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
// The point (client pixels, as a mouse message's lParam) in the middle of row `row`.
LPARAM ListViewRowPoint(int row);
// The text the list shows in row `row`, column `column` ("" out of range).
std::string ListViewText(const Window& list, int row, int column);
// The user ends an in-place edit of row `row`'s label: the parent is told LVN_ENDLABELEDIT
// (`text` null for a cancelled edit). The list keeps its old label: the parent sets the new
// one itself.
void ListViewEndLabelEdit(Window& list, int row, const char* text);

// ---- IP-address control ----
constexpr UINT IPM_CLEARADDRESS = WM_USER + 100;
constexpr UINT IPM_SETADDRESS = WM_USER + 101;  // lParam: the address
constexpr UINT IPM_GETADDRESS = WM_USER + 102;  // lParam: DWORD*; answers the fields filled
constexpr UINT IPM_ISBLANK = WM_USER + 105;
// The first field in the highest byte.
inline DWORD MAKEIPADDRESS(int a, int b, int c, int d) {
    return (DWORD(a & 0xFF) << 24) | (DWORD(b & 0xFF) << 16) | (DWORD(c & 0xFF) << 8) | DWORD(d & 0xFF);
}
inline int FIRST_IPADDRESS(DWORD x) { return int((x >> 24) & 0xFF); }
inline int SECOND_IPADDRESS(DWORD x) { return int((x >> 16) & 0xFF); }
inline int THIRD_IPADDRESS(DWORD x) { return int((x >> 8) & 0xFF); }
inline int FOURTH_IPADDRESS(DWORD x) { return int(x & 0xFF); }

// The control's procedure; its text is what the user typed in its four fields ("10.0.0.1",
// empty fields left out: "10..0.").
LRESULT IPAddressProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
// Whether `text` is a dotted address the control takes (four fields of 0 to 255).
bool ParseIPAddressText(const std::string& text, DWORD& out);

// The procedure of a common control class, or null.
WNDPROC CommonControlProc(const std::string& className);
