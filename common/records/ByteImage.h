#pragma once
// Little-endian readers and writers for the byte images of the records that cross a file or
// the network. A byte image is a sequence of 32-bit words: signed and unsigned integers,
// IEEE single floats, and pointer or host-object slots, which always travel as 0 because an
// address means nothing in another process. No struct is ever cast to bytes.
//
// The writer and reader work on a caller's buffer; their users check the buffer's size first
// (a decoder reports a short buffer through DecodeStatus), so running past the end is a
// programming error and throws std::out_of_range.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

// Outcome of decoding a byte image: ok, or a message that says what was wrong. A failed decode
// leaves the target record as it was.
struct DecodeStatus {
    bool ok = true;
    std::string message;

    static DecodeStatus success() { return {}; }
    static DecodeStatus failure(std::string text) { return {false, std::move(text)}; }
    explicit operator bool() const { return ok; }
};

// The message for a buffer shorter than the record it should hold.
std::string shortImageMessage(const char* record, std::size_t have, std::size_t need);

class ByteImageWriter {
public:
    explicit ByteImageWriter(std::span<std::uint8_t> out) : out_(out) {}

    void putUInt(std::uint32_t v) {
        if (pos_ + 4 > out_.size())
            throw std::out_of_range("byte image writer past the end of its buffer");
        out_[pos_] = static_cast<std::uint8_t>(v);
        out_[pos_ + 1] = static_cast<std::uint8_t>(v >> 8);
        out_[pos_ + 2] = static_cast<std::uint8_t>(v >> 16);
        out_[pos_ + 3] = static_cast<std::uint8_t>(v >> 24);
        pos_ += 4;
    }
    void putInt(std::int32_t v) { putUInt(static_cast<std::uint32_t>(v)); }
    void putFloat(float v) { putUInt(std::bit_cast<std::uint32_t>(v)); }
    void putFloats(const float* v, int n) {
        for (int i = 0; i < n; i++)
            putFloat(v[i]);
    }
    // A pointer or host-object word: its slot travels as 0.
    void putPointerSlot() { putUInt(0); }

    std::size_t offset() const { return pos_; }

private:
    std::span<std::uint8_t> out_;
    std::size_t pos_ = 0;
};

class ByteImageReader {
public:
    explicit ByteImageReader(std::span<const std::uint8_t> in) : in_(in) {}

    std::uint32_t getUInt() {
        if (pos_ + 4 > in_.size())
            throw std::out_of_range("byte image reader past the end of its buffer");
        std::uint32_t v = static_cast<std::uint32_t>(in_[pos_]) |
                          static_cast<std::uint32_t>(in_[pos_ + 1]) << 8 |
                          static_cast<std::uint32_t>(in_[pos_ + 2]) << 16 |
                          static_cast<std::uint32_t>(in_[pos_ + 3]) << 24;
        pos_ += 4;
        return v;
    }
    std::int32_t getInt() { return static_cast<std::int32_t>(getUInt()); }
    float getFloat() { return std::bit_cast<float>(getUInt()); }
    void getFloats(float* v, int n) {
        for (int i = 0; i < n; i++)
            v[i] = getFloat();
    }
    // A pointer slot: whatever it holds is another process's address and is dropped.
    void skipPointerSlot() { getUInt(); }

    std::size_t offset() const { return pos_; }

private:
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
};

// The whole image of a record that has encode(ByteImageWriter&) const and kByteSize.
template <class Record> std::array<std::uint8_t, Record::kByteSize> encodeRecord(const Record& r) {
    std::array<std::uint8_t, Record::kByteSize> bytes{};
    ByteImageWriter w(bytes);
    r.encode(w);
    return bytes;
}

// Decodes a record from the front of bytes through Record::decode(ByteImageReader&, Record&),
// after refusing a buffer shorter than the record.
template <class Record>
DecodeStatus decodeRecord(std::span<const std::uint8_t> bytes, Record& out, const char* name) {
    if (bytes.size() < Record::kByteSize)
        return DecodeStatus::failure(shortImageMessage(name, bytes.size(), Record::kByteSize));
    ByteImageReader in(bytes);
    return Record::decode(in, out);
}
