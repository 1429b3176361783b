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
#include "common/records/ByteImage.h"
#include "platform/SafeFile.h"

namespace {

// Bits of the hit distance an old record has not computed (1e18).
constexpr std::uint32_t kUncomputedDistanceBits = 0x5D5E0B6B;
// Records read at a time.
constexpr std::size_t kChunkRecords = 512;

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
    s.hitDistance = std::bit_cast<float>(kUncomputedDistanceBits);
    s.level = 0;
    if (version == 0x00050000) {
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

// Reads up to n bytes, going on after short reads; answers how many arrived.
std::size_t readFully(IrradianceMapFileSource& in, std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const std::size_t r = in.read(out + got, n - got);
        if (r == 0)
            break;
        got += r;
    }
    return got;
}

class SpanSource final : public IrradianceMapFileSource {
public:
    explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t read(std::uint8_t* out, std::size_t n) override {
        const std::size_t k = std::min(n, bytes_.size());
        if (k)
            std::memcpy(out, bytes_.data(), k);
        bytes_ = bytes_.subspan(k);
        return k;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

class FdSource final : public IrradianceMapFileSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    std::size_t read(std::uint8_t* out, std::size_t n) override {
        for (;;) {
            const ssize_t r = ::read(fd_, out, n);
            if (r >= 0)
                return static_cast<std::size_t>(r);
            if (errno != EINTR)
                return 0; // a read error ends the file here
        }
    }

private:
    int fd_;
};

} // namespace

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
    const std::size_t n = static_cast<std::size_t>(map.recordCount());
    std::string out(kIrradianceMapHeaderBytes + n * IrradianceSample::kByteSize, '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
    ByteImageWriter head(std::span<std::uint8_t>(bytes, kIrradianceMapHeaderBytes));
    head.putInt(kIrradianceMapFileVersion);
    head.putInt(static_cast<std::int32_t>(n));
    std::size_t at = kIrradianceMapHeaderBytes;
    for (BlockIterator<IrradianceSample> it = map.recordsBegin();
         const IrradianceSample* s = it.next();) {
        if (at + IrradianceSample::kByteSize > out.size())
            break;
        ByteImageWriter w(std::span<std::uint8_t>(bytes + at, IrradianceSample::kByteSize));
        s->encode(w);
        at += IrradianceSample::kByteSize;
    }
    return out;
}

IrradianceMapLoadReport loadIrradianceMapFile(IrradianceMapFileSource& in, IrradianceMap& map) {
    IrradianceMapLoadReport report;
    report.opened = true;
    std::array<std::uint8_t, kIrradianceMapHeaderBytes> head{};
    if (readFully(in, head.data(), head.size()) < head.size())
        return report;
    report.version = static_cast<std::int32_t>(wordAt(head.data(), 0));
    const std::size_t size = irradianceMapRecordBytes(report.version);
    if (size == 0)
        return report;
    report.recognised = true;
    const std::int32_t count = static_cast<std::int32_t>(wordAt(head.data(), 1));
    report.declared = count > 0 ? count : 0;

    map.clear();
    std::vector<std::uint8_t> chunk(kChunkRecords * size);
    std::int32_t left = report.declared;
    while (left > 0) {
        const std::size_t want =
            std::min<std::size_t>(kChunkRecords, static_cast<std::size_t>(left));
        const std::size_t got = readFully(in, chunk.data(), want * size);
        const std::size_t whole = got / size;
        for (std::size_t i = 0; i < whole; i++) {
            IrradianceSample s;
            convertRecord(report.version, chunk.data() + i * size, s);
            if (!finiteSample(s)) {
                report.nonFinite++;
                continue;
            }
            IrradianceSample* slot = map.newRecord();
            *slot = s;
            report.loaded++;
        }
        left -= static_cast<std::int32_t>(whole);
        if (whole < want)
            break;
    }
    report.missing = left;
    map.setPass(IrradianceMap::kRenderPass, true);
    return report;
}

IrradianceMapLoadReport loadIrradianceMapFile(std::span<const std::uint8_t> bytes,
                                              IrradianceMap& map) {
    SpanSource in(bytes);
    return loadIrradianceMapFile(in, map);
}

IrradianceMapLoadReport IrradianceMap::load(const char* path) {
    if (!path || !*path)
        return {};
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    platform::UniqueFd file(fd);
    struct stat st {};
    // A fifo or a device could block or never end; only regular files are maps.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        IrradianceMapLoadReport r;
        r.opened = true;
        return r;
    }
    FdSource in(fd);
    return loadIrradianceMapFile(in, *this);
}

std::error_code IrradianceMap::save(const char* path) const {
    if (!path || !*path)
        return {};
    const std::string image = encodeIrradianceMapFile(*this);
    return platform::writeFileAtomically(path, std::string_view(image));
}
