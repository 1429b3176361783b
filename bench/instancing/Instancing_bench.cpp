// Instanced objects against Embree 3 instance geometry.
//
// Scene: 1000 copies of one bumpy sphere of 10082 triangles (a 71 x 71 latitude-longitude
// grid), randomly placed in a 40-unit cube, turned and scaled (every tenth mirrored). The
// renderer's side is the real road: 1000 render instances of nodes that share one object, with
// InstancedObjects on, whose face storing builds one per-object tree and 1000 instanced
// primitives, and the primitive tree (SDTree2) over them. Embree's side is one mesh scene
// under 1000 RTC_GEOMETRY_TYPE_INSTANCE geometries with the same transforms. Rays: 1048576
// coherent camera rays and 1048576 incoherent random rays, traced one at a time on one thread
// per processor; each trace checks that both libraries agree on which rays hit.
//
// The memory figure of the instanced road is the per-object tree and the primitive tree; the
// flattened figure is the same 10 million triangles stored in world space in the static tree.
//
// Prints, last:
//   instancing: orvo X Mrays/s, embree Y Mrays/s, ratio R (<kind>)
//   memory: instanced X MB, flattened Y MB, ratio R

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/common/RayScene.h"
#include "bench/common/TraceAll.h"
#include "common/BlockList.h"
#include "common/SilentConsole.h"
#include "common/records/FrameData.h"
#include "common/records/SequenceData.h"
#include "core/geometry/ORenderInstance.h"
#include "core/geometry/SDTree.h"
#include "core/primitives/SDTree2.h"
#include "core/render/Orvo.h"
#include "host/scene/INode.h"
#include "host/scene/Mesh.h"
#include "host/scene/TriObject.h"

#if ORVO_BENCH_EMBREE
#include <embree3/rtcore.h>
#endif

namespace {

using bench::Rays;
using bench::threadCount;
using bench::traceAll;

// Bands of faces between rows of vertices, so there are kRings + 1 = 72 rows and 72 * 71 = 5112
// vertices. Each of the 71 * 71 grid cells gives two triangles.
constexpr int kRings = 71;
constexpr int kSegments = 71;
constexpr int kCopies = 1000;
constexpr int kImageSize = 1024;
constexpr int kRandomRays = kImageSize * kImageSize;
// Half the edge of the cube: positions run from -20 to 20 on each axis.
constexpr float kCube = 20.0f;

// Builds rows of vertices from pole to pole, then joins neighbouring rows with two triangles per
// cell. All 71 vertices of a pole row fall on one point, so one triangle of each cell touching a
// pole has practically no area.
Mesh bumpySphere() {
    std::vector<Point3> verts;
    const double pi = 3.14159265358979323846;
    for (int i = 0; i <= kRings; i++) {
        const double theta = pi * i / kRings;
        for (int j = 0; j < kSegments; j++) {
            const double phi = 2 * pi * j / kSegments;
            // The radius stays between 0.92 and 1.08. The factor 7 is a whole number, so the bumps
            // close without a step where phi comes back to 0.
            const double r = 1.0 + 0.08 * std::sin(5 * theta) * std::cos(7 * phi);
            verts.emplace_back(float(r * std::sin(theta) * std::cos(phi)),
                               float(r * std::cos(theta)),
                               float(r * std::sin(theta) * std::sin(phi)));
        }
    }
    // Only the column wraps: at(0, 71) is vertex 0, so the seam needs no second column of
    // vertices. The row does not wrap; i + 1 reaches 71, which is why the vertex loop runs to i <=
    // kRings.
    auto at = [](int i, int j) { return DWORD(i * kSegments + (j % kSegments)); };
    Mesh m;
    m.setNumVerts(int(verts.size()));
    for (std::size_t i = 0; i < verts.size(); i++)
        m.setVert(int(i), verts[i]);
    m.setNumFaces(2 * kRings * kSegments);
    int f = 0;
    for (int i = 0; i < kRings; i++)
        for (int j = 0; j < kSegments; j++) {
            // f moves on only with the setSmGroup call, so both statements of a pair act on the
            // same face.
            m.faces[f].setVerts(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            m.faces[f++].setSmGroup(1);
            m.faces[f].setVerts(at(i, j), at(i + 1, j + 1), at(i, j + 1));
            m.faces[f++].setSmGroup(1);
        }
    return m;
}

Rays cameraRays() {
    Rays r;
    const Point3 eye(0.5f, 0.7f, -3.2f * kCube);
    for (int y = 0; y < kImageSize; y++)
        for (int x = 0; x < kImageSize; x++) {
            // Takes pixel centres to the range -1 to 1: x = 0 gives about -0.999 and x = 1023
            // about 0.999.
            const float sx = (x + 0.5f) / kImageSize * 2 - 1, sy = (y + 0.5f) / kImageSize * 2 - 1;
            r.origins.push_back(eye);
            r.directions.push_back(Normalize(Point3(sx * 0.4f, sy * 0.4f, 1.0f)));
        }
    return r;
}

// Origins lie inside the cube, among the copies. The fixed seed gives the same rays on every run
// of a build.
Rays randomRays() {
    Rays r;
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> pos(-kCube, kCube), dir(-1.0f, 1.0f);
    for (int i = 0; i < kRandomRays; i++) {
        r.origins.emplace_back(pos(rng), pos(rng), pos(rng));
        // Draws again until the point falls inside the unit ball, since normalizing points of the
        // whole cube would favour its corners. The lower bound, a length of 0.01, keeps Normalize
        // away from vectors near zero.
        Point3 d;
        do
            d = Point3(dir(rng), dir(rng), dir(rng));
        while (d.LengthSquared() < 1e-4f || d.LengthSquared() > 1.0f);
        r.directions.push_back(Normalize(d));
    }
    return r;
}

// The renderer's scene: a core in a frame, nodes sharing one object, their instances with
// their faces stored, and the primitive tree over them.
struct OrvoScene {
    // sequence keeps the address of console, and core is given the addresses of sequence and
    // frame. Members are destroyed in reverse order, so these three stand before core in order to
    // outlive it.
    SilentConsole console;
    SequenceData sequence;
    FrameData frame;
    Orvo core;
    // Nodes and instances are held by pointer because their addresses are handed out while the
    // vectors still grow; a reallocation moves the pointers, not the objects.
    std::vector<std::unique_ptr<INode, INodeDeleter>> nodes;
    std::vector<std::unique_ptr<ORenderInstance>> instances;
    SDTree staticTree;
    BlockList<PrimitiveSet*> primitives{10};
    SDTree2 tree;

    // The steps depend on each other: the sequence and frame are begun before any instance is
    // initialized, all instances exist before the masters are formed, and normals are built for
    // all of them before the first stores its faces. Only then is the list of primitives full and
    // the tree can be built.
    explicit OrvoScene(const Mesh& mesh) {
        sequence.console = &console;
        sequence.params.InstancedObjects = 1;
        sequence.params.system_raycaster_maxLevels = 60;
        sequence.params.system_raycaster_faceLevelCoeff = 2.0f;
        frame.imageWidth = 64;
        frame.imageHeight = 64;
        frame.fov = 0.8f;
        frame.pixelAspect = 1.0f;
        core.beginSequence(&sequence);
        core.beginFrame(&frame);

        auto* object = new TriObject(mesh);
        std::mt19937 rng(77);
        std::uniform_real_distribution<float> pos(-kCube, kCube), angle(0.0f, 6.2831853f),
            scale(0.6f, 1.6f);
        std::vector<ORenderInstance*> first;
        for (int i = 0; i < kCopies; i++) {
            nodes.emplace_back(new INode("copy " + std::to_string(i)));
            INode& n = *nodes.back();
            n.SetObjectRef(object);
            n.PositionTrack().SetConstant(Point3(pos(rng), pos(rng), pos(rng)));
            n.RotationTrack().SetConstant(Point3(angle(rng), angle(rng), angle(rng)));
            // One draw serves all three axes, so the size of the scale is uniform. For i = 0, 10,
            // ... 990 the x scale is negative, which turns the handedness of those 100 copies.
            const float s = scale(rng);
            n.ScaleTrack().SetConstant(Point3(i % 10 == 0 ? -s : s, s, s));
            instances.push_back(std::make_unique<ORenderInstance>());
            instances.back()->init(&n, i, core, 0, nullptr);
            instances.back()->frameBegin(0, core);
            first.push_back(instances.back().get());
        }
        InstanceMasters masters(first);
        for (auto& inst : instances)
            inst->buildRenderNormals(core, &masters);
        for (auto& inst : instances)
            inst->storeFaces(core, FaceTargets{&staticTree, nullptr, nullptr, &primitives});
        // The tree's build takes a count and a plain array, so the block list is first copied into
        // a vector. next() answers null at the end of the list.
        std::vector<PrimitiveSet*> sets;
        BlockIterator<PrimitiveSet*> it = primitives.begin();
        while (PrimitiveSet** s = it.next())
            sets.push_back(*s);
        tree.setFaceLevelCoeff(1.0f); // the frame's: half the default face-level coefficient
        tree.build(int(sets.size()), sets.data(), nullptr);
    }
    // Undoes the constructor backwards: the instances give up their data and go while the frame
    // and sequence are still open. The nodes they were initialized with are members and go later.
    ~OrvoScene() {
        for (auto& inst : instances)
            inst->freeData();
        instances.clear();
        core.endFrame();
        core.endSequence();
    }

    std::size_t memoryUsed() const {
        // The first instance stands for all, because the copies share one per-object tree; a sum
        // over instances would count it 1000 times.
        return instances.front()->objectStaticTree()->memoryUsed() + tree.memoryUsed();
    }
};

// The same copies' triangles in world space, in one static tree; answers its memory figure.
std::size_t flattenedMemory(const OrvoScene& scene, const Mesh& mesh) {
    SDTree flat;
    for (const auto& inst : scene.instances) {
        const Matrix3& tm = inst->objectToWorldRender();
        for (int f = 0; f < mesh.getNumFaces(); f++) {
            const Face& face = mesh.faces[f];
            // Face numbers repeat from copy to copy and the second argument is null, which does
            // not matter here: the tree is only measured, no ray is traced through it.
            flat.addFace(f, nullptr, mesh.verts[face.v[0]] * tm, mesh.verts[face.v[1]] * tm,
                         mesh.verts[face.v[2]] * tm);
        }
    }
    flat.build(nullptr);
    return flat.memoryUsed();
}

// The best rate of each kind of ray. A rate stays 0 when its benchmark does not run, for instance
// because of a filter on the command line.
struct Results {
    double orvoRate[2] = {0, 0}, embreeRate[2] = {0, 0}; // Mrays/s: camera, random
};

// Benchmark functions receive only their State, so main fills these globals before it runs them.
// Index 0 is the camera rays, index 1 the random rays.
Mesh gMesh;
std::unique_ptr<OrvoScene> gScene;
Rays gRays[2];
Results gResults;
// One char per ray rather than vector<bool>, whose packed bits would let threads writing
// neighbouring rays touch the same memory.
std::vector<char> gOrvoHits[2];
const char* const kKindNames[2] = {"coherent camera rays", "incoherent random rays"};

void BM_OrvoTrace(benchmark::State& state) {
    const int kind = int(state.range(0));
    const Rays& rays = gRays[kind];
    // Sized before the trace, so the threads only write to their own elements and the vector never
    // reallocates under them.
    gOrvoHits[kind].assign(rays.origins.size(), 0);
    const SDTree2& tree = gScene->tree;
    for (auto _ : state) {
        const double s = traceAll(rays.origins.size(), [&](std::size_t i) {
            TreeHit hit;
            gOrvoHits[kind][i] =
                tree.intersectRay(rays.origins[i], rays.directions[i], 0.0, 1e18, 0.0f, hit);
        });
        state.SetIterationTime(s);
        // Keeps the fastest iteration, while the library's own report averages them. 1048576 rays
        // in 0.05 s make about 21 Mrays/s.
        gResults.orvoRate[kind] = std::max(gResults.orvoRate[kind], rays.origins.size() / s / 1e6);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rays.origins.size()));
}

#if ORVO_BENCH_EMBREE
RTCDevice gDevice = nullptr;
RTCScene gMeshScene = nullptr;
RTCScene gTopScene = nullptr;
std::vector<char> gEmbreeHits[2];

// Needs gDevice, gMesh and gScene, whose instances supply the transforms.
void buildEmbree() {
    gMeshScene = rtcNewScene(gDevice);
    RTCGeometry geom = rtcNewGeometry(gDevice, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Embree allocates this buffer and owns it; it is filled here before the geometry is
    // committed.
    auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(
        geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float),
        std::size_t(gMesh.getNumVerts())));
    for (int i = 0; i < gMesh.getNumVerts(); i++) {
        v[3 * i] = gMesh.verts[i].x;
        v[3 * i + 1] = gMesh.verts[i].y;
        v[3 * i + 2] = gMesh.verts[i].z;
    }
    auto* idx = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned),
        std::size_t(gMesh.getNumFaces())));
    for (int f = 0; f < gMesh.getNumFaces(); f++)
        for (int k = 0; k < 3; k++)
            idx[3 * f + k] = unsigned(gMesh.faces[f].v[k]);
    rtcCommitGeometry(geom);
    rtcAttachGeometry(gMeshScene, geom);
    // The scene holds its own reference once the geometry is attached, so the local one can be
    // released.
    rtcReleaseGeometry(geom);
    rtcCommitScene(gMeshScene);

    gTopScene = rtcNewScene(gDevice);
    for (const auto& inst : gScene->instances) {
        RTCGeometry g = rtcNewGeometry(gDevice, RTC_GEOMETRY_TYPE_INSTANCE);
        rtcSetGeometryInstancedScene(g, gMeshScene);
        // Rows of the host's transform are the columns of Embree's 3x4 matrix.
        const Matrix3& tm = inst->objectToWorldRender();
        // Row 3 of tm, the translation, lands in xfm[9] to xfm[11].
        float xfm[12];
        for (int c = 0; c < 4; c++)
            for (int r = 0; r < 3; r++)
                xfm[3 * c + r] = tm[c][r];
        rtcSetGeometryTransform(g, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, xfm);
        rtcCommitGeometry(g);
        rtcAttachGeometry(gTopScene, g);
        rtcReleaseGeometry(g);
    }
    rtcCommitScene(gTopScene);
}

// Uses the same rays and the same traceAll as BM_OrvoTrace, so the two timings differ only in the
// query made per ray.
void BM_EmbreeTrace(benchmark::State& state) {
    const int kind = int(state.range(0));
    const Rays& rays = gRays[kind];
    gEmbreeHits[kind].assign(rays.origins.size(), 0);
    for (auto _ : state) {
        const double s = traceAll(rays.origins.size(), [&](std::size_t i) {
            gEmbreeHits[kind][i] = bench::embreeHit(gTopScene, rays, i);
        });
        state.SetIterationTime(s);
        gResults.embreeRate[kind] =
            std::max(gResults.embreeRate[kind], rays.origins.size() / s / 1e6);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rays.origins.size()));
}
#endif

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gMesh = bumpySphere();
    gRays[0] = cameraRays();
    gRays[1] = randomRays();
    gScene = std::make_unique<OrvoScene>(gMesh);
    std::printf("scene: %d copies of %d triangles, %zu camera rays, %zu random rays, %d "
                "threads\n",
                kCopies, gMesh.getNumFaces(), gRays[0].origins.size(), gRays[1].origins.size(),
                threadCount());

    // Manual time makes the library use the seconds from traceAll, which leaves out the rest of
    // the loop body.
    benchmark::RegisterBenchmark("OrvoTrace", BM_OrvoTrace)->Arg(0)->Arg(1)->UseManualTime()
        ->Iterations(3)->Unit(benchmark::kMillisecond);
#if ORVO_BENCH_EMBREE
    gDevice = rtcNewDevice(nullptr);
    buildEmbree();
    benchmark::RegisterBenchmark("EmbreeTrace", BM_EmbreeTrace)->Arg(0)->Arg(1)->UseManualTime()
        ->Iterations(3)->Unit(benchmark::kMillisecond);
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Measured after the timed runs, so that building the large flattened tree cannot disturb
    // them.
    const double instancedMB = double(gScene->memoryUsed()) / 1048576.0;
    const double flattenedMB = double(flattenedMemory(*gScene, gMesh)) / 1048576.0;
#if ORVO_BENCH_EMBREE
    // Each iteration overwrites the hit flags, so the last one is compared.
    for (int kind = 0; kind < 2; kind++)
        bench::printHitCheck(kKindNames[kind], gOrvoHits[kind], gEmbreeHits[kind]);
    for (int kind = 0; kind < 2; kind++)
        std::printf("instancing: orvo %.2f Mrays/s, embree %.2f Mrays/s, ratio %.3f (%s)\n",
                    gResults.orvoRate[kind], gResults.embreeRate[kind],
                    gResults.embreeRate[kind] > 0
                        ? gResults.orvoRate[kind] / gResults.embreeRate[kind] : 0.0,
                    kKindNames[kind]);
    rtcReleaseScene(gTopScene);
    rtcReleaseScene(gMeshScene);
    rtcReleaseDevice(gDevice);
#else
    for (int kind = 0; kind < 2; kind++)
        std::printf("instancing: orvo %.2f Mrays/s, embree not built (%s)\n",
                    gResults.orvoRate[kind], kKindNames[kind]);
#endif
    std::printf("memory: instanced %.1f MB, flattened %.1f MB, ratio %.4f\n", instancedMB,
                flattenedMB, flattenedMB > 0 ? instancedMB / flattenedMB : 0.0);
    // Tears the scene down inside main instead of leaving it to the destruction of globals after
    // main returns.
    gScene.reset();
    return 0;
}
