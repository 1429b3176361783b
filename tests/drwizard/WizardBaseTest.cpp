/*
 * Drives the wizard base class with lines of terminal input and checks which page operations it
 * calls, in which order and with what result. A recording subclass logs each operation and gives
 * answers that a test can set, while the driver supplies the input and collects the screen text.
 * run() is expected to answer 1 when finished, 0 when cancelled or out of input, and -1 when the
 * sheet fails. Page ids must run upwards from 301, because the recorder works out the last page
 * from the page count.
 */
#include "drwizard/WizardBase.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host/ui/DialogTemplate.h"
#include "tests/drwizard/WizardTestSupport.h"

namespace {

// Only the address matters; it serves as a module handle that is not null.
int gModule = 0;
HINSTANCE module() {
    return &gModule;
}

// Pages 301 to 307, each with an edit 10 and a button 11.
void registerPages() {
    // Id 399 must stay without a template, as the test of a failing sheet depends on that.
    for (int id = 301; id <= 307; id++) {
        DialogTemplate t;
        t.id = id;
        t.width = 100;
        t.height = 50;
        t.add(ControlKind::Edit, 10, "", {5, 5, 60, 12});
        t.add(ControlKind::Button, 11, "Go", {5, 20, 30, 12});
        RegisterDialogTemplate(module(), t);
    }
}

// Records every page operation as "op:page".
class RecordingWizard : public WizardBase {
public:
    std::vector<std::string> calls;
    int nextAnswer = 0;     // onNext's answer on page 302
    // Given on every page; a value other than 0 keeps the wizard open.
    int finishAnswer = 0;

protected:
    void note(const char* op, int page) { calls.push_back(std::string(op) + ":" + std::to_string(page)); }
    int onCommand(HWND, int page, int code, int id, HWND) override {
        calls.push_back("command:" + std::to_string(page) + ":" + std::to_string(id) + ":" +
                        std::to_string(code));
        return 0;
    }
    int onInitPage(HWND h, int page) override {
        note("init", page);
        // h is the page, and the buttons belong to the sheet, which is its parent.
        PropSheet_SetWizButtons(GetParent(h), PSWIZB_BACK | PSWIZB_NEXT);
        return 0;
    }
    int onSetActive(HWND h, int page) override {
        note("enter", page);
        // With three pages the last id is 3 + 300 = 303. This page gets Finish in place of Next.
        // Pages added with gaps in their ids would break the sum.
        const bool last = page == pageCount() + 300;
        PropSheet_SetWizButtons(GetParent(h), PSWIZB_BACK | (last ? PSWIZB_FINISH : PSWIZB_NEXT));
        return 0;
    }
    int onKillActive(HWND, int page) override {
        note("leave", page);
        return 0;
    }
    int onNext(HWND, int page) override {
        note("next", page);
        // Only page 302 uses the set answer, so a test needs one plain "next" to get there first.
        return page == 302 ? nextAnswer : 0;
    }
    int onFinish(HWND, int page) override {
        note("finish", page);
        return finishAnswer;
    }
};

class WizardFramework : public ::testing::Test {
protected:
    void SetUp() override { registerPages(); }
    void addPages(RecordingWizard& w, int n) {
        for (int i = 0; i < n; i++)
            w.addPage(301 + i, ("Page " + std::to_string(i + 1)).c_str());
    }
};

using Calls = std::vector<std::string>;

} // namespace

TEST_F(WizardFramework, PagesAreMadeOnFirstShowAndEnteredAndLeftPerVisit) {
    RecordingWizard w;
    addPages(w, 3);
    wiztest::Driven d("next\nback\nnext\nnext\nfinish\n");
    EXPECT_EQ(w.run(module(), nullptr, "Caption"), 1);
    // "back" leaves 302 without a "next" entry, and the return to 301 and then 302 enters them
    // without a second "init". Finishing ends the list with "finish:303", with no "leave" after
    // it.
    EXPECT_EQ(w.calls, (Calls{"init:301", "enter:301", "next:301", "leave:301", "init:302",
                              "enter:302", "leave:302", "enter:301", "next:301", "leave:301",
                              "enter:302", "next:302", "leave:302", "init:303", "enter:303",
                              "finish:303"}));
    EXPECT_NE(d.out.str().find("Caption - Page 3 (page 3 of 3)"), std::string::npos);
}

TEST_F(WizardFramework, NextAnswerKeepsThePageOrJumpsToAnother) {
    const struct {
        int answer;
        // All cases start from page 2 of 4: -1 stays there, 304 goes straight to the page with
        // that dialog id, and 0 moves on to page 3.
        const char* shownAfter;
    } cases[] = {{-1, "page 2 of 4"}, {304, "page 4 of 4"}, {0, "page 3 of 4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        RecordingWizard w;
        addPages(w, 4);
        w.nextAnswer = c.answer;
        wiztest::Driven d("next\nnext\ncancel\n");
        EXPECT_EQ(w.run(module(), nullptr, "W"), 0);
        const std::string out = d.out.str();
        // The last heading printed tells which page was showing at the end. Skipping the bracket,
        // the 11 characters are exactly "page 3 of 4"; a page number of two digits would need a
        // longer cut.
        const size_t last = out.rfind("(page ");
        ASSERT_NE(last, std::string::npos);
        EXPECT_EQ(out.substr(last + 1, 11), c.shownAfter);
    }
}

TEST_F(WizardFramework, CancelAndEndOfInputAnswerZeroWithoutFinishing) {
    // Covers a cancel on page 2, input that ends on page 2 and input that is empty from the start.
    for (const char* input : {"next\ncancel\n", "next\n", ""}) {
        RecordingWizard w;
        addPages(w, 2);
        wiztest::Driven d(input);
        EXPECT_EQ(w.run(module(), nullptr, "W"), 0);
        // rfind with position 0 matches only at the beginning, so this tests for the prefix
        // "finish".
        for (const std::string& c : w.calls)
            EXPECT_EQ(c.rfind("finish", 0), std::string::npos) << c;
    }
}

TEST_F(WizardFramework, FinishThatIsRefusedKeepsTheWizardOpen) {
    RecordingWizard w;
    addPages(w, 1);
    w.finishAnswer = 1;
    wiztest::Driven d("finish\nfinish\n");
    EXPECT_EQ(w.run(module(), nullptr, "W"), 0); // refused twice, then the input ends
    EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "finish:301"), 2);
}

TEST_F(WizardFramework, ButtonsAPageDoesNotOfferAreRefused) {
    RecordingWizard w;
    addPages(w, 2);
    // Page 1 refuses "back" and "finish", the first "next" moves on, and the second is refused
    // because the last page offers Finish instead. The recorder asks for Back on page 1 too, so
    // that refusal has to come from the code under test.
    wiztest::Driven d("back\nfinish\nnext\nnext\ncancel\n");
    EXPECT_EQ(w.run(module(), nullptr, "W"), 0);
    const std::string out = d.out.str();
    EXPECT_NE(out.find("refused: Back is not available on this page"), std::string::npos);
    EXPECT_NE(out.find("refused: Finish is not available on this page"), std::string::npos);
    EXPECT_NE(out.find("refused: Next is not available on this page"), std::string::npos);
}

TEST_F(WizardFramework, ControlActionsReachTheOperationsWithThePageId) {
    RecordingWizard w;
    addPages(w, 2);
    // Every page has the same control ids 10 and 11, so only the page number in the record proves
    // that the action reached page 302. Control 99 does not exist and must be refused.
    wiztest::Driven d("next\nset 10 hello\nclick 11\nclick 99\ncancel\n");
    w.run(module(), nullptr, "W");
    EXPECT_NE(std::find(w.calls.begin(), w.calls.end(), "command:302:10:" + std::to_string(EN_CHANGE)),
              w.calls.end());
    EXPECT_NE(std::find(w.calls.begin(), w.calls.end(), "command:302:11:" + std::to_string(BN_CLICKED)),
              w.calls.end());
    EXPECT_NE(d.out.str().find("refused:"), std::string::npos);
}

TEST_F(WizardFramework, MorePagesThanTheGrowStepKeepTheirOrder) {
    RecordingWizard w;
    addPages(w, 7);
    EXPECT_EQ(w.pageCount(), 7);
    // Seven pages in use and ten places held: count and capacity are separate numbers, and growing
    // must not disturb the entries already stored.
    EXPECT_EQ(w.pageCapacity(), 10);
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(w.page(i).dialogId, 301 + i);
    // Six "next" lines lead from 301 to 307, the only page here that offers Finish.
    wiztest::Driven d("next\nnext\nnext\nnext\nnext\nnext\nfinish\n");
    EXPECT_EQ(w.run(module(), nullptr, "W"), 1);
    EXPECT_EQ(w.calls.back(), "finish:307");
}

TEST_F(WizardFramework, TitlesAreBoundedAndTerminated) {
    RecordingWizard w;
    // Of 150 characters 99 are kept, and the terminator takes index 99.
    const std::string longTitle(150, 't');
    w.addPage(301, longTitle.c_str());
    EXPECT_EQ(std::strlen(w.page(0).title), 99u);
    EXPECT_EQ(w.page(0).title[99], '\0');
}

TEST_F(WizardFramework, AFailingSheetIsPassedOn) {
    RecordingWizard w;
    w.addPage(301, "ok");
    // No template has this id, so the sheet cannot show the page and run() must hand on -1. A
    // wizard without pages gives the same answer below.
    w.addPage(399, "no template");
    wiztest::Driven d("next\n");
    EXPECT_EQ(w.run(module(), nullptr, "W"), -1);
    RecordingWizard none;
    EXPECT_EQ(none.run(module(), nullptr, "W"), -1);
}
