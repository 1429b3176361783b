// Controls and their messages: lists and combo boxes as the dialogs fill them, handles that
// no longer name a window, replaced procedures and posted messages.

#include <gtest/gtest.h>

#include "host/ui/Window.h"

namespace {

// Destroys the window when the test leaves its scope, also when a failed ASSERT returns early.
struct OwnedWindow {
    explicit OwnedWindow(ControlKind k) : w(CreateHostWindow(k, 1)) {}
    ~OwnedWindow() { DestroyWindow(w); }
    Window* w;
};

// Passes just the address, so the string must live until the message is handled. For posted
// messages that is later than the call, which is no problem for literals.
LPARAM text(const char* s) { return reinterpret_cast<LPARAM>(s); }

TEST(WindowTest, SortedComboKeepsItemsInOrderWithTheirData) {
    OwnedWindow combo(ControlKind::ComboBox);
    combo.w->sorted = true;
    HWND h = combo.w;
    // CB_ADDSTRING returns the row where sorting put the item, and the data goes to that row at
    // once. "box02" first lands at 0 and moves to 1 when "Box01" comes in, and its data 'b' has to
    // move along.
    for (const char* name : {"box02", "Box01", "camera"})
        SendMessage(h, CB_SETITEMDATA, SendMessage(h, CB_ADDSTRING, 0, text(name)), LPARAM(name[0]));
    ASSERT_EQ(SendMessage(h, CB_GETCOUNT, 0, 0), 3);
    char buf[32];
    SendMessage(h, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(buf));
    EXPECT_STREQ(buf, "Box01");  // case-insensitive order
    EXPECT_EQ(SendMessage(h, CB_GETITEMDATA, 1, 0), 'b');
    EXPECT_EQ(SendMessage(h, CB_SETCURSEL, 2, 0), 2);
    EXPECT_EQ(combo.w->text, "camera");
    // An index out of range fails and also removes the selection that was there, so the next query
    // gives -1.
    EXPECT_EQ(SendMessage(h, CB_SETCURSEL, 7, 0), CB_ERR);
    EXPECT_EQ(SendMessage(h, CB_GETCURSEL, 0, 0), -1);
    EXPECT_EQ(SendMessage(h, CB_GETITEMDATA, 9, 0), CB_ERR);
    SendMessage(h, CB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessage(h, CB_GETCOUNT, 0, 0), 0);
}

TEST(WindowTest, ExtendedListSelectsSeveralItems) {
    OwnedWindow list(ControlKind::ListBox);
    list.w->multiSel = true;
    HWND h = list.w;
    for (const char* name : {"a", "b", "c", "d"})
        SendMessage(h, LB_ADDSTRING, 0, text(name));
    SendMessage(h, LB_SETSEL, TRUE, 1);
    SendMessage(h, LB_SETSEL, TRUE, 3);
    EXPECT_EQ(SendMessage(h, LB_GETSELCOUNT, 0, 0), 2);
    int sel[4] = {};
    // The 4 is the room in the array. Two indices are filled in, in ascending order.
    ASSERT_EQ(SendMessage(h, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(sel)), 2);
    EXPECT_EQ(sel[0], 1);
    EXPECT_EQ(sel[1], 3);
    // An index of -1 applies to all items, while 9 is simply out of range.
    SendMessage(h, LB_SETSEL, TRUE, -1);
    EXPECT_EQ(SendMessage(h, LB_GETSELCOUNT, 0, 0), 4);
    EXPECT_EQ(SendMessage(h, LB_SETSEL, TRUE, 9), LB_ERR);
    // Single-selection calls do not apply to an extended list.
    EXPECT_EQ(SendMessage(h, LB_SETCURSEL, 0, 0), LB_ERR);
}

TEST(WindowTest, StaleAndMadeUpHandlesAreNoWindows) {
    Window* w = CreateHostWindow(ControlKind::Dialog, 5);
    HWND h = w;
    CreateHostWindow(ControlKind::Button, 10, h);
    // Destroying the parent takes its child along, so this handle is stale too in the loop below.
    HWND button = GetDlgItem(h, 10);
    ASSERT_TRUE(IsWindow(button));
    EXPECT_TRUE(DestroyWindow(h));
    // The last value was not made by any window, so a handle must be looked up among the known
    // ones before it is followed.
    for (HWND bad : {h, button, HWND(nullptr), reinterpret_cast<HWND>(intptr_t(-1))}) {
        EXPECT_FALSE(IsWindow(bad));
        EXPECT_EQ(SendMessage(bad, WM_SETTEXT, 0, text("x")), 0);
        EXPECT_FALSE(EnableWindow(bad, TRUE));
        EXPECT_EQ(GetDlgItem(bad, 10), nullptr);
        EXPECT_FALSE(PostMessage(bad, WM_CLOSE, 0, 0));
    }
    // The second destroy of the same window must fail and do no harm.
    EXPECT_FALSE(DestroyWindow(h));
}

// Static members, because a window procedure is a plain function. The earlier procedure has to be
// stored before a message arrives, as each one is passed on to it.
struct Trace {
    static inline std::vector<UINT> seen;
    static inline WNDPROC previous = nullptr;
    static LRESULT proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
        seen.push_back(msg);
        return CallWindowProc(previous, h, msg, wp, lp);
    }
};

TEST(WindowTest, ReplacedProcedureSeesMessagesAndPassesThemOn) {
    OwnedWindow edit(ControlKind::Edit);
    Trace::seen.clear();
    // The call installs the new procedure and returns the one it replaces.
    Trace::previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(edit.w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Trace::proc)));
    SetWindowText(edit.w, "hello");
    EXPECT_EQ(GetWindowText(edit.w), "hello");
    // Exactly one message was seen, so reading the text back did not go through the procedure.
    EXPECT_EQ(Trace::seen, std::vector<UINT>{WM_SETTEXT});
    SetWindowLongPtr(edit.w, GWLP_USERDATA, 77);
    EXPECT_EQ(GetWindowLongPtr(edit.w, GWLP_USERDATA), 77);
}

TEST(WindowTest, PostedMessagesArriveWhenPumped) {
    OwnedWindow edit(ControlKind::Edit);
    ASSERT_TRUE(PostMessage(edit.w, WM_SETTEXT, 0, text("later")));
    // Posting only queues the message, so the text is still empty here.
    EXPECT_EQ(edit.w->text, "");
    EXPECT_EQ(PumpWindowMessages(), 1);
    EXPECT_EQ(edit.w->text, "later");
    // A message posted to a window destroyed before the pump is dropped.
    Window* gone = CreateHostWindow(ControlKind::Edit, 2);
    ASSERT_TRUE(PostMessage(gone, WM_SETTEXT, 0, text("x")));
    DestroyWindow(gone);
    // The dropped message is not counted as delivered either.
    EXPECT_EQ(PumpWindowMessages(), 0);
}

} // namespace
