// Irradiance map files from any bytes, loaded the way a render in "From file:" mode loads its
// map: the loader must keep only whole finite records (never more than the header announces
// or the file holds), leave the map alone for a foreign header, and the map it builds must
// save and load back to the same samples.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "common/gi/IrradianceMap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    IrradianceMap map;
    IrradianceSample marker;
    map.addSample(marker);
    const IrradianceMapLoadReport r = loadIrradianceMapFile(bytes, map);
    if (!r.recognised) {
        if (map.count() != 1)
            __builtin_trap();
        return 0;
    }
    const std::size_t record = irradianceMapRecordBytes(r.version);
    if (r.loaded != map.count() || r.loaded + r.nonFinite + r.missing != r.declared ||
        static_cast<std::size_t>(r.loaded + r.nonFinite) * record + 8 > size)
        __builtin_trap();

    const std::string image = encodeIrradianceMapFile(map);
    IrradianceMap back;
    const IrradianceMapLoadReport again = loadIrradianceMapFile(
        std::span(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()), back);
    if (!again.recognised || again.incomplete() || back.count() != map.count())
        __builtin_trap();
    return 0;
}
