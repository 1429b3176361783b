/*
 * Keeps a tree of in-process window objects and answers Win32-style calls on them, with state held
 * in plain fields and nothing drawn. A handle is the object's address, and it is looked up in a
 * shared set of live windows before use. SendMessage runs a window's procedure on the thread that
 * created the window, and DefWindowProc supplies the stock button, combo and list behaviour. A
 * send from another thread is queued to the owner and blocks until the owner pumps; a posted
 * message waits in a token table and is dropped if its window has gone. Controls report to their
 * parent through WM_COMMAND.
 */
#include "host/ui/Window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <strings.h>
#include <unordered_set>

#include "platform/Event.h"
#include "platform/MessageQueue.h"

namespace {

// Guards the set of live windows. It is not recursive, so code that holds it must not call
// WindowFromHandle or IsWindow, or create or destroy a window.
std::mutex liveLock;
// The set is a function-local static, so it exists by the first use even when a window is created
// during static initialisation.
std::unordered_set<Window*>& live() {
    static std::unordered_set<Window*> windows;
    return windows;
}

// Messages posted to windows and not yet delivered, by token.
struct Posted {
    HWND hwnd;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
};
constexpr uint32_t kPostedWindowMessage = 0x8000 + 0x0571;
// Guards both the table of posted messages and the token counter.
std::mutex postLock;
std::map<uintptr_t, Posted> posted;
uintptr_t nextToken = 1;

// A message sent from another thread than the window's: the window's thread runs it while it
// pumps its messages, and the sender waits for the result.
struct SentCall {
    HWND hwnd;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    // Stays 0 when a function is run instead of a message, or when the window is gone by the time
    // its thread gets here.
    LRESULT result = 0;
    const std::function<void()>* call = nullptr;  // instead of a message
    platform::Event done{platform::Event::Reset::Manual};
};
constexpr uint32_t kSentWindowMessage = 0x8000 + 0x0572;

bool lessNoCase(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// Inserts an item where a list keeps it; answers its index.
int insertItem(Window& w, std::string text, int at) {
    int n = int(w.items.size());
    // A negative position in a sorted list finds the place by text, ignoring case, and goes after
    // equal items: "b" added to "a", "B", "c" lands at index 2. An explicit position is obeyed
    // even in a sorted list, and one past the end appends.
    if (w.sorted && at < 0) {
        at = 0;
        while (at < n && !lessNoCase(text, w.items[size_t(at)].text))
            at++;
    } else if (at < 0 || at > n) {
        at = n;
    }
    w.items.insert(w.items.begin() + at, ListItem{std::move(text), 0, false});
    // Keeps the same item selected when one is inserted at or before it: with selection 2, an
    // insert at 1 makes it 3. No selection (-1) is below every position, so it stays -1.
    if (w.curSel >= at)
        w.curSel++;
    return at;
}

bool validIndex(const Window& w, WPARAM i) { return intptr_t(i) >= 0 && size_t(i) < w.items.size(); }

// Both list kinds answer -1 (CB_ERR, LB_ERR) for an index out of range.
LRESULT eraseItem(Window& w, WPARAM i) {
    if (!validIndex(w, i))
        return -1;
    w.items.erase(w.items.begin() + intptr_t(i));
    // Deleting the selected item leaves no selection, and deleting one before it moves the index
    // down by one. The answer is the number of items left.
    if (w.curSel == int(i))
        w.curSel = -1;
    else if (w.curSel > int(i))
        w.curSel--;
    return LRESULT(w.items.size());
}

// The caller's buffer must hold the item's text (as the length message tells).
LRESULT itemText(const Window& w, WPARAM i, LPARAM buf) {
    if (!validIndex(w, i))
        return -1;
    const std::string& t = w.items[i].text;
    // Copies the terminating null too, although the answer counts only the characters. A null
    // buffer just gets the length.
    if (buf)
        std::memcpy(reinterpret_cast<char*>(buf), t.c_str(), t.size() + 1);
    return LRESULT(t.size());
}

int copyText(const std::string& s, WPARAM size, LPARAM buf) {
    if (!buf || size == 0)
        return 0;
    // One place is kept for the terminating null, so "hello" into a buffer of 4 gives "hel" and
    // the answer 3.
    size_t n = std::min(s.size(), size_t(size) - 1);
    std::memcpy(reinterpret_cast<char*>(buf), s.data(), n);
    reinterpret_cast<char*>(buf)[n] = 0;
    return int(n);
}

// A null text argument counts as the empty string, so callers can build a std::string from the
// result without a test.
const char* textArg(LPARAM lp) { return lp ? reinterpret_cast<const char*>(lp) : ""; }

LRESULT comboMessage(Window& w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case CB_ADDSTRING: return insertItem(w, textArg(lp), -1);
    // A negative index becomes the item count instead of being passed on as -1, because -1 would
    // make insertItem sort the text into place. The item is therefore appended even in a sorted
    // combo.
    case CB_INSERTSTRING: return insertItem(w, textArg(lp), intptr_t(wp) < 0 ? int(w.items.size()) : int(wp));
    case CB_DELETESTRING: return eraseItem(w, wp);
    case CB_RESETCONTENT:
        w.items.clear();
        w.curSel = -1;
        // A combo with an edit field keeps what stands in the field; without one the text is only
        // the chosen item's and goes with the list.
        if (!w.editField)
            w.text.clear();
        return 0;
    case CB_GETCOUNT: return LRESULT(w.items.size());
    case CB_GETCURSEL: return w.curSel;
    case CB_SETCURSEL:
        // An index out of range, such as -1, clears the selection and answers CB_ERR, but leaves
        // the text as it is. Selecting by message does not notify the parent.
        if (!validIndex(w, wp)) {
            w.curSel = -1;
            return CB_ERR;
        }
        w.curSel = int(wp);
        w.text = w.items[wp].text;
        return w.curSel;
    case CB_GETITEMDATA: return validIndex(w, wp) ? w.items[wp].data : CB_ERR;
    case CB_SETITEMDATA:
        if (!validIndex(w, wp))
            return CB_ERR;
        w.items[wp].data = lp;
        return 0;
    case CB_GETLBTEXT: return itemText(w, wp, lp);
    case CB_GETLBTEXTLEN: return validIndex(w, wp) ? LRESULT(w.items[wp].text.size()) : CB_ERR;
    case CB_FINDSTRINGEXACT:
    case CB_SELECTSTRING: {
        // Both messages compare the whole text, ignoring case, and take the first match from the
        // top; wParam is not used as a starting point. CB_SELECTSTRING also selects the match and
        // shows its text, and a failed search changes nothing.
        const std::string t = textArg(lp);
        for (size_t i = 0; i < w.items.size(); i++)
            if (strcasecmp(w.items[i].text.c_str(), t.c_str()) == 0) {
                if (msg == CB_SELECTSTRING) {
                    w.curSel = int(i);
                    w.text = w.items[i].text;
                }
                return LRESULT(i);
            }
        return CB_ERR;
    }
    default: return 0;
    }
}

LRESULT listMessage(Window& w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case LB_ADDSTRING: return insertItem(w, textArg(lp), -1);
    case LB_INSERTSTRING: return insertItem(w, textArg(lp), intptr_t(wp) < 0 ? int(w.items.size()) : int(wp));
    case LB_DELETESTRING: return eraseItem(w, wp);
    case LB_RESETCONTENT:
        w.items.clear();
        w.curSel = -1;
        return 0;
    case LB_GETCOUNT: return LRESULT(w.items.size());
    case LB_SETSEL:
        // lParam -1: every item.
        if (lp == -1) {
            for (ListItem& it : w.items)
                it.selected = wp != 0;
            return 0;
        }
        if (!w.multiSel || !validIndex(w, WPARAM(lp)))
            return LB_ERR;
        w.items[size_t(lp)].selected = wp != 0;
        return 0;
    case LB_GETSEL:
        // A multiple-selection list keeps its choice in the items' own flags, a single-selection
        // list in curSel, so the two must be read differently.
        return validIndex(w, wp) ? LRESULT(w.multiSel ? w.items[wp].selected : w.curSel == int(wp)) : LB_ERR;
    case LB_SETCURSEL:
        if (w.multiSel)
            return LB_ERR;
        // Any index out of range clears the selection. With three items, 2 selects the last and
        // answers 2, while 5 leaves nothing selected and answers LB_ERR.
        w.curSel = validIndex(w, wp) ? int(wp) : -1;
        return w.curSel < 0 && intptr_t(wp) != -1 ? LB_ERR : w.curSel;
    case LB_GETCURSEL: return w.curSel;
    case LB_GETSELCOUNT: {
        if (!w.multiSel)
            return LB_ERR;
        return std::count_if(w.items.begin(), w.items.end(), [](const ListItem& i) { return i.selected; });
    }
    case LB_GETSELITEMS: {
        if (!w.multiSel)
            return LB_ERR;
        int* out = reinterpret_cast<int*>(lp);
        int n = 0;
        // wParam is the capacity of the caller's array, so the walk stops once that many indices
        // are found. With a null array they are only counted, up to the same limit.
        for (size_t i = 0; i < w.items.size() && n < int(wp); i++)
            if (w.items[i].selected) {
                if (out)
                    out[n] = int(i);
                n++;
            }
        return n;
    }
    case LB_GETITEMDATA: return validIndex(w, wp) ? w.items[wp].data : LB_ERR;
    case LB_SETITEMDATA:
        if (!validIndex(w, wp))
            return LB_ERR;
        w.items[wp].data = lp;
        return 0;
    case LB_GETTEXT: return itemText(w, wp, lp);
    case LB_GETTEXTLEN: return validIndex(w, wp) ? LRESULT(w.items[wp].text.size()) : LB_ERR;
    case LB_SETHORIZONTALEXTENT: w.horizontalExtent = int(wp); return 0;
    case LB_SETTABSTOPS: {
        // The new stops replace the old ones; a null array just clears them.
        w.tabStops.clear();
        const int* stops = reinterpret_cast<const int*>(lp);
        for (int i = 0; stops && i < int(wp); i++)
            w.tabStops.push_back(stops[i]);
        return TRUE;
    }
    default: return 0;
    }
}

} // namespace

const char* ControlKindName(ControlKind k) {
    switch (k) {
    case ControlKind::Dialog: return "dialog";
    case ControlKind::Button: return "button";
    case ControlKind::CheckBox: return "checkbox";
    case ControlKind::RadioButton: return "radio";
    case ControlKind::GroupBox: return "group";
    case ControlKind::Label: return "label";
    case ControlKind::Edit: return "edit";
    case ControlKind::ComboBox: return "combo";
    case ControlKind::ListBox: return "list";
    case ControlKind::Spinner: return "spinner";
    case ControlKind::ColorSwatch: return "color";
    case ControlKind::Custom: return "custom";
    }
    // Reached only by a value outside the enumeration, so the caller gets a printable name even
    // then.
    return "?";
}

// A new window belongs to the thread that constructs it: its procedure runs there, and that thread
// has to pump for sends from other threads to finish.
Window::Window(ControlKind k, int i) : kind(k), id(i), proc(DefWindowProc) {
    // The thread gets its message queue now, so that messages can be posted to the window.
    platform::MessageQueue::current();
    thread = platform::currentThreadId();
    std::lock_guard<std::mutex> g(liveLock);
    live().insert(this);
}

Window::~Window() {
    // Must come before the lock is taken. Each child's destructor locks the same mutex, so
    // clearing the children while holding it would deadlock.
    children.clear();
    std::lock_guard<std::mutex> g(liveLock);
    live().erase(this);
}

Window* Window::child(int cid) const {
    for (const auto& c : children)
        if (c->id == cid)
            return c.get();
    return nullptr;
}

// Ownership passes to this window. The pointer returned is borrowed and ends when the child is
// erased or its parent is destroyed.
Window* Window::addChild(std::unique_ptr<Window> w) {
    w->parent = this;
    children.push_back(std::move(w));
    return children.back().get();
}

// The search starts at the window itself, so a dialog answers itself and a control in nested
// panels gets the nearest enclosing dialog.
Window* Window::dialog() {
    for (Window* w = this; w; w = w->parent)
        if (w->kind == ControlKind::Dialog)
            return w;
    return nullptr;
}

// The cast reads nothing through the handle; the pointer is handed back only when the live set
// holds it. The lock ends with the call and does not keep the window alive, so code that runs a
// procedure in between has to look the handle up again.
Window* WindowFromHandle(HWND h) {
    if (!h)
        return nullptr;
    auto* w = static_cast<Window*>(h);
    std::lock_guard<std::mutex> g(liveLock);
    return live().count(w) ? w : nullptr;
}

BOOL IsWindow(HWND h) { return WindowFromHandle(h) ? TRUE : FALSE; }

// A parent owns the new window. With a null or dead parent the window is top-level and nothing
// owns it, so it lasts until DestroyWindow deletes it.
Window* CreateHostWindow(ControlKind kind, int id, HWND parent) {
    auto w = std::make_unique<Window>(kind, id);
    if (Window* p = WindowFromHandle(parent))
        return p->addChild(std::move(w));
    return w.release();
}

namespace {
void sendDestroy(Window& w) {
    // The parent hears WM_DESTROY before its children, while the whole tree still exists; objects
    // are freed only after every procedure has been told.
    SendMessage(w.handle(), WM_DESTROY, 0, 0);
    // A procedure may have destroyed children while handling the message: walk a copy.
    std::vector<HWND> kids;
    for (auto& c : w.children)
        kids.push_back(c->handle());
    for (HWND k : kids)
        if (Window* c = WindowFromHandle(k))
            sendDestroy(*c);
}
} // namespace

BOOL DestroyWindow(HWND h) {
    Window* w = WindowFromHandle(h);
    if (!w)
        return FALSE;
    sendDestroy(*w);
    // A procedure may have destroyed this very window while handling WM_DESTROY. The pointer is
    // then dead, and the work is already done.
    if (!WindowFromHandle(h))
        return TRUE;
    if (Window* p = w->parent) {
        // Erasing the owning pointer deletes a child window; a top-level window has no owner and
        // is deleted directly. Either way the destructor takes the remaining children with it.
        auto it = std::find_if(p->children.begin(), p->children.end(),
                               [w](const std::unique_ptr<Window>& c) { return c.get() == w; });
        if (it != p->children.end())
            p->children.erase(it);
    } else {
        delete w;
    }
    return TRUE;
}

LRESULT SendMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = WindowFromHandle(h);
    if (!w || !w->proc)
        return 0;
    // Thread 0 means no owning thread, and the procedure then runs on the caller's.
    if (w->thread != 0 && w->thread != platform::currentThreadId()) {
        // The window's own thread runs its procedure; this thread waits for the answer.
        SentCall call{h, msg, wp, lp};
        // The call record lives on this stack frame, and only its address is queued. That works
        // because the sender does not leave before the event is set. The owning thread must pump,
        // or the wait does not end.
        if (!platform::postThreadMessage(w->thread, kSentWindowMessage,
                                         reinterpret_cast<uintptr_t>(&call), 0))
            return 0;
        call.done.wait(platform::kInfinite);
        return call.result;
    }
    return w->proc(h, msg, wp, lp);
}

LRESULT SendDlgItemMessage(HWND dlg, int id, UINT msg, WPARAM wp, LPARAM lp) {
    return SendMessage(GetDlgItem(dlg, id), msg, wp, lp);
}

BOOL PostMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = WindowFromHandle(h);
    if (!w)
        return FALSE;
    uintptr_t token;
    {
        // The queue entry has no room for the handle and all three message values, so they wait in
        // the table and only the token travels. The entry is stored before the post because the
        // owning thread may pick the token up at once.
        std::lock_guard<std::mutex> g(postLock);
        token = nextToken++;
        posted[token] = Posted{h, msg, wp, lp};
    }
    if (platform::postThreadMessage(w->thread, kPostedWindowMessage, token, 0))
        return TRUE;
    // Nobody will come for the token after a failed post, so its entry is taken out again.
    std::lock_guard<std::mutex> g(postLock);
    posted.erase(token);
    return FALSE;
}

namespace {
// Runs a message taken from the queue: a sent call or a posted window message. False for any
// other message; `delivered` says whether a window (still) took it.
bool deliver(uint32_t message, uintptr_t wParam, bool& delivered) {
    delivered = false;
    if (message == kSentWindowMessage) {
        auto* call = reinterpret_cast<SentCall*>(wParam);
        Window* w = WindowFromHandle(call->hwnd);
        // A function is run even if the window has gone since it was queued; a message to a dead
        // window just answers 0.
        if (call->call)
            (*call->call)();
        else
            call->result = w && w->proc ? w->proc(call->hwnd, call->msg, call->wp, call->lp) : 0;
        // Must be the last use of the record: once the event is set, the sender may return and its
        // stack frame is gone.
        call->done.set();
        delivered = true;
        return true;
    }
    if (message != kPostedWindowMessage)
        return false;
    Posted p{};
    {
        std::lock_guard<std::mutex> g(postLock);
        auto it = posted.find(wParam);
        // An unknown token is still this layer's message, so it is reported as handled but not as
        // delivered.
        if (it == posted.end())
            return true;
        p = it->second;
        // The entry is removed and the lock released before the procedure runs, since the
        // procedure may itself post messages and would otherwise block on the lock.
        posted.erase(it);
    }
    if (IsWindow(p.hwnd)) {
        SendMessage(p.hwnd, p.msg, p.wp, p.lp);
        delivered = true;
    }
    return true;
}
} // namespace

int PumpWindowMessages() {
    int n = 0;
    platform::Message m;
    // Looks before removing, so a message of another kind stays in the queue for its own reader.
    // Pumping stops there even if window messages follow: from posted, sent, other, posted it
    // handles the first two and leaves the rest. Messages dropped for a dead window are not
    // counted.
    while (platform::peekMessage(m, platform::PeekMode::NoRemove) &&
           (m.message == kPostedWindowMessage || m.message == kSentWindowMessage)) {
        platform::peekMessage(m, platform::PeekMode::Remove);
        bool delivered = false;
        deliver(m.message, m.wParam, delivered);
        n += delivered ? 1 : 0;
    }
    return n;
}

// For a loop that has already taken the message off the queue. True means the message was one of
// the two kinds handled here, even if its window no longer exists.
bool DispatchWindowMessage(uint32_t message, uintptr_t wParam) {
    bool delivered = false;
    return deliver(message, wParam, delivered);
}

// Returns true only after f has finished, so f may use the caller's locals by reference. On the
// window's own thread it is called directly, because waiting for oneself would never end.
bool RunOnWindowThread(HWND h, const std::function<void()>& f) {
    Window* w = WindowFromHandle(h);
    if (!w)
        return false;
    if (w->thread == 0 || w->thread == platform::currentThreadId()) {
        f();
        return true;
    }
    SentCall call{h, 0, 0, 0};
    call.call = &f;
    if (!platform::postThreadMessage(w->thread, kSentWindowMessage, reinterpret_cast<uintptr_t>(&call), 0))
        return false;
    call.done.wait(platform::kInfinite);
    return true;
}

HWND FindTopLevelWindow(const std::string& text) {
    std::lock_guard<std::mutex> g(liveLock);
    // The set has no order, so when several top-level windows share the text, any of them may be
    // the one found.
    for (Window* w : live())
        if (!w->parent && w->text == text)
            return w->handle();
    return nullptr;
}

namespace {
std::mutex focusLock;
// One focus for the whole process, whichever thread owns the window. Destroying a window does not
// reset it, so GetFocus checks that the handle is still live.
HWND focused = nullptr;
} // namespace

HWND SetFocus(HWND h) {
    HWND old;
    {
        // Held only for the swap. A WM_SETFOCUS procedure may call GetFocus or SetFocus, which
        // take the same lock, so the message is sent after it is released.
        std::lock_guard<std::mutex> g(focusLock);
        old = focused;
        focused = IsWindow(h) ? h : nullptr;
    }
    if (IsWindow(h))
        SendMessage(h, WM_SETFOCUS, WPARAM(old), 0);
    return old;
}

HWND GetFocus() {
    std::lock_guard<std::mutex> g(focusLock);
    return IsWindow(focused) ? focused : nullptr;
}

BOOL ResizeWindow(HWND h, int width, int height) {
    if (!IsWindow(h))
        return FALSE;
    WINDOWPOS pos;
    pos.hwnd = h;
    pos.cx = width;
    pos.cy = height;
    // The procedure gets the proposed size by pointer and may change it: asked for 100 by 50, one
    // that raises cx to 200 makes the window 200 by 50. It may also destroy the window, hence the
    // fresh lookup afterwards.
    SendMessage(h, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    Window* w = WindowFromHandle(h);
    if (!w)
        return FALSE;
    w->rect.w = pos.cx;
    w->rect.h = pos.cy;
    // Sent after the new size is stored, so a handler that reads the window sees the size the
    // message carries, width in the low word.
    SendMessage(h, WM_SIZE, 0, MAKELPARAM(pos.cx, pos.cy));
    return TRUE;
}

// Lets a replacement procedure pass a message on to the one it replaced. It runs on the calling
// thread, without the hand-over that SendMessage does.
LRESULT CallWindowProc(WNDPROC proc, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return proc && IsWindow(h) ? proc(h, msg, wp, lp) : 0;
}

LRESULT DefWindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = WindowFromHandle(h);
    if (!w)
        return 0;
    // Messages common to all kinds are settled first; the rest go to the rules of the window's
    // kind. A custom procedure gets these rules by passing on what it does not handle.
    switch (msg) {
    case WM_SETTEXT:
        w->text = textArg(lp);
        return TRUE;
    case WM_GETTEXT: return copyText(w->text, wp, lp);
    case WM_GETTEXTLENGTH: return LRESULT(w->text.size());
    // Nothing is drawn; the count records how often a repaint was asked for.
    case WM_PAINT: w->repaints++; return 0;
    case WM_SYSCOMMAND:
        // The low four bits of the command are masked off before the comparison, as Win32 reserves
        // them for the system.
        if ((wp & 0xFFF0) == SC_CLOSE)
            SendMessage(h, WM_CLOSE, 0, 0);
        return 0;
    default: break;
    }
    switch (w->kind) {
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
    case ControlKind::Button:
        if (msg == BM_GETCHECK)
            return w->check;
        if (msg == BM_SETCHECK) {
            // Any non-zero value other than BST_INDETERMINATE counts as checked.
            w->check = int(wp) == BST_INDETERMINATE ? BST_INDETERMINATE : (wp ? BST_CHECKED : BST_UNCHECKED);
            return 0;
        }
        if (msg == BM_CLICK) {
            // The state changes before the parent is told, so its handler reads the new one. A
            // check box in the indeterminate state becomes checked. Nothing touches the window
            // after the notification, as the handler may have destroyed it.
            if (w->kind == ControlKind::CheckBox)
                w->check = w->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
            else if (w->kind == ControlKind::RadioButton)
                w->check = BST_CHECKED;
            NotifyParent(*w, BN_CLICKED);
        }
        return 0;
    case ControlKind::ComboBox: return comboMessage(*w, msg, wp, lp);
    case ControlKind::ListBox: return listMessage(*w, msg, wp, lp);
    default: return 0;
    }
}

LONG_PTR GetWindowLongPtr(HWND h, int index) {
    Window* w = WindowFromHandle(h);
    if (!w)
        return 0;
    switch (index) {
    case GWLP_USERDATA: return w->userData;
    case DWLP_USER: return w->dlgUser;
    case DWLP_MSGRESULT: return w->msgResult;
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_ID: return w->id;
    default: return 0;
    }
}

LONG_PTR SetWindowLongPtr(HWND h, int index, LONG_PTR value) {
    Window* w = WindowFromHandle(h);
    if (!w)
        return 0;
    // The old value is returned so that a caller replacing the procedure can keep it for
    // CallWindowProc. An unknown index answers 0 and changes nothing.
    LONG_PTR old = GetWindowLongPtr(h, index);
    switch (index) {
    case GWLP_USERDATA: w->userData = value; break;
    case DWLP_USER: w->dlgUser = value; break;
    case DWLP_MSGRESULT: w->msgResult = value; break;
    // Zero puts the default procedure back, so the window is not left without one.
    case GWLP_WNDPROC: w->proc = value ? reinterpret_cast<WNDPROC>(value) : DefWindowProc; break;
    case GWLP_ID: w->id = int(value); break;
    default: break;
    }
    return old;
}

namespace {
// Depth-first search for a control id below `w` (rollup pages hold their controls one level
// down).
Window* findControl(Window& w, int id) {
    for (auto& c : w.children)
        if (c->id == id)
            return c.get();
    return nullptr;
}
} // namespace

// Only direct children of the given window are looked at, and the first with the id wins; for a
// control inside a panel, pass the panel's handle.
HWND GetDlgItem(HWND dlg, int id) {
    Window* w = WindowFromHandle(dlg);
    Window* c = w ? findControl(*w, id) : nullptr;
    return c ? c->handle() : nullptr;
}

int GetDlgCtrlID(HWND h) {
    Window* w = WindowFromHandle(h);
    return w ? w->id : 0;
}

HWND GetParent(HWND h) {
    Window* w = WindowFromHandle(h);
    return w && w->parent ? w->parent->handle() : nullptr;
}

BOOL EnableWindow(HWND h, BOOL enable) {
    Window* w = WindowFromHandle(h);
    if (!w)
        return FALSE;
    // The answer is the earlier state, not success: TRUE means the window was disabled before the
    // call.
    BOOL wasDisabled = !w->enabled;
    w->enabled = enable != FALSE;
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND h) {
    Window* w = WindowFromHandle(h);
    return w && w->enabled ? TRUE : FALSE;
}

BOOL ShowWindow(HWND h, int cmd) {
    Window* w = WindowFromHandle(h);
    if (!w)
        return FALSE;
    BOOL was = w->visible;
    w->visible = cmd != SW_HIDE;
    // Only these two commands touch the minimized flag. A minimized window still counts as
    // visible, since only SW_HIDE clears that.
    if (cmd == SW_MINIMIZE || cmd == SW_RESTORE)
        w->minimized = cmd == SW_MINIMIZE;
    return was;
}

// Reports the window's own flag; a hidden parent does not change the answer.
BOOL IsWindowVisible(HWND h) {
    Window* w = WindowFromHandle(h);
    return w && w->visible ? TRUE : FALSE;
}

BOOL SetWindowText(HWND h, const char* text) {
    // Goes through the window's procedure, so a custom one can see or refuse the text.
    // GetWindowText reads the stored text directly instead.
    return IsWindow(h) ? BOOL(SendMessage(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""))) : FALSE;
}

std::string GetWindowText(HWND h) {
    Window* w = WindowFromHandle(h);
    return w ? w->text : std::string();
}

BOOL SetDlgItemText(HWND dlg, int id, const char* text) { return SetWindowText(GetDlgItem(dlg, id), text); }

std::string GetDlgItemText(HWND dlg, int id) { return GetWindowText(GetDlgItem(dlg, id)); }

BOOL CheckDlgButton(HWND dlg, int id, UINT state) {
    HWND b = GetDlgItem(dlg, id);
    if (!b)
        return FALSE;
    SendMessage(b, BM_SETCHECK, state, 0);
    return TRUE;
}

// A missing control reads as 0, the same as unchecked, because sending to a null handle answers 0.
UINT IsDlgButtonChecked(HWND dlg, int id) { return UINT(SendDlgItemMessage(dlg, id, BM_GETCHECK, 0, 0)); }

BOOL CheckRadioButton(HWND dlg, int first, int last, int check) {
    Window* w = WindowFromHandle(dlg);
    if (!w)
        return FALSE;
    // Children with ids from first to last are set directly, without a message or notification:
    // for 10 to 12 and 11, only 11 ends up checked. An id outside the range just clears the group.
    for (auto& c : w->children)
        if (c->id >= first && c->id <= last)
            c->check = c->id == check ? BST_CHECKED : BST_UNCHECKED;
    return TRUE;
}

// Stores the size without telling the window; ResizeWindow is the one that lets the procedure
// adjust it and sends WM_SIZE.
BOOL SetWindowSize(HWND h, int width, int height) {
    Window* w = WindowFromHandle(h);
    if (!w)
        return FALSE;
    w->rect.w = width;
    w->rect.h = height;
    return TRUE;
}

BOOL InvalidateRect(HWND h) {
    Window* w = WindowFromHandle(h);
    if (!w)
        return FALSE;
    // The paint message is sent at once and not merged with others, so two calls are two repaints.
    SendMessage(h, WM_PAINT, 0, 0);
    return TRUE;
}

void NotifyParent(Window& control, int code) {
    if (control.parent)
        SendMessage(control.parent->handle(), WM_COMMAND, MAKEWPARAM(control.id, code),
                    reinterpret_cast<LPARAM>(control.handle()));
}

std::string SpinnerText(const Window& s) {
    char buf[64];
    if (s.spinFloat)
        std::snprintf(buf, sizeof buf, "%g", s.spinValue);
    else
        std::snprintf(buf, sizeof buf, "%d", int(s.spinValue));
    return buf;
}
