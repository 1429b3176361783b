#include "host/file/BitmapFile.h"

#include <unistd.h>

#include <cmath>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "host/render/Bitmap.h"

namespace {

namespace fs = std::filesystem;

class BitmapFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvo-bitmap-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // 3 x 2 pixels with distinct components.
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 3; x++) {
                BMM_Color_64 c{uint16_t(1000 * x + 1), uint16_t(30000 + 100 * y), 65535,
                               uint16_t(x == 1 ? 32768 : 65535)};
                bm_.PutPixels(x, y, 1, &c);
            }
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<float> read(const fs::path& p, OIIO::ImageSpec& spec) {
        auto in = OIIO::ImageInput::open(p.string());
        EXPECT_TRUE(in);
        if (!in)
            return {};
        spec = in->spec();
        std::vector<float> px(size_t(spec.width * spec.height * spec.nchannels));
        in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, px.data());
        return px;
    }

    fs::path dir_;
    Bitmap bm_{3, 2};
};

TEST_F(BitmapFileTest, WritesPngWith16Or8Bits) {
    ASSERT_EQ(WriteBitmapFile(bm_, dir_ / "a.png"), "");
    ASSERT_EQ(WriteBitmapFile(bm_, dir_ / "b.PNG", 8), "");
    OIIO::ImageSpec spec;
    std::vector<float> wide = read(dir_ / "a.png", spec);
    EXPECT_EQ(spec.format, OIIO::TypeDesc::UINT16);
    EXPECT_EQ(std::lround(wide[size_t((1 * 3 + 2) * 4 + 0)] * 65535.0f), 2001);
    EXPECT_EQ(std::lround(wide[size_t((1 * 3 + 2) * 4 + 1)] * 65535.0f), 30100);
    std::vector<float> narrow = read(dir_ / "b.PNG", spec);
    EXPECT_EQ(spec.format, OIIO::TypeDesc::UINT8);
    EXPECT_EQ(std::lround(narrow[size_t((1 * 3 + 2) * 4 + 1)] * 255.0f), 117); // 30100 / 257
    EXPECT_EQ(std::lround(narrow[size_t(1 * 4 + 3)] * 255.0f), 128);
}

TEST_F(BitmapFileTest, WritesExrWithEveryGBufferChannelByName) {
    bm_.CreateChannels(GB_CHAN_ALL);
    GBuffer* gb = bm_.Storage()->GetGBuffer();
    gb->InitBuffer();
    const size_t i = 1 + 1 * 3; // pixel (1, 1)
    gb->Channel<float>(GB_CHAN_Z)[i] = -12.5f;
    gb->Channel<uint8_t>(GB_CHAN_MTL_ID)[i] = 9;
    gb->Channel<uint16_t>(GB_CHAN_NODE_ID)[i] = 300;
    gb->Channel<uint32_t>(GB_CHAN_NORMAL)[i] = PackNormal(Point3(0, -1, 0));
    gb->Channel<uint32_t>(GB_CHAN_REALPIX)[i] = PackRealPixel(Color(4, 2, 1));
    gb->Channel<uint8_t>(GB_CHAN_COVERAGE)[i] = 255;
    gb->Channel<uint16_t>(GB_CHAN_NODE_RENDER_ID)[i] = 17;
    gb->Channel<Color24>(GB_CHAN_COLOR)[i] = Color24{255, 0, 51};
    gb->Channel<Color24>(GB_CHAN_TRANSP)[i] = Color24{0, 255, 0};
    gb->Channel<Point2>(GB_CHAN_VELOC)[i] = Point2(1.5f, -2.0f);
    ASSERT_EQ(WriteBitmapFile(bm_, dir_ / "g.exr"), "");

    OIIO::ImageSpec spec;
    std::vector<float> px = read(dir_ / "g.exr", spec);
    const std::pair<const char*, float> expected[] = {
        {"R", 1001 / 65535.0f},
        {"A", 32768 / 65535.0f},
        {"Z", -12.5f},
        {"MaterialID", 9},
        {"NodeID", 300},
        {"N.X", 0},
        {"N.Y", -1},
        {"N.Z", 0},
        {"RealPixel.R", 4},
        {"RealPixel.B", 1},
        {"Coverage", 1},
        {"RenderID", 17},
        {"Color.R", 1},
        {"Color.B", 0.2f},
        {"Transparency.G", 1},
        {"Velocity.X", 1.5f},
        {"Velocity.Y", -2},
    };
    ASSERT_EQ(spec.nchannels, 4 + 1 + 1 + 1 + 3 + 3 + 1 + 1 + 3 + 3 + 2);
    for (auto [name, value] : expected) {
        SCOPED_TRACE(name);
        const int c = spec.channelindex(name);
        ASSERT_GE(c, 0);
        EXPECT_FLOAT_EQ(px[i * size_t(spec.nchannels) + size_t(c)], value);
    }
    EXPECT_FLOAT_EQ(px[size_t(spec.channelindex("Z"))], -1e30f); // untouched pixel: no surface
}

TEST_F(BitmapFileTest, RefusesOtherTypesAndLeavesNoFileBehind) {
    EXPECT_EQ(WriteBitmapFile(bm_, dir_ / "a.jpg"),
              (dir_ / "a.jpg").string() +
                  ": the image type is chosen by the extension, .png or .exr");
    EXPECT_EQ(WriteBitmapFile(bm_, dir_ / "a.png", 12),
              (dir_ / "a.png").string() +
                  ": not written: PNG files have 8 or 16 bits per component");
    fs::create_symlink(dir_ / "elsewhere.png", dir_ / "link.png");
    EXPECT_EQ(WriteBitmapFile(bm_, dir_ / "link.png"),
              (dir_ / "link.png").string() +
                  ": cannot be written: it is a symbolic link, and links are not followed for "
                  "this file");
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere.png"));
    EXPECT_FALSE(fs::exists(dir_ / "a.jpg"));
}

} // namespace
