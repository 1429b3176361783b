/*
 * Tests the per-pixel side channels of a render and the packing of normals and colours into 32
 * bits. Channels are created by bit mask, looked up one at a time with an element type, and reset
 * together by InitBuffer to their defaults. A pointer to a channel must stay usable while other
 * channels are added and buffers are reset. The packing tests fix the bit layout, the rounding and
 * the treatment of values that do not fit.
 */
#include "host/render/GBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

TEST(GBuffer, ChannelTypesAndSizes) {
    // Type and size belong to a single channel bit. An unassigned bit such as 0x8, or two bits at
    // once, has no type and size 0, and GetChannel then returns null.
    struct Case {
        uint32_t chan;
        GBufElemType type;
        int size;
    } cases[] = {{GB_CHAN_Z, GB_TYPE_FLOAT, 4},          {GB_CHAN_MTL_ID, GB_TYPE_UINT8, 1},
                 {GB_CHAN_NODE_ID, GB_TYPE_UINT16, 2},   {GB_CHAN_NORMAL, GB_TYPE_UINT32, 4},
                 {GB_CHAN_REALPIX, GB_TYPE_UINT32, 4},   {GB_CHAN_COVERAGE, GB_TYPE_UINT8, 1},
                 {GB_CHAN_NODE_RENDER_ID, GB_TYPE_UINT16, 2},
                 {GB_CHAN_COLOR, GB_TYPE_COLOR24, 3},    {GB_CHAN_TRANSP, GB_TYPE_COLOR24, 3},
                 {GB_CHAN_VELOC, GB_TYPE_POINT2, 8},     {0x8, GB_TYPE_NONE, 0},
                 {GB_CHAN_Z | GB_CHAN_MTL_ID, GB_TYPE_NONE, 0}};
    GBuffer gb(4, 3);
    EXPECT_EQ(gb.CreateChannels(GB_CHAN_ALL), GB_CHAN_ALL);
    for (const Case& c : cases) {
        EXPECT_EQ(GBufferChannelType(c.chan), c.type) << std::hex << c.chan;
        EXPECT_EQ(GBufferChannelSize(c.chan), c.size) << std::hex << c.chan;
        // Set to a real type first, so that GB_TYPE_NONE in the last two cases can only come from
        // GetChannel.
        GBufElemType t = GB_TYPE_FLOAT;
        void* p = gb.GetChannel(c.chan, t);
        EXPECT_EQ(t, c.type) << std::hex << c.chan;
        EXPECT_EQ(p != nullptr, c.size != 0) << std::hex << c.chan;
    }
}

TEST(GBuffer, CreatesByMaskAndKeepsExistingData) {
    GBuffer gb(3, 2);
    // Bit 0x8 is not a channel and is ignored.
    EXPECT_EQ(gb.CreateChannels(GB_CHAN_Z | 0x8), GB_CHAN_Z);
    EXPECT_EQ(gb.GetChannel(GB_CHAN_NODE_ID), nullptr);
    float* z = gb.Channel<float>(GB_CHAN_Z);
    ASSERT_NE(z, nullptr);
    // Element (1, 1) of a 3-wide buffer is index 1 + 1 * 3 = 4. Asking for the depth channel again
    // below must not clear it.
    z[1 + 1 * 3] = 7.5f;
    EXPECT_EQ(gb.CreateChannels(GB_CHAN_Z | GB_CHAN_NODE_ID), GB_CHAN_Z | GB_CHAN_NODE_ID);
    EXPECT_EQ(gb.Channel<float>(GB_CHAN_Z)[4], 7.5f);
    // Typed access with the wrong element type is refused.
    EXPECT_EQ(gb.Channel<float>(GB_CHAN_NODE_ID), nullptr);
    EXPECT_NE(gb.Channel<uint16_t>(GB_CHAN_NODE_ID), nullptr);
    gb.DeleteChannels(GB_CHAN_Z);
    EXPECT_EQ(gb.ChannelsPresent(), GB_CHAN_NODE_ID);
    EXPECT_EQ(gb.GetChannel(GB_CHAN_Z), nullptr);
}

TEST(GBuffer, InitBufferWritesDefaults) {
    GBuffer gb(2, 2);
    gb.CreateChannels(GB_CHAN_ALL);
    // Writes values unlike the defaults first, so the checks after InitBuffer show that it really
    // overwrote them.
    gb.Channel<float>(GB_CHAN_Z)[3] = 1.0f;
    gb.Channel<uint8_t>(GB_CHAN_MTL_ID)[2] = 9;
    gb.Channel<Point2>(GB_CHAN_VELOC)[0] = Point2(3, 4);
    gb.InitBuffer();
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(gb.Channel<float>(GB_CHAN_Z)[i], -1.0e30f);
        EXPECT_EQ(gb.Channel<uint8_t>(GB_CHAN_MTL_ID)[i], 0);
        // The default here is 0xFFFF, not 0, so clearing the memory to zeros would not be enough
        // for this channel; nor would it be for depth, whose default is -1e30.
        EXPECT_EQ(gb.Channel<uint16_t>(GB_CHAN_NODE_RENDER_ID)[i], 0xFFFF);
        EXPECT_EQ(gb.Channel<uint32_t>(GB_CHAN_NORMAL)[i], PackNormal({0, 0, 0}));
        EXPECT_EQ(gb.Channel<uint32_t>(GB_CHAN_REALPIX)[i], PackRealPixel({0, 0, 0}));
        EXPECT_EQ(gb.Channel<Color24>(GB_CHAN_COLOR)[i], Color24{});
        EXPECT_EQ(gb.Channel<Point2>(GB_CHAN_VELOC)[i], Point2(0, 0));
    }
}

// A channel reads as zeros from its creation without being written; whatever is written
// through a pointer taken at any time is cleared by every later InitBuffer.
TEST(GBuffer, InitBufferClearsWritesThroughPointersTakenEarlier) {
    GBuffer gb(3, 1);
    gb.CreateChannels(GB_CHAN_MTL_ID | GB_CHAN_Z);
    uint8_t* ids = gb.Channel<uint8_t>(GB_CHAN_MTL_ID);
    // The OR of the three bytes is 0 only if each of them is 0.
    EXPECT_EQ(ids[0] | ids[1] | ids[2], 0);
    for (int round = 0; round < 2; round++) {
        gb.InitBuffer();
        EXPECT_EQ(ids[1], 0);
        EXPECT_EQ(gb.Channel<float>(GB_CHAN_Z)[2], -1.0e30f);
        // Written after the reset through the old pointer, so the next reset has to clear it again
        // without knowing about the write.
        ids[1] = 5;
    }
    // Adding a channel must not move the existing ones, since ids is used again afterwards.
    gb.CreateChannels(GB_CHAN_COVERAGE);
    gb.InitBuffer();
    EXPECT_EQ(ids[1], 0);
    EXPECT_EQ(gb.Channel<uint8_t>(GB_CHAN_COVERAGE)[0], 0);
}

TEST(GBuffer, NodeTable) {
    GBuffer gb(1, 1);
    gb.NodeTable().SetCount(3);
    gb.NodeTable()[2] = 0.5f;
    EXPECT_EQ(gb.NodeTable().Count(), 3);
    gb.ClearNodeTable();
    EXPECT_EQ(gb.NodeTable().Count(), 0);
}

TEST(GBuffer, RejectsBadSizes) {
    // The last pair has sides that are fine alone, but their product is 2^30 elements, which is
    // over the limit.
    for (auto [w, h] : {std::pair{0, 4}, std::pair{4, -1}, std::pair{1 << 15, 1 << 15}})
        EXPECT_THROW(GBuffer(w, h), std::invalid_argument) << w << "x" << h;
}

TEST(NormalPacking, RoundTrips) {
    // A component is clamped to -1..1, scaled by 511, rounded and stored as a 10-bit two's
    // complement field, with x at bit 20, y at bit 10 and z at bit 0. For -1 the field is -511 =
    // 0x201, and three of those make 0x20180601. For 0.6 the scaled value is 306.6, stored as 307
    // and read back as 307 / 511.
    struct Case {
        Point3 in;
        Point3 out;
        uint32_t packed;  // 0xFFFFFFFF: not checked
    } cases[] = {
        {{0, 0, 0}, {0, 0, 0}, 0u},
        {{-1, -1, -1}, {-1, -1, -1}, 0x20180601u},
        {{1, 0, 0}, {1, 0, 0}, 0x1FFu << 20},
        {{0, 0, -1}, {0, 0, -1}, 0x201u},
        {{2, -3, 0.5f}, {1, -1, 256.0f / 511.0f}, 0xFFFFFFFFu},       // clamped
        {{NAN, INFINITY, 0.5f}, {0, 0, 256.0f / 511.0f}, 0xFFFFFFFFu},  // non-finite: 0
        {{0.6f, 0.0f, 0.8f}, {307.0f / 511.0f, 0, 409.0f / 511.0f}, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        uint32_t p = PackNormal(c.in);
        // The marker cannot clash with a real result, because packed normals leave the top two
        // bits clear.
        if (c.packed != 0xFFFFFFFFu) {
            EXPECT_EQ(p, c.packed) << c.in.x << "," << c.in.y << "," << c.in.z;
        }
        EXPECT_EQ(p >> 30, 0u);
        Point3 back = UnpackNormal(p);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(back[i], c.out[i], 1e-6f) << i << " of " << c.in.x << "," << c.in.y;
    }
}

TEST(NormalPacking, UnitNormalsKeepTheirDirection) {
    for (float a = 0.0f; a < 6.28f; a += 0.37f) {
        for (float b = -1.5f; b < 1.5f; b += 0.41f) {
            Point3 n(std::cos(a) * std::cos(b), std::sin(a) * std::cos(b), std::sin(b));
            Point3 back = UnpackNormal(PackNormal(n));
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(back[i], n[i], 0.5f / 511.0f + 1e-6f);
        }
    }
}

TEST(RealPixelPacking, RoundTripsWithinOneStepOfTheLargestComponent) {
    const Color cases[] = {{1, 1, 1},       {0.5f, 0.25f, 0.125f}, {3.7f, 0.01f, 0},
                           {1000, 2, 0.5f}, {1e-20f, 0, 1e-21f},  {0, 0, 12345.0f},
                           {0.999f, 0.999f, 0.999f}};
    for (const Color& c : cases) {
        Color back = UnpackRealPixel(PackRealPixel(c));
        // The components share one exponent, taken from the largest, so the error is bounded by
        // that one and not by their own size. For {1000, 2, 0.5} the tolerance is 1000 / 256,
        // about 3.9, so the small components may be lost entirely.
        float m = std::max({c.r, c.g, c.b});
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(back[i], c[i], m / 256.0f) << i << " of " << c.r << "," << c.g << "," << c.b;
            if (c[i] == 0.0f) {
                EXPECT_EQ(back[i], 0.0f) << "zero stays zero";
            }
        }
    }
    // A power of two is exact.
    EXPECT_EQ(UnpackRealPixel(PackRealPixel({2, 1, 0.5f})), Color(2, 1, 0.5f));
}

TEST(RealPixelPacking, SpecialValues) {
    EXPECT_EQ(PackRealPixel({0, 0, 0}), 0u);
    EXPECT_EQ(UnpackRealPixel(0), Color(0, 0, 0));
    // Too small for the exponent byte, so the colour collapses to zero.
    EXPECT_EQ(PackRealPixel({1e-33f, 0, 0}), 0u);
    // Negative and non-finite components count as 0.
    EXPECT_EQ(UnpackRealPixel(PackRealPixel({-1, 0.5f, NAN})), Color(0, 0.5f, 0));
    // Infinity is dropped to 0, while a huge finite value is kept at the top of the range.
    EXPECT_EQ(PackRealPixel({INFINITY, 0, 0}), 0u);
    // The largest floats saturate instead of wrapping the exponent byte.
    uint32_t big = PackRealPixel({3e38f, 3e38f, 0});
    // The exponent sits in the top byte, and 255 is its largest value. Wrapping would turn a very
    // bright pixel into a nearly black one.
    EXPECT_EQ(big >> 24, 255u);
    EXPECT_GT(UnpackRealPixel(big).r, 1e38f);
}

}  // namespace
