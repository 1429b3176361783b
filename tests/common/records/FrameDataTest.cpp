/*
 * Pins the byte image of a FrameData record, 448 bytes with its fields at fixed offsets.
 * filledFrame supplies a record with recognisable values; the tests encode it and then either read
 * words by offset or decode them into a second record. They show that pointers are dropped on the
 * way, that a decoded record encodes to the same bytes again, and that a refused image leaves the
 * target as it was.
 */
#include "common/records/FrameData.h"

#include <gtest/gtest.h>

#include "tests/common/records/RecordBytes.h"

namespace {

// Fills the matrix with twelve consecutive numbers, so the base alone tells which matrix was
// stored and a swapped element shows up. Base 101 gives 101 to 112.
Matrix3 matrixFrom(float base) {
    Matrix3 m(Point3(base, base + 1, base + 2), Point3(base + 3, base + 4, base + 5),
              Point3(base + 6, base + 7, base + 8), Point3(base + 9, base + 10, base + 11));
    // Sets a known flags word, which expectMatrixAt later looks for behind the twelve floats.
    m.SetIdentFlags(0);
    return m;
}

FrameData filledFrame() {
    FrameData f;
    f.time = 4800;
    f.mbStart = -81;
    f.mbEnd = 80;
    f.worldToCamera = matrixFrom(1);
    // The only matrix here with a non-zero flags word, so the image test can tell stored flags
    // from a constant zero.
    f.worldToCamera.SetIdentFlags(SCL_IDENT);
    f.cameraToWorld = matrixFrom(101);
    f.fov = 0.5f;
    f.nearRange = 2;
    f.farRange = 3;
    f.dofFocus = 4;
    f.dofAperture = 5;
    f.ambient = Color(0.1f, 0.2f, 0.3f);
    f.background = Color(1, 2, 3);
    f.globalLight = Color(4, 5, 6);
    f.giEnvColor = Color(7, 8, 9);
    f.reflEnvColor = Color(10, 11, 12);
    f.manualClip = 1;
    f.hither = 13;
    f.yon = 14;
    f.ortho = 1;
    f.orthoScale = 300;
    f.orthoViewport = 1;
    f.windowX = 15;
    f.windowWidth = 16;
    f.windowY = 17;
    f.windowHeight = 18;
    f.imageWidth = 640;
    f.imageHeight = 240;
    f.bitmapWidth = 641;
    f.bitmapHeight = 242;
    f.pixelAspect = 0.5f;
    f.fieldMask = 2;
    f.fieldOrder = 1;
    f.firstField = 0;
    // A made-up address that only has to be non-null: the 0 expected at offset 268 and the null
    // after decoding then prove that the pointer was dropped.
    f.outputBitmap = reinterpret_cast<Bitmap*>(std::uintptr_t(0x2000));
    f.frameComplete = 1;
    f.viewParams.prevAffineTM = matrixFrom(201);
    f.viewParams.affineTM = matrixFrom(301);
    f.viewParams.projType = 1;
    f.viewParams.hither = 19;
    f.viewParams.yon = 20;
    f.viewParams.distance = 21;
    f.viewParams.zoom = 1.5f;
    f.viewParams.fov = 22;
    f.viewParams.nearRange = 23;
    f.viewParams.farRange = 24;
    // One entry is enough to make the count of 0 after decoding mean something.
    f.viewParams.interfaces.Append(reinterpret_cast<BaseInterface*>(std::uintptr_t(0x3000)));
    f.cylHeight = 25;
    f.fishAuto = 1;
    f.fishDist = 26;
    f.fishCurve = 27;
    f.darkMult = 28;
    f.brightMult = 29;
    f.screenRayHook = reinterpret_cast<ScreenRayHook*>(std::uintptr_t(0x4000));
    return f;
}

// A matrix takes 52 bytes: twelve floats in the order matrixFrom counts them, then the flags at
// offset + 48. worldToCamera at 12 therefore ends at 64, where cameraToWorld begins.
void expectMatrixAt(std::span<const std::uint8_t> bytes, int offset, float base, unsigned flags) {
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(floatAt(bytes, offset + 4 * i), base + i) << "offset " << offset + 4 * i;
    EXPECT_EQ(wordAt(bytes, offset + 48), flags) << "flags at " << offset + 48;
}

TEST(FrameDataImage, PinsEveryWordToItsOffset) {
    auto bytes = filledFrame().encode();
    // Stops the test on a wrong size, because the checks below read words up to offset 444.
    ASSERT_EQ(bytes.size(), 448u);

    struct IntWord {
        int offset;
        int value;
    };
    // In {240, 240} the offset and the image height are equal by chance. The words at 268 and 444
    // belong to the two pointers and must be 0.
    const IntWord ints[] = {
        {0, 4800},  {4, -81},   {8, 80},    {196, 1}, {208, 1}, {216, 1}, {236, 640},
        {240, 240}, {244, 641}, {248, 242}, {256, 2}, {260, 1}, {264, 0}, {268, 0},
        {272, 1},   {276, 0},   {280, 0},   {388, 1}, {424, 1}, {444, 0},
    };
    for (const IntWord& w : ints)
        EXPECT_EQ(intAt(bytes, w.offset), w.value) << "offset " << w.offset;

    struct FloatWord {
        int offset;
        float value;
    };
    // A colour is three floats in a row: ambient fills 136, 140 and 144, and background starts at
    // 148. Values are compared exactly, since encoding copies them without arithmetic.
    const FloatWord floats[] = {
        {116, 0.5f}, {120, 2},  {124, 3},   {128, 4},  {132, 5},    {136, 0.1f}, {140, 0.2f},
        {144, 0.3f}, {148, 1},  {156, 3},   {160, 4},  {172, 7},    {184, 10},   {192, 12},
        {200, 13},   {204, 14}, {212, 300}, {220, 15}, {224, 16},   {228, 17},   {232, 18},
        {252, 0.5f}, {392, 19}, {396, 20},  {400, 21}, {404, 1.5f}, {408, 22},   {412, 23},
        {416, 24},   {420, 25}, {428, 26},  {432, 27}, {436, 28},   {440, 29},
    };
    for (const FloatWord& w : floats)
        EXPECT_EQ(floatAt(bytes, w.offset), w.value) << "offset " << w.offset;

    expectMatrixAt(bytes, 12, 1, SCL_IDENT);
    expectMatrixAt(bytes, 64, 101, 0);
    expectMatrixAt(bytes, 284, 201, 0);
    expectMatrixAt(bytes, 336, 301, 0);
}

TEST(FrameDataImage, RoundTripKeepsTheValuesAndDropsBitmapAndInterfaces) {
    FrameData f = filledFrame();
    FrameData d;
    ASSERT_TRUE(FrameData::decode(f.encode(), d));
    EXPECT_EQ(d.outputBitmap, nullptr);
    EXPECT_EQ(d.screenRayHook, nullptr);
    EXPECT_EQ(d.viewParams.interfaces.Count(), 0);
    EXPECT_EQ(d.worldToCamera, f.worldToCamera);
    EXPECT_EQ(d.worldToCamera.GetIdentFlags(), SCL_IDENT);
    EXPECT_EQ(d.viewParams.prevAffineTM, f.viewParams.prevAffineTM);
    EXPECT_EQ(d.viewParams.zoom, 1.5f);
    EXPECT_EQ(d.reflEnvColor, f.reflEnvColor);
    EXPECT_EQ(d.mbStart, -81);
    // Covers the fields not compared one by one above. The dropped pointers do not disturb it, as
    // they are zero in both images.
    EXPECT_EQ(d.encode(), f.encode());
}

TEST(FrameDataImage, DecodeRefusesBadImagesAndKeepsTheRecord) {
    auto bytes = filledFrame().encode();
    FrameData kept;
    // Differs from the 4800 in the image, so a decode that filled in the time before failing would
    // be noticed.
    kept.time = 7;

    DecodeStatus st = FrameData::decode(std::span(bytes).first(447), kept);
    EXPECT_FALSE(st);
    EXPECT_EQ(st.message, "FrameData image too short: 447 of 448 bytes");

    struct Poison {
        int offset;
        std::uint32_t word;
        const char* field; // named in the message
    };
    // 12 + 36 skips nine floats of worldToCamera and hits the first number of its fourth point;
    // 336 + 4 is the second float of affineTM. Float words are refused when not finite, the two
    // sizes when out of range.
    const Poison cases[] = {
        {12 + 36, 0x7FC00000u, "worldToCamera"}, // NaN translation
        {116, 0x7F800000u, "fov"},               // infinite
        {148, 0xFF800000u, "background"},        // minus infinity
        {336 + 4, 0x7FC00000u, "viewParams.affineTM"},
        {404, 0x7FC00000u, "viewParams"}, // zoom
        {440, 0x7FC00000u, "brightMult"},
        {236, 0xFFFFFFFFu, "size -1"},   // negative image width
        {248, 1u << 20, "size 1048576"}, // an absurd bitmap height
    };
    for (const Poison& c : cases) {
        SCOPED_TRACE(c.field);
        // Each case starts from a good copy, so exactly one word is bad and the message must name
        // that one.
        auto poisoned = bytes;
        putWord(poisoned, c.offset, c.word);
        st = FrameData::decode(poisoned, kept);
        EXPECT_FALSE(st);
        EXPECT_NE(st.message.find(c.field), std::string::npos) << st.message;
    }
    EXPECT_EQ(kept.time, 7);
}

} // namespace
