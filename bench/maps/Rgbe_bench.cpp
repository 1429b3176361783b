// The RGBE reader against OpenImageIO's Radiance reader.
//
// Image: a 4096 x 2048 spherical panorama of the example sky with a little noise on every
// pixel (so that scanlines hold literal spans as well as runs, as photographed panoramas do),
// run-length encoded, written once into the build folder. Each library opens the file, reads
// the header and decodes every pixel to float RGB on one thread; the best of several rounds
// counts. The figure is the file's size over the time.
//
// Prints, last:
//   rgbe: orvo X MB/s, oiio Y MB/s, ratio X/Y

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "plugin/maps/RGBEReader.h"
#include "tools/hdrsky/RGBEWriter.h"
#include "tools/hdrsky/SkyPanorama.h"

namespace {

constexpr int kWidth = 4096;
constexpr int kHeight = 2048;
constexpr int kRounds = 7;

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

bool readOrvo(const std::string& path, std::vector<float>& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    int length = 0, count = 0;
    bool ok = readRGBEHeader(f, &length, &count, nullptr) == 0 &&
              checkRGBEImageSize(length, count, 1LL << 28) == 0;
    if (ok) {
        out.resize(size_t(length) * count * 3);
        ok = readRGBEPixelsRLE(f, out.data(), length, count) == 0;
    }
    std::fclose(f);
    return ok;
}

bool readOiio(const std::string& path, std::vector<float>& out) {
    auto in = OIIO::ImageInput::open(path);
    if (!in)
        return false;
    const OIIO::ImageSpec& spec = in->spec();
    out.resize(size_t(spec.width) * spec.height * spec.nchannels);
    bool ok = in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, out.data());
    in->close();
    return ok;
}

template <class Read>
double bestSeconds(Read read, const std::string& path, std::vector<float>& out) {
    double best = 1e30;
    for (int i = 0; i < kRounds; ++i) {
        auto t0 = Clock::now();
        if (!read(path, out))
            return -1.0;
        best = std::min(best, seconds(Clock::now() - t0));
    }
    return best;
}

} // namespace

int main() {
    namespace fs = std::filesystem;
    fs::path dir = fs::current_path() / "rgbe_bench_data";
    fs::create_directories(dir);
    std::string path = (dir / "panorama.hdr").string();

    std::vector<float> rgb = renderSkyPanorama(PanoramaLayout::Spherical, kWidth, kHeight);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(0.97f, 1.03f);
    for (float& v : rgb)
        v *= noise(rng);
    std::vector<unsigned char> bytes = encodeRGBE(rgb.data(), kWidth, kHeight);
    std::string error;
    if (!writeRGBEFile(path, bytes, &error)) {
        std::fprintf(stderr, "rgbe_bench: %s\n", error.c_str());
        return 1;
    }
    double mb = double(bytes.size()) / 1e6;
    std::printf("panorama %dx%d, %.1f MB run-length encoded\n", kWidth, kHeight, mb);

    std::vector<float> ours, theirs;
    double tOrvo = bestSeconds(readOrvo, path, ours);
    double tOiio = bestSeconds(readOiio, path, theirs);
    if (tOrvo <= 0 || tOiio <= 0) {
        std::fprintf(stderr, "rgbe_bench: a reader failed\n");
        return 1;
    }
    if (ours != theirs) {
        std::fprintf(stderr, "rgbe_bench: the readers disagree\n");
        return 1;
    }
    double orvo = mb / tOrvo, oiio = mb / tOiio;
    std::printf("rgbe: orvo %.1f MB/s, oiio %.1f MB/s, ratio %.2f\n", orvo, oiio, orvo / oiio);
    return 0;
}
