// orvo-hdrsky: writes the example sky as a Radiance RGBE panorama.
//
//     orvo-hdrsky [--layout spherical|cross|angular|ball] [--size WxH] [--flat] OUT.hdr

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/hdrsky/RGBEWriter.h"
#include "tools/hdrsky/SkyPanorama.h"

namespace {

// Returns the exit status for a bad command line, so main can return the call directly; a failed
// write exits with 1 instead.
int usage() {
    std::fprintf(stderr, "usage: orvo-hdrsky [--layout spherical|cross|angular|ball] "
                         "[--size WxH] [--flat] OUT.hdr\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    PanoramaLayout layout = PanoramaLayout::Spherical;
    int width = 512, height = 256;
    bool flat = false;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option given last has no value, fails this test and ends in the usage branch, because
        // its leading dash also keeps it from being the output name.
        if (a == "--layout" && i + 1 < argc) {
            auto l = panoramaLayoutNamed(argv[++i]);
            if (!l)
                return usage();
            layout = *l;
        } else if (a == "--size" && i + 1 < argc) {
            char x = 0;
            // Three conversions mean that both numbers and the separator were read. At the upper
            // limit the float image alone takes 16384 * 16384 * 12 bytes, about 3.2 GB.
            if (std::sscanf(argv[++i], "%d%c%d", &width, &x, &height) != 3 || x != 'x' ||
                width < 1 || height < 1 || width > 16384 || height > 16384)
                return usage();
        } else if (a == "--flat") {
            flat = true;
        } else if (!a.empty() && a[0] != '-' && out.empty()) {
            out = a;
        } else {
            // A second output name lands here too, since out is already filled.
            return usage();
        }
    }
    if (out.empty())
        return usage();

    std::vector<float> rgb = renderSkyPanorama(layout, width, height);
    RGBEWriteOptions options;
    options.runLength = !flat;
    std::string error;
    if (!writeRGBEFile(out, encodeRGBE(rgb.data(), width, height, options), &error)) {
        std::fprintf(stderr, "orvo-hdrsky: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
