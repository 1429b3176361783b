#pragma once
// The file form shared by the GI maps: a little-endian int32 version, an int32 record count and
// that many fixed-size records, without a trailer. A record type provides kByteSize,
// encode(ByteImageWriter&) const and decode(ByteImageReader&, Record&) -> DecodeStatus.
//
// Reading is bounded by the file: the whole header is read and checked before the caller's
// map is touched, only whole records that the file holds are read (a count larger than the
// file, or a cut-off last record, loses only what is missing), and a record the caller's check
// refuses is skipped. The reader says what it found, so that the caller can warn once.
// Writing builds the whole image in memory and replaces the target atomically, so that an
// interrupted save never leaves a half-written map behind. File names are used as paths only.
//
// Free functions without state; the caller sees to it that nobody changes the map meanwhile.

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <system_error>

#include "common/records/ByteImage.h"

struct MapFileRead {
    enum class Status {
        Unreadable,   // no name, or the file cannot be opened: nothing happened
        ShortHeader,  // fewer than 8 bytes: nothing happened
        WrongVersion, // nothing happened
        Read,         // the caller's begin ran and the records were handed over
    };
    Status status = Status::Unreadable;
    std::int32_t version = 0;
    std::int32_t declared = 0; // the header's count
    std::int32_t stored = 0;   // records handed to the caller and accepted
    std::int32_t skipped = 0;  // whole records the caller refused
    bool truncated = false;    // the file ends before the count's records do

    bool read() const { return status == Status::Read; }
    // Something was wrong with the records (worth one warning).
    bool damaged() const { return truncated || skipped > 0; }
};

namespace mapfile {

constexpr std::size_t kHeaderBytes = 8;

// Bytes left in the stream from its current position; -1 when it cannot be told.
std::int64_t remainingBytes(std::istream& in);

// The file's bytes as one string, for the writer.
std::string header(std::int32_t version, std::int32_t count);

// Replaces the named file by the bytes; errors (a null or empty name among them) are answered,
// the target is untouched on failure.
std::error_code writeAtomically(const char* fileName, std::string_view bytes);

} // namespace mapfile

// Reads a map from the stream. On a good header, begin() is called (the caller empties its
// map), then store(record) for every whole record that decodes and passes accept(record);
// store answers whether it kept the record.
template <class Record, class Begin, class Accept, class Store>
MapFileRead readMapFile(std::istream& in, std::int32_t version, Begin&& begin, Accept&& accept,
                        Store&& store) {
    MapFileRead r;
    const std::int64_t size = mapfile::remainingBytes(in);
    std::uint8_t head[mapfile::kHeaderBytes];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) {
        r.status = MapFileRead::Status::ShortHeader;
        return r;
    }
    ByteImageReader h(head);
    r.version = h.getInt();
    r.declared = h.getInt();
    if (r.version != version) {
        r.status = MapFileRead::Status::WrongVersion;
        return r;
    }
    r.status = MapFileRead::Status::Read;
    begin();
    if (r.declared <= 0)
        return r;
    std::int64_t count = r.declared;
    if (size >= 0) {
        const std::int64_t whole =
            (size - static_cast<std::int64_t>(mapfile::kHeaderBytes)) /
            static_cast<std::int64_t>(Record::kByteSize);
        if (whole < count) {
            count = whole;
            r.truncated = true;
        }
    }
    std::uint8_t bytes[Record::kByteSize];
    for (std::int64_t i = 0; i < count; i++) {
        if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
            r.truncated = true;
            break;
        }
        ByteImageReader rd(bytes);
        Record rec;
        if (!Record::decode(rd, rec) || !accept(rec)) {
            r.skipped++;
            continue;
        }
        if (store(rec))
            r.stored++;
        else
            r.skipped++;
    }
    return r;
}
