// Global illumination of the Cornell box: orvo's irradiance map against POV-Ray 3.7's
// radiosity, both run by this program in the same run.
//
// Scenes: examples/cornell-box-gi.json for orvo and bench/irradiance/cornell-box.pov for POV-Ray (the
// same geometry, camera and reflectances, the omni light as a point light without fall-off,
// the light quad emitting its colour, diffuse surfaces only, the same number of diffuse
// bounces: POV-Ray's recursion_limit is gi_secondary_depth + 1, gi_secondaryMultiplier 1),
// 512 x 512, no antialiasing, every core.
//
// Yardstick: orvo's brute-force QMC image (gi_firstDiffuse_type 2) at a high sample count.
// Error of an image: the RMS relative error of its wall patch means (8 x 8 pixels, away from
// edges, channels above 0.02) against the yardstick's. Each program renders a short ladder of
// settings; the fastest run within 3% counts. POV-Ray's most accurate run must lie within 1.5%
// of the yardstick, else the scenes do not match and the benchmark fails.
//
// Prints last: "gi-cornell: orvo X s, povray Y s, ratio X/Y" (goal: at most 1.0).

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "bench/common/RunOrvo.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSize = 512;
constexpr int kSecondaryDepth = 3;
constexpr double kGoodEnough = 0.03;
constexpr double kMatch = 0.015;

fs::path gDir;

struct Image {
    int width = 0, height = 0, channels = 0;
    std::vector<float> values;
    float at(int x, int y, int c) const {
        return values[(static_cast<size_t>(y) * width + x) * channels + c];
    }
};

Image readImage(const fs::path& p) {
    Image img;
    auto in = OIIO::ImageInput::open(p.string());
    if (!in)
        return img;
    const OIIO::ImageSpec& spec = in->spec();
    img.width = spec.width;
    img.height = spec.height;
    img.channels = spec.nchannels;
    img.values.resize(static_cast<size_t>(img.width) * img.height * img.channels);
    in->read_image(0, 0, 0, img.channels, OIIO::TypeDesc::FLOAT, img.values.data());
    return img;
}

// The 8 x 8 patches inside six 64 x 64 areas of the walls: three on the back wall above the
// blocks, one beside the short block, one on each side wall.
std::vector<std::array<int, 2>> patches() {
    const int areas[6][2] = {{128, 144}, {240, 136}, {320, 144}, {336, 240}, {16, 216}, {424, 216}};
    std::vector<std::array<int, 2>> out;
    for (const auto& a : areas)
        for (int y = 0; y < 64; y += 8)
            for (int x = 0; x < 64; x += 8)
                out.push_back({a[0] + x, a[1] + y});
    return out;
}

std::vector<double> patchMeans(const Image& img) {
    std::vector<double> out;
    for (const auto& p : patches())
        for (int c = 0; c < 3; c++) {
            double sum = 0;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    sum += img.at(p[0] + x, p[1] + y, c);
            out.push_back(sum / 64.0);
        }
    return out;
}

double rmsRelativeError(const std::vector<double>& a, const std::vector<double>& ref) {
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i < ref.size(); i++) {
        if (ref[i] <= 0.02)
            continue;
        const double r = (a[i] - ref[i]) / ref[i];
        sum += r * r;
        n++;
    }
    return n ? std::sqrt(sum / n) : 1e9;
}

struct Run {
    std::string name;
    double seconds = 0;
    double error = 0;
    bool ok = false;
};

// Runs the program and reads its image; the time is the program's wall time.
Run render(const std::string& name, std::vector<std::string> args, const fs::path& image,
           const std::vector<double>* ref, std::vector<double>* means = nullptr) {
    Run r;
    r.name = name;
    fs::remove(image);
    const std::string program = args.front();
    args.erase(args.begin());
    const bench::OrvoRun run = bench::runOrvo(program, std::move(args), gDir.string());
    const int status = run.status;
    r.seconds = run.seconds;
    const Image img = readImage(image);
    r.ok = status == 0 && img.width == kSize && img.height == kSize && img.channels >= 3;
    if (!r.ok) {
        std::fprintf(stderr, "gi-cornell: %s failed (status %d)\n", name.c_str(), status);
        return r;
    }
    const std::vector<double> m = patchMeans(img);
    if (means)
        *means = m;
    if (ref)
        r.error = rmsRelativeError(m, *ref);
    std::printf("gi-cornell: %-28s %7.2f s  error %5.2f%%\n", name.c_str(), r.seconds,
                100.0 * r.error);
    std::fflush(stdout);
    return r;
}

std::vector<std::string> orvoArgs(const std::string& out, std::vector<std::string> sets) {
    std::vector<std::string> a = {ORVO_PROGRAM, "render",
                                  fs::path(ORVO_EXAMPLES).append("cornell-box-gi.json").string(),
                                  "--size", std::to_string(kSize) + "x" + std::to_string(kSize),
                                  "--out", (gDir / out).string(), "--set", "imageSampler_type=0",
                                  "--set", "fixedRate_subdivs=1", "--set",
                                  "gi_secondary_depth=" + std::to_string(kSecondaryDepth),
                                  "--set", "gi_secondaryMultiplier=1"};
    for (const std::string& s : sets) {
        a.push_back("--set");
        a.push_back(s);
    }
    return a;
}

std::vector<std::string> povrayArgs(const std::string& out, int count, double errorBound) {
    char err[32];
    std::snprintf(err, sizeof err, "%g", errorBound);
    return {"/usr/bin/povray", "+I" + std::string(ORVO_POV_SCENE),
            "+W" + std::to_string(kSize), "+H" + std::to_string(kSize), "-A", "+FN16",
            "File_Gamma=1.0", "-D", "-P", "+O" + (gDir / out).string(),
            "Declare=RadCount=" + std::to_string(count),
            "Declare=RadError=" + std::string(err),
            "Declare=RadDepth=" + std::to_string(kSecondaryDepth + 1)};
}

// The fastest run within kGoodEnough; null when none is.
const Run* fastestGoodRun(const std::vector<Run>& runs) {
    const Run* best = nullptr;
    for (const Run& r : runs)
        if (r.ok && r.error <= kGoodEnough && (!best || r.seconds < best->seconds))
            best = &r;
    return best;
}

} // namespace

int main() {
    char tmpl[] = "/tmp/gi-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("gi-cornell: mkdtemp");
        return 1;
    }
    gDir = tmpl;
    if (!fs::exists("/usr/bin/povray")) {
        std::fprintf(stderr, "gi-cornell: POV-Ray (/usr/bin/povray, Debian's povray) is not "
                             "installed; run scripts/bootstrap\n");
        return 1;
    }

    std::vector<double> ref;
    const Run yard = render("yardstick (QMC, subdivs 32)",
                            orvoArgs("qmc.exr", {"gi_firstDiffuse_type=2", "gi_direct_subdivs=32"}),
                            gDir / "qmc.exr", nullptr, &ref);
    if (!yard.ok)
        return 1;

    struct PovSetting {
        int count;
        double errorBound;
    };
    const PovSetting povLadder[] = {{20, 1.8},  {35, 1.4},   {50, 1.0},
                                    {100, 0.8}, {200, 0.5}, {400, 0.35}};
    std::vector<Run> pov;
    for (const PovSetting& s : povLadder) {
        char name[64];
        std::snprintf(name, sizeof name, "povray count %d, error %.2f", s.count, s.errorBound);
        pov.push_back(render(name, povrayArgs("pov.png", s.count, s.errorBound),
                             gDir / "pov.png", &ref));
    }
    double povBest = 1e9;
    for (const Run& r : pov)
        if (r.ok)
            povBest = std::min(povBest, r.error);
    if (povBest > kMatch) {
        std::fprintf(stderr,
                     "gi-cornell: THE SCENES DO NOT MATCH: POV-Ray's most accurate run is %.2f%% "
                     "from orvo's brute-force image (at most %.1f%% expected)\n",
                     100.0 * povBest, 100.0 * kMatch);
        return 1;
    }

    struct OrvoSetting {
        const char* name;
        int minRate, maxRate, subdivs;
    };
    const OrvoSetting orvoLadder[] = {{"orvo map -5..-4, subdivs 10", -5, -4, 10},
                                      {"orvo map -5..-3, subdivs 15", -5, -3, 15},
                                      {"orvo map -4..-3, subdivs 20", -4, -3, 20},
                                      {"orvo map -4..-2, subdivs 30", -4, -2, 30},
                                      {"orvo map -3..-1, subdivs 40", -3, -1, 40},
                                      {"orvo map -3..0, subdivs 50", -3, 0, 50}};
    std::vector<Run> orvo;
    for (const OrvoSetting& s : orvoLadder)
        orvo.push_back(render(
            s.name,
            orvoArgs("map.exr", {"gi_irradmap_minRate=" + std::to_string(s.minRate),
                                 "gi_irradmap_maxRate=" + std::to_string(s.maxRate),
                                 "gi_irradmap_subdivs=" + std::to_string(s.subdivs),
                                 "gi_irradmap_colorThreshold=0.3",
                                 "gi_irradmap_normalThreshold=0.25",
                                 "gi_irradmap_distThreshold=0.1"}),
            gDir / "map.exr", &ref));

    const Run* o = fastestGoodRun(orvo);
    const Run* p = fastestGoodRun(pov);
    if (!o || !p) {
        std::fprintf(stderr, "gi-cornell: no %s run within %.0f%% of the yardstick\n",
                     o ? "POV-Ray" : "orvo", 100.0 * kGoodEnough);
        return 1;
    }
    fs::remove_all(gDir);
    std::printf("gi-cornell: orvo %.2f s, povray %.2f s, ratio %.2f\n", o->seconds, p->seconds,
                o->seconds / p->seconds);
    return 0;
}
