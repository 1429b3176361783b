// Parameter maps bound to a block: values shown, user actions setting parameters (clamped),
// changes by code shown again, enabling and showing, the user procedure, rollup panels.

#include <gtest/gtest.h>

#include "ParamFixtures.h"
#include "host/core/Interface.h"
#include "host/ui/CustomControls.h"
#include "host/ui/Dialog.h"
#include "host/ui/DialogDump.h"
#include "host/ui/ParamMap2.h"
#include "host/ui/UserActions.h"

namespace {

int moduleTag;
HINSTANCE module() { return &moduleTag; }

// Parameter ids, apart from the control ids used in the templates. The descriptor below is the one
// place that ties the two together.
enum : ParamID { pCount = 1, pAmount = 2, pOn = 3, pMode = 4, pTint = 5, pName = 6, pHidden = 7 };
enum : int { kRollout = 300, kOther = 301 };

// Created on first use, so it exists by the time the block descriptor takes its address, whatever
// the order of static initialisation.
TestClassDesc& classDesc() {
    static TestClassDesc cd;
    return cd;
}

// Built once and kept for the whole run, because all tests share it. The control ids must match
// registerTemplates: a spinner parameter names its edit first and then the spinner, and a radio
// parameter lists one button for each value, counted from 0.
ParamBlockDesc2& blockDesc() {
    static ParamBlockDesc2* d = [] {
        auto* desc = new ParamBlockDesc2(0, "Test", LocalName("Test"), &classDesc(), P_AUTO_UI, 0, kRollout);
        desc->addParam(ParamDef::Int(pCount, "count").def(4).range(1, 10).ui(spinner(20, 21, 1)))
            .addParam(ParamDef::Float(pAmount, "amount").def(0.5).range(0, 1).ui(spinner(22, 23)))
            .addParam(ParamDef::Bool(pOn, "on").def(0).ui(checkBox(24)))
            .addParam(ParamDef::Int(pMode, "mode").def(1).ui(radio({25, 26, 27})))
            .addParam(ParamDef::Rgb(pTint, "tint").def(Color(1, 0, 0)).ui(colorSwatch(28)))
            .addParam(ParamDef::String(pName, "name").def("first").ui(editBox(29)))
            .addParam(ParamDef::Int(pHidden, "missing").def(0).ui(checkBox(99)));
        return desc;
    }();
    return *d;
}

// The first template carries the dialog id that the descriptor names, and it has no control 99,
// which leaves one parameter without a control.
void registerTemplates() {
    DialogTemplate t;
    t.id = kRollout;
    t.width = 200;
    t.add(ControlKind::Edit, 20, "");
    t.add(ControlKind::Spinner, 21, "");
    t.add(ControlKind::Edit, 22, "");
    t.add(ControlKind::Spinner, 23, "");
    t.add(ControlKind::CheckBox, 24, "On");
    t.add(ControlKind::RadioButton, 25, "A");
    t.add(ControlKind::RadioButton, 26, "B");
    t.add(ControlKind::RadioButton, 27, "C");
    t.add(ControlKind::ColorSwatch, 28, "");
    t.add(ControlKind::Edit, 29, "");
    t.add(ControlKind::Label, 30, "Count:");
    RegisterDialogTemplate(module(), t);
    DialogTemplate other;
    other.id = kOther;
    other.width = 100;
    other.add(ControlKind::Label, 40, "Other");
    RegisterDialogTemplate(module(), other);
}

// Stands in for the renderer's interface and owns the rollup window, so a test can look at the
// panels directly.
class TestRendParams : public IRendParams {
public:
    RollupWindow* GetIRollup() override { return &rollups; }
    RollupWindow rollups;
};

// Records what the rollout's messages look like to a user procedure.
class RecordingProc : public ParamMap2UserDlgProc {
public:
    explicit RecordingProc(std::vector<UINT>& seen, bool& deleted) : seen_(seen), deleted_(deleted) {}
    INT_PTR DlgProc(TimeValue, IParamMap2*, HWND, UINT msg, WPARAM, LPARAM) override {
        seen_.push_back(msg);
        // FALSE reports the message as not handled here, so the procedure only listens.
        return FALSE;
    }
    // Has to be created with new. The flag is set first because the reference to it is gone once
    // the object is deleted.
    void DeleteThis() override {
        deleted_ = true;
        delete this;
    }

private:
    std::vector<UINT>& seen_;
    bool& deleted_;
};

class ParamMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerTemplates();
        owner = new RecordingOwner(1);
        owner->MakeRefByID(FOREVER, 0, CreateParameterBlock2(&blockDesc(), owner));
        pb = owner->block();
        SetUserActionScript(&script);
    }
    // The map goes first, because it is bound to the block that the owner holds. A test that
    // destroys the map itself must set the pointer to null, or it would be destroyed twice.
    void TearDown() override {
        SetUserActionScript(nullptr);
        if (map)
            DestroyRParamMap2(map);
        owner->destroy();
        UnregisterDialogTemplates(module());
    }
    void openMap(ParamMap2UserDlgProc* proc = nullptr) {
        map = CreateRParamMap2(0, pb, &ip, module(), kRollout, "Test rollout", 0, proc);
        ASSERT_NE(map, nullptr);
    }
    // Looks in the map's own panel by control id.
    Window* control(int id) { return WindowFromHandle(map->GetHWnd())->child(id); }
    // Parses the action and runs it at once on the rollup window, so a test can check its effect
    // on the next line.
    void act(const std::string& line) {
        UserAction a;
        std::string error;
        ASSERT_TRUE(ParseUserAction(line, a, error)) << error;
        script.push(a);
        RunUserActions(ip.rollups.GetHWnd());
    }

    TestRendParams ip;
    RecordingOwner* owner = nullptr;
    IParamBlock2* pb = nullptr;
    IParamMap2* map = nullptr;
    UserActionScript script;
};

TEST_F(ParamMapTest, ControlsShowTheBlocksValues) {
    openMap();
    EXPECT_EQ(pb->GetMap(), map);
    EXPECT_EQ(control(20)->text, "4");
    EXPECT_EQ(control(22)->text, "0.5");
    EXPECT_EQ(control(24)->check, BST_UNCHECKED);
    // The mode's default is 1, which is the second button.
    EXPECT_EQ(control(26)->check, BST_CHECKED);
    EXPECT_EQ(control(25)->check, BST_UNCHECKED);
    EXPECT_EQ(control(28)->color, Color(1, 0, 0));
    EXPECT_EQ(control(29)->text, "first");
    // A control knows the internal name of its parameter, while a label bound to none has an empty
    // one.
    EXPECT_EQ(control(21)->param, "count");
    EXPECT_TRUE(control(30)->param.empty());
}

TEST_F(ParamMapTest, UserActionsSetParametersClampedToTheirRanges) {
    openMap();
    // 25 is above the range of 1 to 10, so 10 is stored, and the edit beside the spinner must show
    // the stored value and not the one entered.
    act("21 set 25");
    EXPECT_EQ(pb->GetInt(pCount), 10);
    EXPECT_EQ(control(20)->text, "10");
    act("22 set -3");  // typed into the spinner's edit
    EXPECT_EQ(pb->GetFloat(pAmount), 0.0f);
    act("24 click");
    EXPECT_EQ(pb->GetInt(pOn), 1);
    // The third button gives the value 2, and the button checked until now has to be cleared.
    act("27 click");
    EXPECT_EQ(pb->GetInt(pMode), 2);
    EXPECT_EQ(control(26)->check, BST_UNCHECKED);
    // Channels are given from 0 to 255 and stored from 0 to 1, so 51 becomes 51 / 255 = 0.2.
    act("28 color 0,255,51");
    EXPECT_EQ(pb->GetColor(pTint), Color(0, 1, 0.2f));
    act("29 set second");
    EXPECT_EQ(pb->GetStr(pName), "second");
    EXPECT_EQ(script.refused(), 0);
    // The owner heard of each change with the parameter's id.
    EXPECT_EQ(owner->changes, (std::vector<ParamID>{pCount, pAmount, pOn, pMode, pTint, pName}));
}

TEST_F(ParamMapTest, ChangesByCodeAreShownAgain) {
    openMap();
    pb->SetValue(pCount, 0, 7);
    pb->SetValue(pOn, 0, 1);
    pb->SetValue(pMode, 0, 0);
    EXPECT_EQ(control(20)->text, "7");
    EXPECT_EQ(control(24)->check, BST_CHECKED);
    EXPECT_EQ(control(25)->check, BST_CHECKED);
    // Back to the defaults of 4 and 0, and the controls must follow without another call.
    pb->ResetAll();
    EXPECT_EQ(control(20)->text, "4");
    EXPECT_EQ(control(24)->check, BST_UNCHECKED);
}

TEST_F(ParamMapTest, EnableAndShowReachEveryControlOfAParameter) {
    openMap();
    map->Enable(pCount, FALSE);
    EXPECT_FALSE(control(20)->enabled);
    EXPECT_FALSE(control(21)->enabled);
    // The spinner is disabled, so the action is refused and the count keeps its default of 4.
    act("21 set 3");
    EXPECT_EQ(script.refused(), 1);
    EXPECT_EQ(pb->GetInt(pCount), 4);
    map->Show(pMode, FALSE);
    EXPECT_FALSE(control(25)->visible);
    EXPECT_FALSE(control(27)->visible);
    map->Enable(pHidden, FALSE);  // its control is not in the template
    map->Enable(999, FALSE);      // not a parameter of the block
    // What the map holds follows from the descriptor, so a parameter counts even if its control is
    // absent from the template.
    EXPECT_TRUE(map->Holds(pHidden));
    EXPECT_FALSE(map->Holds(999));
}

TEST_F(ParamMapTest, UserProcedureSeesEveryMessageAndIsDeletedWithTheMap) {
    std::vector<UINT> seen;
    bool deleted = false;
    openMap();
    // Installed after the panel was made, yet WM_INITDIALOG is the first message it sees, so a
    // late procedure can still set up its controls.
    map->SetUserDlgProc(new RecordingProc(seen, deleted));
    act("24 click");
    act("21 set 2");
    // The check box arrives as WM_COMMAND and the spinner as its own change message.
    EXPECT_EQ(seen, (std::vector<UINT>{WM_INITDIALOG, WM_COMMAND, CC_SPINNER_CHANGE}));
    DestroyRParamMap2(map);
    // Keeps TearDown from destroying the map again.
    map = nullptr;
    EXPECT_TRUE(deleted);
    // WM_DESTROY has to come before DeleteThis, as the procedure could not record it afterwards.
    EXPECT_EQ(seen.back(), UINT(WM_DESTROY));
    EXPECT_EQ(pb->GetMap(), nullptr);
    EXPECT_EQ(ip.rollups.GetNumPanels(), 0);
    pb->SetValue(pCount, 0, 5);  // no map left to refresh
}

// Two maps in different windows are open on one block at the same time, and a single change of the
// value must reach both.
TEST_F(ParamMapTest, CommandPanelAndMaterialEditorMapsBindTheSameWay) {
    IParamMap2* cp = CreateCPParamMap2(0, pb, GetIObjParam(), module(), kRollout, "Object", 0);
    ASSERT_NE(cp, nullptr);
    // The panel is looked up as the last one, without assuming that this rollup window was empty
    // before.
    EXPECT_EQ(CommandPanelRollups().GetPanelDlg(CommandPanelRollups().GetNumPanels() - 1), cp->GetHWnd());
    HostMtlEditor editor;
    IParamMap2* mtl = CreateMParamMap2(0, pb, &editor, module(), kRollout, "Material", 0);
    ASSERT_NE(mtl, nullptr);
    pb->SetValue(pCount, 0, 9);
    for (IParamMap2* m : {cp, mtl})
        EXPECT_EQ(WindowFromHandle(m->GetHWnd())->child(20)->text, "9");
    DestroyCPParamMap2(cp);
    DestroyMParamMap2(mtl);
    EXPECT_EQ(editor.GetIRollup()->GetNumPanels(), 0);
}

TEST_F(ParamMapTest, PanelsKeepCategoryOrderAndTheirOpenState) {
    RollupWindow& rw = ip.rollups;
    // The last argument is the category, and lower ones are shown first. The result is the row the
    // panel gets at that moment: "late" is alone at 0, and "early" with 1000 later takes row 0 and
    // moves the others down.
    EXPECT_EQ(rw.AppendRollup(module(), kOther, nullptr, "late", 0, APPENDROLL_CLOSED, 5000), 0);
    openMap();
    EXPECT_EQ(rw.AppendRollup(module(), kOther, nullptr, "early", 0, 0, 1000), 0);
    ASSERT_EQ(rw.GetNumPanels(), 3);
    EXPECT_EQ(rw.GetPanelTitle(0), "early");
    EXPECT_EQ(rw.GetPanelTitle(1), "Test rollout");
    EXPECT_EQ(rw.GetPanelTitle(2), "late");
    EXPECT_TRUE(IsRollupPanelOpen(map->GetHWnd()));
    EXPECT_FALSE(rw.IsPanelOpen(2));
    // No template has this id, so no panel is added.
    EXPECT_EQ(rw.AppendRollup(module(), 12345, nullptr, "none", 0, 0), -1);
    // Scripts address panels by row, in the order shown.
    act("panel:2 expand");
    EXPECT_TRUE(rw.IsPanelOpen(2));
    // Row 1 is the map's panel, and 24 is a control inside it.
    act("1:24 click");
    EXPECT_EQ(pb->GetInt(pOn), 1);
    std::string text = DumpWindowText(rw.GetHWnd());
    // The dump numbers the panels by the same rows that scripts use.
    EXPECT_NE(text.find("[1] Test rollout (open, dialog 300)"), std::string::npos);
    EXPECT_NE(text.find("24 checkbox \"On\" = 1 (on)"), std::string::npos);
}

} // namespace
