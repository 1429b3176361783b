// The web-link control: areas and their edges, the cursor, clicks that open addresses with
// the desktop's opener and the addresses it refuses.

#include <gtest/gtest.h>

#include "host/core/HostDebug.h"
#include "host/ui/CommonDialogs.h"
#include "host/ui/Dialog.h"
#include "plugin/renderer/PluginUi.h"
#include "plugin/renderer/WebLinkControl.h"

namespace {

// Each inner vector is one argument list given to the program starter. The record lives outside
// the fixture, so SetUp empties it before every test.
std::vector<std::vector<std::string>> started;
// Answers true without running a program, so the control sees a successful start and the test sees
// what would have been run.
bool recordStart(const std::vector<std::string>& argv, std::string&) {
    started.push_back(argv);
    return true;
}

class WebLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensurePluginUi();
        started.clear();
        old = setProgramStarter(recordStart);
        window = CreateHostWindow(ControlKind::Custom, 685);
        window->className = kWebLinkClassName;
        link = WebLinkControl::create(window, 153);
        ASSERT_NE(link, nullptr);
    }
    void TearDown() override {
        // A test that destroys the control itself sets link to null, which keeps it from being
        // destroyed twice here.
        if (link)
            WebLinkControl::destroy(link);
        DestroyWindow(window);
        setProgramStarter(old);
    }
    ProgramStarter old = nullptr;
    Window* window = nullptr;
    WebLinkControl* link = nullptr;
};

// Packs x into the low word and y above it, as mouse messages carry them: (5, 5) becomes 0x50005.
LPARAM point(int x, int y) { return LPARAM(x) | (LPARAM(y) << 16); }

TEST_F(WebLinkTest, ClassIsRegisteredAndThePictureSizesTheWindow) {
    EXPECT_TRUE(IsWindowClassRegistered(kWebLinkClassName));
    EXPECT_TRUE(link->hasPicture());
    EXPECT_EQ(window->rect.w, link->picture().width);
    EXPECT_EQ(window->rect.h, link->picture().height);
    link->setBitmap(0);
    EXPECT_FALSE(link->hasPicture());
    EXPECT_EQ(WebLinkControl::create(nullptr, 153), nullptr);
    EXPECT_EQ(WebLinkControl::create(reinterpret_cast<HWND>(intptr_t(-1)), 153), nullptr);
}

TEST_F(WebLinkTest, EdgesHitAndTheLaterAreaWins) {
    link->addLink(10, 10, 20, 5, "https://a.example/");
    link->addLink(25, 12, 10, 10, "https://b.example/");
    // Both edges belong to an area: the first spans 10..30 by 10..15, the second 25..35 by 12..22.
    EXPECT_EQ(link->hitTest(10, 10), 0);
    EXPECT_EQ(link->hitTest(30, 15), 1);  // in both
    EXPECT_EQ(link->hitTest(20, 15), 0);  // bottom edge of the first
    EXPECT_EQ(link->hitTest(35, 22), 1);  // right and bottom edges of the second
    EXPECT_EQ(link->hitTest(36, 22), -1);
    for (int i = 0; i < 5; i++)
        link->addLink(100, 100, 1, 1, "https://c.example/");
    // Two areas were there already, so five more would make seven; the count stops at 5.
    EXPECT_EQ(link->linkCount(), 5);
}

TEST_F(WebLinkTest, ClickOpensTheTargetAsOneArgument) {
    std::string target = "https://orvo.example.org/a?b=1&c=2";
    link->addLink(0, 0, 10, 10, target.c_str());
    target.clear();  // the control keeps its own copy
    SendMessage(window, WM_MOUSEMOVE, 0, point(5, 5));
    EXPECT_EQ(GetCursor(), pluginHandCursor());
    SendMessage(window, WM_LBUTTONDOWN, 0, point(5, 5));
    ASSERT_EQ(started.size(), 1u);
    // The address stays one element of the list, so its ? and & are plain characters and not shell
    // syntax.
    EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", "https://orvo.example.org/a?b=1&c=2"}));
    SendMessage(window, WM_MOUSEMOVE, 0, point(50, 50));
    EXPECT_EQ(CursorResourceId(GetCursor()), IDC_ARROW);
    EXPECT_EQ(link->click(50, 50), 0);
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(WebLinkTest, OnlyPlainHttpAddressesAreOpened) {
    // Other schemes, a line break, a space, an empty text and a leading dash, which a command-line
    // program would take for an option.
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "https://a.example/\n--x",
                            "https://a b", "", "-https://a.example/"})
        EXPECT_EQ(openUrlWithShell(".htm", bad), 0) << bad;
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(isOpenableUrl("http://example.org/"));
}

TEST_F(WebLinkTest, AfterDestroyTheWindowHasNoObject) {
    WebLinkControl::destroy(link);
    link = nullptr;
    // Compared as a difference, since earlier code may have raised asserts of its own.
    const size_t before = AssertCount();
    SendMessage(window, WM_LBUTTONDOWN, 0, point(1, 1));
    EXPECT_EQ(AssertCount(), before + 1);
    EXPECT_EQ(AssertRecords().back().file, "webstatic");
    EXPECT_TRUE(started.empty());
}

} // namespace
