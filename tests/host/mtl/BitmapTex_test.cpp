/*
 * Tests a bitmap map against small images written to a temporary folder. The fixture creates a 2 x
 * 2 picture with a different colour in each texel, so a wrong row, column or filter level shows up
 * as a wrong colour. A test names a file, loads it through LoadMapFiles or Update, and only then
 * evaluates the map with a shade context that supplies the position and the footprint. Other tests
 * cover unusable files, the listing of files across a material tree, and loading through a
 * material.
 */
#include "host/mtl/BitmapTex.h"

#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "host/mtl/MultiMtl.h"
#include "host/core/NameEnumCallback.h"
#include "host/mtl/StdMat.h"
#include "tests/host/mtl/MtlTestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr float kEps = 1e-5f;
const AColor kRed(1, 0, 0, 1), kGreen(0, 1, 0, 1), kBlue(0, 0, 1, 1), kWhite(1, 1, 1, 1);

void expectAColor(const AColor& c, const AColor& want) {
    EXPECT_NEAR(c.r, want.r, kEps);
    EXPECT_NEAR(c.g, want.g, kEps);
    EXPECT_NEAR(c.b, want.b, kEps);
    EXPECT_NEAR(c.a, want.a, kEps);
}

// Writes an image of w x h pixels of nch channels (rows from the top) in the format of
// the file's extension.
void writeImage(const fs::path& file, int w, int h, int nch, OIIO::TypeDesc type,
                const void* pixels) {
    auto out = OIIO::ImageOutput::create(file.string());
    ASSERT_TRUE(out) << OIIO::geterror();
    OIIO::ImageSpec spec(w, h, nch, type);
    ASSERT_TRUE(out->open(file.string(), spec)) << out->geterror();
    ASSERT_TRUE(out->write_image(type, pixels)) << out->geterror();
    out->close();
}

// CRC of a PNG chunk (type and data).
uint32_t pngCrc(const std::vector<uint8_t>& bytes) {
    // CRC-32 one bit at a time, lowest bit first. The expression 0 - (crc & 1) is all ones when
    // the low bit is set and zero otherwise, so the polynomial is applied without a branch.
    // Starting from all ones and inverting at the end are part of the PNG definition; a reader
    // would reject the chunk without them.
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Appends the most significant byte first, as PNG requires: 100000 is 0x000186A0 and goes in as 00
// 01 86 A0.
void putBE32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(uint8_t(x >> s));
}

// A PNG file whose header claims w x h pixels and whose pixel data is empty.
void writePngHeaderOnly(const fs::path& file, uint32_t w, uint32_t h) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The chunk type sits in the same vector as the data because the CRC covers both.
    std::vector<uint8_t> ihdr = {'I', 'H', 'D', 'R'};
    putBE32(ihdr, w);
    putBE32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    // The length counts the data alone, 4 + 4 + 5 = 13 bytes, without the four type bytes already
    // in ihdr.
    putBE32(png, 13);
    png.insert(png.end(), ihdr.begin(), ihdr.end());
    putBE32(png, pngCrc(ihdr));
    std::vector<uint8_t> idat = {'I', 'D', 'A', 'T'};
    // An empty chunk still carries its type and a CRC over that type.
    putBE32(png, 0);
    png.insert(png.end(), idat.begin(), idat.end());
    putBE32(png, pngCrc(idat));
    std::vector<uint8_t> iend = {'I', 'E', 'N', 'D'};
    putBE32(png, 0);
    png.insert(png.end(), iend.begin(), iend.end());
    putBE32(png, pngCrc(iend));
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                std::streamsize(png.size()));
}

// Collects the reported names in the order they arrive and keeps duplicates, so a test can check
// how often a file is reported as well as which one. Each name is copied into a string, so it must
// not be null.
class Names : public NameEnumCallback {
public:
    std::vector<std::string> names;
    void RecordName(const char* name) override { names.emplace_back(name); }
};

}  // namespace

class BitmapTexTest : public ::testing::Test {
protected:
    // Makes the folder and the 2 x 2 picture before each test; quad() is meaningful only after dir
    // is set here.
    void SetUp() override {
        // A folder of its own: other runs of these tests may be going on at the same time.
        std::string tmpl = (fs::path(testing::TempDir()) / "bitmaptex-XXXXXX").string();
        // mkdtemp rewrites the string's own buffer, which works because the result has the same
        // length as the template.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        // Top row red, green; bottom row blue, white.
        const uint8_t px[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
        writeImage(quad(), 2, 2, 3, OIIO::TypeDesc::UINT8, px);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path quad() const { return dir / "quad.png"; }

    // Evaluates the map at one point. Without a duvw the footprint is zero, which asks for the
    // sharpest answer.
    AColor evalAt(BitmapTex& map, Point3 uvw, Point3 duvw = {0, 0, 0}) {
        TestShadeContext sc;
        sc.uvw = uvw;
        sc.duvw = duvw;
        return map.EvalColor(sc);
    }

    fs::path dir;
};

TEST_F(BitmapTexTest, ReadsTexelsWithVUpTheImage) {
    struct Case {
        Point3 uvw;
        AColor want;
    };
    // Quarter points are texel centres of a 2 x 2 image, so filtered and unfiltered lookups must
    // agree exactly. v = 0.75 is the top row because v runs upwards while the rows were written
    // from the top; u = 1.25 wraps to 0.25.
    const Case cases[] = {
        {{0.25f, 0.75f, 0}, kRed},  {{0.75f, 0.75f, 0}, kGreen},
        {{0.25f, 0.25f, 0}, kBlue}, {{0.75f, 0.25f, 0}, kWhite},
        {{1.25f, 0.25f, 0}, kBlue},  // tiled
    };
    for (int filter : {FILTER_PYR, FILTER_NADA}) {
        auto map = make<BitmapTex>();
        map->SetMapName(quad().string());
        map->SetFilterType(filter);
        ASSERT_EQ(map->LoadMapFiles(0), 1) << map->GetLoadError();
        EXPECT_EQ(map->Width(), 2);
        EXPECT_EQ(map->Height(), 2);
        EXPECT_FALSE(map->IsHighDynamicRange());
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "filter " << filter << " at " << c.uvw.x << ", "
                                            << c.uvw.y);
            expectAColor(evalAt(*map, c.uvw), c.want);
        }
    }
}

TEST_F(BitmapTexTest, FootprintSelectsTheMeanOfTheTexelsItCovers) {
    auto map = make<BitmapTex>();
    map->SetMapName(quad().string());
    ASSERT_EQ(map->LoadMapFiles(0), 1);
    // Each colour channel is 1 in two of the four texels, which gives 0.5; the file has no alpha,
    // so that stays 1.
    const AColor mean(0.5f, 0.5f, 0.5f, 1);
    // One pixel spans the whole image: the 1 x 1 level.
    expectAColor(evalAt(*map, {0.25f, 0.75f, 0}, {1, 1, 0}), mean);
    // A footprint of sqrt(2) texels: halfway between the full image and its mean.
    const float d = std::sqrt(2.0f) / 2.0f;
    // d is about 0.707 of the image, times 2 texels gives 1.414, and log2 of that is 0.5. Half of
    // red (1, 0, 0) plus half of the mean (0.5, 0.5, 0.5) gives (0.75, 0.25, 0.25).
    expectAColor(evalAt(*map, {0.25f, 0.75f, 0}, {d, d, 0}), AColor(0.75f, 0.25f, 0.25f, 1));
    // Filtering off: the texel under the point whatever the footprint.
    map->SetFilterType(FILTER_NADA);
    expectAColor(evalAt(*map, {0.25f, 0.75f, 0}, {1, 1, 0}), kRed);
}

TEST_F(BitmapTexTest, BrokenCoordinatesReadNothingOrTheMean) {
    auto map = make<BitmapTex>();
    map->SetMapName(quad().string());
    ASSERT_EQ(map->LoadMapFiles(0), 1);
    // A coordinate that is not a number yields transparent black, the same answer as a map without
    // an image.
    expectAColor(evalAt(*map, {NAN, 0.5f, 0}), AColor(0, 0, 0, 0));
    // A huge or infinite footprint must end at the coarsest level instead of indexing a level that
    // does not exist.
    expectAColor(evalAt(*map, {0.25f, 0.75f, 0}, {1e30f, INFINITY, 0}),
                 AColor(0.5f, 0.5f, 0.5f, 1));
    TestShadeContext sc;
    // 1e30 does not fit an integer texel index, and adding a small step to it changes nothing in
    // float. The test therefore asks only for a finite perturbation, not for a particular one.
    sc.uvw = Point3(1e30f, -1e30f, 0);
    sc.duvw = Point3(1e30f, 1e30f, 0);
    Point3 p = map->EvalNormalPerturb(sc);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
}

TEST_F(BitmapTexTest, UpdateReadsANewFileName) {
    auto map = make<BitmapTex>();
    Interval valid = FOREVER;
    // No file name is set yet, so Update has nothing to read and the size stays 0.
    map->Update(0, valid);
    EXPECT_EQ(map->Width(), 0);

    // Float values above 1 must come back unclamped; the missing fourth channel reads as alpha 1.
    const float hdr[] = {4.0f, 2.0f, 0.5f};
    writeImage(dir / "bright.tif", 1, 1, 3, OIIO::TypeDesc::FLOAT, hdr);
    map->SetMapName((dir / "bright.tif").string());
    map->Update(0, valid);
    EXPECT_EQ(map->Width(), 1);
    EXPECT_TRUE(map->IsHighDynamicRange());
    expectAColor(evalAt(*map, {0.5f, 0.5f, 0}), AColor(4.0f, 2.0f, 0.5f, 1));
    // A still image does not depend on time, so neither Update may narrow the interval.
    EXPECT_EQ(valid, FOREVER);
}

TEST_F(BitmapTexTest, UnusableFilesLeaveTheMapEmptyWithAReason) {
    std::ofstream(dir / "garbage.png") << "this is not an image";
    // The header claims 10^10 pixels in a file of a few dozen bytes, so the refusal has to come
    // from the size in the header and not from reading pixels.
    writePngHeaderOnly(dir / "huge.png", 100000, 100000);
    struct Case {
        const char* name;
        fs::path file;
        const char* reason;
    };
    // An empty reason is found in every string, so those two cases check only that the message
    // names the file.
    const Case cases[] = {
        {"missing", dir / "nowhere.png", ""},
        {"not an image", dir / "garbage.png", ""},
        {"too large", dir / "huge.png", "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto map = make<BitmapTex>();
        map->SetMapName(c.file.string());
        EXPECT_EQ(map->LoadMapFiles(0), 0);
        EXPECT_NE(map->GetLoadError().find(c.file.string()), std::string::npos)
            << map->GetLoadError();
        EXPECT_NE(map->GetLoadError().find(c.reason), std::string::npos) << map->GetLoadError();
        EXPECT_EQ(map->Width(), 0);
        expectAColor(evalAt(*map, {0.5f, 0.5f, 0}), AColor(0, 0, 0, 0));
        TestShadeContext sc;
        EXPECT_EQ(map->EvalNormalPerturb(sc), Point3(0, 0, 0));
    }

    // A good file read after a failure replaces the error.
    auto map = make<BitmapTex>();
    // The same map object goes from failure to success, which shows that the stored error is
    // cleared by a good load.
    map->SetMapName((dir / "nowhere.png").string());
    EXPECT_EQ(map->LoadMapFiles(0), 0);
    map->SetMapName(quad().string());
    EXPECT_EQ(map->LoadMapFiles(0), 1);
    EXPECT_EQ(map->GetLoadError(), "");
}

TEST_F(BitmapTexTest, EnumAuxFilesReportsMissingFilesOnlyWhenAsked) {
    const std::string present = quad().string();
    const std::string missing = (dir / "lost.png").string();
    // Declared from the leaves up: locals are destroyed in reverse, so the parent material goes
    // first, then the standard material, then the maps they refer to.
    auto diffuse = make<BitmapTex>();
    diffuse->SetMapName(present);
    auto bump = make<BitmapTex>();
    bump->SetMapName(missing);
    auto mtl = make<StdMat>();
    mtl->SetSubTexmap(ID_DI, diffuse.get());
    mtl->SetSubTexmap(ID_BU, bump.get());
    mtl->SetSubTexmap(ID_SP, bump.get());  // the same map in two slots
    auto multi = make<MultiMtl>(2);
    multi->SetSubMtl(1, mtl.get());

    using Names_ = std::vector<std::string>;
    struct Case {
        const char* name;
        DWORD flags;
        Names_ want;
    };
    // The expected lists follow slot order, diffuse before the other two. The shared bitmap is
    // listed twice unless the A_WORK1 check is asked for, and the multi-material has no file of
    // its own, so without descent nothing is listed.
    const Case cases[] = {
        {"all render files", FILE_ENUM_RENDER, {present, missing, missing}},
        {"missing only", FILE_ENUM_RENDER | FILE_ENUM_MISSING_ONLY, {missing, missing}},
        {"each object once", FILE_ENUM_RENDER | FILE_ENUM_MISSING_ONLY | FILE_ENUM_CHECK_AWORK1,
         {missing}},
        {"no descent", FILE_ENUM_RENDER | FILE_ENUM_DONT_RECURSE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Names names;
        multi->EnumAuxFiles(names, c.flags);
        EXPECT_EQ(names.names, c.want);
        // The pass that lists each object once leaves A_WORK1 set on what it visited. The flag is
        // cleared on the whole tree, or a later pass using it would skip these objects.
        for (Animatable* a : {static_cast<Animatable*>(multi.get()),
                              static_cast<Animatable*>(mtl.get()),
                              static_cast<Animatable*>(diffuse.get()),
                              static_cast<Animatable*>(bump.get())})
            a->ClearAFlag(A_WORK1);
    }

    // A bitmap asked on its own reports its file, and stops once the file exists.
    Names own;
    // Not recursing stops the walk into children but does not suppress the bitmap's own file.
    bump->EnumAuxFiles(own, FILE_ENUM_MISSING_ONLY | FILE_ENUM_DONT_RECURSE);
    EXPECT_EQ(own.names, Names_{missing});
    fs::copy_file(quad(), missing);
    // RecordName only appends, so the earlier result has to be emptied first.
    own.names.clear();
    bump->EnumAuxFiles(own, FILE_ENUM_MISSING_ONLY | FILE_ENUM_DONT_RECURSE);
    EXPECT_TRUE(own.names.empty());
}

TEST_F(BitmapTexTest, LoadMapFilesOfAMaterialLoadsEveryBitmap) {
    auto good = make<BitmapTex>();
    good->SetMapName(quad().string());
    auto bad = make<BitmapTex>();
    bad->SetMapName((dir / "lost.png").string());
    auto mtl = make<StdMat>();
    mtl->SetSubTexmap(ID_DI, good.get());
    EXPECT_EQ(mtl->LoadMapFiles(0), 1);
    EXPECT_EQ(good->Width(), 2);
    // One failing map is enough to turn the material's result to 0, even though the other map's
    // file is present.
    mtl->SetSubTexmap(ID_OP, bad.get());
    EXPECT_EQ(mtl->LoadMapFiles(0), 0);
}
