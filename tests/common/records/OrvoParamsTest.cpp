/*
 * Tests the OrvoParams block, 126 words of four bytes that can be reached as named fields or by
 * word number. kOrvoParamTable links the two by giving each word its name and kind. The indexed
 * accessors check number and kind and throw on a mismatch, while decode reports failure through a
 * status and leaves the target untouched. The encoded image is 504 bytes, little-endian, with
 * texts written as zero.
 */
#include "common/records/OrvoParams.h"

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/records/RecordBytes.h"

namespace {

// Offsets here count bytes while the table counts words, so offset 152 stands for word 38.
struct NamedWord {
    int offset;
    const char* name;
    OrvoParamType type;
};

// Words whose place the renderer, the core and the settings listing rely on, across the block.
const NamedWord kPinned[] = {
    {0, "imageSampler_type", OrvoParamType::Int},
    {20, "twoLevel_threshold", OrvoParamType::Float},
    {76, "filtering", OrvoParamType::Bool},
    {128, "gi_irradmap_calcInterpSamples", OrvoParamType::Int},
    {152, "gi_irradmap_mode", OrvoParamType::Int},
    {180, "gi_irradmap_autosaveFileName", OrvoParamType::Text},
    {200, "gi_secondary_depth", OrvoParamType::Int},
    {232, "casutics_autoSave", OrvoParamType::Bool},
    {236, "caustics_autosaveFileName", OrvoParamType::Text},
    {240, "unused60", OrvoParamType::Int},
    {244, "system_raycaster_maxLevels", OrvoParamType::Int},
    {268, "pb_rsseqtype", OrvoParamType::Int},
    {280, "forceTwoSided", OrvoParamType::Bool},
    {284, "renderHidden", OrvoParamType::Bool},
    {288, "notUsed6", OrvoParamType::Bool},
    {292, "alwaysOne", OrvoParamType::Int},
    {296, "useDisplacement", OrvoParamType::Bool},
    {320, "moblur_geomTimeStep", OrvoParamType::Int},
    {332, "moblur_qmc_threhsold", OrvoParamType::Float},
    {340, "moblur_analytic_mtlMinamples", OrvoParamType::Int},
    {356, "moblur_duration", OrvoParamType::Float},
    {368, "regionChannelFlags", OrvoParamType::Int},
    {384, "qmc_adaptive_amount", OrvoParamType::Float},
    {448, "photonMap_autosaveFileName", OrvoParamType::Text},
    {464, "photonMap_maxDensity", OrvoParamType::Float},
    {500, "options_filterMaps", OrvoParamType::Bool},
};

// A value per word that differs from every other word's, for round trips.
void fillDistinct(OrvoParams& p, const char* text) {
    for (const OrvoParamInfo& r : kOrvoParamTable) {
        switch (r.type) {
        case OrvoParamType::Int:
            // Negative values show that the sign survives; word 38 gets -1038.
            p.setInt(r.word, -1000 - r.word);
            break;
        case OrvoParamType::Bool:
            // A Bool word has just two values to choose from. Words 70, 71 and 72, all Bool, get
            // 0, 1 and 0, so a shift by one word still shows.
            p.setInt(r.word, r.word % 2);
            break;
        case OrvoParamType::Float:
            // Quarters are exact in a float, so the round trip can be compared with EXPECT_EQ;
            // word 5 gets 5.25.
            p.setFloat(r.word, 0.25f + r.word);
            break;
        case OrvoParamType::Text:
            p.setText(r.word, text);
            break;
        }
    }
}

TEST(OrvoParamsTable, HasEveryWordInOrderWithUniqueNames) {
    ASSERT_EQ(kOrvoParamTable.size(), 126u);
    EXPECT_EQ(OrvoParams::kByteSize, 504u);
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < kOrvoParamTable.size(); i++) {
        // Position and word number must agree, so that kOrvoParamTable[word] is the entry of that
        // word.
        EXPECT_EQ(kOrvoParamTable[i].word, static_cast<int>(i));
        // insert reports false in second when the name is already in the set, which catches
        // duplicates.
        EXPECT_TRUE(names.insert(kOrvoParamTable[i].name).second) << kOrvoParamTable[i].name;
    }
}

TEST(OrvoParamsTable, PinsWordsToTheirOffsets) {
    // Names are matched as spelled, so forms such as casutics_autoSave are part of what is pinned
    // here.
    for (const NamedWord& w : kPinned) {
        SCOPED_TRACE(w.name);
        const OrvoParamInfo* r = findOrvoParam(w.name);
        // Ends the test at an unknown name, before the pointer is used below.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->word * 4, w.offset);
        EXPECT_EQ(r->type, w.type);
    }
    EXPECT_EQ(findOrvoParam("no_such_setting"), nullptr);
}

TEST(OrvoParamsAccess, IndexedAccessReachesTheNamedField) {
    OrvoParams p;
    p.setInt(findOrvoParam("gi_irradmap_mode")->word, 5);
    p.setFloat(findOrvoParam("qmc_adaptive_amount")->word, 0.95f);
    const char* file = "map.ovmap";
    p.setText(findOrvoParam("gi_irradmap_autosaveFileName")->word, file);
    EXPECT_EQ(p.gi_irradmap_mode, 5);
    EXPECT_EQ(p.qmc_adaptive_amount, 0.95f);
    // Compares addresses: setText stores the pointer and makes no copy, so the caller must keep
    // the text alive while the block refers to it.
    EXPECT_EQ(p.gi_irradmap_autosaveFileName, file);

    // Now the other way round, written through the field and read by number.
    p.options_maxDepth = 7;
    EXPECT_EQ(p.getInt(findOrvoParam("options_maxDepth")->word), 7);
    EXPECT_EQ(p.getInt(0), 0); // a fresh block is all zero
}

TEST(OrvoParamsAccess, RefusesBadWordsAndWrongKinds) {
    OrvoParams p;
    EXPECT_THROW(p.getInt(-1), std::out_of_range);
    // The last word is 125, so 126 is the first number past the end.
    EXPECT_THROW(p.setFloat(126, 1.0f), std::out_of_range);
    int floatWord = findOrvoParam("twoLevel_threshold")->word;
    int textWord = findOrvoParam("photonMap_autosaveFileName")->word;
    EXPECT_THROW(p.getInt(floatWord), std::invalid_argument);
    // Word 0 is an Int, and a float for it is refused, not converted.
    EXPECT_THROW(p.setFloat(0, 1.0f), std::invalid_argument);
    EXPECT_THROW(p.setInt(textWord, 1), std::invalid_argument);
    // Written as try and catch because the message is checked too; FAIL is reached only if getText
    // does not throw.
    try {
        p.getText(floatWord);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("twoLevel_threshold"), std::string::npos);
    }
}

TEST(OrvoParamsImage, WordsAreLittleEndianAtTheirOffsetsAndTextsTravelAsZero) {
    OrvoParams p;
    // Four different bytes make the order visible: the lowest, 0x04, must come first.
    p.imageSampler_type = 0x01020304;
    p.twoLevel_threshold = 0.1f;
    p.gi_irradmap_mode = -3;
    p.caustics_autosaveFileName = "caustics.ovpmap";
    p.options_filterMaps = 1;
    auto bytes = p.encode();
    EXPECT_EQ(bytes[0], 0x04);
    EXPECT_EQ(bytes[1], 0x03);
    EXPECT_EQ(bytes[2], 0x02);
    EXPECT_EQ(bytes[3], 0x01);
    EXPECT_EQ(wordAt(bytes, 20), 0x3DCCCCCDu); // 0.1f
    // -3 in two's complement is 2^32 - 3, which is 0xFFFFFFFD.
    EXPECT_EQ(wordAt(bytes, 152), 0xFFFFFFFDu);
    // The field holds a real pointer at this point, yet the image must show 0.
    EXPECT_EQ(wordAt(bytes, 236), 0u);
    EXPECT_EQ(wordAt(bytes, 500), 1u);
}

TEST(OrvoParamsImage, RoundTripKeepsEveryWord) {
    OrvoParams p;
    fillDistinct(p, "file");
    OrvoParams q;
    ASSERT_TRUE(OrvoParams::decode(p.encode(), q));
    for (const OrvoParamInfo& r : kOrvoParamTable) {
        SCOPED_TRACE(std::string(r.name));
        if (r.type == OrvoParamType::Float)
            EXPECT_EQ(q.getFloat(r.word), p.getFloat(r.word));
        else if (r.type == OrvoParamType::Text)
            EXPECT_EQ(q.getText(r.word), nullptr); // another process's address
        else
            EXPECT_EQ(q.getInt(r.word), p.getInt(r.word));
    }
}

TEST(OrvoParamsImage, DecodeRefusesShortBuffersAndNonFiniteValues) {
    OrvoParams kept;
    // The image below comes from a fresh block with 0 in this word, so a 1 at the end proves that
    // no failed decode wrote to kept.
    kept.gi_on = 1;
    auto bytes = OrvoParams().encode();

    DecodeStatus st = OrvoParams::decode(std::span(bytes).first(503), kept);
    EXPECT_FALSE(st);
    EXPECT_EQ(st.message, "OrvoParams image too short: 503 of 504 bytes");

    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        auto poisoned = bytes;
        // Offset 384 is qmc_adaptive_amount. bit_cast puts the exact bits of the NaN or infinity
        // into the image, where a numeric conversion to an integer would not.
        putWord(poisoned, 384, std::bit_cast<std::uint32_t>(bad));
        st = OrvoParams::decode(poisoned, kept);
        EXPECT_FALSE(st);
        EXPECT_NE(st.message.find("qmc_adaptive_amount"), std::string::npos) << st.message;
    }
    EXPECT_EQ(kept.gi_on, 1);
}

} // namespace
