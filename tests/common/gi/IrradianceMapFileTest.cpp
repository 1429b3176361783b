// The irradiance map file: the current version word for word, the five older versions by their
// conversion tables, and files that are short, foreign, truncated or damaged.

#include "common/gi/IrradianceMapFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "common/gi/IrradianceMap.h"
#include "tests/platform/TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the lowest byte first whatever the host's byte order: 0x00060000 becomes 00 00 06 00.
void putWord(Bytes& b, std::uint32_t w) {
    for (int i = 0; i < 4; i++)
        b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
}
void putFloat(Bytes& b, float f) {
    putWord(b, std::bit_cast<std::uint32_t>(f));
}

// A sample whose every word differs from the others.
IrradianceSample numbered(int k) {
    // The loop below runs on from position through the floats that follow it, so it depends on the
    // field order of the sample. The unit normal has to be set after the loop, or it would be
    // overwritten. Sample 2, for example, has 200.5 as its first coordinate.
    IrradianceSample s;
    float* f = s.position;
    for (int w = 0; w < 16; w++)
        f[w] = 0.5f + static_cast<float>(k * 100 + w);
    s.normal[0] = 0;
    s.normal[1] = 0;
    s.normal[2] = 1;
    s.pass = k;
    for (int i = 0; i < 9; i++) {
        (&s.gradient[0][0])[i] = 0.25f * static_cast<float>(k + i);
        (&s.gradient2[0][0])[i] = -0.125f * static_cast<float>(k + i);
    }
    s.level = k % 3;
    s.hitDistance = 7.0f + static_cast<float>(k);
    return s;
}

Bytes header(std::int32_t version, std::int32_t count) {
    Bytes b;
    putWord(b, static_cast<std::uint32_t>(version));
    putWord(b, static_cast<std::uint32_t>(count));
    return b;
}

// Returns copies in the map's own order, so results from two maps can be compared index by index,
// and they stay valid after the map changes.
std::vector<IrradianceSample> samplesOf(const IrradianceMap& map) {
    std::vector<IrradianceSample> out;
    for (BlockIterator<IrradianceSample> it = map.recordsBegin(); const IrradianceSample* s = it.next();)
        out.push_back(*s);
    return out;
}

// Compares bits rather than values, so a changed sign of zero counts as a difference. numbered(0)
// contains such a case: its first gradient2 entry is -0.125 * 0, which is negative zero.
bool sameWords(const IrradianceSample& a, const IrradianceSample& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A map of n numbered samples organised for rendering in lookup mode 0 (radii as stored).
void fill(IrradianceMap& map, int n) {
    // Settings go in before the samples. Mode 0 matters to the word-for-word comparison, since
    // mode 2 would replace the stored radii.
    IrradianceMapSettings s;
    s.lookupMode = 0;
    map.applySettings(s);
    for (int k = 0; k < n; k++)
        map.addSample(numbered(k));
}

std::string fileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(IrradianceMapFile, SavedMapIsHeaderAndRecordsAndLoadsBackWordForWord) {
    platform::test::TempDir dir;
    const auto path = dir.path() / "m.ovmap";
    IrradianceMap map;
    fill(map, 5);
    // save() returns an error code, which tests false on success.
    ASSERT_FALSE(map.save(path.c_str()));
    const std::string bytes = fileBytes(path);
    // Eight header bytes plus five records of 148 bytes make 748.
    ASSERT_EQ(bytes.size(), 8u + 148u * 5u);
    // The length is given explicitly because the text contains zero bytes and would otherwise end
    // at the first one. The header is the version word followed by the count, 5.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x00\x00\x06\x00\x05\x00\x00\x00", 8));

    IrradianceMap back;
    fill(back, 2); // replaced, not added to
    IrradianceMapSettings s;
    s.lookupMode = 0;
    back.applySettings(s);
    const IrradianceMapLoadReport r = back.load(path.c_str());
    EXPECT_TRUE(r.recognised);
    EXPECT_FALSE(r.incomplete());
    const auto a = samplesOf(map), b = samplesOf(back);
    ASSERT_EQ(b.size(), a.size());
    for (size_t i = 0; i < a.size(); i++)
        EXPECT_TRUE(sameWords(a[i], b[i])) << "sample " << i;
    // Loading also leaves the map ready for render lookups: the render pass is current and the
    // search tree has a root.
    EXPECT_EQ(back.currentPass(), IrradianceMap::kRenderPass);
    EXPECT_NE(back.root(), nullptr);

    // An empty map saves a bare header; a null or empty name writes nothing.
    IrradianceMap empty;
    ASSERT_FALSE(empty.save((dir.path() / "e.ovmap").c_str()));
    EXPECT_EQ(fileBytes(dir.path() / "e.ovmap"), std::string("\x00\x00\x06\x00\x00\x00\x00\x00", 8));
    EXPECT_FALSE(empty.save(nullptr));
    EXPECT_FALSE(empty.save(""));
}

TEST(IrradianceMapFile, OlderVersionsConvertByTheirTables) {
    struct Case {
        std::int32_t version;
        int words;
        bool gradient;
    };
    // The word count fixes the record size: 14 words make 56 bytes and 28 make 112. The first
    // version ends at the pass word and has no gradients.
    const Case cases[] = {{0x00010000, 14, false},
                          {0x00020000, 23, true},
                          {0x00030000, 24, true},
                          {0x00040000, 25, true},
                          {0x00050000, 28, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(irradianceMapRecordBytes(c.version), static_cast<size_t>(4 * c.words));
        // Word w of the record holds w + 0.5 (words 0-9 valid as position, normal, radius,
        // irradiance; the pass word an integer).
        Bytes file = header(c.version, 1);
        // In the 0x00050000 layout the direction starts at word 13, the pass follows at 16 and the
        // gradients at 17. In the earlier ones they sit three words lower, at 10, 13 and 14.
        const int passWord = c.version == 0x00050000 ? 16 : 13;
        for (int w = 0; w < c.words; w++) {
            if (w == passWord)
                putWord(file, 42);
            else
                putFloat(file, static_cast<float>(w) + 0.5f);
        }
        IrradianceMap map;
        const IrradianceMapLoadReport r = loadIrradianceMapFile(file, map);
        ASSERT_TRUE(r.recognised);
        ASSERT_EQ(map.count(), 1);
        const IrradianceSample s = samplesOf(map)[0];
        // Irradiance sits at words 7 to 9 in every older layout, so its first component must read
        // 7.5. The second irradiance has no source there and must be zero. The radius, word 6, is
        // not compared, because a map with default settings recomputes it.
        for (int w = 0; w < 3; w++) {
            EXPECT_EQ(s.position[w], w + 0.5f);
            EXPECT_EQ(s.normal[w], w + 3.5f);
            EXPECT_EQ(s.irradiance[w], w + 7.5f);
            EXPECT_EQ(s.irradiance2[w], 0.0f);
            EXPECT_EQ(s.direction[w], (c.version == 0x00050000 ? 13 : 10) + w + 0.5f);
        }
        EXPECT_EQ(s.pass, 42);
        const int g0 = c.version == 0x00050000 ? 17 : 14;
        for (int i = 0; i < 9; i++) {
            EXPECT_EQ((&s.gradient[0][0])[i], c.gradient ? g0 + i + 0.5f : 0.0f) << i;
            EXPECT_EQ((&s.gradient2[0][0])[i], 0.0f);
        }
        // Layouts with words after the gradients hold nonzero values there, yet level stays 0 and
        // the hit distance takes one fixed value for all five versions. That value is compared as
        // bits, so rounding cannot hide a difference.
        EXPECT_EQ(s.level, 0);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(s.hitDistance), 0x5D5E0B6Bu);
    }
}

TEST(IrradianceMapFile, ShortOrForeignFilesLeaveTheMapAndCountZeroEmptiesIt) {
    const Bytes good = [] {
        Bytes b = header(kIrradianceMapFileVersion, 0);
        return b;
    }();
    struct Case {
        const char* name;
        Bytes bytes;
        bool replaced;
    };
    Bytes later = header(0x00070000, 1);
    // At 12 bytes this is long enough to hold a header, so it has to be turned away by its version
    // word and not by its length.
    Bytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'};
    // A negative count is treated like zero: the file is accepted and the map emptied, with
    // nothing reported as missing.
    Bytes negative = header(kIrradianceMapFileVersion, -5);
    const Case cases[] = {
        {"empty", {}, false},
        {"version only", Bytes(good.begin(), good.begin() + 4), false},
        {"seven bytes", Bytes(good.begin(), good.begin() + 7), false},
        {"later version", later, false},
        {"text", text, false},
        {"count zero", good, true},
        {"negative count", negative, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IrradianceMap map;
        // Three samples beforehand make the two outcomes distinct: a refused file leaves 3, an
        // accepted one leaves 0.
        fill(map, 3);
        const IrradianceMapLoadReport r = loadIrradianceMapFile(c.bytes, map);
        EXPECT_EQ(r.recognised, c.replaced);
        EXPECT_EQ(map.count(), c.replaced ? 0 : 3);
        if (c.replaced) {
            EXPECT_EQ(map.root(), nullptr);
            EXPECT_FALSE(r.incomplete());
        }
    }
}

TEST(IrradianceMapFile, TruncatedAndDamagedFilesKeepTheirWholeFiniteRecords) {
    Bytes file = header(kIrradianceMapFileVersion, 1000000); // far more than the file holds
    for (int k = 0; k < 4; k++) {
        IrradianceSample s = numbered(k);
        // The bad values sit in the last gradient2 entry and in the hit distance, so a check of
        // position or colour alone would let them through.
        if (k == 1)
            s.gradient2[2][2] = std::numeric_limits<float>::quiet_NaN();
        if (k == 2)
            s.hitDistance = std::numeric_limits<float>::infinity();
        const auto rec = s.encode();
        file.insert(file.end(), rec.begin(), rec.end());
    }
    // The file shrinks from 600 to 500 bytes. After the header, three records take 444 bytes and
    // the remaining 48 are too few for a fourth.
    file.resize(file.size() - 100); // the fourth record is cut short

    IrradianceMap map;
    const IrradianceMapLoadReport r = loadIrradianceMapFile(file, map);
    EXPECT_TRUE(r.recognised);
    EXPECT_TRUE(r.incomplete());
    EXPECT_EQ(r.declared, 1000000);
    EXPECT_EQ(r.loaded, 1);
    EXPECT_EQ(r.nonFinite, 2);
    // Missing counts the declared records without a whole record in the file. The two non-finite
    // ones were present, so they are counted separately.
    EXPECT_EQ(r.missing, 1000000 - 3);
    ASSERT_EQ(map.count(), 1);
    IrradianceSample want = numbered(0);
    want.radiusSq = samplesOf(map)[0].radiusSq; // lookup mode 2 recomputes the radius
    EXPECT_TRUE(sameWords(samplesOf(map)[0], want));
}

TEST(IrradianceMapFile, LoadInLookupModeTwoRecomputesTheRadii) {
    IrradianceMap map;
    // Thirty samples exceed the 20 that the default settings ask for, so each radius can be
    // measured from real neighbours.
    fill(map, 30);
    const std::string image = encodeIrradianceMapFile(map);
    IrradianceMap back; // defaults: lookup mode 2, 20 samples
    // The image is decoded straight from memory; the cast only turns its characters into the
    // unsigned bytes the loader takes.
    loadIrradianceMapFile(
        std::span(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()), back);
    const auto a = samplesOf(map), b = samplesOf(back);
    ASSERT_EQ(b.size(), 30u);
    for (size_t i = 0; i < b.size(); i++) {
        EXPECT_NE(b[i].radiusSq, a[i].radiusSq) << i;
        EXPECT_GT(b[i].radiusSq, 0.0f);
    }
}

TEST(IrradianceMapFile, FailedSaveLeavesTheOldFileAndSaysWhy) {
    platform::test::TempDir dir;
    const auto sub = dir.path() / "ro";
    std::filesystem::create_directory(sub);
    const auto path = sub / "m.ovmap";
    // The stream is a temporary that closes at the end of this statement, so the old contents are
    // on disk before the folder is locked.
    std::ofstream(path) << "old";
    IrradianceMap map;
    fill(map, 2);
    // A folder that refuses new files: the temporary file cannot be made. (As root, a target
    // that is a folder stands in.)
    ::chmod(sub.c_str(), 0500);
    // Root is not held back by the folder's permissions, so the save would succeed there. A folder
    // as the target fails for every user.
    const bool root = ::geteuid() == 0;
    const auto target = root ? dir.path() : path;
    const std::error_code e = map.save(target.c_str());
    ::chmod(sub.c_str(), 0700);
    // Checked only after write permission is restored, so that the temporary folder can be removed
    // even if an expectation fails.
    EXPECT_TRUE(e);
    EXPECT_EQ(fileBytes(path), "old");

    // An unreadable path, a missing file and a folder are no maps.
    IrradianceMap other;
    fill(other, 2);
    EXPECT_FALSE(other.load((dir.path() / "missing").c_str()).opened);
    EXPECT_FALSE(other.load(dir.path().c_str()).recognised);
    EXPECT_FALSE(other.load(nullptr).opened);
    // None of the three failed loads may disturb the samples already in the map.
    EXPECT_EQ(other.count(), 2);
}

} // namespace
