/*
 * Opens a renderer's settings page in the host's render dialog and drives it without a user. SetUp
 * installs the fixture's own responders and action script in the host by address, so TearDown has
 * to withdraw them before the fixture goes away. It closes the page first, while they still
 * answer, and releases the renderer last. A test calls open(), sends action lines through act(),
 * then reads controls by row and id or parameter blocks by id.
 */
#pragma once
// A renderer with its settings page open in the host's render dialog, scripted responders for
// boxes and file dialogs, and helpers to act on the page and read its controls.

#include <gtest/gtest.h>

#include "RendererTestSupport.h"
#include "host/core/Interface.h"
#include "host/core/MessageBox.h"
#include "host/ui/CommonDialogs.h"
#include "host/ui/RollupWindow.h"
#include "host/ui/UserActions.h"
#include "plugin/renderer/RendererParamDlg.h"
#include "plugin/renderer/RendererParams.h"

#include <functional>

class PageTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderer = rtest::makeRenderer();
        SetMessageBoxResponder(&boxes);
        SetDialogResponder(&dialogs);
        SetUserActionScript(&script);
        GetCOREInterface()->SetQuietMode(TRUE);
    }
    void TearDown() override {
        dialog.close();
        SetUserActionScript(nullptr);
        SetDialogResponder(nullptr);
        SetMessageBoxResponder(nullptr);
        GetCOREInterface()->SetQuietMode(FALSE);
        renderer.reset();
    }
    void open() { ASSERT_TRUE(dialog.open(renderer.get())); }
    HWND root() { return dialog.GetIRollup()->GetHWnd(); }
    HWND panel(int row) { return dialog.GetIRollup()->GetPanelDlg(row); }
    Window* control(int row, int id) {
        Window* p = WindowFromHandle(panel(row));
        return p ? p->child(id) : nullptr;
    }
    bool enabled(int row, int id) {
        Window* c = control(row, id);
        // ASSERT macros need a function returning void, so a missing control is recorded as a
        // failure here and then reads as disabled.
        EXPECT_NE(c, nullptr) << "row " << row << " control " << id;
        return c && c->enabled;
    }
    // Performs actions on the page; answers how many were refused.
    int act(std::initializer_list<const char*> lines) {
        for (const char* l : lines) {
            UserAction a;
            std::string error;
            EXPECT_TRUE(ParseUserAction(l, a, error)) << error;
            script.push(a);
        }
        // The lines are queued first and run together, so later ones can act on a dialog that an
        // earlier one opens.
        return RunUserActions(root());
    }
    IParamBlock2* block(int id) { return renderer->block(id); }

    rtest::RendererPtr renderer;
    HostRenderDialog dialog;
    ScriptedMessageBoxResponder boxes;
    ScriptedDialogResponder dialogs;
    UserActionScript script;
};

// The page's rows.
enum PageRow : int {
    // The values index the rollup panels in page order and are what control() and enabled() expect
    // as their row.
    kRowOutput = 0, kRowSwitches = 1, kRowSampler = 2, kRowDOF = 3, kRowGI = 4, kRowAdvanced = 5,
    kRowPhotonMap = 6, kRowCaustics = 7, kRowEnvironment = 8, kRowMotionBlur = 9, kRowQMC = 10,
    kRowGBuffer = 11, kRowCamera = 12, kRowSystem = 13, kRowAbout = 14,
};
