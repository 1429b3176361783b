// Photon map files from any bytes, as the GI manager's load hands them to a photon map: the
// header and count are checked, whole photons read and non-finite ones skipped; then the tree
// is built and queried with every estimate, and the map saved again. Nothing may crash, and a
// map that loaded must save to the same photons.

#include <cmath>
#include <cstdint>
#include <span>
#include <string>

#include "common/records/OrvoParams.h"
#include "core/gi/photon/PhotonMap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SpanMapFileSource in(std::span<const std::uint8_t>(data, size));
    PhotonMap map;
    const MapFileRead r = map.read(in);
    if (!r.recognised)
        return 0;
    if (map.count() != r.stored || r.stored + r.refused + r.missing != r.declared)
        __builtin_trap();

    OrvoParams p{};
    p.photonMap_maxPhotons = 0;
    float r2 = 0.0f;
    Photon first{};
    BlockIterator<Photon> it = map.recordsBegin();
    if (const Photon* f = it.next())
        first = *f;
    const Point3 P(first.position[0], first.position[1], first.position[2]);
    const Point3 N(0, 0, 1);
    for (int mode = 0; mode < 3; mode++) {
        p.photonMap_maxPhotons = mode == 0 ? 0 : 8;
        p.photonMap_convexHull = mode == 2 ? 1 : 0;
        (void)map.estimateIrradiance(p, P, N, 1.0f, r2);
    }
    CausticPhotonGatherer g;
    const float lo[3] = {P.x - 1, P.y - 1, P.z - 1}, hi[3] = {P.x + 1, P.y + 1, P.z + 1};
    map.visitBox(lo, hi, g);

    const std::string image = map.image();
    SpanMapFileSource again(
        std::span(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()));
    PhotonMap copy;
    const MapFileRead back = copy.read(again);
    if (!back.recognised || back.stored != r.stored || back.incomplete())
        __builtin_trap();
    return 0;
}
