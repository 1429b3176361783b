// The photon map on its own: memory figures, the three forms of the density estimate, the box
// walk, the file and the prefilter's shares.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "common/records/OrvoParams.h"
#include "core/gi/photon/PhotonMap.h"
#include "core/gi/photon/PhotonTracing.h"
#include "tests/core/render/CoreTestSupport.h"
#include "tests/platform/TestSupport.h"

namespace {

// These tests place photons by hand and compare the map's answers with values that can be worked
// out on paper or with a second search. Photons go in through `fill`, which writes the records
// first and rebuilds once, because the search index only matches the map after a rebuild. The
// parameter helpers then choose which form of the density estimate runs, and most estimates are
// taken at one shared point and normal. The file tests work on raw bytes in a temporary directory,
// so they pin the layout as well as the round trip.
constexpr float kPi = 3.1415927f;

// A photon at p facing +Z, arriving straight down, of grey power w.
Photon photonAt(const Point3& p, float w = 1.0f, const Point3& n = Point3(0, 0, 1),
                const Point3& dir = Point3(0, 0, -1)) {
    // Value-initialised so that the fields not set here, `radiusSq` and `levelFlags`, are zero;
    // the file test compares whole records bytewise.
    Photon ph{};
    ph.position[0] = p.x, ph.position[1] = p.y, ph.position[2] = p.z;
    ph.normal[0] = n.x, ph.normal[1] = n.y, ph.normal[2] = n.z;
    ph.power[0] = ph.power[1] = ph.power[2] = w;
    ph.direction[0] = dir.x, ph.direction[1] = dir.y, ph.direction[2] = dir.z;
    return ph;
}

void fill(PhotonMap& map, const std::vector<Photon>& photons) {
    for (const Photon& p : photons)
        *map.newRecord() = p;
    map.rebuild(false);
}

// A photon limit of 0 selects the cone-weighted gathering over the full search distance.
OrvoParams gathering() {
    OrvoParams p{};
    p.photonMap_maxPhotons = 0;
    return p;
}
// A non-zero limit selects the estimate from at most k nearest photons; `hull` lets the area come
// from their convex hull instead of a disc.
OrvoParams nearest(int k, bool hull = false) {
    OrvoParams p{};
    p.photonMap_maxPhotons = k;
    p.photonMap_convexHull = hull ? 1 : 0;
    return p;
}

// With P at the origin and N along +Z, photons at z = 0 lie in the tangent plane, and the defaults
// of `photonAt` face N and arrive from above.
const Point3 kP(0, 0, 0);
const Point3 kN(0, 0, 1);

TEST(PhotonMapMemory, CountsWholeBlocks) {
    PhotonMap map;
    EXPECT_EQ(map.memoryBytes(), 0u);
    fill(map, {photonAt(Point3(0, 0, 0)), photonAt(Point3(1, 0, 0))});
    // Two photons already cost a full block of 20000 records; the same figure for exactly 20000
    // photons below shows that they still fit in it.
    EXPECT_EQ(map.memoryBytes(), 1920040u); // 20000 x 56 + 20 + 20000 x 40 + 20
    PhotonMap big;
    std::vector<Photon> many;
    for (int i = 0; i < 20000; i++)
        many.push_back(photonAt(Point3(static_cast<float>(i), 0, 0)));
    fill(big, many);
    EXPECT_EQ(big.memoryBytes(), 1920040u);
    EXPECT_EQ(big.count(), 20000);
}

TEST(PhotonEstimate, EmptyMapIsBlackInEveryMode) {
    PhotonMap map;
    for (const OrvoParams& p : {gathering(), nearest(5), nearest(5, true)}) {
        // Starts at a wrong value, so the check for 0 fails if the estimate leaves its output
        // untouched.
        float r2 = 7.0f;
        EXPECT_EQ(map.estimateIrradiance(p, kP, kN, 1.0f, r2), Color(0, 0, 0));
        EXPECT_EQ(r2, 0.0f);
    }
}

TEST(PhotonEstimate, GatheringWeighsByTheCone) {
    struct Case {
        const char* name;
        Photon photon;
        float expected; // times 3 / (pi r^2)
    };
    const float r = 2.0f;
    const Case cases[] = {
        {"at the centre", photonAt(kP, 4.0f), 4.0f},
        {"at r/2", photonAt(Point3(1, 0, 0), 4.0f), 2.0f},
        {"at r/2, tilted 60 degrees",
         photonAt(Point3(0, 1, 0), 4.0f, Point3(0, std::sqrt(0.75f), 0.5f)), 1.0f},
        {"at exactly r", photonAt(Point3(2, 0, 0), 4.0f), 0.0f},
        {"perpendicular", photonAt(kP, 4.0f, Point3(1, 0, 0)), 0.0f},
        {"box corner beyond r", photonAt(Point3(1.9f, 1.9f, 0), 4.0f), 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhotonMap map;
        fill(map, {c.photon});
        float r2 = 0.0f;
        const Color e = map.estimateIrradiance(gathering(), kP, kN, r, r2);
        EXPECT_NEAR(e.g, c.expected * 3.0f / (kPi * r * r), 1e-5f);
        // Gathering reports the whole search radius squared, here 4, even when the photon
        // contributes nothing.
        EXPECT_EQ(r2, r * r);
    }
}

TEST(PhotonEstimate, ZeroSearchDistanceIsBlackNotADivisionByZero) {
    PhotonMap map;
    // One photon lies exactly at P, so its distance equals the zero radius and it cannot be relied
    // on to drop out by distance.
    fill(map, {photonAt(kP), photonAt(Point3(0.1f, 0, 0))});
    for (const OrvoParams& p : {gathering(), nearest(5), nearest(5, true)}) {
        float r2 = 7.0f;
        const Color e = map.estimateIrradiance(p, kP, kN, 0.0f, r2);
        EXPECT_EQ(e, Color(0, 0, 0));
        EXPECT_EQ(r2, 0.0f);
    }
}

TEST(PhotonEstimate, NearestPhotonsOverTheirDisc) {
    // One photon at distance d gives p / (pi d^2).
    {
        PhotonMap map;
        fill(map, {photonAt(Point3(0.5f, 0, 0), 2.0f)});
        float r2 = 0.0f;
        // Fewer photons than the limit of 10 exist, so the disc comes from the farthest counted
        // photon, 0.5^2 = 0.25, and not from the search distance of 1.
        const Color e = map.estimateIrradiance(nearest(10), kP, kN, 1.0f, r2);
        EXPECT_NEAR(e.r, 2.0f / (kPi * 0.25f), 1e-4f);
        EXPECT_NEAR(r2, 0.25f, 1e-6f);
    }
    // Alone at P: no disc.
    {
        PhotonMap map;
        fill(map, {photonAt(kP, 2.0f)});
        float r2 = 7.0f;
        // The only distance is 0, so the disc has no area; the result must be black instead of an
        // infinite value.
        EXPECT_EQ(map.estimateIrradiance(nearest(10), kP, kN, 1.0f, r2), Color(0, 0, 0));
        EXPECT_EQ(r2, 0.0f);
    }
    // Arriving from below is never found; facing away is found but not counted (its distance
    // does not widen the disc).
    {
        PhotonMap map;
        // Only the first photon may count. Had the second or third widened the disc, `r2` would be
        // 0.81 or 0.64 instead of 0.25.
        fill(map, {photonAt(Point3(0.5f, 0, 0), 2.0f),
                   photonAt(Point3(0.9f, 0, 0), 5.0f, kN, Point3(0, 0, 1)),
                   photonAt(Point3(0, 0.8f, 0), 5.0f, Point3(0, 0, -1))});
        float r2 = 0.0f;
        const Color e = map.estimateIrradiance(nearest(10), kP, kN, 1.0f, r2);
        EXPECT_NEAR(e.r, 2.0f / (kPi * 0.25f), 1e-4f);
        EXPECT_NEAR(r2, 0.25f, 1e-6f);
    }
}

// n photons on the border of the unit square [-0.5, 0.5]^2 around P, each of power 1.
std::vector<Photon> squareBorder(int n) {
    std::vector<Photon> out;
    const Point3 corners[4] = {Point3(-0.5f, -0.5f, 0), Point3(0.5f, -0.5f, 0),
                               Point3(0.5f, 0.5f, 0), Point3(-0.5f, 0.5f, 0)};
    // Photons are dealt to the four sides in turn. The first four have t = 0 and are the corners,
    // so from four photons on the hull is the full square of area 1. For n = 10 the divisor is 3
    // and t takes 0, 1/3 and 2/3; t stays below 1, so no corner is placed twice.
    for (int i = 0; i < n; i++) {
        const Point3& a = corners[i % 4];
        const Point3& b = corners[(i + 1) % 4];
        const float t = static_cast<float>(i / 4) / static_cast<float>(n / 4 + 1);
        out.push_back(photonAt(a + (b - a) * t));
    }
    return out;
}

TEST(PhotonEstimate, HullReplacesTheDiscFromTenPhotons) {
    {
        PhotonMap map;
        fill(map, squareBorder(10));
        float r2 = 0.0f;
        const Color e = map.estimateIrradiance(nearest(50, true), kP, kN, 2.0f, r2);
        EXPECT_NEAR(e.r, 10.0f, 1e-4f); // summed power over area 1
        // With the hull, `r2` is the radius squared of a disc of equal area: pi x r2 = 1.
        EXPECT_NEAR(r2, 1.0f / kPi, 1e-6f);
    }
    {
        PhotonMap map;
        // One photon fewer falls back to the disc through the corners, 0.5^2 + 0.5^2 = 0.5, which
        // gives about 5.73 instead of 10.
        fill(map, squareBorder(9));
        float r2 = 0.0f;
        const Color e = map.estimateIrradiance(nearest(50, true), kP, kN, 2.0f, r2);
        EXPECT_NEAR(r2, 0.5f, 1e-6f); // the corners' distance squared
        EXPECT_NEAR(e.r, 9.0f / (kPi * 0.5f), 1e-4f);
    }
}

TEST(PhotonEstimate, HullPhotonProjectedOutsideStillWidensTheDisc) {
    // Slanted arrivals land in the plane outside the radius; they leave the list but their
    // distance counts.
    std::vector<Photon> photons = {photonAt(Point3(0.1f, 0, 0), 1.0f)};
    // Followed along this direction, the photon at height 0.02 moves 1 towards -x before it meets
    // the plane. It lands at (-1, 0.3, 0), about 1.04 from P and outside the radius of 0.5, though
    // the photon itself is only about 0.3 away.
    const Point3 slant = Point3(-1, 0, -0.02f).Normalize();
    photons.push_back(photonAt(Point3(0, 0.3f, 0.02f), 1.0f, kN, slant));
    PhotonMap map;
    fill(map, photons);
    float r2 = 0.0f;
    const Color e = map.estimateIrradiance(nearest(50, true), kP, kN, 0.5f, r2);
    const float far = 0.3f * 0.3f + 0.02f * 0.02f;
    EXPECT_NEAR(r2, far, 1e-6f);
    // Only the first photon's power is summed, but over the disc that the dropped one widened to
    // 0.0904. Two photons are also too few for the hull.
    EXPECT_NEAR(e.r, 1.0f / (kPi * far), 1e-3f);
}

TEST(PhotonSearch, TheIndexAndTheTreeFindTheSamePhotons) {
    // Photons on a grid in the floor, half of them arriving from below: about a grid point many
    // photons share a distance, so some queries are handed to the tree.
    PhotonMap map;
    std::vector<Photon> photons;
    for (int x = 0; x < 12; x++)
        for (int y = 0; y < 12; y++)
            photons.push_back(photonAt(Point3(static_cast<float>(x), static_cast<float>(y), 0), 1,
                                       Point3(0, 0, 1), Point3(0, 0, (x + y) % 2 ? -1.0f : 1.0f)));
    fill(map, photons);
    // Without a matching index the tree would answer both searches, and the comparison would prove
    // nothing.
    ASSERT_TRUE(map.searchIndex().matches(map));
    // Queries write into these caller-owned buffers, so they must hold the largest k used below,
    // 40; two buffers keep both results alive for the comparison.
    std::vector<NearestEntry<Photon>> a(40), b(40);
    const auto same = [&](const NearestQuery<Photon>& qa, const NearestQuery<Photon>& qb) {
        ASSERT_EQ(qa.count, qb.count);
        EXPECT_EQ(qa.radiusSq, qb.radiusSq);
        // Compared as multisets because the order of the entries may differ, while a photon
        // returned twice must still show up.
        std::multiset<const Photon*> sa, sb;
        for (int e = 0; e < qa.count; e++) {
            sa.insert(a[static_cast<size_t>(e)].record);
            sb.insert(b[static_cast<size_t>(e)].record);
        }
        EXPECT_EQ(sa, sb);
    };
    const float up[3] = {0, 0, 1};
    // Around `onPoint` the four direct neighbours tie at distance 1; `offPoint` breaks the tie
    // between the corners of its grid cell.
    const float onPoint[3] = {5, 5, 0}, offPoint[3] = {5.3f, 4.9f, 0.2f};
    for (const float* at : {onPoint, offPoint}) {
        for (int k : {1, 2, 5, 9, 20, 40}) {
            SCOPED_TRACE(k);
            const PhotonIncidenceFilter incidence{{0, 0, 1}};
            NearestQuery<Photon> qa = photonQuery(at, up, k, 1e18f, a.data());
            NearestQuery<Photon> qb = photonQuery(at, up, k, 1e18f, b.data());
            map.findNearestPhotons(qa, &incidence);
            map.findNearest(qb, &incidence);
            same(qa, qb);
            const PhotonNormalFilter facing{{0, 0, 1}};
            // The same buffers are refilled here, so the first pair of results has to be compared
            // before this point.
            qa = photonQuery(at, up, k, 36.0f, a.data());
            qb = photonQuery(at, up, k, 36.0f, b.data());
            map.findNearestPhotons(qa, &facing);
            map.findNearest(qb, &facing);
            same(qa, qb);
        }
    }
    // A store leaves the index behind until the next rebuild; the tree answers meanwhile.
    map.store(photonAt(Point3(5, 5, 0.5f)));
    EXPECT_FALSE(map.searchIndex().matches(map));
    // The stored photon is 0.1 away and the nearest floor photon 0.6, so an answer from the
    // outdated index would give height 0 instead of 0.5.
    const float above[3] = {5, 5, 0.6f};
    NearestQuery<Photon> q = photonQuery(above, up, 1, 1e18f, a.data());
    map.findNearestPhotons(q);
    ASSERT_EQ(q.count, 1);
    EXPECT_EQ(q.entries[0].record->position[2], 0.5f);
    map.rebuild(false);
    EXPECT_TRUE(map.searchIndex().matches(map));
}

TEST(PhotonBoxWalk, CausticGathererTakesTheWholeCube) {
    const float s = 0.5f;
    PhotonMap map;
    // The powers are distinct powers of two, so the sum tells which photons were taken: 11 = 1 + 2
    // + 8. The one exactly on the corner counts, the one facing +X counts too, and the one 0.01
    // outside does not.
    fill(map, {photonAt(Point3(s, s, s), 1.0f), photonAt(Point3(-s, 0, 0), 2.0f, Point3(1, 0, 0)),
               photonAt(Point3(s + 0.01f, 0, 0), 4.0f), photonAt(Point3(0, 0, 0), 8.0f)});
    CausticPhotonGatherer g;
    const float lo[3] = {-s, -s, -s}, hi[3] = {s, s, s};
    map.visitBox(lo, hi, g);
    EXPECT_EQ(g.sum[0], 11.0f);
}

// --- file ------------------------------------------------------------------------------------

std::string fileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Stream buffer iterators copy the raw bytes, including those that formatted input would skip
    // as whitespace.
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on file before a
    // test loads them.
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(PhotonFile, EmptyMapSavesItsHeader) {
    platform::test::TempDir dir;
    PhotonMap map;
    const auto f = dir.path() / "e.ovpmap";
    map.save(f.c_str());
    // Version 0x00010000 and count 0, both low byte first. The explicit length is needed because
    // the literal starts with a zero byte.
    EXPECT_EQ(fileBytes(f), std::string("\x00\x00\x01\x00\x00\x00\x00\x00", 8));
}

TEST(PhotonFile, SaveAndLoadKeepEveryWordInOrder) {
    platform::test::TempDir dir;
    PhotonMap map;
    std::vector<Photon> photons;
    for (int i = 0; i < 5; i++) {
        Photon p = photonAt(Point3(0.1f * i, 0.3f, -1.0f / (i + 1)), 0.25f + i);
        p.radiusSq = 0.125f * i;
        p.levelFlags = static_cast<std::uint32_t>(i) | (i % 2 ? Photon::kDirect : 0u);
        // Negative zero equals 0.0f as a number but has other bits, so only a bytewise comparison
        // notices if the sign is lost.
        p.power[2] = -0.0f;
        photons.push_back(p);
    }
    fill(map, photons);
    const auto f = dir.path() / "m.ovpmap";
    map.save(f.c_str());
    const std::string bytes = fileBytes(f);
    ASSERT_EQ(bytes.size(), 8u + 5u * 56u);
    // Golden bytes of the second photon's level word (offset 8 + 56 + 40): level 1, direct.
    EXPECT_EQ(bytes.substr(8 + 56 + 40, 4), std::string("\x01\x00\x00\x80", 4));

    PhotonMap back;
    back.load(f.c_str());
    // Must stop the test on a mismatch, since the loop below indexes `photons` once per loaded
    // record.
    ASSERT_EQ(back.count(), 5);
    int i = 0;
    for (BlockIterator<Photon> it = back.recordsBegin(); const Photon* p = it.next(); i++)
        EXPECT_EQ(std::memcmp(p, &photons[static_cast<std::size_t>(i)], sizeof(Photon)), 0) << i;
}

TEST(PhotonFile, LoadRefusesWhatItCannotTrustAndKeepsWhatItCan) {
    platform::test::TempDir dir;
    const auto f = dir.path() / "x.ovpmap";
    const std::string one = [] {
        const auto b = photonAt(Point3(1, 2, 3), 2.0f).encode();
        return std::string(reinterpret_cast<const char*>(b.data()), b.size());
    }();
    auto header = [](std::uint32_t version, std::uint32_t count) {
        std::string h(8, '\0');
        for (int i = 0; i < 4; i++) {
            h[static_cast<std::size_t>(i)] = static_cast<char>(version >> (8 * i));
            h[static_cast<std::size_t>(4 + i)] = static_cast<char>(count >> (8 * i));
        }
        return h;
    };
    std::string nanPhoton = one;
    const std::uint32_t nan = std::bit_cast<std::uint32_t>(std::nanf(""));
    // Replaces a single word of the record, so one non-finite value is enough to have the photon
    // skipped.
    for (int i = 0; i < 4; i++)
        nanPhoton[static_cast<std::size_t>(28 + i)] = static_cast<char>(nan >> (8 * i));

    struct Case {
        const char* name;
        std::string bytes;
        int count; // after the load; 3 = the old map
        bool warned;
    };
    // An unknown version or a cut header leaves the old three photons alone, whereas a count of 0
    // or below empties the map. 0xffffffff reads as -1, so the record behind it is ignored. An
    // oversized count yields the two complete records and drops the three stray bytes.
    const Case cases[] = {
        {"foreign version", header(0x00020000, 1) + one, 3, false},
        {"short header", header(0x00010000, 1).substr(0, 6), 3, false},
        {"count 0", header(0x00010000, 0), 0, false},
        {"negative count", header(0x00010000, 0xffffffffu) + one, 0, false},
        {"one photon", header(0x00010000, 1) + one, 1, false},
        {"count beyond the file", header(0x00010000, 0x7fffffffu) + one + one + "abc", 2, true},
        {"non-finite photon skipped", header(0x00010000, 3) + one + nanPhoton + one, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the map so that it outlives the map that logs to it.
        RecordingConsole console;
        PhotonMap map;
        map.setLog(&console);
        fill(map,
             {photonAt(Point3(0, 0, 0)), photonAt(Point3(1, 0, 0)), photonAt(Point3(2, 0, 0))});
        writeBytes(f, c.bytes);
        map.load(f.c_str());
        EXPECT_EQ(map.count(), c.count);
        EXPECT_EQ(console.lines.size(), c.warned ? 1u : 0u);
        if (c.count == 1) {
            // The caller does not rebuild after a load, so the loaded photon has to be in the tree
            // and findable straight away.
            EXPECT_EQ(map.rootIsRecord(), 1);
            float r2 = 0.0f;
            EXPECT_GT(map.estimateIrradiance(gathering(), Point3(1, 2, 3), kN, 1.0f, r2).r, 0.0f);
        }
    }
    PhotonMap map;
    // A missing file and a null path both have to return normally and leave the map empty.
    map.load((dir.path() / "missing.ovpmap").c_str());
    map.load(nullptr);
    EXPECT_EQ(map.count(), 0);
}

TEST(PhotonPrefilter, SharesCoverEveryPhotonOnceWithoutOverflow) {
    std::int64_t first = 0, end = 0;
    const std::pair<std::int64_t, std::int64_t> expected[] = {{0, 3}, {3, 6}, {6, 10}};
    for (int t = 0; t < 3; t++) {
        // Shares are half-open ranges with bounds t x count / threads rounded down: 10/3 gives 3,
        // 20/3 gives 6, and the last share ends at 10 and takes the remainder.
        PhotonPrefilterJob::share(10, t, 3, first, end);
        EXPECT_EQ(first, expected[t].first);
        EXPECT_EQ(end, expected[t].second);
    }
    // 300 million photons on 15 threads: 32-bit products would wrap.
    const std::int64_t count = 300000000;
    std::int64_t last = 0;
    for (int t = 0; t < 15; t++) {
        PhotonPrefilterJob::share(count, t, 15, first, end);
        // Each share must start where the previous one ended; together with the final check on
        // `last` this rules out gaps and overlaps. The last bound needs 300000000 x 15 = 4.5
        // billion, which is more than 2^32.
        EXPECT_EQ(first, last);
        last = end;
    }
    EXPECT_EQ(last, count);
}

} // namespace
