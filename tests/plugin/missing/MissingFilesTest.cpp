/*
 * Builds small scenes whose bitmaps name files that do not exist, then checks what the walk
 * collects and how the check before a render reports it. The first tests call the collector
 * directly and compare pairs of referrer and file name. The fixture tests go through
 * checkMissingFiles and look at the log, the scripted dialog, the abort flag and the stored check
 * box. Ownership matters throughout: a material given to a node belongs to that node, while its
 * bitmap stays with the test.
 */
#include "plugin/missing/MissingFiles.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>

#include "common/SilentConsole.h"
#include "common/records/SequenceData.h"
#include "host/core/Interface.h"
#include "host/mtl/BitmapTex.h"
#include "host/mtl/StdMat.h"
#include "host/scene/INode.h"
#include "host/scene/Object.h"
#include "host/scene/Scene.h"
#include "host/ui/CommonDialogs.h"
#include "host/ui/UserActions.h"
#include "plugin/renderer/ORender.h"
#include "plugin/renderer/RendererParams.h"
#include "tests/plugin/renderer/RendererTestSupport.h"

namespace {

// Host objects are freed through DeleteThis, not by delete. unique_ptr does not call its deleter
// for null, so the pointer needs no test.
struct Release {
    void operator()(Animatable* a) const { a->DeleteThis(); }
};
template <class T> using Owned = std::unique_ptr<T, Release>;

// An object that references one other target (as a modifier references its target node).
class RefObject : public Object {
public:
    explicit RefObject(RefTargetHandle t = nullptr) { ReplaceReference(0, t); }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int) override { return target_; }
    void SetReference(int, RefTargetHandle t) override { target_ = t; }

private:
    RefTargetHandle target_ = nullptr;
};

// A material whose diffuse map is a bitmap of `file` (which does not exist). A node given the
// material owns it from then on (`give`).
struct Material {
    // Leaves mtl null, so a test that needs the material later must keep the returned pointer. The
    // map is not given away with it.
    StdMat* give() { return mtl.release(); }
    explicit Material(const std::string& file) {
        map->SetMapName(file);
        mtl->SetSubTexmap(ID_DI, map.get());
    }
    // Declared before mtl and so destroyed after it: a material still held here does not outlive
    // its bitmap.
    Owned<BitmapTex> map{new BitmapTex};
    Owned<StdMat> mtl{new StdMat};
};

using Entries = std::vector<std::pair<std::string, std::string>>;
Entries entries(const MissingFilesCollector& c) {
    Entries e;
    for (const MissingFileEntry& m : c.entries)
        e.push_back({m.referrer, m.fileName});
    return e;
}

class RecordingConsole : public SilentConsole {
public:
    std::vector<std::string> lines;
    int depth = 0;
    void vlog(int channel, int level, const char* format, va_list args) override {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, format, args);
        // Two blanks are added per level of indent, so a message on channel 4, level 20 at depth 1
        // is stored as 4/20, three blanks and the text. depth must not fall below 0, as the cast
        // to size_t would then ask for a huge string.
        lines.push_back(std::to_string(channel) + "/" + std::to_string(level) + " " +
                        std::string(size_t(depth) * 2, ' ') + buf);
    }
    void indent() override { depth++; }
    void unindent() override { depth--; }
    void setTitle(const char* t) override { title = t; }
    std::string title;
};

} // namespace

// lost.png is listed under box1 and not again under box2, though both materials use the bitmap.
// The result is 1 with two entries: it tells whether something is missing, not how much.
TEST(MissingFiles, SharedObjectsAreListedOnceUnderTheirFirstReferrer) {
    Scene scene;
    Material lost("/nonexistent/lost.png"), other("/nonexistent/other.png");
    Owned<StdMat> second{new StdMat};
    second->SetSubTexmap(ID_DI, lost.map.get()); // the same bitmap in a second material
    second->SetSubTexmap(ID_BU, other.map.get());
    INode* box1 = scene.CreateNode(nullptr, "box1");
    INode* box2 = scene.CreateNode(nullptr, "box2");
    box1->SetMtl(lost.give());
    box2->SetMtl(second.release());
    SequenceData sd;
    sd.scene = scene.GetRootNode();
    MissingFilesCollector c;
    EXPECT_EQ(collectMissingFiles(c, sd), 1);
    EXPECT_EQ(entries(c), (Entries{{"box1", "/nonexistent/lost.png"},
                                   {"box2", "/nonexistent/other.png"}}));
}

// An override that is the same map as envMap gets no entry of its own. The second call reuses the
// collector and expects just its own entries, so a call has to drop what an earlier one left.
TEST(MissingFiles, EnvironmentOverridesAreSkippedWhenTheyAreTheEnvironmentMap) {
    Scene scene;
    Material env("/nonexistent/sky.hdr"), refl("/nonexistent/refl.png");
    SequenceData sd;
    sd.scene = scene.GetRootNode();
    sd.envMap = env.map.get();
    sd.giEnvMap = env.map.get();
    sd.reflEnvMap = refl.map.get();
    MissingFilesCollector c;
    EXPECT_EQ(collectMissingFiles(c, sd), 1);
    EXPECT_EQ(entries(c), (Entries{{"<Environment map>", "/nonexistent/sky.hdr"},
                                   {"<Orvo Refl/Refr map>", "/nonexistent/refl.png"}}));
    // A GI override of its own is listed under its own label.
    Material gi("/nonexistent/gi.hdr");
    sd.giEnvMap = gi.map.get();
    sd.reflEnvMap = env.map.get();
    collectMissingFiles(c, sd);
    EXPECT_EQ(entries(c), (Entries{{"<Environment map>", "/nonexistent/sky.hdr"},
                                   {"<Orvo env.GI map>", "/nonexistent/gi.hdr"}}));
}

// The rig's object references the target node, so the walk reaches target's material through rig,
// and t.png is listed there. When it then comes to target as a child, it must not stop because
// target was already visited, or kid and its k.png would be lost.
TEST(MissingFiles, ANodeReachedFirstThroughAnObjectIsListedUnderItAndItsChildrenStillWalked) {
    Scene scene;
    Material t("/nonexistent/t.png"), k("/nonexistent/k.png");
    INode* target = scene.CreateNode(nullptr, "target");
    target->SetMtl(t.give());
    INode* kid = scene.CreateNode(nullptr, "kid", target);
    kid->SetMtl(k.give());
    INode* rigNode = scene.CreateNode(new RefObject(target), "rig");
    // The rig is the walk's root, the target its child: the rig comes first.
    auto rigOwned = scene.GetRootNode()->DetachChild(rigNode);
    rigNode->AttachChild(target);
    SequenceData sd;
    sd.scene = rigNode;
    MissingFilesCollector c;
    collectMissingFiles(c, sd);
    EXPECT_EQ(entries(c), (Entries{{"rig", "/nonexistent/t.png"}, {"kid", "/nonexistent/k.png"}}));
}

TEST(MissingFiles, TheWalkLeavesNoMarksAndIgnoresStaleOnes) {
    Scene scene;
    Material lost("/nonexistent/lost.png");
    INode* n = scene.CreateNode(nullptr, "n");
    StdMat* mtl = lost.give();
    n->SetMtl(mtl);
    // If the walk trusted this mark it would skip the bitmap and report nothing.
    lost.map->SetAFlag(A_WORK1); // left by some earlier walk
    SequenceData sd;
    sd.scene = scene.GetRootNode();
    MissingFilesCollector c;
    EXPECT_EQ(collectMissingFiles(c, sd), 1);
    EXPECT_EQ(c.entries.size(), 1u);
    for (Animatable* a : {static_cast<Animatable*>(n), static_cast<Animatable*>(mtl),
                          static_cast<Animatable*>(lost.map.get())})
        EXPECT_FALSE(a->TestAFlag(A_WORK1));
    // A second check finds the same.
    EXPECT_EQ(collectMissingFiles(c, sd), 1);
    EXPECT_EQ(c.entries.size(), 1u);
    n->SetMtl(nullptr);
    EXPECT_EQ(collectMissingFiles(c, sd), 0);
    EXPECT_TRUE(c.entries.empty());
}

// About 100000 links lie between the node and the material. One nested call per link could exhaust
// the stack, so the walk has to keep its pending objects elsewhere.
TEST(MissingFiles, AVeryLongReferenceChainIsWalkedWithoutRecursion) {
    constexpr int kDepth = 100000;
    Material lost("/nonexistent/deep.png");
    // Linked from the top down, so that each new reference's loop check sees a fresh target.
    std::vector<std::unique_ptr<RefObject>> chain;
    for (int i = 0; i < kDepth; i++)
        chain.push_back(std::make_unique<RefObject>());
    for (int i = 0; i + 1 < kDepth; i++)
        chain[size_t(i)]->ReplaceReference(0, chain[size_t(i) + 1].get());
    chain.back()->ReplaceReference(0, lost.mtl.get());
    Scene scene;
    INode* n = scene.CreateNode(new RefObject(chain.front().get()), "far");
    SequenceData sd;
    sd.scene = scene.GetRootNode();
    MissingFilesCollector c;
    EXPECT_EQ(collectMissingFiles(c, sd), 1);
    EXPECT_EQ(entries(c), (Entries{{"far", "/nonexistent/deep.png"}}));
    // The node and its object go first, while the chain they point into still exists.
    scene.GetRootNode()->DetachChild(n).reset();
    // Popping from the back fixes the order of destruction, deepest link first, which the vector's
    // destructor does not promise.
    while (!chain.empty())
        chain.pop_back();
}

class MissingFilesCheck : public ::testing::Test {
protected:
    void SetUp() override {
        renderer_ = rtest::makeRenderer();
        system_ = renderer_->block(kBlockSystem);
        // Starts the option at 1, so the tests can tell whether the dialog cleared it or left it.
        system_->SetValue(rparam::checkmissfiles, 0, 1);
        node_ = scene_.CreateNode(nullptr, "wall");
        node_->SetMtl(lost_.give());
        sd_.scene = scene_.GetRootNode();
        // script_ dies with the fixture, so TearDown must put the previous script back or the host
        // would keep a dangling pointer.
        previous_ = SetUserActionScript(&script_);
    }
    // A line is a control's id and an action, such as 1171 uncheck. ASSERT leaves push alone, so
    // after a line that does not parse the test is marked failed but its body goes on.
    void push(const std::string& line) {
        UserAction a;
        std::string error;
        ASSERT_TRUE(ParseUserAction(line, a, error)) << error;
        script_.push(a);
    }
    void TearDown() override { SetUserActionScript(previous_); }
    rtest::RendererPtr renderer_;
    IParamBlock2* system_ = nullptr;
    Scene scene_;
    Material lost_{"/nonexistent/brick.png"};
    INode* node_ = nullptr;
    SequenceData sd_;
    UserActionScript script_;
    UserActionScript* previous_ = nullptr;
    RecordingConsole console_;
};

// Clears check box 1171, then clicks 1 to go on. The option drops from 1 to 0 and the render is
// not aborted. The extra blanks before the file name come from the console's indent.
TEST_F(MissingFilesCheck, ContinueKeepsTheRenderAndStoresTheCheckBox) {
    push("1171 uncheck");
    push("1 click");
    checkMissingFiles(console_, system_, sd_, false);
    EXPECT_EQ(console_.getAbort(), 0);
    EXPECT_EQ(system_->GetInt(rparam::checkmissfiles, 0), 0);
    EXPECT_EQ(console_.title, "Checking for missing files...");
    EXPECT_EQ(console_.lines,
              (std::vector<std::string>{"4/20 Checking for missing files.\n",
                                        "4/20 The following files are missing:\n",
                                        "4/20   \"/nonexistent/brick.png\" referred by wall\n"}));
}

// Clicking 2 sets the abort flag, and the option, whose check box was not touched, stays 1.
TEST_F(MissingFilesCheck, CancelSetsTheAbortFlag) {
    push("2 click");
    checkMissingFiles(console_, system_, sd_, false);
    EXPECT_EQ(console_.getAbort(), 1);
    EXPECT_EQ(system_->GetInt(rparam::checkmissfiles, 0), 1);
}

TEST_F(MissingFilesCheck, TheDialogListsTheFilesAndCopiesThemToTheClipboard) {
    push("4 click");
    HWND seen = nullptr;
    std::vector<ListItem> items;
    int extent = 0;
    // The list is copied out while the dialog is still open, because the checks below run after
    // checkMissingFiles has returned.
    script_.setBeforeEnd([&](HWND dlg) {
        seen = dlg;
        Window* list = WindowFromHandle(dlg)->child(kMissingList);
        items = list->items;
        extent = list->horizontalExtent;
    });
    // Emptied first so that text from an earlier test cannot pass for the copy.
    SetClipboardText("");
    checkMissingFiles(console_, system_, sd_, false);
    ASSERT_NE(seen, nullptr);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "wall\t/nonexistent/brick.png");
    EXPECT_EQ(extent, 2000);
    EXPECT_EQ(GetClipboardText(), "wall\t/nonexistent/brick.png\r\n");
}

// With the last argument true, the same three lines are logged but no scripted action is played,
// as the empty outcomes show. Once the material is gone, even the heading of the list is left out
// of the log.
TEST_F(MissingFilesCheck, ARenderServerOnlyLogsAndNothingMissingOnlySaysItChecked) {
    checkMissingFiles(console_, system_, sd_, true);
    EXPECT_EQ(console_.lines.size(), 3u);
    EXPECT_EQ(console_.getAbort(), 0);
    EXPECT_TRUE(script_.outcomes().empty());

    node_->SetMtl(nullptr);
    console_.lines.clear();
    checkMissingFiles(console_, system_, sd_, false);
    EXPECT_EQ(console_.lines, (std::vector<std::string>{"4/20 Checking for missing files.\n"}));
}
