// The frame stamp through the program: burnt into a 16-bit PNG by `orvo render`, and printed
// by `orvo stamp`.

#include "tests/integration/OrvoRun.h"

#include "host/font/BuiltinFont.h"

namespace {

using orvotest::OrvoRun;

// A camera looking at a self-illuminated grey plane, the built-in font at 11 pixels
// (chunk 0x102 of the renderer's data) and the stamp "Orvo %frame" on the left.
const char* kStampScene = R"({"orvoScene": 1,
  "materials": [{"name": "grey", "class": "Standard", "diffuse": [0.5, 0.5, 0.5],
                 "specular": [0, 0, 0], "specularLevel": 0, "selfIllum": 1}],
  "nodes": [{"name": "plane", "material": "grey",
             "object": {"type": "plane", "length": 100000, "width": 100000}},
            {"name": "cam", "position": [0, 0, 100],
             "object": {"type": "camera", "fov": 45, "near": 1, "far": 3000}}],
  "render": {"camera": "cam", "width": 64, "height": 32, "frames": [0, 0],
             "background": [0.5, 0.5, 0.5],
             "renderer": {"class": "Orvo Kux 1.09.02u",
               "data": "AAEWAAAAAADAPwAAAAAAAAAAAAAAAAIBQgAAAPX///8AAAAAAAAAAAAAAACQAQAAAAAAAAAAAwBPcnZvIEJpdG1hcAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",
               "params": {"System": {"FrameStampOn": true, "FrameStamp": "Orvo %frame",
                                     "frameStamp_fullWidth": false, "frameStamp_justify": 0}}}}})";

class FrameStamp : public OrvoRun {
protected:
    // The 16-bit pixels of a PNG the program wrote.
    std::vector<uint16_t> readPng(const std::string& name, int& w, int& h, int& channels) {
        std::vector<uint16_t> px;
        auto in = OIIO::ImageInput::open((dir_ / name).string());
        // A missing or unreadable file is recorded as a failure here, and the empty return avoids
        // using a null reader. The sizes then keep the caller's zeros, so its size assertions end
        // the test before any pixel is indexed.
        EXPECT_TRUE(in);
        if (!in)
            return px;
        w = in->spec().width;
        h = in->spec().height;
        channels = in->spec().nchannels;
        // Checked against the file's own format, because the read below converts to 16 bits
        // whatever the depth stored.
        EXPECT_EQ(in->spec().format, OIIO::TypeDesc::UINT16);
        px.resize(size_t(w) * size_t(h) * size_t(channels));
        EXPECT_TRUE(in->read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT16, px.data()));
        return px;
    }
};

} // namespace

TEST_F(FrameStamp, RenderBurnsTheBandIntoThe16BitImage) {
    const std::string scene = writeScene("stamp.json", kStampScene);
    const auto r = run("render", {"render", scene, "--frames", "3", "--out", "stamp.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    int w = 0, h = 0, nc = 0;
    const std::vector<uint16_t> px = readPng("stamp.png", w, h, nc);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 32);
    ASSERT_EQ(nc, 4);
    // Interleaved, row by row. The fixed 64 and 4 hold only because the assertions above passed:
    // (1, 2) channel 3 is (2 * 64 + 1) * 4 + 3 = 519.
    const auto at = [&](int x, int y, int c) { return px[(size_t(y) * 64 + size_t(x)) * 4 + size_t(c)]; };
    // The top left corner lies above the band and serves as the reference for the whole evenly
    // coloured plane.
    const uint16_t v = at(0, 0, 0), alpha = at(0, 0, 3);
    // From a black reference the dimming below could not be told from no change.
    ASSERT_GT(v, 1000);
    const std::string text = "Orvo 0003";
    const int tw = int(text.size()) * builtinfont::kCellWidth, th = builtinfont::kCellHeight;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Row within the band, which sits on the bottom edge: negative above it, th - 1 on the
            // last image row.
            const int r = y - (h - th);
            uint16_t expected = v;
            if (r >= 0 && x < tw) {
                const bool set = builtinfont::isSet(text[size_t(x / builtinfont::kCellWidth)],
                                                    x % builtinfont::kCellWidth, r);
                // The band dims the picture to 159/255, and glyph pixels add 24576. The division
                // truncates: 1000 gives 623, or 25199 under a glyph. Even 65535 gives 40863 +
                // 24576 = 65439, which still fits 16 bits.
                expected = uint16_t(159u * v / 255u + (set ? 24576u : 0u));
            }
            for (int c = 0; c < 3; c++)
                ASSERT_EQ(at(x, y, c), expected) << x << "," << y;
            ASSERT_EQ(at(x, y, 3), alpha);
        }
}

TEST_F(FrameStamp, StampPrintsTheExpansion) {
    const std::string scene = writeScene("stamp.json", kStampScene);
    auto r = run("own", {"stamp", scene, "--frame", "7"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Orvo 0007\n");
    // A doubled percent yields a literal one, while the unknown %x and the last lone percent stay
    // as written. Six frame digits are not cut to four, and 3725.5 s is 3600 + 2 * 60 + 5.5.
    r = run("given", {"stamp", scene, "--frame", "123456", "--time", "3725.5", "--template",
                      "%%frame %frame %rendertime %w x %h %camera %filename %os %x 100%"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "%frame 123456 1h 2m 5.5s 64 x 32 cam stamp.json UNKNOWN %x 100%\n");
    // 59.96 rounds to 60.0 without carrying into the minutes.
    r = run("example", {"stamp", ORVO_EXAMPLES "/frame-stamp.json", "--time", "59.96"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Searching back from position 0 matches only a prefix, so the text after the last bar is left
    // open.
    EXPECT_EQ(r.out.rfind("Orvo Kux 1.09.02u | frame-stamp.json | frame 0000 | 0h 0m 60.0s | ", 0), 0u)
        << r.out;
    r = run("bad", {"stamp", scene, "--time", "-1"});
    EXPECT_EQ(r.status, 2);
}
