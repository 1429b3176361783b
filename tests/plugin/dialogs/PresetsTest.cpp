// The render presets file: its written form byte for byte, replacing and loading presets,
// what the reader does with damaged files, and the presets dialog.

#include <filesystem>
#include <fstream>
#include <sstream>

#include "PageFixture.h"
#include "host/ui/Dialog.h"
#include "plugin/renderer/PresetsFile.h"
#include "plugin/renderer/PresetsReader.h"

using namespace rparam;
namespace fs = std::filesystem;

namespace {

// Adds a private configuration folder to the open-page fixture, so that the presets file lies in
// it and starts out missing.
class PresetsTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        char tmpl[] = "/tmp/orvo-presets-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        GetCOREInterface()->SetDir(APP_PLUGCFG_DIR, dir.string());
        // The path is derived from the configuration folder, so it must be asked for after SetDir.
        path = presetsFilePath();
    }
    void TearDown() override {
        // The page closes while the folder is still configured; only then does Reset drop the
        // host's settings and the folder go.
        PageTest::TearDown();
        GetCOREInterface()->Reset();
        fs::remove_all(dir);
    }
    std::string file() {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void write(const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    // Builds the mask that selects rollouts for saving and loading: bit(11) is 2048 and stands for
    // rollup 11, and masks are combined with |.
    static uint32_t bit(int index) { return 1u << index; }

    fs::path dir;
    std::string path;
};

// The sampler block with the values a new renderer has, exactly as a save of rollup 11 alone
// writes it.
constexpr const char* kQmcPreset =
    "preset \"Test\" {\r\n"
    "  rollup 11 \"QMC Sampler\" {\r\n"
    "    parameter 94 \"qmc_lockToPixels\" 1\r\n"
    "    parameter 95 \"qmc_adaptToResult\" 1.000000\r\n"
    "    parameter 96 \"qmc_adaptive_amount\" 0.850000\r\n"
    "    parameter 97 \"qmc_adaptive_threshold\" 0.005000\r\n"
    "    parameter 148 \"qmc_adaptive_minSamples\" 15\r\n"
    "  }\r\n"
    "}\r\n";

TEST_F(PresetsTest, PathIsInThePlugInConfigurationFolder) {
    EXPECT_EQ(path, (dir / "orvo.cfg").string());
}

TEST_F(PresetsTest, WrittenFormByteForByte) {
    ASSERT_TRUE(savePreset(path, "Test", bit(11), renderer.get()).ok);
    EXPECT_EQ(file(), kQmcPreset);
    EXPECT_EQ(listPresets(path), std::vector<std::string>{"Test"});
}

TEST_F(PresetsTest, NoRolloutSelectedWritesAnEmptyPreset) {
    ASSERT_TRUE(savePreset(path, "Empty", 0, renderer.get()).ok);
    EXPECT_EQ(file(), "preset \"Empty\" {\r\n}\r\n");
    // The value is moved away from its default first; a load that reset parameters missing from
    // the preset would bring back 0.85.
    block(kBlockQMC)->SetValue(qmc_adaptive_amount, 0, 0.5f);
    ASSERT_TRUE(loadPreset(path, "Empty", allPresetRollouts(), renderer.get()).ok);
    EXPECT_FLOAT_EQ(block(kBlockQMC)->GetFloat(qmc_adaptive_amount), 0.5f);
}

TEST_F(PresetsTest, ReplacingKeepsTheOthersBytesAndMovesTheNewOneToTheEnd) {
    // The input mixes line ends, has a comment outside any preset and ends without a newline.
    // "test" differs from "Test" only in case and holds a brace inside a comment.
    write("// my presets\r\npreset \"A\" { rollup 11 \"x\" { parameter 96 \"a\" 0.25 } }\n"
          "preset \"Test\" {}\npreset \"test\" { /* } */ }");
    ASSERT_TRUE(savePreset(path, "Test", bit(11), renderer.get()).ok);
    // Kept presets are copied as they stand, not written anew: 0.25 does not become 0.250000.
    // Between presets the text is normalized, so the leading comment goes and each preset ends in
    // CRLF.
    EXPECT_EQ(file(), std::string("preset \"A\" { rollup 11 \"x\" { parameter 96 \"a\" 0.25 } }\r\n"
                                  "preset \"test\" { /* } */ }\r\n") + kQmcPreset);
    EXPECT_EQ(listPresets(path), (std::vector<std::string>{"A", "test", "Test"}));
}

TEST_F(PresetsTest, LoadingSetsValuesByIdWhateverTheNames) {
    // Parameters 15 and 16 carry wrong names on purpose, since the id alone decides. The unknown
    // id 999 has three values, all of which must be skipped for parameter 57 behind it to be read.
    write("preset \"P\" {\n  rollup 3 \"anything\" {\n    parameter 15 \"wrong\" 1\n"
          "    parameter 16 \"names\" 2\n    parameter 999 \"unknown\" 7 8 \"x\"\n"
          "    parameter 57 \"gi_primaryMultiplier\" -2.5\n  }\n"
          "  rollup 11 \"QMC\" { parameter 96 \"qmc_adaptive_amount\" 0.25 }\n}\n");
    ASSERT_TRUE(loadPreset(path, "P", bit(3), renderer.get()).ok);
    EXPECT_EQ(block(kBlockGI)->GetInt(gi_on), 1);
    EXPECT_EQ(block(kBlockGI)->GetInt(gi_firstDiffuse_type), 2);
    EXPECT_FLOAT_EQ(block(kBlockGI)->GetFloat(gi_primaryMultiplier), -2.5f);
    // Rollup 11 is not in the mask: QMC keeps its value.
    EXPECT_FLOAT_EQ(block(kBlockQMC)->GetFloat(qmc_adaptive_amount), 0.85f);
    EXPECT_FALSE(loadPreset(path, "p", bit(3), renderer.get()).ok);  // names are exact
}

TEST_F(PresetsTest, TexmapsStringsAndColoursRoundTrip) {
    // These components are exact in binary and in six decimals, so the colour can be compared for
    // equality after the round trip.
    block(kBlockEnvironment)->SetValue(environment_color, 0, Color(0.25f, 0.5f, 1));
    block(kBlockSystem)->SetValue(FrameStamp, 0, "");
    ASSERT_TRUE(savePreset(path, "Env", bit(6) | bit(10), renderer.get()).ok);
    const std::string text = file();
    // A texture map is written with its name and no value, leaving one space before the line end.
    EXPECT_NE(text.find("    parameter 63 \"environment_map\" \r\n"), std::string::npos);
    EXPECT_NE(text.find("    parameter 61 \"environment_color\" 0.250000 0.500000 1.000000\r\n"), std::string::npos);
    EXPECT_NE(text.find("    parameter 106 \"FrameStamp\" \"\"\r\n"), std::string::npos);
    // Both values are changed after saving, so the checks below can pass only if the load restores
    // them.
    block(kBlockEnvironment)->SetValue(environment_color, 0, Color(0, 0, 0));
    block(kBlockSystem)->SetValue(FrameStamp, 0, "changed");
    ASSERT_TRUE(loadPreset(path, "Env", allPresetRollouts(), renderer.get()).ok);
    EXPECT_EQ(block(kBlockEnvironment)->GetColor(environment_color), Color(0.25f, 0.5f, 1));
    EXPECT_EQ(block(kBlockSystem)->GetStr(FrameStamp), "");
}

TEST_F(PresetsTest, QuotesCannotBeStored) {
    EXPECT_FALSE(savePreset(path, "a\"b", bit(11), renderer.get()).ok);
    // The bad name is refused before the file is created.
    EXPECT_FALSE(fs::exists(path));
    block(kBlockSystem)->SetValue(FrameStamp, 0, "say \"hi\"");
    PresetsOutcome o = savePreset(path, "S", bit(10), renderer.get());
    // A quote in a value is treated more mildly than one in the name: the save succeeds, leaves
    // that parameter out and names it in the message.
    EXPECT_TRUE(o.ok);
    EXPECT_NE(o.message.find("FrameStamp"), std::string::npos);
    EXPECT_EQ(file().find("\"FrameStamp\""), std::string::npos);
}

TEST_F(PresetsTest, DamagedFilesStopReadingAndAreNeverRewritten) {
    // Four kinds of damage: a string cut off by the end of the file, a name of 600 characters, an
    // integer too large for 32 bits, and stray text after a whole preset. In each case the value
    // 0.25 stands before the damage.
    const std::string cases[] = {
        "preset \"A\" { rollup 11 \"QMC\" { parameter 96 \"x\" 0.25 } }\npreset \"B",
        "preset \"A\" { rollup 11 \"QMC\" { parameter 96 \"x\" 0.25 } }\npreset \"B\" { parameter 1 \"" +
            std::string(600, 'n') + "\" 1 }",
        "preset \"A\" { rollup 11 \"QMC\" { parameter 96 \"x\" 0.25 parameter 148 \"y\" 99999999999 } }",
        "preset \"A\" { rollup 11 \"QMC\" { parameter 96 \"x\" 0.25 } }\n}}} stray",
    };
    for (const std::string& c : cases) {
        write(c);
        // Earlier rounds loaded 0.25, so the value is reset; otherwise a later case could pass
        // without reading anything.
        block(kBlockQMC)->SetValue(qmc_adaptive_amount, 0, 0.85f);
        std::string problem;
        listPresets(path, &problem);
        EXPECT_FALSE(problem.empty()) << c.substr(0, 60);
        // The outcome is not checked, only that the value read before the damage was applied.
        loadPreset(path, "A", allPresetRollouts(), renderer.get());
        EXPECT_FLOAT_EQ(block(kBlockQMC)->GetFloat(qmc_adaptive_amount), 0.25f) << "values read stay";
        PresetsOutcome o = savePreset(path, "C", bit(11), renderer.get());
        EXPECT_FALSE(o.ok);
        EXPECT_NE(o.message.find("not rewritten"), std::string::npos);
        // A save copies the other presets from what was read, so rewriting here would lose
        // everything behind the damage.
        EXPECT_EQ(file(), c);
    }
}

TEST_F(PresetsTest, BracesInStringsAndCommentsDoNotCount) {
    // The first brace after the string closes the rollup, the one in the comment is skipped, and
    // the one on the next line closes the preset. Counting them all alike would end the preset at
    // the wrong place.
    write("preset \"A\" { rollup 10 \"System\" { parameter 106 \"FrameStamp\" \"}{\" } // }\n}\n");
    EXPECT_EQ(listPresets(path), std::vector<std::string>{"A"});
    ASSERT_TRUE(savePreset(path, "B", 0, renderer.get()).ok);
    EXPECT_EQ(file(), "preset \"A\" { rollup 10 \"System\" { parameter 106 \"FrameStamp\" \"}{\" } // }\n}\r\n"
                      "preset \"B\" {\r\n}\r\n");
    ASSERT_TRUE(loadPreset(path, "A", bit(10), renderer.get()).ok);
    EXPECT_EQ(block(kBlockSystem)->GetStr(FrameStamp), "}{");
}

TEST_F(PresetsTest, MissingFileAndARollupOfNoBlock) {
    EXPECT_TRUE(listPresets(path).empty());
    EXPECT_FALSE(loadPreset(path, "A", allPresetRollouts(), renderer.get()).ok);
    // Deleting from a missing file counts as success, as there is nothing left to remove.
    EXPECT_TRUE(deletePreset(path, "A").ok);
    write("preset \"A\" { rollup 11 \"QMC\" { parameter 96 \"x\" 0.25 }\n rollup 40 \"none\" { }\n"
          " rollup 12 \"GPM\" { parameter 113 \"b\" 3 } }");
    // Rollup 40 belongs to no block and stops the load with an error. Rollup 11 before it has
    // already been applied, so 0.25 stays, while rollup 12 behind it is not reached and the
    // bounces keep 10 instead of 3.
    EXPECT_FALSE(loadPreset(path, "A", 0xFFFFFFFFu, renderer.get()).ok);
    EXPECT_FLOAT_EQ(block(kBlockQMC)->GetFloat(qmc_adaptive_amount), 0.25f);
    EXPECT_EQ(block(kBlockGlobalPhotonMap)->GetInt(photonMap_bounces), 10);
}

TEST_F(PresetsTest, PresetsDialogSavesListsAndLoads) {
    open();
    // The answer is queued beforehand, because act() returns only after the whole script has run.
    boxes.push(IDOK);
    // The first action opens the presets dialog from row 13 of the page; the ids without a row
    // belong to that dialog. The zero means that no action was refused.
    EXPECT_EQ(act({"13:20086 click", "897 set Test", "20095 select QMC Sampler", "20093 click", "20094 click"}), 0);
    EXPECT_EQ(file(), kQmcPreset);
    // A double-click in the list loads the preset and closes the dialog.
    block(kBlockQMC)->SetValue(qmc_adaptive_minSamples, 0, 40);
    EXPECT_EQ(act({"13:20086 click", "897 select Test", "897 dblclick"}), 0);
    // The 40 set above gives way to the 15 stored in the file.
    EXPECT_EQ(block(kBlockQMC)->GetInt(qmc_adaptive_minSamples), 15);
    // No modal dialog may stay open, and keyboard accelerators must work again after it.
    EXPECT_EQ(ModalDepth(), 0);
    EXPECT_TRUE(AcceleratorsEnabled());
}

TEST_F(PresetsTest, RolloutListOffersEveryBlockButAbout) {
    open();
    Window* list = nullptr;
    // The checks need the dialog while it is still open, so they run in a callback before it ends.
    // An ASSERT in here leaves only the callback, not the test.
    script.setBeforeEnd([&](HWND dlg) {
        Window* d = WindowFromHandle(dlg);
        list = d->child(20095);
        ASSERT_NE(list, nullptr);
        // The page has 15 rows, and all but About are offered.
        ASSERT_EQ(list->items.size(), 14u);
        EXPECT_EQ(list->items[0].text, "Image sampler (antialiasing)");
        // The item data is the rollup number used in files and masks, not the page row: the image
        // sampler is row 2 but rollup 1.
        EXPECT_EQ(list->items[0].data, 1);
        EXPECT_EQ(list->items[13].text, "Override output settings");
        for (const ListItem& i : list->items)
            EXPECT_TRUE(i.selected);
        EXPECT_EQ(d->child(20087)->text, path);
        EXPECT_FALSE(d->child(20088)->enabled);
    });
    EXPECT_EQ(act({"13:20086 click"}), 0);
    // Outside the callback the pointer is only compared with null, which shows that the callback
    // ran and found the list.
    EXPECT_NE(list, nullptr);
}

} // namespace
