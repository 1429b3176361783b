// The glossy reflection loop of OrvoMtl on an analytic scene: a Phong plane of glossiness 0.8
// (subdivs 8) under a smooth sky with a checkered band above the horizon, seen by a 64 x 64
// fan of camera rays, one per pixel.
//
// 1. Adaptive: the renderer's default sampling settings (qmc_adaptToResult 1, amount 0.85,
//    threshold 0.005, min samples 15).
// 2. Fixed: no adaptation and no early stop (amount 0, threshold 0); the subdivisions are
//    raised from 1 until the image's RMS error against a converged one (fixed, subdivs 64) is
//    no larger than the adaptive image's.
// Each time is the best of five runs on one thread. Last, a 240 x 240 adaptive image on 1 and
// on 15 threads (each with its own context pool); the goal is a speed-up of 12 at least.
//
// Prints "glossy: orvo X ms, fixed Y ms, ratio X/Y" last; the goal is a ratio below 0.7.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/plugin/scene/MtlFixture.h"

namespace {

constexpr int kSize = 64;
constexpr int kRuns = 5;

struct Settings {
    float adaptToResult, amount, threshold;
    int minSamples;
};
constexpr Settings kAdaptive{1.0f, 0.85f, 0.005f, 15};
constexpr Settings kFixed{0.0f, 0.0f, 0.0f, 0};

class GlossyScene {
public:
    GlossyScene(const Settings& s, int subdivs) {
        scene.sd.params.qmc_adaptToResult = s.adaptToResult;
        scene.sd.params.qmc_adaptive_amount = s.amount;
        scene.sd.params.qmc_adaptive_threshold = s.threshold;
        scene.sd.params.qmc_adaptive_minSamples = s.minSamples;
        IParamBlock2* b = mtl->pblock();
        b->SetValue(kMtlDiffuse, 0, Color(0, 0, 0));
        b->SetValue(kMtlReflection, 0, Color(1, 1, 1));
        b->SetValue(kMtlReflectionGlossiness, 0, 0.8f);
        b->SetValue(kMtlReflectionSubdivs, 0, subdivs);
        updateMtl(*mtl);
        scene.tracer->planes = {{Point3(0, 0, 0), Point3(0, 0, 1), mtl.get()}};
        scene.tracer->countRays = false;
        // A smooth sky with a checkered band above the horizon: smooth where most of the
        // plane reflects it, detailed in a band.
        scene.tracer->environment = [](const Point3& d) {
            if (d.z <= 0.0f)
                return Color(0, 0, 0);
            const float sky = 0.3f + 0.7f * d.z;
            if (d.z > 0.35f)
                return Color(sky, sky, sky);
            const float u = std::atan2(d.y, d.x) * 8.0f, v = std::acos(d.z) * 24.0f;
            const bool odd = (int(std::floor(u)) + int(std::floor(v))) & 1;
            return odd ? Color(1, 1, 1) : Color(0.1f, 0.1f, 0.1f);
        };
        scene.start();
    }

    // Renders rows [y0, y1) of a size x size image with a pool of the calling thread.
    void renderRows(std::vector<float>& image, int size, int y0, int y1) {
        RayServer pool;
        pool.core = &scene.core;
        for (int y = y0; y < y1; y++)
            for (int x = 0; x < size; x++) {
                RayContext* rc = pool.allocContext();
                const Point3 d((x + 0.5f) / float(size) - 0.5f, (y + 0.5f) / float(size) - 0.5f,
                               -1.0f);
                rc->setRay(Ray{Point3(0, 0, 2), d}, 0.0f, 1e18f);
                rc->ray.contextKind = kContextImageSampler;
                rc->ray.qmc.qmcOffset = (x * 7919 + y * 104729) & 0xffff;
                scene.core.traceSceneRay(*rc);
                image[size_t(y * size + x)] = Intens(rc->out.c);
                pool.freeContext(rc);
            }
    }

    // The image and the best time of kRuns runs on `threads` threads, in milliseconds.
    double render(std::vector<float>& image, int threads = 1, int size = kSize) {
        image.assign(size_t(size * size), 0.0f);
        double best = 1e30;
        for (int run = 0; run < kRuns; run++) {
            const auto t0 = std::chrono::steady_clock::now();
            if (threads == 1) {
                renderRows(image, size, 0, size);
            } else {
                std::vector<std::thread> workers;
                for (int t = 0; t < threads; t++)
                    workers.emplace_back([&, t] {
                        renderRows(image, size, size * t / threads, size * (t + 1) / threads);
                    });
                for (std::thread& w : workers)
                    w.join();
            }
            const auto t1 = std::chrono::steady_clock::now();
            best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        return best;
    }

    MtlScene scene;
    HostPtr<OrvoMtl> mtl = newOrvoMtl();
};

double rms(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++)
        sum += double(a[i] - b[i]) * double(a[i] - b[i]);
    return std::sqrt(sum / double(a.size()));
}

} // namespace

int main() {
    std::vector<float> reference, adaptive, fixed;
    GlossyScene(kFixed, 64).render(reference);
    GlossyScene adaptiveScene(kAdaptive, 8);
    const double orvoMs = adaptiveScene.render(adaptive);
    const double target = rms(adaptive, reference);
    std::printf("adaptive: subdivs 8, RMS %.5f, %.2f ms\n", target, orvoMs);

    double fixedMs = 0;
    int subdivs = 1;
    for (; subdivs <= 64; subdivs++) {
        GlossyScene s(kFixed, subdivs);
        const double ms = s.render(fixed);
        const double e = rms(fixed, reference);
        std::printf("fixed: subdivs %d, RMS %.5f, %.2f ms\n", subdivs, e, ms);
        if (e <= target) {
            fixedMs = ms;
            break;
        }
    }

    // A larger image, so that thread start-up does not count.
    const int threads = 15, size = 240;
    std::vector<float> parallel;
    const double oneMs = adaptiveScene.render(parallel, 1, size);
    const double manyMs = adaptiveScene.render(parallel, threads, size);
    std::printf("glossy threads: 1 %.2f ms, %d %.2f ms, speed-up %.2f\n", oneMs, threads, manyMs,
                oneMs / manyMs);
    std::printf("glossy: orvo %.2f ms, fixed %.2f ms, ratio %.3f\n", orvoMs, fixedMs,
                fixedMs > 0 ? orvoMs / fixedMs : 0.0);
    return 0;
}
