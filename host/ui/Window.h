#pragma once
// Windows and controls of the headless host.
//
// A window is a record: its control id, kind, text, rectangle in dialog units, enabled and
// visible flags, tri-state check, list items (text, data, selection), user data and its
// window procedure. Dialogs own their controls; top-level dialogs live until DestroyWindow.
// A HWND is the address of a live window: every call checks it against the set of live
// windows, so a stale or made-up handle (null, -1) is answered like a missing window and
// never followed. Messages and notification codes are the Win32 numbers; SendMessage calls
// the procedure at once, PostMessage queues the message on the window's thread through
// platform::MessageQueue until PumpWindowMessages delivers it.
//
// Dialog code runs on the host's user-interface thread; nothing here is guarded against use
// from several threads at once except PostMessage.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/Color.h"
#include "host/core/HostTypes.h"

using LRESULT = intptr_t;
using INT_PTR = intptr_t;
using LONG_PTR = intptr_t;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// ---- messages ----
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;  // lParam: client width in the low word, height in the high
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;  // lParam: the WINDOWPOS the window may change
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr WPARAM SC_CLOSE = 0xF060;  // the close box; the standard handling sends WM_CLOSE
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_USER = 0x0400;

constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;

// Buttons.
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;
constexpr int BST_INDETERMINATE = 2;
constexpr int BN_CLICKED = 0;
constexpr int BN_DBLCLK = 5;

// Edits.
constexpr int EN_SETFOCUS = 0x0100;
constexpr int EN_KILLFOCUS = 0x0200;
constexpr int EN_CHANGE = 0x0300;

// Combo boxes.
constexpr UINT CB_GETEDITSEL = 0x0140;
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_DELETESTRING = 0x0144;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_INSERTSTRING = 0x014A;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_SELECTSTRING = 0x014D;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr UINT CB_GETITEMDATA = 0x0150;
constexpr UINT CB_SETITEMDATA = 0x0151;
constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
constexpr int CB_ERR = -1;
constexpr int CBN_SELCHANGE = 1;
constexpr int CBN_DBLCLK = 2;
constexpr int CBN_EDITCHANGE = 5;
constexpr int CBN_SELENDOK = 9;

// List boxes.
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_INSERTSTRING = 0x0181;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETSEL = 0x0185;
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETSEL = 0x0187;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETTEXT = 0x0189;
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_GETSELCOUNT = 0x0190;
constexpr UINT LB_GETSELITEMS = 0x0191;
constexpr UINT LB_SETTABSTOPS = 0x0192;
constexpr UINT LB_SETHORIZONTALEXTENT = 0x0194;
constexpr UINT LB_GETITEMDATA = 0x0199;
constexpr UINT LB_SETITEMDATA = 0x019A;
constexpr int LB_ERR = -1;
constexpr int LBN_SELCHANGE = 1;
constexpr int LBN_DBLCLK = 2;

// The host's custom controls tell their dialog of a change.
constexpr UINT CC_SPINNER_CHANGE = WM_USER + 600;   // wParam: id, lParam: the spinner
constexpr UINT CC_COLOR_CHANGE = WM_USER + 603;     // wParam: id, lParam: the swatch

// Window words.
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_ID = -12;
constexpr int GWLP_USERDATA = -21;
constexpr int DWLP_USER = 16;
constexpr int DWLP_MSGRESULT = 0;  // a dialog procedure's answer to a notification

// ShowWindow.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

// What WM_WINDOWPOSCHANGING hands the window: the new size, which it may change.
struct WINDOWPOS {
    HWND hwnd = nullptr;
    int x = 0, y = 0, cx = 0, cy = 0;
    UINT flags = 0;
};

inline WPARAM MAKEWPARAM(int lo, int hi) {
    return WPARAM((uint32_t(uint16_t(lo))) | (uint32_t(uint16_t(hi)) << 16));
}
inline int LOWORD(WPARAM w) { return int(uint16_t(w & 0xFFFF)); }
inline int HIWORD(WPARAM w) { return int(uint16_t((w >> 16) & 0xFFFF)); }
inline LPARAM MAKELPARAM(int lo, int hi) { return LPARAM(MAKEWPARAM(lo, hi)); }

// What a window is. Labels and group boxes are Label and GroupBox windows.
enum class ControlKind {
    Dialog,
    Button,       // push button (also the host's map and file buttons)
    CheckBox,     // two- or three-state
    RadioButton,
    GroupBox,
    Label,
    Edit,
    ComboBox,
    ListBox,
    Spinner,      // the host's spinner; its edit is a separate Edit
    ColorSwatch,  // the host's colour swatch
    Custom,       // a control of a registered window class (className)
};
const char* ControlKindName(ControlKind k);

// Rectangle in dialog units.
struct DlgRect {
    int x = 0, y = 0, w = 0, h = 0;
};

struct ListItem {
    std::string text;
    LPARAM data = 0;
    bool selected = false;
    std::vector<std::string> subItems;  // list views: the texts of columns 1 and up
    int stateImage = 0;                 // list views: 0 none, else an image of the state list
};

// A column of a list view.
struct ListColumn {
    std::string text;
    int width = 0;  // pixels
    int format = 0;
};

class RollupWindow;

class Window {
public:
    Window(ControlKind kind, int id);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND handle() { return this; }

    ControlKind kind;
    int id;
    std::string className;  // Custom controls
    std::string text;
    DlgRect rect;
    bool enabled = true;
    bool visible = true;
    bool outside = false;        // placed beyond its dialog's width: never seen by a user
    bool defaultButton = false;  // the dialog's default push button
    int check = BST_UNCHECKED;
    bool autoCheck = true;  // check boxes: a click toggles the box (else the dialog does)
    bool threeState = false;
    int group = 0;          // radio buttons: those of one nonzero group exclude each other

    // Combo and list boxes.
    std::vector<ListItem> items;
    int curSel = -1;
    bool sorted = false;
    bool multiSel = false;     // extended selection (list boxes)
    bool editField = false;    // a combo box with an edit field
    int horizontalExtent = 0;
    std::vector<int> tabStops;

    // List views (ListView.h): columns, the row that has the selection mark, the state images.
    std::vector<ListColumn> columns;
    int selectionMark = -1;
    void* stateImages = nullptr;  // HIMAGELIST
    bool minimized = false;       // top-level windows

    // Spinners: value and limits; the linked edit shows the value.
    bool spinFloat = true;
    double spinValue = 0.0, spinMin = -1e30, spinMax = 1e30;
    float spinScale = 0.1f;
    bool indeterminate = false;
    int linkedEdit = 0;  // control id of the edit, 0 for none

    // Colour swatches.
    Color color;

    // The parameter a parameter map bound to the control (for dumps).
    std::string param;

    LONG_PTR userData = 0;   // GWLP_USERDATA
    LONG_PTR dlgUser = 0;    // DWLP_USER
    LONG_PTR msgResult = 0;  // DWLP_MSGRESULT
    WNDPROC proc = nullptr;
    DLGPROC dlgProc = nullptr;
    int repaints = 0;

    // Dialogs.
    HINSTANCE module = nullptr;
    int templateId = 0;
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
    RollupWindow* rollup = nullptr;  // the rollup window that holds this panel
    uint32_t thread = 0;             // platform::ThreadId of the window's thread

    Window* parent = nullptr;
    std::vector<std::unique_ptr<Window>> children;

    // The child with control id `id` (direct children only), or null.
    Window* child(int id) const;
    // Adds a child control; answers it.
    Window* addChild(std::unique_ptr<Window> w);
    // The first dialog among this window and its ancestors.
    Window* dialog();
};

// The live window of a handle; null for a handle that is not (or no longer) a window.
Window* WindowFromHandle(HWND h);
BOOL IsWindow(HWND h);

// A new window, registered as live: a child of `parent` (owned by it) or, without a parent,
// a top-level window owned by the caller until DestroyWindow.
Window* CreateHostWindow(ControlKind kind, int id, HWND parent = nullptr);

// Destroys a window and its children: WM_DESTROY to the window and then to each child, after
// which none of them is live. A child is taken from its parent.
BOOL DestroyWindow(HWND h);

// Messages.
LRESULT SendMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT SendDlgItemMessage(HWND dlg, int id, UINT msg, WPARAM wp, LPARAM lp);
// Queues the message for the window's thread; FALSE when the window is gone or the queue is
// full.
BOOL PostMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp);
// Delivers the messages posted to windows of the calling thread; answers how many. Stops at
// a thread message that is not a posted window message, leaving it queued.
int PumpWindowMessages();
LRESULT CallWindowProc(WNDPROC proc, HWND h, UINT msg, WPARAM wp, LPARAM lp);
// The standard procedure of every control kind (list, combo and button messages, texts).
LRESULT DefWindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);

LONG_PTR GetWindowLongPtr(HWND h, int index);
// Answers the previous value. GWLP_WNDPROC replaces the procedure.
LONG_PTR SetWindowLongPtr(HWND h, int index, LONG_PTR value);

// Delivers a message that a thread's own message loop took (GetMessage) and that is a message
// posted or sent to one of its windows; false for any other thread message.
bool DispatchWindowMessage(uint32_t message, uintptr_t wParam);
// Runs `f` on the thread of window `h` (at once on that thread; else while that thread pumps
// its messages, the caller waiting). False when the window is gone.
bool RunOnWindowThread(HWND h, const std::function<void()>& f);
// The live top-level window with this text, or null.
HWND FindTopLevelWindow(const std::string& text);
// The window that has the keyboard focus; SetFocus answers the previous one.
HWND SetFocus(HWND h);
HWND GetFocus();
// The user drags the window's border: WM_WINDOWPOSCHANGING may change the size, which is then
// applied and told with WM_SIZE (the client area is the whole window).
BOOL ResizeWindow(HWND h, int width, int height);

// Controls of a dialog.
HWND GetDlgItem(HWND dlg, int id);
int GetDlgCtrlID(HWND h);
HWND GetParent(HWND h);
BOOL EnableWindow(HWND h, BOOL enable);
BOOL IsWindowEnabled(HWND h);
BOOL ShowWindow(HWND h, int cmd);
BOOL IsWindowVisible(HWND h);
BOOL SetWindowText(HWND h, const char* text);
std::string GetWindowText(HWND h);
BOOL SetDlgItemText(HWND dlg, int id, const char* text);
std::string GetDlgItemText(HWND dlg, int id);
BOOL CheckDlgButton(HWND dlg, int id, UINT state);
UINT IsDlgButtonChecked(HWND dlg, int id);
// Checks `check` and clears the other radio buttons with ids first..last.
BOOL CheckRadioButton(HWND dlg, int first, int last, int check);
// Resizes (dialog units); position and order unchanged.
BOOL SetWindowSize(HWND h, int width, int height);
// Asks for a repaint; counted.
BOOL InvalidateRect(HWND h);

// The control tells its dialog WM_COMMAND with `code`, as after a user's action.
void NotifyParent(Window& control, int code);
// The text of a number as controls show it ("%g" of a float, "%d" of an int).
std::string SpinnerText(const Window& spinner);
