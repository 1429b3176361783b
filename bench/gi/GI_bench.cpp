// Secondary GI engines on the OrvoMtl Cornell box (examples/cornell-box-photons.json), rendered
// by the program `orvo` at 256 x 256 on four threads, the first bounce by direct computation
// (gi_direct_subdivs 8) in every render:
//
// - yardstick: QMC secondary bounces with gi_secondary_subdivs 12 and gi_secondary_depth 6;
// - qmc: QMC secondary bounces, gi_secondary_subdivs 1 to 4, gi_secondary_depth 6, 3, 2 or 1;
// - orvo: the global photon map as the secondary engine, the light's Orvo_Diffuse_Subdivs
//   100 to 200 with the prefilter (10, 3 or 2 interpolated photons, 60 or 20 photons in its own
//   estimates, retraced corners at photonMap_retraceCorners 2) or 20 or 60 nearest photons,
//   search distance 40 (the photon tracing is part of the render's time). A search distance of
//   15 was tried too and dropped: its images were 4-26% off at every setting above.
//
// An image matches the yardstick when the relative RMS difference of their 32 x 32-pixel block
// means (which average the first bounce's noise away and keep the engines' bias) is at most
// 3%. Each engine's time is that of its fastest matching render less the program's time for a
// 4 x 4 image with the same settings (loading, scene set-up, thread start-up), each the least
// wall time of three runs, one in each of three rounds over all settings (at this size the
// fixed costs, about 0.4 s, are a fifth of a render rather than half of it); for the photon map
// the 4 x 4 image traces one photon, so that the photon tracing counts in full.
//
// Prints the command line of every render, every setting tried with its time and error, and,
// last:
//   gi-photons: orvo X s, qmc Y s, ratio X/Y
// The goal is a ratio of at most 0.7.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <nlohmann/json.hpp>

#include "bench/common/RunOrvo.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSize = 256;
constexpr int kBlock = 32;
constexpr double kTolerance = 0.03;
constexpr int kThreads = 4;
// Rounds of timed renders; each setting's least time counts. A round renders every setting
// once, so that each setting's runs fall at the same moments as every other's: this machine's
// speed drifts by a third over minutes, more than the settings differ.
constexpr int kRuns = 3;

fs::path gDir;

// Writes the scene with the light's photon subdivisions.
fs::path sceneWithPhotons(int subdivs) {
    std::ifstream in(fs::path(ORVO_EXAMPLES) / "cornell-box-photons.json");
    nlohmann::json scene = nlohmann::json::parse(in);
    for (auto& node : scene["nodes"])
        if (node["name"] == "light")
            node["userProps"] = "Orvo_Diffuse_Subdivs = " + std::to_string(subdivs);
    const fs::path out = gDir / ("photons-" + std::to_string(subdivs) + ".json");
    std::ofstream(out) << scene.dump(2);
    return out;
}

std::vector<float> readImage(const fs::path& file) {
    std::vector<float> rgb;
    auto in = OIIO::ImageInput::open(file.string());
    if (!in)
        return rgb;
    const OIIO::ImageSpec& spec = in->spec();
    std::vector<float> all(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
    in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, all.data());
    for (size_t p = 0; p < static_cast<size_t>(spec.width) * spec.height; p++)
        for (int c = 0; c < 3; c++)
            rgb.push_back(all[p * static_cast<size_t>(spec.nchannels) + static_cast<size_t>(c)]);
    return rgb;
}

const fs::path kOut = "gi.exr";

// One `orvo render` of the scene at size x size with the settings into gDir / kOut: its wall
// time. Prints the command line when asked.
double renderOnce(const fs::path& scene, int size, const std::vector<std::string>& sets,
                  bool print) {
    std::vector<std::string> args = {"render", scene.string(), "--size",
                                     std::to_string(size) + "x" + std::to_string(size),
                                     "--threads", std::to_string(kThreads), "--out",
                                     (gDir / kOut).string()};
    for (const std::string& s : sets) {
        args.push_back("--set");
        args.push_back(s);
    }
    if (print) {
        std::string line = ORVO_PROGRAM;
        for (const std::string& a : args)
            line += " " + a;
        std::printf("  $ %s\n", line.c_str());
        std::fflush(stdout);
    }
    const bench::OrvoRun done = bench::runOrvo(ORVO_PROGRAM, args, gDir.string());
    if (done.status != 0) {
        std::fprintf(stderr, "gi: %s failed with status %d\n", ORVO_PROGRAM, done.status);
        std::exit(1);
    }
    return done.seconds;
}

// Relative RMS difference of the block means of two size x size images.
double blockError(const std::vector<float>& a, const std::vector<float>& ref) {
    const int n = kSize / kBlock;
    double num = 0, den = 0;
    for (int by = 0; by < n; by++)
        for (int bx = 0; bx < n; bx++)
            for (int c = 0; c < 3; c++) {
                double sa = 0, sr = 0;
                for (int y = by * kBlock; y < (by + 1) * kBlock; y++)
                    for (int x = bx * kBlock; x < (bx + 1) * kBlock; x++) {
                        const size_t i = (static_cast<size_t>(y) * kSize + x) * 3 + c;
                        sa += a[i];
                        sr += ref[i];
                    }
                num += (sa - sr) * (sa - sr);
                den += sr * sr;
            }
    return den > 0 ? std::sqrt(num / den) : 0.0;
}

const std::vector<std::string> kFirstBounce = {"gi_on=1", "gi_firstDiffuse_type=2",
                                               "gi_direct_subdivs=8", "gi_secondary_depth=6"};

std::vector<std::string> with(std::vector<std::string> base,
                              const std::vector<std::string>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// The cheapest setting of an engine whose image matches: its time less the fixed costs.
struct Pick {
    std::string setting;
    double seconds = -1;
    double error = 0;
};

} // namespace

int main() {
    char tmpl[] = "/tmp/orvo-gi-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("gi: mkdtemp");
        return 1;
    }
    gDir = tmpl;
    const fs::path base = fs::path(ORVO_EXAMPLES) / "cornell-box-photons.json";

    // kFirstBounce's depth 6 holds unless a later setting overrides it.
    const auto qmcSets = [](int s, int depth) {
        return with(kFirstBounce,
                    {"gi_secondDiffuse_type=2", "gi_secondary_subdivs=" + std::to_string(s),
                     "gi_secondary_depth=" + std::to_string(depth)});
    };
    // Only the yardstick's image counts: one run.
    const double yardSeconds = renderOnce(base, kSize, qmcSets(12, 6), true);
    const std::vector<float> yard = readImage(gDir / kOut);
    std::printf("yardstick: QMC secondary subdivs 12, depth 6: %.2f s\n", yardSeconds);

    // A setting of an engine: the image at kSize and, for its fixed costs, one at 4 x 4.
    struct Trial {
        bool photons;
        std::string name;
        fs::path scene, fixedScene;
        std::vector<std::string> sets;
        double seconds = -1, fixedSeconds = -1, error = 0;
    };
    std::vector<Trial> trials;
    for (int depth : {6, 3, 2, 1})
        for (int s : {1, 2, 3, 4})
            trials.push_back({false,
                              "gi_secondary_subdivs " + std::to_string(s) +
                                  ", gi_secondary_depth " + std::to_string(depth),
                              base, base, qmcSets(s, depth)});

    struct PhotonSetting {
        int subdivs;
        std::vector<std::string> lookup; // the photon lookup's settings
    };
    // The prefilter's own estimates take photonMap_maxPhotons photons (the scene's 60 unless
    // set); the render interpolates photonMap_interpSamples of them (10 unless set).
    const std::vector<std::string> prefilter = {"photonMap_prefilter=1"};
    const std::vector<std::string> fewerInterp = {"photonMap_prefilter=1",
                                                  "photonMap_interpSamples=3"};
    // Two is the fewest that can give light: the farthest photon found weighs nothing.
    const std::vector<std::string> twoInterp = {"photonMap_prefilter=1",
                                                "photonMap_interpSamples=2"};
    const std::vector<std::string> cheaperPrefilter = {"photonMap_prefilter=1",
                                                       "photonMap_maxPhotons=20"};
    // Near corners the lookup may decline and trace the bounce instead (one ray by default).
    const std::vector<std::string> retrace = {"photonMap_prefilter=1",
                                              "photonMap_retraceCorners=2"};
    const std::vector<std::string> nearest20 = {"photonMap_maxPhotons=20"};
    const std::vector<std::string> nearest60 = {"photonMap_maxPhotons=60"};
    const PhotonSetting photonSettings[] = {
        {100, prefilter},   {100, nearest20},   {100, nearest60},        {150, prefilter},
        {150, nearest20},   {150, nearest60},   {200, prefilter},        {200, nearest60},
        {100, fewerInterp}, {150, fewerInterp}, {200, fewerInterp},      {100, cheaperPrefilter},
        {150, cheaperPrefilter}, {200, cheaperPrefilter}, {100, retrace}, {150, retrace},
        {100, twoInterp},   {150, twoInterp},   {200, twoInterp},
    };
    const std::string dist = "photonMap_searchDist=40";
    for (const PhotonSetting& ps : photonSettings) {
        std::vector<std::string> sets = with(kFirstBounce, {"gi_secondDiffuse_type=1"});
        sets = with(with(sets, ps.lookup), {dist});
        std::string name = "Orvo_Diffuse_Subdivs " + std::to_string(ps.subdivs);
        for (const std::string& l : ps.lookup)
            name += ", " + l;
        name += ", " + dist;
        // The fixed costs without the photons: the same program with photon subdivs 1.
        trials.push_back(
            {true, name, sceneWithPhotons(ps.subdivs), sceneWithPhotons(1), sets});
    }

    for (int run = 0; run < kRuns; run++)
        for (Trial& t : trials) {
            const double s = renderOnce(t.scene, kSize, t.sets, run == 0);
            if (run == 0)
                t.error = blockError(readImage(gDir / kOut), yard);
            const double f = renderOnce(t.fixedScene, 4, t.sets, false);
            if (t.seconds < 0 || s < t.seconds)
                t.seconds = s;
            if (t.fixedSeconds < 0 || f < t.fixedSeconds)
                t.fixedSeconds = f;
        }

    // Every setting is tried; the fastest match wins.
    Pick qmc, photons;
    for (const Trial& t : trials) {
        const double net = t.seconds - t.fixedSeconds;
        std::printf("%s: %s: %.2f s net, error %.4f\n", t.photons ? "photons" : "qmc",
                    t.name.c_str(), net, t.error);
        Pick& pick = t.photons ? photons : qmc;
        if (t.error <= kTolerance && (pick.seconds < 0 || net < pick.seconds))
            pick = {t.name, net, t.error};
    }
    fs::remove_all(gDir);

    if (qmc.seconds < 0 || photons.seconds < 0) {
        std::printf("gi-photons: no setting within %.0f%% (qmc %s, photons %s)\n",
                    kTolerance * 100, qmc.seconds < 0 ? "none" : qmc.setting.c_str(),
                    photons.seconds < 0 ? "none" : photons.setting.c_str());
        return 1;
    }
    std::printf("picked: qmc %s (error %.4f), photons %s (error %.4f)\n", qmc.setting.c_str(),
                qmc.error, photons.setting.c_str(), photons.error);
    std::printf("gi-photons: orvo %.2f s, qmc %.2f s, ratio %.3f\n", photons.seconds,
                qmc.seconds, photons.seconds / qmc.seconds);
    return 0;
}
