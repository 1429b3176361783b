#include "host/core/MessageBox.h"

#include <gtest/gtest.h>

namespace {

// Installs a responder for one test and restores the default after it.
class MessageBoxTest : public ::testing::Test {
protected:
    void TearDown() override { SetMessageBoxResponder(nullptr); }
};

TEST_F(MessageBoxTest, ScriptedAnswersAreGivenInOrderAndEveryBoxIsRecorded) {
    ScriptedMessageBoxResponder script({IDYES, IDCANCEL});
    // The previous responder is returned; null means that the default one was in place.
    EXPECT_EQ(SetMessageBoxResponder(&script), nullptr);

    HWND owner = reinterpret_cast<HWND>(0x1234);
    EXPECT_EQ(MessageBox(owner, "Do you want to clear the irradiance map?", "Orvo", MB_YESNO), IDYES);
    EXPECT_EQ(MessageBox(nullptr, "report", "Orvo exception", MB_OKCANCEL | MB_DEFBUTTON2),
              IDCANCEL);
    // The script is used up: the default button is pressed.
    EXPECT_EQ(MessageBox(nullptr, "report", "Orvo exception", MB_OKCANCEL | MB_DEFBUTTON2),
              IDCANCEL);
    // A null text is recorded as empty and a null caption as "Error".
    EXPECT_EQ(MessageBox(nullptr, nullptr, nullptr, MB_OK | MB_ICONERROR), IDOK);

    std::vector<MessageBoxRequest> boxes = script.boxes();
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].owner, owner);
    EXPECT_EQ(boxes[0].text, "Do you want to clear the irradiance map?");
    EXPECT_EQ(boxes[0].caption, "Orvo");
    EXPECT_EQ(boxes[0].buttons(), (std::vector<int>{IDYES, IDNO}));
    EXPECT_EQ(boxes[3].caption, "Error");
    EXPECT_EQ(boxes[3].text, "");
    EXPECT_EQ(boxes[3].icon(), MB_ICONERROR);
    // The script held two answers for four boxes, so the last two count as unscripted.
    EXPECT_EQ(script.unscripted(), 2);
}

TEST_F(MessageBoxTest, AnswerThatIsNotAButtonOfTheBoxBecomesTheDefault) {
    // The box below has only an OK button, so Yes can't be a valid answer to it.
    ScriptedMessageBoxResponder script({IDYES});
    SetMessageBoxResponder(&script);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBox(nullptr, "Error loading network management", "Orvo Error",
                         MB_OK | MB_ICONERROR),
              IDOK);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not a button"), std::string::npos);
}

TEST_F(MessageBoxTest, DefaultResponderPressesTheDefaultButtonAndLogsTheBox) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBox(nullptr, "Clear?", "Orvo", MB_YESNOCANCEL | MB_DEFBUTTON3), IDCANCEL);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Orvo: Clear? [Yes/No/Cancel] -> Cancel"), std::string::npos) << err;
}

TEST(MessageBoxRequest, ButtonsAndDefaultButtonByType) {
    struct Case {
        // The low four bits choose the button set, and other bits choose the default button and
        // the icon. MB_YESNO | MB_DEFBUTTON2 offers Yes and No and takes the second, No.
        UINT type;
        std::vector<int> buttons;
        int def;
    } cases[] = {
        {MB_OK, {IDOK}, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, {IDOK, IDCANCEL}, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, {IDABORT, IDRETRY, IDIGNORE}, IDIGNORE},
        {MB_YESNOCANCEL | MB_ICONQUESTION, {IDYES, IDNO, IDCANCEL}, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, {IDYES, IDNO}, IDNO},
        {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDRETRY},
        {MB_YESNO | MB_DEFBUTTON3, {IDYES, IDNO}, IDYES},  // no third button: the first
        {0xE, {IDOK}, IDOK},                                // unknown button set
    };
    for (const Case& c : cases) {
        MessageBoxRequest box;
        box.type = c.type;
        EXPECT_EQ(box.buttons(), c.buttons) << std::hex << c.type;
        EXPECT_EQ(box.defaultButton(), c.def) << std::hex << c.type;
    }
}

}  // namespace
