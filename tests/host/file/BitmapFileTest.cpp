/*
 * Writes bitmaps as PNG and EXR into a fresh temporary folder and checks pixels, bit depths and
 * channel names by reading the files back with OpenImageIO. The frame tests drive BitmapFileWriter
 * instead: it is attached to a bitmap before drawing starts, is told of finished areas through
 * MarkFinal, and is ended by finish() or abandon(). A finished file must have the same bytes as
 * one WriteBitmapFile makes from the completed bitmap, apart from the date in an EXR header.
 */
#include "host/file/BitmapFile.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "host/render/Bitmap.h"
#include "tests/host/file/ImageFileBytes.h"

namespace {

namespace fs = std::filesystem;

class BitmapFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvo-bitmap-XXXXXX";
        // mkdtemp fills in the X's in place, so the template has to be a writable array, and dir_
        // may take the name only after the call.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // 3 x 2 pixels with distinct components.
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 3; x++) {
                // Red is 1, 1001, 2001 across a row, green 30000 or 30100 by row, and alpha is
                // 32768 in the middle column alone, so swapped axes or components show.
                BMM_Color_64 c{uint16_t(1000 * x + 1), uint16_t(30000 + 100 * y), 65535,
                               uint16_t(x == 1 ? 32768 : 65535)};
                bm_.PutPixels(x, y, 1, &c);
            }
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Gives all components as floats, interleaved: component c of pixel (x, y) is at (y * width +
    // x) * nchannels + c, and integer formats arrive scaled to 0 .. 1. A file that cannot be
    // opened records a failure and gives an empty vector, which callers index without checking.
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
    // Pixel (2, 1), red: 1000 * 2 + 1 = 2001. Multiplying by 65535 and rounding undoes the scaling
    // to float.
    EXPECT_EQ(std::lround(wide[size_t((1 * 3 + 2) * 4 + 0)] * 65535.0f), 2001);
    EXPECT_EQ(std::lround(wide[size_t((1 * 3 + 2) * 4 + 1)] * 65535.0f), 30100);
    std::vector<float> narrow = read(dir_ / "b.PNG", spec);
    EXPECT_EQ(spec.format, OIIO::TypeDesc::UINT8);
    EXPECT_EQ(std::lround(narrow[size_t((1 * 3 + 2) * 4 + 1)] * 255.0f), 117); // 30100 / 257
    // Alpha of pixel (1, 0): 32768 / 257 is just over 127.5, so 128 shows that the reduction to 8
    // bits rounds; cutting off would give 127.
    EXPECT_EQ(std::lround(narrow[size_t(1 * 4 + 3)] * 255.0f), 128);
}

TEST_F(BitmapFileTest, WritesExrWithEveryGBufferChannelByName) {
    bm_.CreateChannels(GB_CHAN_ALL);
    GBuffer* gb = bm_.Storage()->GetGBuffer();
    // Has to come before the values below, since it fills the channels; pixels other than (1, 1)
    // keep what it put there.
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
    // Colors, coverage and transparency are expected as fractions, so red is 1001 / 65535 and a
    // color byte of 51 gives 51 / 255 = 0.2, while ids stay plain numbers.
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
        // channelindex gives -1 for an unknown name, which would turn into a huge index in the
        // cast below.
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
    // The link points to a name that does not exist. Writing through it would create
    // elsewhere.png, so that file's absence shows the link was not followed.
    fs::create_symlink(dir_ / "elsewhere.png", dir_ / "link.png");
    EXPECT_EQ(WriteBitmapFile(bm_, dir_ / "link.png"),
              (dir_ / "link.png").string() +
                  ": cannot be written: it is a symbolic link, and links are not followed for "
                  "this file");
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere.png"));
    EXPECT_FALSE(fs::exists(dir_ / "a.jpg"));
}

// A frame rendered bucket by bucket into a bitmap with every G-buffer channel, as the
// renderer does it: a bucket first shows white marks (start marks, a server's label), then
// gets its pixels and, when the renderer marks final, is marked final.
class FrameWriterTest : public BitmapFileTest {
protected:
    // 300 is 7 buckets of 40 and one of 20, 260 is 7 of 36 and one of 8, so the frame has 8 x 8
    // buckets with narrower ones at the right and bottom edges.
    static constexpr int kW = 300, kH = 260, kBucketW = 40, kBucketH = 36;
    struct Bucket {
        int x0, y0, x1, y1;
    };

    static std::vector<Bucket> buckets() {
        std::vector<Bucket> v;
        for (int y = 0; y < kH; y += kBucketH)
            for (int x = 0; x < kW; x += kBucketW)
                v.push_back({x, y, std::min(x + kBucketW, kW), std::min(y + kBucketH, kH)});
        return v;
    }

    // Fills a bucket, whose x1 and y1 are exclusive, with values that depend on the position
    // alone, so repeated runs draw the same. With `marks` the color is white and depth, material
    // id and node id are 0; the remaining channels get the same values either way.
    static void write(Bitmap& bm, const Bucket& b, bool marks) {
        GBuffer* gb = bm.Storage()->GetGBuffer();
        for (int y = b.y0; y < b.y1; y++)
            for (int x = b.x0; x < b.x1; x++) {
                const size_t i = size_t(y) * kW + size_t(x);
                const unsigned v = unsigned(x * 7919 + y * 104729 + x * y);
                BMM_Color_64 c{uint16_t(v), uint16_t(v >> 3), uint16_t(x * 200),
                               uint16_t(65535 - y)};
                if (marks)
                    c = {65535, 65535, 65535, 65535};
                bm.PutPixels(x, y, 1, &c);
                gb->Channel<float>(GB_CHAN_Z)[i] = marks ? 0.0f : -float(v % 1000) / 7.0f;
                gb->Channel<uint8_t>(GB_CHAN_MTL_ID)[i] = uint8_t(marks ? 0 : v % 5);
                gb->Channel<uint16_t>(GB_CHAN_NODE_ID)[i] = uint16_t(marks ? 0 : x / 30);
                gb->Channel<uint32_t>(GB_CHAN_NORMAL)[i] =
                    PackNormal(Point3(float(x % 3) - 1, float(y % 5) / 4, 0.5f));
                gb->Channel<uint32_t>(GB_CHAN_REALPIX)[i] =
                    PackRealPixel(Color(float(v % 17) / 3, 1, float(y) / kH));
                gb->Channel<uint8_t>(GB_CHAN_COVERAGE)[i] = uint8_t(v);
                gb->Channel<uint16_t>(GB_CHAN_NODE_RENDER_ID)[i] = uint16_t(y / 20);
                gb->Channel<Color24>(GB_CHAN_COLOR)[i] = Color24{uint8_t(x), uint8_t(y), 9};
                gb->Channel<Color24>(GB_CHAN_TRANSP)[i] = Color24{0, uint8_t(v), 0};
                gb->Channel<Point2>(GB_CHAN_VELOC)[i] = Point2(float(x) / 8, -float(y) / 8);
            }
    }

    static std::string now() {
        // Local time with zero-padded fields from year down to second, so comparing two such texts
        // as strings compares the times.
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        char text[32];
        std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &tm);
        return text;
    }
};

TEST_F(FrameWriterTest, WritesTheFileOfTheFinishedFrameWhateverRowsAreFinalAndWhen) {
    struct Case {
        const char* name;
        const char* file;
        // The buckets in render order.
        std::vector<int> order;
        bool marksFinal;
        bool stampAfter; // a post step rewrites the top rows once every bucket is in
    };
    const std::vector<Bucket> all = buckets();
    const int n = int(all.size());
    std::vector<int> down, up, scattered, crop;
    // 8 x 8 buckets; 37 is prime to 64, so `scattered` takes every bucket once.
    for (int i = 0; i < n; i++) {
        down.push_back(i);
        up.push_back(n - 1 - i);
        scattered.push_back((i * 37) % n);
    }
    // Bucket rows 2 to 4 without column 0, 21 buckets. Even in these rows the first 40 pixels are
    // never drawn or marked final.
    for (int i = 0; i < n; i++)
        if (all[size_t(i)].y0 >= 2 * kBucketH && all[size_t(i)].x0 >= kBucketW &&
            all[size_t(i)].y0 < 5 * kBucketH)
            crop.push_back(i);
    ASSERT_EQ(n, 64);
    const Case cases[] = {
        {"top to bottom", "down.exr", down, true, false},
        {"bottom to top", "up.exr", up, true, false},
        {"scattered", "scattered.exr", scattered, true, false},
        {"a crop: most rows never final", "crop.exr", crop, true, false},
        {"a post step: nothing final", "post.exr", down, false, true},
        {"PNG: written at the end", "down.png", down, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap bm(kW, kH);
        bm.CreateChannels(GB_CHAN_ALL);
        bm.Storage()->GetGBuffer()->InitBuffer();
        const fs::path streamed = dir_ / c.file;
        // Made before the first bucket so that no MarkFinal is missed, and declared after the
        // bitmap so that it is destroyed before it.
        BitmapFileWriter writer(bm, streamed);
        for (int k : c.order) {
            const Bucket& b = all[size_t(k)];
            // The white marks are overwritten before the bucket is marked final. A writer that
            // took rows earlier could store white, and the byte comparison would show it.
            write(bm, b, true);
            write(bm, b, false);
            if (c.marksFinal)
                bm.MarkFinal(b.x0, b.y0, b.x1, b.y1);
            // The writer's thread gets its turn between buckets.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        // Repaints the top left 150 x 12 pixels. Nothing was marked final in this case, so the
        // file has to hold the repainted values.
        if (c.stampAfter)
            write(bm, {0, 0, kW / 2, 12}, true);
        const std::string before = now();
        ASSERT_EQ(writer.finish(), "");
        const std::string after = now();
        const fs::path whole = dir_ / (std::string("whole-") + c.file);
        ASSERT_EQ(WriteBitmapFile(bm, whole), "");

        std::vector<unsigned char> got = orvotest::fileBytes(streamed),
                                   want = orvotest::fileBytes(whole);
        // Must precede the comparison: it blanks the date in both buffers, as the two files can be
        // completed in different seconds.
        const std::string gotDate = orvotest::takeExrDate(got),
                          wantDate = orvotest::takeExrDate(want);
        if (fs::path(c.file).extension() == ".exr") {
            // Dated when completed, as the one-shot writer dates it.
            EXPECT_GE(gotDate, before);
            EXPECT_LE(gotDate, after);
            EXPECT_EQ(gotDate.size(), wantDate.size());
        }
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "the bytes differ";
    }
}

TEST_F(FrameWriterTest, AnAbandonedFrameLeavesNoFileAndTheBitmapAlone) {
    // The first round calls abandon() and then runs the destructor, the second leaves all to the
    // destructor.
    for (bool destroyOnly : {false, true}) {
        Bitmap bm(kW, kH);
        bm.CreateChannels(GB_CHAN_Z);
        bm.Storage()->GetGBuffer()->InitBuffer();
        const fs::path file = dir_ / "abandoned.exr";
        {
            BitmapFileWriter writer(bm, file);
            bm.MarkFinal(0, 0, kW, kH / 2);
            // A mark is kept while the writer exists; the same query after the block must say no.
            EXPECT_TRUE(bm.RowFinal(0));
            if (!destroyOnly)
                writer.abandon();
        }
        EXPECT_FALSE(fs::exists(file));
        // No listener is left: marks are not kept.
        bm.MarkFinal(0, 0, kW, kH);
        EXPECT_FALSE(bm.RowFinal(0));
        // An empty folder also rules out a leftover under some other name.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 0);
    }
}

} // namespace
