// The object and light properties dialogs: the nodes they list, the mixed display of a
// selection, writes on change and on Close, selection sets and the control table.

#include <climits>

#include "PageFixture.h"
#include "host/scene/Camera.h"
#include "host/scene/Light.h"
#include "host/scene/Primitives.h"
#include "host/scene/Scene.h"
#include "host/ui/Dialog.h"
#include "host/ui/DialogDump.h"
#include "plugin/renderer/NodePropertiesDialog.h"
#include "plugin/renderer/PluginStrings.h"
#include "plugin/renderer/PluginUi.h"
#include "plugin/renderer/RendererTemplates.h"

namespace {

// Drives the object and light properties dialogs over a small scene and checks what they list,
// show and store as user properties of the nodes. A test first sets up selection and properties,
// then run() queues the click that opens a dialog, followed by the test's own actions, and plays
// them. The look callback runs while the dialog still exists, so it sees values written at once;
// checks after run() also see what closing wrote. Control ids are mostly looked up in the dialogs'
// descriptors, and the focus test creates its dialog directly because it has to change the scene
// between messages.
class PropertiesTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        for (const char* n : {"a", "b", "c"})
            nodes.push_back(scene.CreateNode(new BoxObject, n));
        hidden = scene.CreateNode(new BoxObject, "hidden");
        hidden->Hide(TRUE);
        offline = scene.CreateNode(new BoxObject, "off");
        offline->SetRenderable(FALSE);
        camera = scene.CreateNode(new GenCamera, "cam");
        light = scene.CreateNode(new GenLight, "lamp");
        // Hidden on purpose: the light list must still show it, while the hidden box must stay out
        // of the object list.
        light->Hide(TRUE);
        GetCOREInterface()->SetRootNode(scene.GetRootNode());
        GetCOREInterface()->SetScene(&scene);
    }
    void TearDown() override {
        PageTest::TearDown();
        // The scene is a member and dies with the fixture, so the interface must let go of both
        // pointers here.
        GetCOREInterface()->SetRootNode(nullptr);
        GetCOREInterface()->SetScene(nullptr);
    }
    // Runs the objects' or lights' dialog with the actions; `look` sees it before it closes.
    void run(bool objects, std::initializer_list<const char*> lines, std::function<void(Window&)> look = {}) {
        open();
        // The first action presses the button that opens the dialog; the caller's lines are queued
        // behind it and so meet the open dialog.
        std::vector<std::string> all{objects ? "13:618 click" : "13:629 click"};
        for (const char* l : lines)
            all.push_back(l);
        for (const std::string& l : all) {
            UserAction a;
            std::string error;
            // A failed ASSERT leaves only run(), not the calling test, and needs run() to return
            // void.
            ASSERT_TRUE(ParseUserAction(l, a, error)) << error;
            script.push(a);
        }
        script.setBeforeEnd([&](HWND dlg) {
            if (look)
                look(*WindowFromHandle(dlg));
        });
        EXPECT_EQ(RunUserActions(root()), 0);
        EXPECT_EQ(ModalDepth(), 0);
    }
    // Finds a control through the property it edits and returns its first id, or 0 when no control
    // has that key. The std::string makes the comparison one of text, not of addresses.
    int id(const PropertyDialogDesc& d, const char* key) {
        for (auto& c : d.controls)
            if (std::string(c->key().key) == key)
                return c->controlId(0);
        return 0;
    }
    // v is preset to true, so a read that finds no property and leaves v alone counts as
    // generating.
    bool generate(INode* n) {
        bool v = true;
        n->GetUserPropBool(kOrvoGIGenerate, v);
        return v;
    }

    // The scene creates the nodes; the pointers below are borrowed and the fixture deletes none of
    // them.
    Scene scene;
    std::vector<INode*> nodes;
    INode *hidden, *offline, *camera, *light;
};

TEST_F(PropertiesTest, ListsOnlyWhatTheFilterAccepts) {
    std::vector<std::string> objects, lights;
    run(true, {}, [&](Window& d) {
        // The texts are copied out inside the callback because the window is no longer there once
        // run() returns.
        for (const ListItem& i : d.child(1001)->items)
            objects.push_back(i.text);
    });
    run(false, {}, [&](Window& d) {
        for (const ListItem& i : d.child(1001)->items)
            lights.push_back(i.text);
    });
    EXPECT_EQ(objects, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(lights, std::vector<std::string>{"lamp"});  // hidden lights are listed
}

TEST_F(PropertiesTest, MixedValuesShowIndeterminateAndCloseLeavesThem) {
    const int box = id(objectPropertiesDialog(), kOrvoGIGenerate);
    // Only b stores a value. The mixed display therefore also depends on a and c, which have no
    // property yet, counting as true.
    nodes[1]->SetUserPropBool(kOrvoGIGenerate, false);
    for (INode* n : nodes)
        n->SetSelected(TRUE);
    // -1 is no check state, so the test fails if the callback is not reached.
    int shown = -1;
    run(true, {}, [&](Window& d) { shown = d.child(box)->check; });
    EXPECT_EQ(shown, BST_INDETERMINATE);
    EXPECT_TRUE(generate(nodes[0]));
    EXPECT_FALSE(generate(nodes[1]));
    EXPECT_TRUE(generate(nodes[2]));
    // One click writes checked to all three at once.
    run(true, {(std::to_string(box) + " click").c_str()}, [&](Window& d) { shown = d.child(box)->check; });
    EXPECT_EQ(shown, BST_CHECKED);
    for (INode* n : nodes)
        EXPECT_TRUE(generate(n));
}

TEST_F(PropertiesTest, CloseWritesEveryKeyWithItsDefault) {
    nodes[0]->SetSelected(TRUE);
    run(true, {});
    for (const NodePropertyKey& k : kObjectPropertyKeys)
        EXPECT_TRUE(nodes[0]->UserPropExists(k.key)) << k.key;
    std::string color;
    nodes[0]->GetUserPropString(kOrvoMatteShadowColor, color);
    EXPECT_EQ(color, "[0,0,0]");
    // b was not selected, so closing must not write to it.
    EXPECT_FALSE(nodes[1]->UserPropExists(kOrvoGIGenerate));
}

TEST_F(PropertiesTest, FirstControlOfTheTableWritesAtOnce) {
    nodes[0]->SetSelected(TRUE);
    nodes[2]->SetSelected(TRUE);
    // The lowest control id: the motion-blur samples spinner, the first key of the table.
    auto firstId = [](const PropertyDialogDesc& d) {
        int lowest = INT_MAX;
        for (auto& c : d.controls)
            lowest = std::min(lowest, c->controlId(0));
        return lowest;
    };
    const int spin = firstId(objectPropertiesDialog());
    // For objects the lowest id belongs to the first control of the table; for lights, below, it
    // belongs to the second.
    EXPECT_EQ(spin, objectPropertiesDialog().controls.front()->controlId(0));
    int atOnce = 0;
    // The value is read while the dialog is open, so it must come from the change itself and not
    // from the writing on Close.
    run(true, {(std::to_string(spin) + " set 5000").c_str()},
        [&](Window&) { nodes[2]->GetUserPropInt(kOrvoMoBlurGeomSamples, atOnce); });
    EXPECT_EQ(atOnce, 1000);  // clamped into 2..1000
    const int lightSpin = firstId(lightPropertiesDialog());  // the caustics multiplier
    EXPECT_EQ(lightSpin, lightPropertiesDialog().controls[1]->controlId(0));
    light->SetSelected(TRUE);
    float mult = 0;
    run(false, {(std::to_string(lightSpin) + " set 3.5").c_str()},
        [&](Window&) { light->GetUserPropFloat(kOrvoCausticsMultiplier, mult); });
    EXPECT_FLOAT_EQ(mult, 3.5f);
}

TEST_F(PropertiesTest, NothingSelectedLeavesEveryControlDisabled) {
    bool anyEnabled = false;
    run(true, {}, [&](Window& d) {
        // One enabled control is enough to turn the flag true, and it stays true for the rest of
        // the loop.
        for (auto& c : objectPropertiesDialog().controls)
            anyEnabled = anyEnabled || d.child(c->controlId(0))->enabled;
    });
    EXPECT_FALSE(anyEnabled);
    EXPECT_FALSE(nodes[0]->UserPropExists(kOrvoGIGenerate));
}

TEST_F(PropertiesTest, SelectionSetsSelectTheirMembers) {
    scene.AddNamedSelSet("pair", {nodes[0], nodes[2]});
    scene.AddNamedSelSet("none", {});
    const int receive = id(objectPropertiesDialog(), kOrvoGIReceive);
    run(true, {"1002 select pair", (std::to_string(receive) + " click").c_str()}, [&](Window& d) {
        // Both sets are listed, the empty one too.
        EXPECT_EQ(d.child(1002)->items.size(), 2u);
    });
    // Preset to true, so the false expected below can only come from the stored key: the click
    // turned the checked box off.
    bool v = true;
    ASSERT_TRUE(nodes[0]->GetUserPropBool(kOrvoGIReceive, v));
    EXPECT_FALSE(v);
    EXPECT_TRUE(nodes[2]->GetUserPropBool(kOrvoGIReceive, v));
    EXPECT_FALSE(nodes[1]->UserPropExists(kOrvoGIReceive));
}

TEST_F(PropertiesTest, FocusRefillsFromTheSceneAndSwitchesAcceleratorsOff) {
    ensurePluginUi();
    nodes[0]->SetSelected(TRUE);
    PropertyDialogDesc& d = objectPropertiesDialog();
    HWND dlg = CreateDialogParam(pluginModuleHandle(), kDlgObjectProperties, nullptr, nodePropertiesDlgProc,
                                 reinterpret_cast<LPARAM>(&d));
    ASSERT_NE(dlg, nullptr);
    // Reads the list anew at each call, so the same lambda serves before and after the refill.
    auto selected = [&] {
        std::vector<std::string> names;
        for (const ListItem& i : WindowFromHandle(dlg)->child(1001)->items)
            if (i.selected)
                names.push_back(i.text);
        return names;
    };
    EXPECT_EQ(selected(), std::vector<std::string>{"a"});
    // The scene's selection changes while the dialog is open; focus shows it again.
    nodes[0]->SetSelected(FALSE);
    nodes[1]->SetSelected(TRUE);
    SendMessage(dlg, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(selected(), std::vector<std::string>{"b"});
    EXPECT_FALSE(AcceleratorsEnabled());
    SendMessage(dlg, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_TRUE(AcceleratorsEnabled());
    SendMessage(dlg, WM_CLOSE, 0, 0);
    DestroyWindow(dlg);
}

TEST_F(PropertiesTest, ColourSwatchWritesItsText) {
    nodes[1]->SetSelected(TRUE);
    const int swatch = id(objectPropertiesDialog(), kOrvoMatteShadowColor);
    run(true, {(std::to_string(swatch) + " color 255,0,51").c_str()});
    std::string text;
    nodes[1]->GetUserPropString(kOrvoMatteShadowColor, text);
    // Channels are stored as fractions of 255: 255 gives 1, 0 gives 0 and 51 gives 0.2.
    EXPECT_EQ(text, "[1,0,0.2]");
}

TEST(PropertyTableTest, EveryIdIsFound) {
    for (PropertyDialogDesc* d : {&objectPropertiesDialog(), &lightPropertiesDialog()}) {
        std::vector<std::pair<int, NodePropertyControl*>> table;
        for (auto& c : d->controls)
            table.emplace_back(c->controlId(0), c.get());
        // The table is put in ascending id order before find() works on it; the order also makes
        // front() the lowest id used below.
        std::sort(table.begin(), table.end(), [](auto& a, auto& b) { return a.first < b.first; });
        d->table = table;
        for (auto& [cid, control] : table)
            EXPECT_EQ(d->find(cid), control) << cid;
        // One below the lowest id and one far above the others: a miss at either end gives null,
        // not a neighbouring control.
        EXPECT_EQ(d->find(table.front().first - 1), nullptr);
        EXPECT_EQ(d->find(99999), nullptr);
    }
}

} // namespace
