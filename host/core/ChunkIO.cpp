/*
 * Turns scalars, strings and nested chunks into a flat byte buffer and back. Both directions keep
 * a stack of open chunks: the writer's holds header offsets to patch on closing, the reader's
 * holds the end that bounds what may be read. The typed helpers of the interfaces all go through
 * the virtual Write, Read and ReadRest, so they obey the same chunk rules. Post-load callbacks
 * wait in a separate queue until the load's driver runs them.
 */
#include "host/core/ChunkIO.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

namespace {

constexpr size_t kHeaderSize = 6;
constexpr uint32_t kContainerBit = 0x80000000u;
constexpr uint32_t kSizeMask = 0x7FFFFFFFu;

// Stores the low n bytes of v, lowest first, whatever the machine's byte order: 0x1234 with n = 2
// gives 34 12.
void putLE(uint8_t* p, uint32_t v, int n) {
    for (int i = 0; i < n; i++)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t getLE(const uint8_t* p, int n) {
    uint32_t v = 0;
    // The cast comes before the shift because a byte would otherwise promote to signed int, and
    // 0x80 shifted by 24 would reach its sign bit.
    for (int i = 0; i < n; i++)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

// Scalars of 2 or 4 bytes, little-endian; floats by their bit pattern.
template <class T> IOResult writeScalar(ISave& s, T v) {
    static_assert(sizeof(T) == 2 || sizeof(T) == 4);
    uint32_t bits;
    if constexpr (std::is_floating_point_v<T>)
        bits = std::bit_cast<uint32_t>(v);
    else
        bits = uint32_t(v);
    uint8_t b[sizeof(T)];
    putLE(b, bits, int(sizeof(T)));
    ULONG w = 0;
    return s.Write(b, ULONG(sizeof(T)), &w);
}

template <class T> IOResult readScalar(ILoad& l, T& v) {
    static_assert(sizeof(T) == 2 || sizeof(T) == 4);
    uint8_t b[sizeof(T)];
    ULONG r = 0;
    IOResult res = l.Read(b, ULONG(sizeof(T)), &r);
    // On a refused read v keeps its old value, so a caller can preset a default.
    if (res != IO_OK)
        return res;
    uint32_t bits = getLE(b, int(sizeof(T)));
    if constexpr (std::is_floating_point_v<T>)
        v = std::bit_cast<T>(bits);
    else
        v = T(bits);
    return IO_OK;
}

}  // namespace

// ---- ISave ----

IOResult ISave::WriteCString(const std::string& s) {
    ULONG w = 0;
    // An inner zero would end the string early when it is read back.
    if (s.size() >= kSizeMask || s.find('\0') != std::string::npos)
        return IO_ERROR;
    if (Write(s.c_str(), ULONG(s.size() + 1), &w) != IO_OK)
        return IO_ERROR;
    return IO_OK;
}

IOResult ISave::WriteWString(const std::wstring& s) {
    // The whole text is encoded here first, so a character refused halfway leaves no partial
    // string in the chunk.
    std::vector<uint8_t> out;
    out.reserve(2 * (s.size() + 1));
    auto unit = [&out](uint32_t u) {
        out.push_back(uint8_t(u));
        out.push_back(uint8_t(u >> 8));
    };
    for (wchar_t wc : s) {
        uint32_t c = uint32_t(wc);
        if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return IO_ERROR;  // not representable, or would end the string early
        if (c >= 0x10000) {
            // Splits a character above 0xFFFF into a surrogate pair: 0x1F600 leaves 0xF600, whose
            // upper ten bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
            c -= 0x10000;
            unit(0xD800 | (c >> 10));
            unit(0xDC00 | (c & 0x3FF));
        } else {
            unit(c);
        }
    }
    unit(0);
    if (out.size() > kSizeMask)
        return IO_ERROR;
    ULONG w = 0;
    return Write(out.data(), ULONG(out.size()), &w);
}

IOResult ISave::WriteUInt16(uint16_t v) { return writeScalar(*this, v); }
IOResult ISave::WriteInt32(int32_t v) { return writeScalar(*this, v); }
IOResult ISave::WriteUInt32(uint32_t v) { return writeScalar(*this, v); }
IOResult ISave::WriteFloat(float v) { return writeScalar(*this, v); }

// ---- ILoad ----

IOResult ILoad::ReadCStringChunk(std::string& s) {
    // Takes everything left in the chunk, even when the call then fails, so a string has to be the
    // last item in its chunk. Bytes after the first zero are dropped.
    std::vector<uint8_t> rest;
    if (ReadRest(rest) != IO_OK)
        return IO_ERROR;
    auto zero = std::find(rest.begin(), rest.end(), uint8_t(0));
    if (zero == rest.end())
        return IO_ERROR;
    s.assign(rest.begin(), zero);
    return IO_OK;
}

IOResult ILoad::ReadWStringChunk(std::wstring& s) {
    std::vector<uint8_t> rest;
    if (ReadRest(rest) != IO_OK)
        return IO_ERROR;
    // Decoded into a local string so that s changes only once the terminator is found.
    std::wstring out;
    for (size_t i = 0; i + 1 < rest.size(); i += 2) {
        uint32_t u = getLE(&rest[i], 2);
        if (u == 0) {
            s = std::move(out);
            return IO_OK;
        }
        if (u >= 0xDC00 && u <= 0xDFFF)
            return IO_ERROR;  // a low surrogate without its high half
        if (u >= 0xD800 && u <= 0xDBFF) {
            // i + 3 is the last byte of the low half; a pair cut off by the chunk's end is refused
            // before it is read.
            if (i + 3 >= rest.size())
                return IO_ERROR;
            uint32_t lo = getLE(&rest[i + 2], 2);
            if (lo < 0xDC00 || lo > 0xDFFF)
                return IO_ERROR;
            // Reverses the split: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            // Skips the low half; the loop's own step then passes the high one.
            i += 2;
        }
        out.push_back(wchar_t(u));
    }
    return IO_ERROR;  // no terminating zero unit
}

IOResult ILoad::ReadUInt16(uint16_t& v) { return readScalar(*this, v); }
IOResult ILoad::ReadInt32(int32_t& v) { return readScalar(*this, v); }
IOResult ILoad::ReadUInt32(uint32_t& v) { return readScalar(*this, v); }
IOResult ILoad::ReadFloat(float& v) { return readScalar(*this, v); }

void ILoad::RegisterPostLoadCallback(PostLoadCallback* cb, int priority) {
    if (cb)
        postLoad_.push_back({cb, priority, registered_++});
}

void ILoad::RunPostLoadCallbacks() {
    // Take the first pending callback each time, so that callbacks registered by a running
    // callback are ordered with the rest.
    while (!postLoad_.empty()) {
        auto first = std::min_element(postLoad_.begin(), postLoad_.end(),
                                      [](const Pending& a, const Pending& b) {
                                          return a.priority != b.priority ? a.priority < b.priority
                                                                          : a.order < b.order;
                                      });
        // Copied and removed before the call: proc may register more callbacks, which can
        // reallocate the vector and invalidate the iterator. Removal first also keeps this entry
        // from being picked again.
        PostLoadCallback* cb = first->cb;
        postLoad_.erase(first);
        cb->proc(this);
    }
}

// ---- MemorySave ----

void MemorySave::BeginChunk(unsigned short id) {
    if (!open_.empty()) {
        Open& parent = open_.back();
        if (parent.hasData) {
            failed_ = true;  // data and sub-chunks cannot share a chunk
            return;
        }
        parent.hasChunks = true;
    }
    // Keeps an offset rather than a pointer, since bytes_ may move as it grows. The size field
    // stays zero until EndChunk.
    open_.push_back({bytes_.size()});
    uint8_t header[kHeaderSize] = {};
    putLE(header, id, 2);
    bytes_.insert(bytes_.end(), header, header + kHeaderSize);
}

IOResult MemorySave::EndChunk() {
    if (open_.empty()) {
        failed_ = true;
        return IO_ERROR;
    }
    Open chunk = open_.back();
    open_.pop_back();
    // Everything since the header counts, closed sub-chunks included. Four data bytes give 10, and
    // a container holding just that chunk gives 16, stored as 0x80000010.
    size_t size = bytes_.size() - chunk.start;
    if (size > kSizeMask) {
        failed_ = true;
        return IO_ERROR;
    }
    // A chunk closed with nothing in it has no container bit, so it loads as an empty data chunk.
    uint32_t word = uint32_t(size) | (chunk.hasChunks ? kContainerBit : 0u);
    putLE(&bytes_[chunk.start + 2], word, 4);
    return IO_OK;
}

IOResult MemorySave::Write(const void* buf, ULONG n, ULONG* written) {
    if (written)
        *written = 0;
    if (open_.empty() || open_.back().hasChunks || (n > 0 && !buf)) {
        failed_ = true;
        return IO_ERROR;
    }
    // An empty write succeeds without marking the chunk as data, so sub-chunks may still follow.
    if (n == 0)
        return IO_OK;
    open_.back().hasData = true;
    const auto* p = static_cast<const uint8_t*>(buf);
    bytes_.insert(bytes_.end(), p, p + n);
    if (written)
        *written = n;
    return IO_OK;
}

// ---- MemoryLoad ----

MemoryLoad::MemoryLoad(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

size_t MemoryLoad::levelEnd() const { return open_.empty() ? bytes_.size() : open_.back().end; }

IOResult MemoryLoad::nextHeader(Header& h) const {
    // Data bytes must not be taken for headers, so a data chunk reports no further chunks.
    if (!open_.empty() && !open_.back().container)
        return IO_END;
    size_t end = levelEnd();
    // Must precede the subtraction below, which is unsigned and would wrap if pos_ were past end.
    if (pos_ >= end)
        return IO_END;
    if (end - pos_ < kHeaderSize)
        return IO_ERROR;
    const uint8_t* p = &bytes_[pos_];
    uint32_t word = getLE(p + 2, 4);
    h.id = uint16_t(getLE(p, 2));
    h.container = (word & kContainerBit) != 0;
    h.size = word & kSizeMask;
    // A size under 6 could not cover its own header, and a size of 0 would let a loop of opening
    // and closing stay on the same spot forever. The upper limit keeps each child inside its
    // parent.
    if (h.size < kHeaderSize || h.size > end - pos_)
        return IO_ERROR;
    return IO_OK;
}

IOResult MemoryLoad::OpenChunk() {
    Header h{};
    IOResult r = nextHeader(h);
    if (r != IO_OK)
        return r;
    open_.push_back({h.id, h.container, pos_ + kHeaderSize, pos_ + h.size});
    pos_ += kHeaderSize;
    return IO_OK;
}

// A damaged header also answers 0, as does a chunk whose id is 0; OpenChunk's result tells these
// cases apart.
unsigned short MemoryLoad::PeekNextChunkID() {
    Header h{};
    return nextHeader(h) == IO_OK ? h.id : 0;
}

unsigned short MemoryLoad::CurChunkID() const { return open_.empty() ? 0 : open_.back().id; }

// The full data size, which does not shrink as bytes are read.
ULONG MemoryLoad::CurChunkLength() const {
    return open_.empty() ? 0 : ULONG(open_.back().end - open_.back().dataStart);
}

bool MemoryLoad::CurChunkIsContainer() const { return !open_.empty() && open_.back().container; }

IOResult MemoryLoad::Read(void* buf, ULONG n, ULONG* nread) {
    if (nread)
        *nread = 0;
    if (open_.empty() || open_.back().container || (n > 0 && !buf))
        return IO_ERROR;
    // Compared by subtraction because pos_ + n could overflow; pos_ stays at or before the end of
    // an open data chunk.
    if (n > open_.back().end - pos_)
        return IO_ERROR;
    // With n = 0 at the very end of the buffer, indexing bytes_[pos_] would be out of range.
    if (n > 0)
        std::memcpy(buf, &bytes_[pos_], n);
    pos_ += n;
    if (nread)
        *nread = n;
    return IO_OK;
}

IOResult MemoryLoad::ReadRest(std::vector<uint8_t>& out) {
    if (open_.empty() || open_.back().container)
        return IO_ERROR;
    size_t end = open_.back().end;
    out.assign(bytes_.begin() + std::ptrdiff_t(pos_), bytes_.begin() + std::ptrdiff_t(end));
    pos_ = end;
    return IO_OK;
}

IOResult MemoryLoad::CloseChunk() {
    if (open_.empty())
        return IO_ERROR;
    // Jumps to the recorded end, passing unread data and unopened sub-chunks alike, so the next
    // header read is the following sibling's.
    pos_ = open_.back().end;
    open_.pop_back();
    return IO_OK;
}
