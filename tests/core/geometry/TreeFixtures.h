#pragma once
// Fixtures of the raycast tree tests: random triangle soups and rays, the brute-force
// reference intersector, and a console that records what a build tells it.

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/Console.h"
#include "core/geometry/SDTree.h"

namespace treetest {

struct Triangle {
    Point3 a, b, c;
};

struct TestRay {
    Point3 origin, direction;
    double tmin = 0.0, tmax = 1e18;
};

// Triangles with centres uniform in [-1, 1]^3 and corners within `size` of their centre.
inline std::vector<Triangle> randomTriangles(int count, float size, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> centre(-1.0f, 1.0f), corner(-size, size);
    std::vector<Triangle> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; i++) {
        const Point3 c(centre(rng), centre(rng), centre(rng));
        auto vertex = [&] { return c + Point3(corner(rng), corner(rng), corner(rng)); };
        out.push_back({vertex(), vertex(), vertex()});
    }
    return out;
}

// Rays from [-1.5, 1.5]^3 in random directions; every eighth runs along an axis (the other two
// components exactly zero), every fifth ends at a finite distance.
inline std::vector<TestRay> randomRays(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-1.5f, 1.5f), dir(-1.0f, 1.0f), end(0.2f, 3.0f);
    std::vector<TestRay> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; i++) {
        TestRay r;
        r.origin = Point3(pos(rng), pos(rng), pos(rng));
        if (i % 8 == 0) {
            const int axis = static_cast<int>(rng() % 3);
            r.direction = Point3(0, 0, 0);
            r.direction[axis] = (rng() & 1) ? 1.0f : -1.0f;
        } else {
            r.direction = Normalize(Point3(dir(rng), dir(rng), dir(rng)));
        }
        if (i % 5 == 0)
            r.tmax = end(rng);
        out.push_back(r);
    }
    return out;
}

// The face test of the tree, written out on its own: plane distance, then the barycentric
// weights of the second and third vertex, edges inclusive.
inline bool bruteForceFace(const SDTreeFace& f, const TestRay& r, double lo, double hi,
                           double best, double& t) {
    const double d[3] = {r.direction.x, r.direction.y, r.direction.z};
    const double dn = f.normal.x * d[0] + f.normal.y * d[1] + f.normal.z * d[2];
    if (dn > -1e-12 && dn < 1e-12)
        return false;
    const double wx = f.a.x - double(r.origin.x), wy = f.a.y - double(r.origin.y),
                 wz = f.a.z - double(r.origin.z);
    t = (f.normal.x * wx + f.normal.y * wy + f.normal.z * wz) / dn;
    if (!(t > lo && t < hi && t < best))
        return false;
    const double cx = wy * d[2] - wz * d[1], cy = wz * d[0] - wx * d[2],
                 cz = wx * d[1] - wy * d[0];
    const double u = (f.e2.x * cx + f.e2.y * cy + f.e2.z * cz) / dn;
    const double v = -(f.e1.x * cx + f.e1.y * cy + f.e1.z * cz) / dn;
    return u >= 0.0 && u <= 1.0 && v >= 0.0 && u + v <= 1.0;
}

struct Nearest {
    const SDTreeFace* face = nullptr;
    double t = 1e30;
};

inline Nearest bruteForce(const std::vector<const SDTreeFace*>& faces, const TestRay& r) {
    Nearest n;
    for (const SDTreeFace* f : faces) {
        double t;
        if (bruteForceFace(*f, r, r.tmin, r.tmax, n.t, t)) {
            n.t = t;
            n.face = f;
        }
    }
    return n;
}

// A console that keeps its log lines and counters. getAbort answers 1 from its
// `abortAfterPolls`-th call on (0: never), or once setAbort raised the flag.
class RecordingConsole final : public Console {
public:
    struct Line {
        int channel, level, indent;
        std::string text;
    };

    int reset() override { return 0; }
    int detach() override { return 0; }
    void setTotal(int total) override { total_ = total; }
    int getTotal() override { return total_; }
    void setProgress(int done) override { done_ = done; }
    int getProgress() override { return done_; }
    void setStatus(const char*) override {}
    void setTitle(const char*) override {}
    int checkAbort() override { return abort_.load(); }
    int getAbort() override {
        const int polls = ++abortPolls_;
        if (abortAfterPolls > 0 && polls >= abortAfterPolls)
            abort_ = 1;
        return abort_.load();
    }
    void setAbort(int flag) override { abort_ = flag; }
    int canPumpMessages() override { return 0; }
    int pumpMessages() override { return 0; }
    int getState() override { return 0; }
    void setState(int) override {}
    void setOption(int) override {}
    void vlog(int channel, int level, const char* format, va_list args) override {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, format, args);
        std::lock_guard lock(mutex_);
        lines.push_back({channel, level, indent_.load(), buf});
    }
    void disableLog() override {}
    void enableLog() override {}
    void indent() override { ++indent_; }
    void unindent() override { --indent_; }
    void rearmExceptionReport() override {}
    void unhandledException(int, const char*) override {}

    std::vector<Line> lines;
    int abortAfterPolls = 0;
    int indentLevel() const { return indent_; }

private:
    std::mutex mutex_;
    std::atomic<int> total_{0}, done_{0}, abort_{0}, abortPolls_{0}, indent_{0};
};

} // namespace treetest
