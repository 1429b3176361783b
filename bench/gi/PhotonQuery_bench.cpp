// The global photon map's nearest-photon search on the OrvoMtl Cornell box
// (examples/cornell-box-photons.json, the light's Orvo_Diffuse_Subdivs 150, prefiltered, as
// `gi_bench` renders it): the program `orvo` traces and saves the map, and this program loads
// it and asks the search index and the tree the same queries on one thread.
//
// Queries: 200000 points spread evenly over the box's walls with their normals, the lookups'
// starting bound of search distance 40, as the render asks them: 10 and 3 nearest photons
// facing the normal (the prefiltered lookup), 60 nearest with the incidence filter (the
// prefilter's own estimates). Every answer (count and bound) is checked against the tree's.
// The points are in no order, so unlike a render's lookups they find little in the caches; the
// 3 nearest are asked once more with the points in rows, as a camera meets them.
//
// Optional arguments: the number of queries (fewer for a run under a profiler), then the one
// number of nearest photons to ask (3, 10 or 60) for a run of that case alone.
//
// Prints the time of the map's rebuild (the tree, then the search index over it) and, per case:
//   photon-query k K[ in rows]: index X us, tree Y us, ratio X/Y (N answers differ, M handed
//   to the tree)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/common/RunOrvo.h"
#include "core/gi/photon/PhotonMap.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultQueries = 200000;
constexpr float kSearchDist = 40.0f;
constexpr int kRepeats = 3;
constexpr int kBuildRepeats = 10;

struct Ask {
    float position[3];
    float normal[3];
};

// The map as gi_bench's photon renders make it, saved to `file`.
bool traceMap(const fs::path& dir, const fs::path& file) {
    std::ifstream in(fs::path(ORVO_EXAMPLES) / "cornell-box-photons.json");
    nlohmann::json scene = nlohmann::json::parse(in);
    for (auto& node : scene["nodes"])
        if (node["name"] == "light")
            node["userProps"] = "Orvo_Diffuse_Subdivs = 150";
    const fs::path sceneFile = dir / "photons.json";
    std::ofstream(sceneFile) << scene.dump(2);
    const std::vector<std::string> args = {
        "render", sceneFile.string(), "--size", "4x4", "--threads", "4", "--out",
        (dir / "map.exr").string(), "--set", "gi_on=1", "--set", "gi_firstDiffuse_type=2",
        "--set", "gi_secondDiffuse_type=1", "--set", "photonMap_prefilter=1", "--set",
        "photonMap_autoSave=1", "--set", "photonMap_autosaveFileName=" + file.string()};
    return bench::runOrvo(ORVO_PROGRAM, args, dir.string()).status == 0 && fs::exists(file);
}

template <class Search>
double microsPerQuery(const std::vector<Ask>& asks, int k, std::vector<float>& bounds,
                      const Search& search) {
    std::vector<NearestEntry<Photon>> entries(static_cast<size_t>(k));
    double best = 1e30;
    for (int rep = 0; rep < kRepeats; rep++) {
        const auto t0 = Clock::now();
        for (size_t i = 0; i < asks.size(); i++) {
            NearestQuery<Photon> q = photonQuery(asks[i].position, asks[i].normal, k,
                                                 kSearchDist * kSearchDist, entries.data());
            search(q, asks[i]);
            bounds[i] = q.radiusSq + static_cast<float>(q.count);
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best * 1e6 / static_cast<double>(asks.size());
}

} // namespace

int main(int argc, char** argv) {
    const int queries = argc > 1 ? std::atoi(argv[1]) : kDefaultQueries;
    const int only = argc > 2 ? std::atoi(argv[2]) : 0;
    if (queries < 1 || (argc > 2 && only != 3 && only != 10 && only != 60)) {
        std::fprintf(stderr, "usage: photon_query_bench [queries [3|10|60]]\n");
        return 2;
    }
    char tmpl[] = "/tmp/orvo-photon-query-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("photon-query: mkdtemp");
        return 1;
    }
    const fs::path dir = tmpl;
    const fs::path file = dir / "global.ovpmap";
    if (!traceMap(dir, file)) {
        std::fprintf(stderr, "photon-query: %s made no photon map\n", ORVO_PROGRAM);
        return 1;
    }
    PhotonMap map;
    map.load(file.string().c_str());
    fs::remove_all(dir);
    std::vector<const Photon*> photons;
    BlockIterator<Photon> it = map.recordsBegin();
    while (const Photon* p = it.next())
        photons.push_back(p);
    if (photons.empty()) {
        std::fprintf(stderr, "photon-query: the map is empty\n");
        return 1;
    }
    std::printf("photons: %zu\n", photons.size());

    // The serial step between the tracing and the prefilter: the tree's rebuild and the search
    // index's build over it, each the least time of a few runs.
    {
        double tree = 1e30, index = 1e30;
        for (int rep = 0; rep < kBuildRepeats; rep++) {
            const auto t0 = Clock::now();
            map.PointTree<Photon>::rebuild(false);
            const auto t1 = Clock::now();
            PointSearchIndex<Photon> built;
            built.build(map);
            const auto t2 = Clock::now();
            tree = std::min(tree, std::chrono::duration<double>(t1 - t0).count());
            index = std::min(index, std::chrono::duration<double>(t2 - t1).count());
        }
        map.rebuild(false);
        std::printf("photon-map build: tree %.2f ms, index %.2f ms\n", tree * 1e3, index * 1e3);
    }

    // Points spread evenly over the box's five walls (as the camera sees them), with the walls'
    // inward normals.
    struct Wall {
        int axis;
        float at, sign;
    };
    const Wall walls[] = {{1, 0.0f, 1}, {1, 548.8f, -1}, {2, 559.2f, -1}, {0, 0.0f, 1},
                          {0, 552.8f, -1}};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> wall(0, 4);
    std::uniform_real_distribution<float> along(1.0f, 548.0f);
    std::vector<Ask> spread(static_cast<size_t>(queries));
    for (Ask& a : spread) {
        const Wall& w = walls[wall(rng)];
        for (int c = 0; c < 3; c++) {
            a.position[c] = c == w.axis ? w.at : along(rng);
            a.normal[c] = c == w.axis ? w.sign : 0.0f;
        }
    }

    // The same points in the order a camera's rows would meet them: wall by wall, in rows 4
    // units apart, each row along its length; neighbouring lookups then share most of the
    // map's data in the caches, as a render's do.
    std::vector<Ask> rows = spread;
    const auto rowKey = [](const Ask& a) {
        int axis = 0;
        for (int c = 1; c < 3; c++)
            if (std::fabs(a.normal[c]) > std::fabs(a.normal[axis]))
                axis = c;
        const int u = axis == 0 ? 1 : 0, v = axis == 2 ? 1 : 2;
        return std::tuple(axis, a.normal[axis] > 0, std::floor(a.position[v] / 4.0f),
                          a.position[u]);
    };
    std::sort(rows.begin(), rows.end(),
              [&](const Ask& a, const Ask& b) { return rowKey(a) < rowKey(b); });

    struct Case {
        int k;
        bool facing; // the normal filter, else the incidence filter
        bool inRows; // the points in rows, else in no order
    };
    for (const Case c : {Case{10, true, false}, Case{3, true, false}, Case{60, false, false},
                         Case{3, true, true}}) {
        if (only && c.k != only)
            continue;
        const std::vector<Ask>& asks = c.inRows ? rows : spread;
        std::vector<float> fromIndex(asks.size()), fromTree(asks.size());
        int handedOver = 0;
        const double index = microsPerQuery(asks, c.k, fromIndex, [&](NearestQuery<Photon>& q,
                                                                      const Ask& a) {
            // As PhotonMap::findNearestPhotons: the tree answers what the index gives up on.
            if (c.facing) {
                const PhotonNormalFilter f{{a.normal[0], a.normal[1], a.normal[2]}};
                if (!map.searchIndex().findNearest(q, &f)) {
                    handedOver++;
                    map.findNearest(q, &f);
                }
            } else {
                const PhotonIncidenceFilter f{{a.normal[0], a.normal[1], a.normal[2]}};
                if (!map.searchIndex().findNearest(q, &f)) {
                    handedOver++;
                    map.findNearest(q, &f);
                }
            }
        });
        const double tree =
            microsPerQuery(asks, c.k, fromTree, [&](NearestQuery<Photon>& q, const Ask& a) {
                if (c.facing) {
                    const PhotonNormalFilter f{{a.normal[0], a.normal[1], a.normal[2]}};
                    map.findNearest(q, &f);
                } else {
                    const PhotonIncidenceFilter f{{a.normal[0], a.normal[1], a.normal[2]}};
                    map.findNearest(q, &f);
                }
            });
        int differ = 0;
        for (size_t i = 0; i < asks.size(); i++)
            differ += fromIndex[i] != fromTree[i];
        std::printf("photon-query k %d%s: index %.3f us, tree %.3f us, ratio %.3f (%d answers "
                    "differ, %d handed to the tree)\n",
                    c.k, c.inRows ? " in rows" : "", index, tree, index / tree, differ,
                    handedOver / kRepeats);
    }
    return 0;
}
