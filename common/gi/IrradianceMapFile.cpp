/*
 * Converts the irradiance map to and from its file image. Saving encodes the whole record pool in
 * memory and then hands it to the file writer. Loading clears the map once the file is recognised,
 * turns each record of whatever known version into a current sample, refuses those with non-finite
 * values, and finally has the map organise itself for rendering. Both load overloads and the path
 * version end in the same routine.
 */
#include "common/gi/IrradianceMapFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/gi/IrradianceMap.h"
#include "common/gi/MapFile.h"
#include "common/records/ByteImage.h"
#include "platform/SafeFile.h"

namespace {

// Bits of the hit distance an old record has not computed (1e18).
constexpr std::uint32_t kUncomputedDistanceBits = 0x5D5E0B6B;

// Assembles the word from bytes, lowest first, so neither the host's byte order nor the alignment
// of p matters. w counts words, not bytes.
std::uint32_t wordAt(const std::uint8_t* p, std::size_t w) {
    const std::uint8_t* b = p + 4 * w;
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}
float floatAt(const std::uint8_t* p, std::size_t w) {
    return std::bit_cast<float>(wordAt(p, w));
}
void floatsAt(const std::uint8_t* p, std::size_t first, float* out, int n) {
    for (int i = 0; i < n; i++)
        out[i] = floatAt(p, first + static_cast<std::size_t>(i));
}

bool finiteWords(const float* v, int n) {
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// Whether every float word of the sample is finite.
bool finiteSample(const IrradianceSample& s) {
    return finiteWords(s.position, 3) && finiteWords(s.normal, 3) && std::isfinite(s.radiusSq) &&
           finiteWords(s.irradiance, 3) && finiteWords(s.irradiance2, 3) &&
           finiteWords(s.direction, 3) && finiteWords(&s.gradient[0][0], 9) &&
           finiteWords(&s.gradient2[0][0], 9) && std::isfinite(s.hitDistance);
}

// One record of the given version into a sample.
void convertRecord(std::int32_t version, const std::uint8_t* r, IrradianceSample& s) {
    // Starting from a default sample leaves fields that an old layout lacks, such as the second
    // colour, at their defaults.
    s = IrradianceSample{};
    if (version == kIrradianceMapFileVersion) {
        IrradianceSample::decode(std::span<const std::uint8_t>(r, IrradianceSample::kByteSize),
                                 s);
        return;
    }
    floatsAt(r, 0, s.position, 3);
    floatsAt(r, 3, s.normal, 3);
    s.radiusSq = floatAt(r, 6);
    floatsAt(r, 7, s.irradiance, 3);
    // The value is huge but finite, so it passes finiteSample, and with a distance threshold below
    // 1 it sets no practical limit in the coverage test.
    s.hitDistance = std::bit_cast<float>(kUncomputedDistanceBits);
    s.level = 0;
    if (version == 0x00050000) {
        // This layout has three more words ahead of the direction, which are skipped, so the later
        // fields sit three words further on than in the older ones.
        floatsAt(r, 13, s.direction, 3);
        s.pass = static_cast<std::int32_t>(wordAt(r, 16));
        floatsAt(r, 17, &s.gradient[0][0], 9);
        return;
    }
    floatsAt(r, 10, s.direction, 3);
    s.pass = static_cast<std::int32_t>(wordAt(r, 13));
    if (version != 0x00010000)
        floatsAt(r, 14, &s.gradient[0][0], 9);
}

} // namespace

// The size is the stride between records and may exceed what convertRecord reads: 112 bytes are 28
// words, of which the last one used is word 25. 0 marks an unknown version.
std::size_t irradianceMapRecordBytes(std::int32_t version) {
    switch (version) {
    case 0x00010000: return 56;
    case 0x00020000: return 92;
    case 0x00030000: return 96;
    case 0x00040000: return 100;
    case 0x00050000: return 112;
    case kIrradianceMapFileVersion: return IrradianceSample::kByteSize;
    default: return 0;
    }
}

std::string encodeIrradianceMapFile(const IrradianceMap& map) {
    BlockIterator<IrradianceSample> it = map.recordsBegin();
    // The iterator is captured by reference because each call must advance the same one.
    return encodeMapFile<IrradianceSample::kByteSize>(
        kIrradianceMapFileVersion, map.recordCount(), [&it] { return it.next(); },
        [](ByteImageWriter& w, const IrradianceSample& s) { s.encode(w); });
}

IrradianceMapLoadReport loadIrradianceMapFile(IrradianceMapFileSource& in, IrradianceMap& map) {
    const MapFileRead r = readMapFile(
        in, irradianceMapRecordBytes, [&map] { map.clear(); },
        [&map](std::int32_t version, const std::uint8_t* record) {
            IrradianceSample s;
            convertRecord(version, record, s);
            if (!finiteSample(s))
                return false;
            *map.newRecord() = s;
            return true;
        });
    IrradianceMapLoadReport report;
    report.opened = true;
    report.recognised = r.recognised;
    report.version = r.version;
    report.declared = r.declared;
    report.loaded = r.stored;
    report.nonFinite = r.refused;
    report.missing = r.missing;
    // The records so far are only in the pool. This builds the tree, refreshes the radii in lookup
    // mode 2, and sets the render pass, so the first render lookup need not rebuild.
    if (r.recognised)
        map.setPass(IrradianceMap::kRenderPass, true);
    return report;
}

IrradianceMapLoadReport loadIrradianceMapFile(std::span<const std::uint8_t> bytes,
                                              IrradianceMap& map) {
    SpanMapFileSource in(bytes);
    return loadIrradianceMapFile(in, map);
}

IrradianceMapLoadReport IrradianceMap::load(const char* path) {
    bool opened = false;
    const platform::UniqueFd file = openMapFile(path, opened);
    if (!file) {
        IrradianceMapLoadReport r;
        r.opened = opened;
        return r;
    }
    // The source only borrows the descriptor; file is declared earlier and so closes after it is
    // done.
    FdMapFileSource in(file.get());
    return loadIrradianceMapFile(in, *this);
}

std::error_code IrradianceMap::save(const char* path) const {
    return writeMapFile(path, encodeIrradianceMapFile(*this));
}
