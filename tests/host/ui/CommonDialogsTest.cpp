// File, folder and font dialogs answered by a scripted responder; cursor, clipboard and
// accelerator switches.

#include <gtest/gtest.h>

#include <cstring>

#include "host/ui/CommonDialogs.h"

namespace {

class CommonDialogsTest : public ::testing::Test {
protected:
    // Installs the address of a member, which TearDown withdraws while the fixture still exists.
    // Dialogs opened during a test then take their answers from this responder.
    void SetUp() override { SetDialogResponder(&responder); }
    void TearDown() override { SetDialogResponder(nullptr); }
    ScriptedDialogResponder responder;
};

TEST_F(CommonDialogsTest, FileDialogTellsTheResponderEverythingAndAddsTheExtension) {
    // Serves both ways: it holds the name first offered and receives the chosen path.
    char name[512] = "old.ovmap";
    OPENFILENAME ofn;
    // Pairs of label and pattern, each string ended by a null. The literal's own terminator adds
    // the second null that closes the list, which gives two pairs.
    ofn.lpstrFilter = "Irradiance map (*.ovmap)\0*.ovmap\0All files(*.*)\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name;
    ofn.nMaxFile = sizeof name;
    ofn.lpstrTitle = "Save irradiance map";
    ofn.lpstrDefExt = "ovmap";
    ofn.Flags = OFN_OVERWRITEPROMPT;
    // Answers are used in the order pushed, and an empty optional stands for a user who cancels.
    responder.pushFile("/tmp/maps/new");
    responder.pushFile(std::nullopt);
    ASSERT_TRUE(GetSaveFileName(&ofn));
    // The answer had no extension, so the default one was added with its dot.
    EXPECT_STREQ(name, "/tmp/maps/new.ovmap");
    EXPECT_FALSE(GetOpenFileName(&ofn));  // cancelled
    EXPECT_STREQ(name, "/tmp/maps/new.ovmap");
    EXPECT_FALSE(GetOpenFileName(&ofn));  // nothing scripted: cancelled
    auto requests = responder.fileRequests();
    // The request that found no answer is recorded too.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0].save);
    EXPECT_EQ(requests[0].initialName, "old.ovmap");
    EXPECT_EQ(requests[0].filter.size(), 2u);
    EXPECT_EQ(requests[0].filter[1].second, "*.*");
    EXPECT_EQ(requests[0].title, "Save irradiance map");
    EXPECT_EQ(requests[0].flags, OFN_OVERWRITEPROMPT);
    EXPECT_FALSE(requests[1].save);
}

TEST_F(CommonDialogsTest, AnswerTooLongForTheBufferIsACancel) {
    // The answer has 17 characters and needs 18 bytes with its terminator, so it cannot fit in 8.
    char name[8] = "";
    OPENFILENAME ofn;
    ofn.lpstrFile = name;
    ofn.nMaxFile = sizeof name;
    responder.pushFile("/a/very/long/name");
    EXPECT_FALSE(GetOpenFileName(&ofn));
    EXPECT_STREQ(name, "");
}

TEST_F(CommonDialogsTest, FontAndFolderDialogs) {
    LOGFONT font;
    font.lfHeight = -13;
    std::strcpy(font.lfFaceName, "Trebuchet MS");
    CHOOSEFONT cf;
    cf.lpLogFont = &font;
    cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT;
    LOGFONT chosen;
    chosen.lfHeight = 20;
    chosen.lfWeight = 700;
    std::strcpy(chosen.lfFaceName, "DejaVu Sans");
    responder.pushFont(chosen);
    ASSERT_TRUE(ChooseFont(&cf));
    EXPECT_EQ(font.lfWeight, 700);
    EXPECT_STREQ(font.lfFaceName, "DejaVu Sans");
    ASSERT_EQ(responder.fontRequests().size(), 1u);
    // CF_SCREENFONTS is 0x1 and CF_INITTOLOGFONTSTRUCT is 0x40.
    EXPECT_EQ(responder.fontRequests()[0].flags, 0x41u);
    // The structure passed in has been overwritten with the answer by now, so the request must
    // hold its own copy of the initial font.
    EXPECT_STREQ(responder.fontRequests()[0].font.lfFaceName, "Trebuchet MS");
    // The single answer is used up, so this is a cancel and the font stays as chosen before.
    EXPECT_FALSE(ChooseFont(&cf));
    EXPECT_STREQ(font.lfFaceName, "DejaVu Sans");

    std::string folder = "unchanged";
    responder.pushFolder("/srv/projects");
    EXPECT_TRUE(BrowseForFolder(nullptr, "Projects", "/tmp", folder));
    EXPECT_EQ(folder, "/srv/projects");
    EXPECT_EQ(responder.folderRequests()[0].initial, "/tmp");
}

TEST(HostUiStateTest, CursorsClipboardAndAccelerators) {
    int module = 0;
    HCURSOR hand = LoadCursor(&module, 168);
    // The same module and id must give the same handle, not a new cursor.
    EXPECT_EQ(LoadCursor(&module, 168), hand);
    EXPECT_NE(LoadCursor(nullptr, IDC_ARROW), hand);
    EXPECT_EQ(CursorResourceId(hand), 168);
    SetCursor(hand);
    EXPECT_EQ(GetCursor(), hand);
    DestroyCursor(hand);
    // Destroying the cursor in use must also clear it as the current one, or GetCursor would hand
    // out a dead handle.
    EXPECT_EQ(GetCursor(), nullptr);
    SetClipboardText("a\tb\r\n");
    EXPECT_EQ(GetClipboardText(), "a\tb\r\n");
    DisableAccelerators();
    EXPECT_FALSE(AcceleratorsEnabled());
    // Switched on again at the end, since this state belongs to the process and not to the test.
    EnableAccelerators();
    EXPECT_TRUE(AcceleratorsEnabled());
}

} // namespace
