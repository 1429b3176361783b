// Modal dialogs driven by scripted user actions: what a user may and may not do, how a
// dialog ends when the script is used up, and dialogs opened from dialogs.

#include <gtest/gtest.h>

#include "host/core/Interface.h"
#include "host/ui/Dialog.h"
#include "host/ui/DialogDump.h"
#include "host/ui/UserActions.h"

namespace {

int moduleTag;
HINSTANCE module() { return &moduleTag; }

// 1 and 2 are the values of the standard IDOK and IDCANCEL commands, and closing a dialog relies
// on the second.
enum : int { kDialog = 100, kInner = 101, kOk = 1, kCancel = 2, kCheck = 10, kEdit = 11,
             kCombo = 12, kList = 13, kOpenInner = 14, kDisabled = 15, kOutside = 16 };

// What the dialog procedures saw, in order. It is static because they are plain functions; SetUp
// empties it for each test.
struct Log {
    static inline std::vector<std::string> lines;
};

INT_PTR innerProc(HWND h, UINT msg, WPARAM wp, LPARAM) {
    if (msg == WM_COMMAND && LOWORD(wp) == kOk) {
        Log::lines.push_back("inner ok");
        // The result 7 differs from the button's id, so the outer dialog's log line shows that it
        // is this value that came back.
        EndDialog(h, 7);
        return TRUE;
    }
    return FALSE;
}

// Logs every command it handles together with the state read back from the control. A log line is
// therefore right only if the control was updated before its notification was sent.
INT_PTR outerProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG:
        // The combo box is sorted, so "High" ends up at index 0 and "Low" at 1, although "Low" is
        // added first.
        SendDlgItemMessage(h, kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Low"));
        SendDlgItemMessage(h, kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("High"));
        Log::lines.push_back("init " + std::to_string(lp));
        return TRUE;
    case WM_COMMAND: {
        // The low word is the control's id and the high word the notification code.
        const int id = LOWORD(wp), code = HIWORD(wp);
        if (id == kOk || id == kCancel) {
            Log::lines.push_back(id == kOk ? "ok" : "cancel");
            EndDialog(h, id);
        } else if (id == kCheck) {
            Log::lines.push_back("check " + std::to_string(IsDlgButtonChecked(h, kCheck)));
        } else if (id == kEdit && code == EN_KILLFOCUS) {
            Log::lines.push_back("edit " + GetDlgItemText(h, kEdit));
        } else if (id == kCombo && code == CBN_SELENDOK) {
            Log::lines.push_back("combo " + std::to_string(SendDlgItemMessage(h, kCombo, CB_GETCURSEL, 0, 0)));
        } else if (id == kList && code == LBN_SELCHANGE) {
            Log::lines.push_back("list " + std::to_string(SendDlgItemMessage(h, kList, LB_GETSELCOUNT, 0, 0)));
        } else if (id == kOpenInner && code == BN_CLICKED) {
            // The inner dialog runs to its end inside this call. Its own log lines come before
            // this one, and the outer dialog handles no further command until it returns.
            Log::lines.push_back("inner gave " + std::to_string(DialogBoxParam(module(), kInner, h, innerProc, 0)));
        } else {
            return FALSE;
        }
        return TRUE;
    }
    default: return FALSE;
    }
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        DialogTemplate t;
        t.id = kDialog;
        t.caption = "Test";
        t.width = 200;
        t.height = 100;
        // The order of these calls is the order of the controls in the dump, which one test reads
        // by index: the combo box is 4, the disabled button 7 and the outside check box 8.
        t.add(ControlKind::Button, kOk, "OK").defaultButton = true;
        t.add(ControlKind::Button, kCancel, "Cancel");
        t.add(ControlKind::CheckBox, kCheck, "Check");
        t.add(ControlKind::Edit, kEdit, "");
        t.add(ControlKind::ComboBox, kCombo, "").sorted = true;
        t.add(ControlKind::ListBox, kList, "").multiSel = true;
        t.add(ControlKind::Button, kOpenInner, "More...");
        t.add(ControlKind::Button, kDisabled, "Off").disabled = true;
        // Starts at x = 200 in a dialog 200 wide, so no part of it can be seen or clicked.
        t.add(ControlKind::CheckBox, kOutside, "Hidden away", DlgRect{200, 0, 40, 10});
        RegisterDialogTemplate(module(), t);
        DialogTemplate inner;
        inner.id = kInner;
        inner.width = 50;
        inner.add(ControlKind::Button, kOk, "OK");
        RegisterDialogTemplate(module(), inner);
        Log::lines.clear();
        SetUserActionScript(&script);
        // Quiet mode decides how a dialog ends once the script runs out: by its default button
        // when on, by the close command when off.
        GetCOREInterface()->SetQuietMode(TRUE);
    }
    // Undoes the shared state that SetUp changed, so that neither the script pointer nor the
    // templates reach the next test.
    void TearDown() override {
        SetUserActionScript(nullptr);
        GetCOREInterface()->SetQuietMode(FALSE);
        UnregisterDialogTemplates(module());
    }
    // Only queues the action; it is carried out once a dialog runs. A line that does not parse
    // fails the test and queues nothing.
    void act(const std::string& line) {
        UserAction a;
        std::string error;
        ASSERT_TRUE(ParseUserAction(line, a, error)) << error;
        script.push(a);
    }
    // The 42 reaches WM_INITDIALOG as its parameter and shows up in the log as "init 42".
    INT_PTR run() { return DialogBoxParam(module(), kDialog, nullptr, outerProc, 42); }

    UserActionScript script;
};

TEST_F(DialogTest, ActionsReachTheDialogInOrder) {
    act("10 click");
    act("10 uncheck");
    act("11 set some text");
    act("12 select High");
    // Names by index the item already selected by text above. The notification comes again even
    // though the selection does not change, hence "combo 0" twice.
    act("12 select #0");
    act("2 click");
    EXPECT_EQ(run(), kCancel);
    EXPECT_EQ(Log::lines, (std::vector<std::string>{"init 42", "check 1", "check 0", "edit some text",
                                                    "combo 0", "combo 0", "cancel"}));
    EXPECT_EQ(script.refused(), 0);
}

TEST_F(DialogTest, ActionsAUserCouldNotDoAreRefused) {
    act("15 click");       // disabled
    act("16 click");       // outside the dialog
    act("99 click");       // no such control
    act("12 select Top");  // no such item
    act("10 select x");    // a check box has no items
    act("12 dblclick");
    act("1 click");
    EXPECT_EQ(run(), kOk);
    // A refused action does not stop the script: all seven have an outcome, and the last one still
    // ends the dialog.
    ASSERT_EQ(script.outcomes().size(), 7u);
    EXPECT_EQ(script.refused(), 5);
    EXPECT_NE(script.outcomes()[0].message.find("disabled"), std::string::npos);
    EXPECT_NE(script.outcomes()[1].message.find("outside"), std::string::npos);
    // None of the refused actions may reach the dialog procedure, and the double click leaves no
    // line either.
    EXPECT_EQ(Log::lines, (std::vector<std::string>{"init 42", "ok"}));
}

TEST_F(DialogTest, UsedUpScriptEndsWithTheDefaultButtonInQuietMode) {
    EXPECT_EQ(run(), kOk);
    GetCOREInterface()->SetQuietMode(FALSE);
    EXPECT_EQ(run(), kCancel);  // told to close: the close command is Cancel
    // Both runs must have left the count of open modal dialogs balanced.
    EXPECT_EQ(ModalDepth(), 0);
}

// Both dialogs have a control 1. If the second action went to the outer one, that dialog would end
// with OK and the log would lack the inner lines.
TEST_F(DialogTest, ActionsAfterOneThatOpensADialogGoToIt) {
    act("14 click");
    act("1 click");  // OK of the inner dialog
    act("2 click");  // Cancel of the outer one
    EXPECT_EQ(run(), kCancel);
    EXPECT_EQ(Log::lines, (std::vector<std::string>{"init 42", "inner ok", "inner gave 7", "cancel"}));
}

TEST_F(DialogTest, ExtendedListTakesSeveralItemsOrNone) {
    DialogTemplate t = *FindDialogTemplate(module(), kDialog);
    // This dialog is modeless, so no modal loop takes the actions and the test has to run them
    // itself.
    HWND h = CreateDialogParam(module(), kDialog, nullptr, outerProc, 0);
    ASSERT_NE(h, nullptr);
    for (const char* s : {"Z", "Normal", "Velocity"})
        SendDlgItemMessage(h, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    act("13 select Z|Velocity");
    // Without a value the action clears the selection, which still sends a notification and logs
    // "list 0".
    act("13 select");
    EXPECT_EQ(RunUserActions(h), 0);
    EXPECT_EQ(Log::lines.back(), "list 0");
    EXPECT_EQ(Log::lines[Log::lines.size() - 2], "list 2");
    nlohmann::json dump = DumpWindowJson(h);
    const auto& controls = dump["dialogs"][0]["controls"];
    ASSERT_EQ(controls.size(), t.controls.size());
    // Shown in sorted order, not in the order in which the items were added.
    EXPECT_EQ(controls[4]["items"], nlohmann::json({"High", "Low"}));
    EXPECT_EQ(controls[8]["outside"], true);
    EXPECT_EQ(controls[7]["enabled"], false);
    DestroyWindow(h);
}

TEST(UserActionParseTest, FormsAndErrors) {
    UserAction a;
    std::string error;
    // The first two words are target and verb; the rest is the value, spaces and dash included.
    ASSERT_TRUE(ParseUserAction("4:885 select Medium - animation", a, error));
    EXPECT_EQ(a.target, "4:885");
    EXPECT_EQ(a.verb, "select");
    EXPECT_EQ(a.value, "Medium - animation");
    // A target without a verb is an error, and so is an unknown verb, which the message has to
    // name.
    EXPECT_FALSE(ParseUserAction("885", a, error));
    EXPECT_FALSE(ParseUserAction("885 squeeze", a, error));
    EXPECT_NE(error.find("squeeze"), std::string::npos);
}

} // namespace
