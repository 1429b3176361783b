/*
 * Pins the byte images and the buffer handling of the two region records. The image tests encode a
 * record, compare its words by offset, then decode good, damaged and shortened images and check
 * both the status message and the target record. The allocation tests share the regionOf helper,
 * which builds a region with matching corners and size; allocate must follow, since it takes the
 * pixel count from width and height. The channel table ties them together: its order is the index
 * that channelBytes takes, and its element sizes give the length of each buffer.
 */
#include "common/records/OVRegionData.h"
#include "common/records/RegionRect.h"

#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/common/records/RecordBytes.h"

namespace {

// The words run near corner, far corner, size, index: 42 - 10 gives the width 32 and 52 - 20 the
// height 32, so the record also passes the consistency check in decode.
TEST(RegionRectImage, PinsSevenWordsAndRoundTrips) {
    RegionRect r{10, 20, 42, 52, 32, 32, 7};
    auto bytes = r.encode();
    ASSERT_EQ(bytes.size(), 28u);
    const int expected[] = {10, 20, 42, 52, 32, 32, 7};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(intAt(bytes, 4 * i), expected[i]) << "word " << i;
    RegionRect d;
    ASSERT_TRUE(RegionRect::decode(bytes, d));
    EXPECT_EQ(d, r);
}

TEST(RegionRectImage, DecodeRefusesWhatCannotBeARegion) {
    struct Case {
        const char* name;
        RegionRect r;
        const char* message; // a part of the expected message
    };
    // Each row breaks one rule. In the "negative" and "too wide" rows the size agrees with the
    // corners (5 - 10 is -5), so the range check has to refuse them. In the last row the true
    // difference is 4294967295, which wraps to -1 in 32 bits and would equal the stored width; the
    // expected message demands that the comparison does not wrap.
    const Case cases[] = {
        {"width does not match", {0, 0, 10, 10, 11, 10, 0}, "does not match"},
        {"height does not match", {0, 0, 10, 10, 10, 9, 0}, "does not match"},
        {"negative", {10, 0, 5, 4, -5, 4, 0}, "outside"},
        {"too wide", {0, 0, 70000, 1, 70000, 1, 0}, "outside"},
        {"corner difference overflows",
         {-2147483647 - 1, 0, 2147483647, 1, -1, 1, 0},
         "does not match"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with values unlike those of the bad image, so a decode that writes fields before
        // it has checked them shows up in the comparison below.
        RegionRect kept{1, 2, 3, 4, 2, 2, 9};
        DecodeStatus st = RegionRect::decode(c.r.encode(), kept);
        EXPECT_FALSE(st);
        EXPECT_NE(st.message.find(c.message), std::string::npos) << st.message;
        EXPECT_EQ(kept, (RegionRect{1, 2, 3, 4, 2, 2, 9}));
    }
    auto bytes = RegionRect{}.encode();
    RegionRect d;
    // One byte less than the full image is the nearest length that must be refused.
    DecodeStatus st = RegionRect::decode(std::span(bytes).first(27), d);
    EXPECT_EQ(st.message, "RegionRect image too short: 27 of 28 bytes");
    // Empty buckets exist (more buckets across than pixels) and are valid.
    EXPECT_TRUE(RegionRect::decode(RegionRect{5, 0, 5, 8, 0, 8, 0}.encode(), d));
}

// Derives the far corners from the size, so x1 - x0 equals width and y1 - y0 equals height. Flags,
// buffers and region index keep their defaults until a test sets them.
OVRegionData regionOf(int x0, int y0, int w, int h) {
    OVRegionData r;
    r.x0 = x0;
    r.x1 = x0 + w;
    r.y0 = y0;
    r.y1 = y0 + h;
    r.width = w;
    r.height = h;
    return r;
}

// The channel table as the result stream and the frame buffers size it.
TEST(RegionChannels, BufferOrderAndSizes) {
    // The order matters as much as the sizes: 0x400 stands between 0x8 and 0x10, so the table is
    // not sorted by flag, and sorting it would move buffers to other indices.
    const RegionChannelInfo expected[] = {
        {0x1, 12},  {0x2, 12},  {0x4, 4},   {0x8, 4},    {0x400, 4}, {0x10, 4},
        {0x20, 12}, {0x40, 12}, {0x80, 12}, {0x100, 12}, {0x200, 8},
    };
    ASSERT_EQ(kRegionChannels.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); i++) {
        EXPECT_EQ(kRegionChannels[i].flag, expected[i].flag) << i;
        EXPECT_EQ(kRegionChannels[i].bytesPerPixel, expected[i].bytesPerPixel) << i;
    }
    EXPECT_EQ(regionPixelBytes(kChannelBasic), 24);
    // All eleven entries add up: six of 12 bytes, four of 4 and one of 8 give 96.
    EXPECT_EQ(regionPixelBytes(kChannelAll), 96);
    // Depth takes 4 bytes and velocity 8. The bit 0x800 has no row in the table and adds nothing
    // to the sum.
    EXPECT_EQ(regionPixelBytes(kChannelZ | kChannelVelocity | 0x800), 12);
}

TEST(OVRegionDataAllocate, GivesEachSetChannelABufferOfItsElementSize) {
    // Asks for one channel at a time, so a buffer wrongly tied to another flag is caught by the
    // inner loop.
    for (std::size_t i = 0; i < kRegionChannels.size(); i++) {
        const RegionChannelInfo& c = kRegionChannels[i];
        SCOPED_TRACE(c.flag);
        OVRegionData r = regionOf(3, 5, 4, 3);
        r.allocate(c.flag);
        // Capacity counts pixels, not bytes: 4 across times 3 down.
        EXPECT_EQ(r.capacity, 12);
        EXPECT_EQ(r.channelFlags, c.flag | kChannelBasic);
        for (std::size_t j = 0; j < kRegionChannels.size(); j++) {
            // The basic channels are expected whatever was asked for, because allocate adds their
            // flags to the request.
            bool wanted = j == i || (kRegionChannels[j].flag & kChannelBasic);
            std::uint8_t* b = r.channelBytes(static_cast<int>(j));
            EXPECT_EQ(b != nullptr, wanted) << "channel " << j;
            if (b) // the sanitizer checks that the whole buffer is there
                std::memset(b, 0xAB,
                            12 * static_cast<std::size_t>(kRegionChannels[j].bytesPerPixel));
        }
    }
}

TEST(OVRegionDataAllocate, KeepsBuffersWhileTheRegionFitsAndRegrowsWhenNot) {
    OVRegionData r = regionOf(0, 0, 8, 8);
    r.allocate(kChannelBasic | kChannelZ);
    ASSERT_EQ(r.capacity, 64);
    Color* color = r.color.get();
    float* z = r.z.get();
    // A marker value: it survives only if allocate neither replaces nor clears the buffer.
    r.color[0] = Color(0.5f, 0.25f, 1);

    // Smaller, and then exactly as large: the same buffers with their contents.
    for (int side : {4, 8}) {
        r.x1 = side;
        r.y1 = side;
        r.width = side;
        r.height = side;
        r.allocate(kChannelBasic | kChannelZ);
        // Capacity stays at the largest size so far: a 4 by 4 region needs 16 pixels, but the
        // record still reports 64, which is why going back to 8 by 8 needs no new memory.
        EXPECT_EQ(r.capacity, 64);
        EXPECT_EQ(r.color.get(), color);
        EXPECT_EQ(r.z.get(), z);
        EXPECT_EQ(r.color[0], Color(0.5f, 0.25f, 1));
    }

    // Larger: fresh buffers for exactly the set flags, of the new size.
    r.x1 = 9;
    r.y1 = 9;
    r.width = 9;
    r.height = 9;
    r.allocate(kChannelBasic | kChannelZ);
    EXPECT_EQ(r.capacity, 81);
    ASSERT_NE(r.z, nullptr);
    r.z[80] = 1.0f; // the last pixel of the larger region
    r.transparency[80] = Color(1, 1, 1);
    EXPECT_EQ(r.velocity, nullptr);
    EXPECT_EQ(r.normal, nullptr);
}

TEST(OVRegionDataAllocate, ChangedFlagsWithinTheCapacityKeepBuffersExactlyForTheSetFlags) {
    OVRegionData r = regionOf(0, 0, 4, 4);
    r.allocate(kChannelZ);
    Color* color = r.color.get();
    // The pixel count is unchanged here, so only the set of channels differs: depth must go,
    // normals must come, and colour must keep its address.
    r.allocate(kChannelNormal);
    EXPECT_EQ(r.capacity, 16);
    EXPECT_EQ(r.z, nullptr);
    ASSERT_NE(r.normal, nullptr);
    r.normal[15] = Point3(0, 0, 1);
    EXPECT_EQ(r.color.get(), color);
    // Colour and transparency stay even when the flags leave them out.
    r.allocate(0);
    EXPECT_EQ(r.channelFlags, kChannelBasic);
    EXPECT_NE(r.transparency, nullptr);
    EXPECT_EQ(r.normal, nullptr);
}

TEST(OVRegionDataAllocate, RefusesImpossibleSizesAndLeavesTheRecord) {
    struct Case {
        const char* name;
        int width, height;
    };
    // The last row multiplies to 2^32, which becomes 0 in 32 bits and would seem to fit in the
    // existing capacity, so the size check needs a wider product.
    const Case cases[] = {
        {"negative width", -1, 4}, {"negative height", 4, -2}, {"too many pixels", 65536, 65536}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OVRegionData r = regionOf(0, 0, 2, 2);
        r.allocate(kChannelBasic);
        r.width = c.width;
        r.height = c.height;
        // Asks for more channels than the record holds, so an allocate that changed flags or
        // buffers before throwing would fail the three checks after it.
        EXPECT_THROW(r.allocate(kChannelAll), std::invalid_argument);
        EXPECT_EQ(r.capacity, 4);
        EXPECT_EQ(r.channelFlags, kChannelBasic);
        EXPECT_EQ(r.z, nullptr);
    }
}

// Counts its own destruction through a reference, so the counter has to outlive the record that
// owns the object. The record deletes it through the base type, which works because the base
// destructor is virtual.
struct CountingSampleData : RegionSampleData {
    explicit CountingSampleData(int& deleted) : deleted_(deleted) {}
    ~CountingSampleData() override { ++deleted_; }
    int& deleted_;
};

TEST(OVRegionDataRelease, FreesBuffersDeletesTheSamplerObjectAndZeroes) {
    int deleted = 0;
    OVRegionData r = regionOf(2, 2, 3, 3);
    r.regionIndex = 4;
    r.allocate(kChannelAll);
    r.samplerData = std::make_unique<CountingSampleData>(deleted);
    r.release();
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(r.capacity, 0);
    EXPECT_EQ(r.channelFlags, 0);
    // Release clears the geometry and the index too, not just the memory, so the region must be
    // described anew before the next allocate.
    EXPECT_EQ(r.x1, 0);
    EXPECT_EQ(r.regionIndex, 0);
    for (std::size_t i = 0; i < kRegionChannels.size(); i++)
        EXPECT_EQ(r.channelBytes(static_cast<int>(i)), nullptr);

    // A record going out of scope frees the same way.
    {
        // No buffers are allocated here, so the sampler object has to be deleted even for a record
        // whose capacity is 0.
        OVRegionData s = regionOf(0, 0, 1, 1);
        s.samplerData = std::make_unique<CountingSampleData>(deleted);
    }
    EXPECT_EQ(deleted, 2);
}

TEST(OVRegionDataImage, PinsTheWordsAndSendsNoAddresses) {
    OVRegionData r = regionOf(16, 32, 8, 4);
    r.regionIndex = 11;
    r.allocate(kChannelAll);
    auto bytes = r.encode();
    ASSERT_EQ(bytes.size(), 84u);
    // Word order is capacity, flags, x0, x1, y0, y1, width, height, index. Both x values come
    // before the y values, unlike in RegionRect.
    const int expected[] = {32, kChannelAll, 16, 24, 32, 36, 8, 4, 11};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(intAt(bytes, 4 * i), expected[i]) << "word " << i;
    // Every channel has a buffer at this point, so a pointer leaking into the twelve remaining
    // words would show as a non-zero value.
    for (int offset = 36; offset < 84; offset += 4)
        EXPECT_EQ(wordAt(bytes, offset), 0u) << "offset " << offset;
}

TEST(OVRegionDataImage, DecodeGivesARecordWithoutBuffersOrRefuses) {
    OVRegionData r = regionOf(16, 32, 8, 4);
    r.regionIndex = 11;
    r.allocate(kChannelZ);
    OVRegionData d = regionOf(0, 0, 2, 2);
    // The target owns buffers for a 2 by 2 region beforehand; decode has to drop them, or they
    // would be taken for buffers of the 8 by 4 region.
    d.allocate(kChannelAll);
    ASSERT_TRUE(OVRegionData::decode(r.encode(), d));
    // The image says 32, but a capacity without buffers would make the next allocate believe that
    // the region already fits.
    EXPECT_EQ(d.capacity, 0); // no buffers came with it
    EXPECT_EQ(d.color, nullptr);
    EXPECT_EQ(d.channelFlags, kChannelBasic | kChannelZ);
    EXPECT_EQ(d.x0, 16);
    EXPECT_EQ(d.y1, 36);
    EXPECT_EQ(d.regionIndex, 11);
    d.allocate(d.channelFlags); // and it is usable at once
    EXPECT_EQ(d.capacity, 32);

    struct Case {
        const char* name;
        int offset;
        std::uint32_t word;
        const char* message;
    };
    // Offsets 4, 24 and 28 are the flags, width and height words. In 0x803 only the bit 0x800 is
    // unknown, and the message prints it in decimal as 2048.
    const Case cases[] = {
        {"unknown channel bit", 4, 0x803, "unknown channel bits 2048"},
        {"width does not match", 24, 9, "does not match"},
        {"negative height", 28, 0xFFFFFFFFu, "does not match"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = r.encode();
        putWord(bytes, c.offset, c.word);
        DecodeStatus st = OVRegionData::decode(bytes, d);
        EXPECT_FALSE(st);
        EXPECT_NE(st.message.find(c.message), std::string::npos) << st.message;
        // The capacity of 32 comes from the allocate above; a refused image must not cost the
        // record its buffers.
        EXPECT_EQ(d.capacity, 32);
    }
    auto bytes = r.encode();
    EXPECT_EQ(OVRegionData::decode(std::span(bytes).first(80), d).message,
              "OVRegionData image too short: 80 of 84 bytes");
}

} // namespace
