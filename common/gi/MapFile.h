#pragma once
// The file form shared by the GI maps (irradiance maps ".ovmap", photon maps ".ovpmap"): a
// little-endian int32 version, an int32 record count and that many fixed-size records, with no
// padding, checksum or trailer.
//
// Reading is defensive and bounded by the file: the 8-byte header is read whole and its version
// checked before the caller's map is touched; then only whole records are read, never more than
// the count and never more than the file holds (records are read a chunk at a time, so a huge
// count allocates nothing), and a record the caller refuses (one with a non-finite word) is
// skipped. The result says what was found, so that the caller can warn once. Only regular files
// are opened: a fifo or a device could block or never end. Writing builds the whole image and
// replaces the target atomically; file names are used as paths only.
//
// Free functions without state; the caller sees to it that nobody uses the map meanwhile.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/records/ByteImage.h"
#include "platform/SafeFile.h"

constexpr std::size_t kMapFileHeaderBytes = 8;

// Source of a map file's bytes: read answers how many bytes it put into out (0 at the end).
class MapFileSource {
public:
    virtual std::size_t read(std::uint8_t* out, std::size_t n) = 0;

protected:
    ~MapFileSource() = default;
};

class SpanMapFileSource final : public MapFileSource {
public:
    explicit SpanMapFileSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t read(std::uint8_t* out, std::size_t n) override;

private:
    std::span<const std::uint8_t> bytes_;
};

// Reads a descriptor; a read error ends the file there.
class FdMapFileSource final : public MapFileSource {
public:
    explicit FdMapFileSource(int fd) : fd_(fd) {}
    std::size_t read(std::uint8_t* out, std::size_t n) override;

private:
    int fd_;
};

// Opens a map file for reading. Invalid for a null or empty name or a file that cannot be
// opened (opened false) and for one that is not a regular file (opened true).
platform::UniqueFd openMapFile(const char* path, bool& opened);

// What a read found.
struct MapFileRead {
    bool recognised = false; // header complete and of a known version: begin ran
    std::int32_t version = 0;
    std::int32_t declared = 0; // the header's count (0 for a negative one)
    std::int32_t stored = 0;   // records the caller kept
    std::int32_t refused = 0;  // whole records the caller refused
    std::int32_t missing = 0;  // records the count announced that the file did not hold

    // Whether a warning is due: records were refused or missing.
    bool incomplete() const { return recognised && (refused > 0 || missing > 0); }
};

namespace mapfile {
// Reads up to n bytes, going on after short reads; answers how many arrived.
std::size_t readFully(MapFileSource& in, std::uint8_t* out, std::size_t n);
// Records read at a time.
constexpr std::size_t kChunkRecords = 512;
} // namespace mapfile

// Reads a map file. recordBytes(version) gives the record size of a version the caller knows
// (0: not a map of this kind, nothing happens); on a known header begin() runs (the caller
// empties its map), then take(version, record bytes) for every whole record, answering whether
// the record was kept.
template <class RecordBytes, class Begin, class Take>
MapFileRead readMapFile(MapFileSource& in, RecordBytes&& recordBytes, Begin&& begin,
                        Take&& take) {
    MapFileRead r;
    std::uint8_t head[kMapFileHeaderBytes];
    if (mapfile::readFully(in, head, sizeof head) < sizeof head)
        return r;
    ByteImageReader h(head);
    r.version = h.getInt();
    const std::int32_t count = h.getInt();
    const std::size_t size = recordBytes(r.version);
    if (size == 0)
        return r;
    r.recognised = true;
    r.declared = count > 0 ? count : 0;
    begin();
    std::vector<std::uint8_t> chunk(
        std::min<std::size_t>(mapfile::kChunkRecords, static_cast<std::size_t>(r.declared)) *
        size);
    std::int32_t left = r.declared;
    while (left > 0) {
        const std::size_t want =
            std::min<std::size_t>(mapfile::kChunkRecords, static_cast<std::size_t>(left));
        const std::size_t whole = mapfile::readFully(in, chunk.data(), want * size) / size;
        for (std::size_t i = 0; i < whole; i++) {
            if (take(r.version, chunk.data() + i * size))
                r.stored++;
            else
                r.refused++;
        }
        left -= static_cast<std::int32_t>(whole);
        if (whole < want)
            break;
    }
    r.missing = left;
    return r;
}

// The file image: the header, then encode(writer, record) for each record the walk hands out
// (next() answers a record pointer or null), at most count of them.
template <std::size_t RecordBytes, class Next, class Encode>
std::string encodeMapFile(std::int32_t version, std::int32_t count, Next&& next,
                          Encode&& encode) {
    const std::size_t n = static_cast<std::size_t>(count > 0 ? count : 0);
    std::string out(kMapFileHeaderBytes + n * RecordBytes, '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
    ByteImageWriter head(std::span<std::uint8_t>(bytes, kMapFileHeaderBytes));
    head.putInt(version);
    head.putInt(static_cast<std::int32_t>(n));
    std::size_t at = kMapFileHeaderBytes;
    while (at + RecordBytes <= out.size()) {
        const auto* record = next();
        if (!record)
            break;
        ByteImageWriter w(std::span<std::uint8_t>(bytes + at, RecordBytes));
        encode(w, *record);
        at += RecordBytes;
    }
    return out;
}

// Replaces the named file by the bytes atomically; a null or empty name writes nothing.
std::error_code writeMapFile(const char* path, std::string_view bytes);
