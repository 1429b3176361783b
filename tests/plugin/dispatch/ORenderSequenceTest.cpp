/*
 * Runs the steps around a render and checks their order and their effect on the host. The first
 * groups feed tables of cases to the free functions that split a frame into fields, clear the old
 * picture and switch to saved maps. The later tests take a renderer through Open, Render and
 * Close, and judge it by the log file, the host interface's state and the pixels. The console and
 * the host interface are shared by the whole process, so log folders, scripts and responders are
 * put back after use.
 */
#include "plugin/renderer/ORenderSequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "host/core/Interface.h"
#include "host/core/MessageBox.h"
#include "host/core/ParamBlock2.h"
#include "host/font/HostFont.h"
#include "host/mtl/BitmapTex.h"
#include "host/mtl/StdMat.h"
#include "host/render/Bitmap.h"
#include "host/render/RendProgressCallback.h"
#include "host/scene/Camera.h"
#include "host/scene/INode.h"
#include "host/ui/UserActions.h"
#include "platform/Processors.h"
#include "plugin/renderer/ORender.h"
#include "plugin/renderer/RendererConsole.h"
#include "plugin/renderer/RendererParams.h"
#include "tests/platform/TestSupport.h"
#include "tests/plugin/renderer/RendererTestSupport.h"

namespace {

using namespace rparam;
using Call = std::tuple<TimeValue, int, int, int>; // time, mask, frameComplete, firstField

TEST(FieldSplit, RendersTheFieldsInTheirOrderAtHalfFrameSteps) {
    struct Case {
        const char* name;
        bool fields;
        // 0 renders the even field first, 1 the odd one; a whole frame ignores it.
        int order;
        std::vector<int> answers; // of the successive calls
        std::vector<Call> calls;
        int result;
    };
    // Mask 1 is the even field, 2 the odd one and 3 both. The frame counts as complete only with
    // the second field or a whole frame, and a failed first field keeps the second from being
    // rendered.
    const Case cases[] = {
        {"whole frame", false, 0, {1}, {{320, 3, 1, 1}}, 1},
        {"even field first", true, 0, {1, 1}, {{320, 1, 0, 1}, {400, 2, 1, 0}}, 1},
        {"odd field first", true, 1, {1, 1}, {{320, 2, 0, 1}, {400, 1, 1, 0}}, 1},
        {"failed first field", true, 0, {0, 1}, {{320, 1, 0, 1}}, 0},
        {"failed second field", true, 1, {1, 0}, {{320, 2, 0, 1}, {400, 1, 1, 0}}, 0},
        {"failed frame", false, 1, {0}, {{320, 3, 1, 1}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Call> calls;
        // The frame length of 161 is odd on purpose: half of it is cut to 80, so the second field
        // is rendered at 320 + 80 = 400.
        const int result =
            renderFields(c.fields, c.order, 320, 161, [&](TimeValue t, int m, int fc, int ff) {
                // The call is recorded first, so size() - 1 is the index of its own answer.
                calls.emplace_back(t, m, fc, ff);
                return c.answers[calls.size() - 1];
            });
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(result, c.result);
    }
}

TEST(PreviewClearing, ChangesThePreviousContentsRowByRow) {
    constexpr BMM_Color_64 kOld{3000, 6001, 9002, 1234};
    // Two thirds of kOld, cut to whole numbers: 6001 gives 4000 and 9002 gives 6001. The alpha of
    // 1234 is not dimmed.
    constexpr BMM_Color_64 kDim{2000, 4000, 6001, 1234};
    struct Case {
        int preshade;
        std::vector<std::string> picture; // o old, 0 cleared, d dimmed
        bool refreshed;
    };
    // Mode 1 clears the pixels whose x + y is odd, mode 2 clears the even rows and mode 3 dims the
    // whole picture. Modes 0 and 4 change nothing, and then there must be no refresh either.
    const Case cases[] = {
        {0, {"oooo", "oooo", "oooo", "oooo", "oooo"}, false},
        {1, {"o0o0", "0o0o", "o0o0", "0o0o", "o0o0"}, true},
        {2, {"0000", "oooo", "0000", "oooo", "0000"}, true},
        {3, {"dddd", "dddd", "dddd", "dddd", "dddd"}, true},
        {4, {"oooo", "oooo", "oooo", "oooo", "oooo"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preshade);
        Bitmap bm(4, 5);
        std::vector<BMM_Color_64> row(4, kOld);
        for (int y = 0; y < 5; y++)
            bm.PutPixels(0, y, 4, row.data());
        clearPreviousContents(&bm, c.preshade);
        std::vector<std::string> picture;
        for (int y = 0; y < 5; y++) {
            bm.GetLinearPixels(0, y, 4, row.data());
            std::string text;
            // A cleared pixel has an alpha of 0 as well, unlike a dimmed one, which keeps its old
            // alpha.
            for (const BMM_Color_64& p : row)
                text += p == kOld ? 'o' : p == BMM_Color_64{} ? '0' : p == kDim ? 'd' : '?';
            picture.push_back(text);
        }
        EXPECT_EQ(picture, c.picture);
        // The picture is refreshed once, after the change, and not once per row.
        EXPECT_EQ(bm.RefreshedRects().size(), c.refreshed ? 1u : 0u);
    }
    clearPreviousContents(nullptr, 1); // no bitmap: nothing to do
}

TEST(SwitchToSavedMaps, LoadsTheAutoSavedMapsUnlessAborted) {
    // The settings of one map before the call. The same four fields serve all three maps, though
    // their modes are numbered differently.
    struct MapState {
        int mode;
        int autoSave, switchTo;
        const char* autoName;
    };
    struct Case {
        const char* name;
        MapState irradiance, caustics, photons;
        bool aborted;
        // Expected modes and load names afterwards.
        int irrMode, causticsMode, photonMode;
        const char *irrLoad, *causticsLoad, *photonLoad;
    };
    // A map switches when its mode is 0, both flags are set, the auto-save name is not empty and
    // the render was not aborted. The irradiance map then goes to mode 2, the other two to mode 1.
    // The fourth case also drops one flag at a time: caustics lack the auto-save, photons the
    // switch.
    const Case cases[] = {
        {"all three switch",
         {0, 1, 1, "irr.ovmap"},
         {0, 1, 1, "c.ovpmap"},
         {0, 1, 1, "g.ovpmap"},
         false,
         2,
         1,
         1,
         "irr.ovmap",
         "c.ovpmap",
         "g.ovpmap"},
        {"aborted render switches nothing",
         {0, 1, 1, "irr.ovmap"},
         {0, 1, 1, "c.ovpmap"},
         {0, 1, 1, "g.ovpmap"},
         true,
         0,
         0,
         0,
         "",
         "",
         ""},
        {"bucket mode and loaded maps stay",
         {5, 1, 1, "irr.ovmap"},
         {1, 1, 1, "c.ovpmap"},
         {1, 1, 1, "g.ovpmap"},
         false,
         5,
         1,
         1,
         "",
         "",
         ""},
        {"irradiance map from file stays",
         {2, 1, 1, "irr.ovmap"},
         {0, 0, 1, "c.ovpmap"},
         {0, 1, 0, "g.ovpmap"},
         false,
         2,
         0,
         0,
         "",
         "",
         ""},
        {"no auto-save name",
         {0, 1, 1, ""},
         {0, 1, 1, ""},
         {0, 1, 1, ""},
         false,
         0,
         0,
         0,
         "",
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = rtest::makeRenderer();
        IParamBlock2* gi = r->block(kBlockGIAdvanced);
        IParamBlock2* ca = r->block(kBlockCaustics);
        IParamBlock2* pm = r->block(kBlockGlobalPhotonMap);
        // Writes one map's state through the parameter ids of its block. The load name is emptied,
        // so that a name found there later was put there by the switch.
        const auto set = [](IParamBlock2* b, const MapState& s, ParamID mode, ParamID autoSave,
                            ParamID switchTo, ParamID autoName, ParamID loadName) {
            b->SetValue(mode, 0, s.mode);
            b->SetValue(autoSave, 0, s.autoSave);
            b->SetValue(switchTo, 0, s.switchTo);
            b->SetValue(autoName, 0, s.autoName);
            b->SetValue(loadName, 0, "");
        };
        set(gi, c.irradiance, gi_irradmap_mode, gi_irradmap_autoSave, gi_irradmap_switchToSavedMap,
            gi_irradmap_autosaveFileName, gi_irradmap_loadFileName);
        set(ca, c.caustics, caustics_mode, casutics_autoSave, caustics_switchToSavedMap,
            caustics_autosaveFileName, caustics_loadFileName);
        set(pm, c.photons, photonMap_mode, photonMap_autoSave, photonMap_switchToSavedMap,
            photonMap_autosaveFileName, photonMap_loadFileName);

        switchToSavedMaps(gi, ca, pm, c.aborted);

        EXPECT_EQ(gi->GetInt(gi_irradmap_mode), c.irrMode);
        EXPECT_EQ(ca->GetInt(caustics_mode), c.causticsMode);
        EXPECT_EQ(pm->GetInt(photonMap_mode), c.photonMode);
        EXPECT_EQ(gi->GetStr(gi_irradmap_loadFileName), c.irrLoad);
        EXPECT_EQ(ca->GetStr(caustics_loadFileName), c.causticsLoad);
        EXPECT_EQ(pm->GetStr(photonMap_loadFileName), c.photonLoad);
    }
}

// Lets every progress call continue, so the render is not cancelled and reaches its last log line.
class ContinueProgress : public RendProgressCallback {
public:
    void SetTitle(const char*) override {}
    int Progress(int, int) override { return RENDPROG_CONTINUE; }
};

// The log's lines as they were logged (stored CR LF back to LF), without the line ends.
std::vector<std::string> logLines(const std::filesystem::path& file) {
    std::string text = platform::test::readText(file);
    std::string logged;
    // Only a CR directly before an LF is dropped. A line stored as "a", CR, CR, LF keeps one CR
    // here, and the loop over the line ends below removes it.
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        logged += text[i];
    }
    std::vector<std::string> lines;
    std::istringstream in(logged);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines are left out, so callers can compare counts and the last line without regard
        // to spacing.
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

TEST(WholeRender, LogsEveryStepOfTheRendererAndTheCoreInOrder) {
    platform::test::TempDir dir;
    RendererConsole& console = theRendererConsole();
    // Must be read before the folder is changed, as it is the only record of where to log
    // afterwards.
    const std::filesystem::path previousFolder = console.logFilePath().parent_path();
    console.setLogFolder(dir.path());
    // Fixes the thread count that the log states, "Setting up 2 thread(s)", whatever machine runs
    // the test.
    platform::setProcessorCountOverride(2);
    GetCOREInterface()->Reset();

    auto r = rtest::makeRenderer();
    INode root("root");
    INode cameraNode("camera");
    auto* camera = new GenCamera(FREE_CAMERA);
    cameraNode.SetObjectRef(camera);
    cameraNode.PositionTrack().SetKey(0, Point3(0, 0, 100));
    RendParams rp;
    rp.width = 16;
    rp.height = 12;
    Bitmap bitmap(16, 12);
    FrameRendParams frp;
    ContinueProgress progress;

    // Open turns the scene redraw off for the whole sequence and Close turns it on again, so both
    // ends are checked.
    ASSERT_EQ(r->Open(&root, &cameraNode, nullptr, rp, nullptr), 1);
    EXPECT_TRUE(GetCOREInterface()->IsSceneRedrawDisabled());
    EXPECT_EQ(r->Render(0, &bitmap, frp, nullptr, &progress, nullptr), 1);
    r->Close(nullptr);
    EXPECT_FALSE(GetCOREInterface()->IsSceneRedrawDisabled());
    EXPECT_TRUE(GetCOREInterface()->AutoBackupEnabled());
    // The console leaves the temporary folder before that folder goes away with dir; the log
    // written there can still be read below.
    console.setLogFolder(previousFolder);
    platform::setProcessorCountOverride(0);

    // Each entry must follow the previous one. "TAG: *text" matches the text at any
    // indentation (the core indents its own steps); an entry ending in '*' matches a line start.
    const std::vector<std::string> expected = {
        "RENDER: Entering Open()",
        "RENDER:   Starting sequence timer.",
        "RENDER:   Disabling scene redraw and autobackup (autobackup was 1).",
        "RENDER: Preparing sequence data.",
        "RENDER:   Extracting sequence data from Open() parameters",
        "RENDER: Calling beginSequence().",
        "ORVO  : *Entering beginSequence().",
        "ORVO  : *beginSequence() done.",
        "RENDER: Open() done.",
        "RENDER: Entering Render().",
        "RENDER: Setting up MAX progress callback.",
        "RENDER: Creating G-buffer channels.",
        "RENDER: Clearing previous contents of frame buffer.",
        "RENDER: Starting frame timer.",
        "RENDER: Entering RenderAtTime(t=0, fieldMask=3)",
        "RENDER:   Setting up frame data.",
        "RENDER:     Extracting frame data from FrameParams.",
        "RENDER:     Extracting frame data from ORender Environment params.",
        "RENDER:     Extracting frame data for fields.",
        "RENDER:     Extracting frame data from node (camera).",
        "RENDER:   Calling beginFrame().",
        "ORVO  : *Entering beginFrame().",
        "ORVO  : *beginFrame() done.",
        "RENDER:   Setting up frame region.",
        "RENDER:   Setting up DoneCallback.",
        "RENDER:   Rendering frame region (0,0)-(16,12).",
        "SYSMSG:     Setting up 2 thread(s)",
        "SYSMSG:       Creating threads",
        "SYSMSG:       Waiting for threads to finish.",
        "SYSMSG:     Multithreads completed sucessfully",
        "RENDER:   Calling endFrame().",
        "ORVO  : *Entering endFrame().",
        "ORVO  : *endFrame() done",
        "RENDER:   Updating irradinace map info.",
        "RENDER: RenderAtTime() done.",
        "RENDER: Stopping frame timer.",
        "RENDER: Total frame time: *",
        "RENDER: Render() done.",
        "RENDER: Entering Close()",
        "RENDER: Calling endSequence().",
        "ORVO  : *Entering endSequence().",
        "RENDER: Sequence timer stopped.",
        "RENDER: Total sequence time: *",
        "RENDER: Enabling scene redraw and autobackup.",
        "RENDER: Close() done.",
        "RENDER: ================================",
    };
    const std::vector<std::string> lines = logLines(dir / "OrvoLog.txt");
    // Moves only forward through the log. Lines that no entry asks for are skipped, while a
    // missing or misplaced entry drives it to the end and fails the assertion.
    std::size_t at = 0;
    for (const std::string& e : expected) {
        const auto matches = [&](const std::string& line) {
            // The tag with its colon and blank takes 8 characters, so a star at index 8 means that
            // blanks after the tag are ignored. In "RENDER: Total frame time: *" that place holds
            // a T, and the star at the end applies instead.
            if (e.size() > 8 && e[8] == '*') {
                const std::size_t start = line.find_first_not_of(' ', 8);
                return line.rfind(e.substr(0, 8), 0) == 0 && start != std::string::npos &&
                       line.substr(start) == e.substr(9);
            }
            // For lines that end in a measured time, which differs from run to run; only the text
            // before the star must agree.
            if (e.back() == '*')
                return line.rfind(e.substr(0, e.size() - 1), 0) == 0;
            return line == e;
        };
        while (at < lines.size() && !matches(lines[at]))
            at++;
        ASSERT_LT(at, lines.size()) << "missing, or out of order: \"" << e << "\"\nlog:\n"
                                    << platform::test::readText(dir / "OrvoLog.txt");
        // Steps past the matched line, so one log line cannot satisfy two entries.
        at++;
    }
}

// A renderer opened on a camera, with the plug-in's console logging into a folder of the test.
class SequenceFixture : public ::testing::Test {
protected:
    SequenceFixture() {
        theRendererConsole().setLogFolder(dir.path());
        GetCOREInterface()->Reset();
        cameraNode.SetObjectRef(new GenCamera(FREE_CAMERA));
        rp.width = 8;
        rp.height = 6;
    }
    ~SequenceFixture() override {
        // A responder or script set by a test is a local object of its body and no longer exists
        // when this destructor runs.
        SetMessageBoxResponder(nullptr);
        theRendererConsole().setLogFolder(previousFolder);
        GetCOREInterface()->Reset();
    }
    std::vector<std::string> loggedLines() { return logLines(dir / "OrvoLog.txt"); }

    // Initialised before the constructor's body moves the log, so it holds the old folder. The
    // order below matters too: dir is declared before the renderer and therefore outlives it.
    const std::filesystem::path previousFolder = theRendererConsole().logFilePath().parent_path();
    platform::test::TempDir dir;
    rtest::RendererPtr r = rtest::makeRenderer();
    INode root{"root"};
    INode cameraNode{"camera"};
    RendParams rp;
};

TEST_F(SequenceFixture, MaterialEditorRenderLogsNothingAndLeavesTheSceneRedrawOn) {
    rp.inMtlEdit = true;
    Bitmap bitmap(8, 6);
    FrameRendParams frp;
    // Comparing two counts leaves out anything that was logged before this render.
    const std::size_t before = loggedLines().size();
    ASSERT_EQ(r->Open(&root, &cameraNode, nullptr, rp, nullptr), 1);
    EXPECT_FALSE(GetCOREInterface()->IsSceneRedrawDisabled());
    EXPECT_EQ(r->Render(0, &bitmap, frp, nullptr, nullptr, nullptr), 1);
    r->Close(nullptr);
    EXPECT_EQ(loggedLines().size(), before);
    // Logging is on again for the next render.
    theRendererConsole().log(LOG_RENDERER, 500, "after\n");
    // The console puts the tag of the log source in front of the text.
    EXPECT_EQ(loggedLines().back(), "RENDER: after");
}

TEST_F(SequenceFixture, QuietHostMakesTheConsoleReportWithoutAsking) {
    // A command-line render has nobody to answer the exception box: the console goes
    // non-interactive for it. The flag is only ever cleared, so a later Open of a host that
    // is not quiet leaves it clear.
    FrameRendParams frp;
    Bitmap bitmap(8, 6);
    // The rest of the test depends on starting interactive, since a flag that was already clear
    // would prove nothing.
    ASSERT_EQ(theRendererConsole().isInteractive(), 1);
    GetCOREInterface()->SetQuietMode(FALSE);
    ASSERT_EQ(r->Open(&root, &cameraNode, nullptr, rp, nullptr), 1);
    EXPECT_EQ(theRendererConsole().isInteractive(), 1);
    r->Close(nullptr);
    // Quiet comes first and not quiet second: the second pass shows that Open does not set the
    // flag again.
    for (const BOOL quiet : {TRUE, FALSE}) {
        GetCOREInterface()->SetQuietMode(quiet);
        ASSERT_EQ(r->Open(&root, &cameraNode, nullptr, rp, nullptr), 1);
        EXPECT_EQ(theRendererConsole().isInteractive(), 0) << "quiet " << quiet;
        EXPECT_EQ(r->Render(0, &bitmap, frp, nullptr, nullptr, nullptr), 1);
        r->Close(nullptr);
    }
    theRendererConsole().setInteractive(1); // for the tests that follow in this process
}

TEST_F(SequenceFixture, FailedDistributedOpenShowsItsMessageAndRestoresTheHost) {
    ScriptedMessageBoxResponder answers;
    SetMessageBoxResponder(&answers);
    // Asks for distributed rendering, which needs the network library; without one, Open has to
    // fail.
    r->block(kBlockSystem)->SetValue(system_networkRender, 0, 1);
    ASSERT_FALSE(r->hasNetRenderLibrary());
    EXPECT_EQ(r->Open(&root, &cameraNode, nullptr, rp, nullptr), 0);
    const std::vector<MessageBoxRequest> boxes = answers.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error loading network management");
    EXPECT_EQ(boxes[0].caption, "Orvo Error");
    EXPECT_EQ(boxes[0].icon(), MB_ICONERROR);
    // The host gets its redraw and auto-backup back. It calls Close after the failed Open as
    // after any other, and only that Close counts the sequence as closed: the next Open is
    // not re-entrant.
    EXPECT_FALSE(GetCOREInterface()->IsSceneRedrawDisabled());
    EXPECT_TRUE(GetCOREInterface()->AutoBackupEnabled());
    r->Close(nullptr);
    // Back to a local render, so that the second Open can succeed and show that the first sequence
    // was closed.
    r->block(kBlockSystem)->SetValue(system_networkRender, 0, 0);
    ASSERT_EQ(r->Open(&root, &cameraNode, nullptr, rp, nullptr), 1);
    r->Close(nullptr);
    for (const std::string& line : loggedLines())
        EXPECT_EQ(line.find("Reentrant"), std::string::npos) << line;
}

TEST_F(SequenceFixture, FrameStampIsDrawnAfterTheFrameButNotForTheMaterialEditor) {
    LOGFONT font;
    font.lfHeight = -11;
    std::strncpy(font.lfFaceName, HostFont::kBuiltinFace, sizeof font.lfFaceName - 1);
    r->setStampFont(font);
    IParamBlock2* sys = r->block(kBlockSystem);
    sys->SetValue(FrameStamp, 0, std::string());
    // Makes the band cover all eight columns, so every pixel can be compared with the unstamped
    // picture.
    sys->SetValue(frameStamp_fullWidth, 0, 1);
    FrameRendParams frp;
    // The background must not be black: darkening 0 gives 0 again, and the stamp would leave no
    // trace.
    frp.background = Color(0.5f, 0.5f, 0.5f);
    // Takes a new bitmap through a complete sequence and returns its 48 pixels row by row. Only
    // the stamp switch and the material editor flag differ between the calls.
    const auto render = [&](bool stamp, bool mtlEdit) {
        sys->SetValue(FrameStampOn, 0, stamp ? 1 : 0);
        rp.inMtlEdit = mtlEdit;
        Bitmap bitmap(8, 6);
        EXPECT_EQ(r->Open(&root, &cameraNode, nullptr, rp, nullptr), 1);
        EXPECT_EQ(r->Render(0, &bitmap, frp, nullptr, nullptr, nullptr), 1);
        r->Close(nullptr);
        std::vector<BMM_Color_64> px(48);
        for (int y = 0; y < 6; y++)
            bitmap.GetLinearPixels(0, y, 8, &px[size_t(y) * 8]);
        return px;
    };
    const std::vector<BMM_Color_64> plain = render(false, false);
    const std::vector<BMM_Color_64> stamped = render(true, false);
    // An empty text over the whole width: the band (all six rows, the font being taller)
    // keeps 159/255 of every channel.
    for (size_t i = 0; i < plain.size(); i++) {
        // Integer arithmetic as in the stamp, with the remainder cut: a component of 32767 becomes
        // 159 * 32767 / 255 = 20431.
        EXPECT_EQ(stamped[i].r, uint16_t(159u * plain[i].r / 255u)) << i;
        // The band darkens the colour but leaves the alpha as it was.
        EXPECT_EQ(stamped[i].a, plain[i].a);
    }
    const std::vector<BMM_Color_64> editor = render(true, true);
    // The stamp is switched on in one render and off in the other, and the pixel is the same.
    EXPECT_EQ(editor[0], render(false, true)[0]);
}

TEST_F(SequenceFixture, MissingFilesCancelSetsTheAbortAndTheSequenceStillStarts) {
    auto* map = new BitmapTex;
    // A path that does not exist, so that the check has a file to report.
    map->SetMapName("/nonexistent/lost.png");
    auto* mtl = new StdMat;
    mtl->SetSubTexmap(ID_DI, map);
    INode* wall = new INode("wall");
    root.AttachChild(wall);
    wall->SetMtl(mtl);
    r->block(kBlockSystem)->SetValue(checkmissfiles, 0, 1);
    UserActionScript script;
    UserAction cancel;
    std::string error;
    // The scripted click stands in for a user who cancels the missing-files window during Open.
    ASSERT_TRUE(ParseUserAction("2 click", cancel, error));
    script.push(cancel);
    UserActionScript* previous = SetUserActionScript(&script);
    EXPECT_EQ(r->Open(&root, &cameraNode, nullptr, rp, nullptr), 1);
    // Cancelling does not make Open fail: it returns 1 and only the abort flag tells that the
    // render should stop.
    EXPECT_EQ(theRendererConsole().getAbort(), 1);
    r->Close(nullptr);
    // The script is a local object, so the previous one is put back before it goes out of scope.
    SetUserActionScript(previous);
    const std::vector<std::string> lines = loggedLines();
    // The log must name both the lost file and the node whose material uses it.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) {
                               return l.find("\"/nonexistent/lost.png\" referred by wall") !=
                                      std::string::npos;
                           }),
              lines.end());
    // In the material editor there is no check.
    rp.inMtlEdit = true;
    EXPECT_EQ(r->Open(&root, &cameraNode, nullptr, rp, nullptr), 1);
    // The abort from the first sequence is not carried over into this one.
    EXPECT_EQ(theRendererConsole().getAbort(), 0);
    r->Close(nullptr);
    wall->SetMtl(nullptr); // the node's material goes with it
    // Deleted last, because the material refers to the map until the node has let go of it.
    map->DeleteThis();
}

} // namespace
