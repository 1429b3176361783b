#include "common/records/SequenceData.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "common/SilentConsole.h"
#include "tests/common/records/RecordBytes.h"

namespace {

// Host objects are never touched by the records: any non-null address stands for one.
template <class T> T* fakeObject(std::uintptr_t a) {
    return reinterpret_cast<T*>(a);
}

// The record keeps the address of the console, so the caller's console must outlive it. The
// pointers are non-null on purpose: with null ones, a zero word in the image would prove nothing.
SequenceData filledRecord(SilentConsole& console) {
    SequenceData s;
    s.scene = fakeObject<INode>(0x1000);
    s.viewNode = fakeObject<INode>(0x1008);
    s.defaultLights = fakeObject<DefaultLight>(0x1010);
    s.numDefaultLights = 2;
    s.envMap = fakeObject<Texmap>(0x1018);
    s.giEnvMap = fakeObject<Texmap>(0x1020);
    s.reflEnvMap = fakeObject<Texmap>(0x1028);
    s.atmosphere = fakeObject<Atmospheric>(0x1030);
    s.renderEffect = fakeObject<Effect>(0x1038);
    s.filterKernel = fakeObject<FilterKernel>(0x1040);
    s.console = &console;
    s.irradianceMapFile = "a.ovmap";
    s.causticsMapFile = "b.ovpmap";
    s.globalPhotonMapFile = "c.ovpmap";
    s.params.imageSampler_type = 2;
    s.params.gi_irradmap_mode = 5;
    s.params.regionChannelFlags = 0x7;
    s.params.options_filterMaps = 1;
    s.renderer = fakeObject<Renderer>(0x1048);
    s.rendParams.rendType = RENDTYPE_BLOWUP;
    s.rendParams.width = 800;
    s.rendParams.height = 600;
    s.rendParams.devAspect = 1.5f;
    s.rendParams.fieldRender = true;
    s.rendParams.fieldOrder = 1;
    s.rendParams.frameDur = 200;
    s.rendParams.envMap = s.envMap;
    s.rendParams.force2Side = true;
    s.rendParams.rendHidden = false;
    s.rendParams.useDisplacement = true;
    s.rendParams.inMtlEdit = true;
    s.rendParams.mtlEditAA = true;
    s.rendParams.mtlEditTile = false;
    s.inMtlEdit = 1;
    return s;
}

TEST(SequenceDataImage, PinsEveryWordToItsOffset) {
    SilentConsole console;
    auto bytes = filledRecord(console).encode();
    // The parts add up: 56 bytes of leading words, 504 of settings, the renderer word at 560, 136
    // of render parameters from 564, and the final word at 700.
    ASSERT_EQ(bytes.size(), 704u);

    // Pointer words travel as 0.
    for (int offset : {0, 4, 8, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 560})
        EXPECT_EQ(wordAt(bytes, offset), 0u) << "offset " << offset;
    // The count is written as it stands, even though the light pointer at offset 8 went out as 0;
    // it is decode that resets it.
    EXPECT_EQ(intAt(bytes, 12), 2);
    // The settings block starts at 56.
    EXPECT_EQ(intAt(bytes, 56 + 0), 2);
    EXPECT_EQ(intAt(bytes, 56 + 152), 5);
    EXPECT_EQ(intAt(bytes, 56 + 368), 7);
    EXPECT_EQ(intAt(bytes, 56 + 500), 1);
    // The render parameters at 564.
    struct Word {
        int offset;
        std::uint32_t value;
    };
    // Flags take a whole word each, as 0 or 1. The float travels as its bit pattern: 0x3FC00000 is
    // 1.5, the pixel aspect set by the helper.
    const Word rendParams[] = {
        {564, 0},           {568, RENDTYPE_BLOWUP},
        {572, 800},         {576, 600},
        {580, 0x3FC00000u}, {584, 1},
        {588, 1},           {592, 200},
        {596, 0},           {600, 0},
        {604, 0},           {608, 1},
        {612, 0},           {616, 1},
        {620, 1},           {624, 1},
        {628, 0},
    };
    for (const Word& w : rendParams)
        EXPECT_EQ(wordAt(bytes, w.offset), w.value) << "offset " << w.offset;
    // The seventeen words between the last checked parameter and the final flag are zero.
    for (int offset = 632; offset < 700; offset += 4)
        EXPECT_EQ(wordAt(bytes, offset), 0u) << "offset " << offset;
    EXPECT_EQ(intAt(bytes, 700), 1);
}

TEST(SequenceDataImage, RoundTripKeepsTheValuesAndDropsTheAddresses) {
    SilentConsole console;
    SequenceData s = filledRecord(console);
    // Starts as a default record, so the non-default values checked below can come only from the
    // image.
    SequenceData d;
    ASSERT_TRUE(SequenceData::decode(s.encode(), d));

    EXPECT_EQ(d.scene, nullptr);
    EXPECT_EQ(d.console, nullptr);
    EXPECT_EQ(d.irradianceMapFile, nullptr);
    EXPECT_EQ(d.renderer, nullptr);
    EXPECT_EQ(d.rendParams.envMap, nullptr);
    // Without the light array its count would make a reader run off a null pointer.
    EXPECT_EQ(d.defaultLights, nullptr);
    EXPECT_EQ(d.numDefaultLights, 0);

    // Comparing the encoded blocks covers the settings in the image without naming each field.
    EXPECT_EQ(d.params.encode(), s.params.encode());
    EXPECT_EQ(d.rendParams.rendType, RENDTYPE_BLOWUP);
    EXPECT_EQ(d.rendParams.width, 800);
    EXPECT_EQ(d.rendParams.height, 600);
    EXPECT_EQ(d.rendParams.devAspect, 1.5f);
    EXPECT_TRUE(d.rendParams.fieldRender);
    EXPECT_EQ(d.rendParams.fieldOrder, 1);
    EXPECT_EQ(d.rendParams.frameDur, 200);
    EXPECT_TRUE(d.rendParams.force2Side);
    EXPECT_FALSE(d.rendParams.rendHidden);
    EXPECT_TRUE(d.rendParams.useDisplacement);
    EXPECT_TRUE(d.rendParams.inMtlEdit);
    EXPECT_TRUE(d.rendParams.mtlEditAA);
    EXPECT_FALSE(d.rendParams.mtlEditTile);
    EXPECT_EQ(d.inMtlEdit, 1);
    // Encoding the decoded record gives the same image except for the light count. The lost
    // pointers make no difference, because they are written as 0 from either record.
    EXPECT_EQ(d.encode(), [&] {
        SequenceData expected = s;
        expected.numDefaultLights = 0;
        return expected.encode();
    }());
}

TEST(SequenceDataImage, DecodeReadsTheRecordAtTheFrontOfALongerPayload) {
    SilentConsole console;
    auto record = filledRecord(console).encode();
    std::vector<std::uint8_t> payload(record.begin(), record.end());
    payload.insert(payload.end(), {3, 0, 0, 0}); // a word that follows the record
    SequenceData d;
    // The payload is 708 bytes long; decode needs at least 704 and leaves the rest to its caller,
    // so an exact length check would break this use.
    ASSERT_TRUE(SequenceData::decode(payload, d));
    EXPECT_EQ(d.params.gi_irradmap_mode, 5);
}

TEST(SequenceDataImage, DecodeRefusesBadImagesAndKeepsTheRecord) {
    SilentConsole console;
    auto bytes = filledRecord(console).encode();
    SequenceData kept;
    // A marker that no refused decode may overwrite; it is checked once at the end, after all
    // three attempts.
    kept.params.gi_on = 1;

    DecodeStatus st = SequenceData::decode(std::span(bytes).first(100), kept);
    EXPECT_FALSE(st);
    EXPECT_EQ(st.message, "SequenceData image too short: 100 of 704 bytes");

    auto poisoned = bytes;
    // The word lies 20 bytes into the settings block, so the failure has to travel from the
    // settings decoder up to the sequence record.
    putWord(poisoned, 56 + 20, 0x7FC00000u); // a NaN threshold
    EXPECT_FALSE(SequenceData::decode(poisoned, kept));
    // Restores the good image first, so the infinite aspect is the only thing wrong in the second
    // attempt.
    poisoned = bytes;
    putWord(poisoned, 580, 0x7F800000u); // an infinite pixel aspect
    st = SequenceData::decode(poisoned, kept);
    EXPECT_FALSE(st);
    EXPECT_NE(st.message.find("devAspect"), std::string::npos);

    EXPECT_EQ(kept.params.gi_on, 1);
}

} // namespace
