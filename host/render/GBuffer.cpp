/*
 * Keeps one byte array per present channel, with a table tying each channel bit to its element
 * type, size and slot. Creation and deletion work on masks, while access takes a single bit.
 * present_ tells which slots hold data, and untouched_ which of those are still as allocated, so
 * that InitBuffer need not write zeros over zeros. The packing functions hold no state and also
 * supply two of the defaults InitBuffer writes.
 */
#include "host/render/GBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Channel bits in slot order, with element type and size.
struct ChannelInfo {
    uint32_t bit;
    GBufElemType type;
    int size;
};
// A row's position is also its index into data_, which has 12 places, so the table must not
// outgrow that array.
constexpr ChannelInfo kChannels[] = {
    {GB_CHAN_Z, GB_TYPE_FLOAT, 4},
    {GB_CHAN_MTL_ID, GB_TYPE_UINT8, 1},
    {GB_CHAN_NODE_ID, GB_TYPE_UINT16, 2},
    {GB_CHAN_NORMAL, GB_TYPE_UINT32, 4},
    {GB_CHAN_REALPIX, GB_TYPE_UINT32, 4},
    {GB_CHAN_COVERAGE, GB_TYPE_UINT8, 1},
    {GB_CHAN_NODE_RENDER_ID, GB_TYPE_UINT16, 2},
    {GB_CHAN_COLOR, GB_TYPE_COLOR24, 3},
    {GB_CHAN_TRANSP, GB_TYPE_COLOR24, 3},
    {GB_CHAN_VELOC, GB_TYPE_POINT2, 8},
};
constexpr int kChannelCount = int(sizeof(kChannels) / sizeof(kChannels[0]));

uint32_t packComponent10(float c) {
    // clamp would let a NaN through, and lround has no specified result for one. Infinities also
    // become 0 here, not 1 or -1.
    if (!std::isfinite(c))
        c = 0.0f;
    c = std::clamp(c, -1.0f, 1.0f);
    int q = int(std::lround(c * 511.0f));
    // Masking keeps the low ten bits of the two's complement: -1 gives -511, stored as 0x201.
    return uint32_t(q) & 0x3FFu;
}

float unpackComponent10(uint32_t bits) {
    int v = int(bits & 0x3FFu);
    // Bit 9 is the sign, so 0x201 (513) becomes 513 - 1024 = -511, which decodes to -1.
    if (v & 0x200)
        v -= 0x400;
    return float(v) / 511.0f;
}

float sanitize(float c) { return std::isfinite(c) && c > 0.0f ? c : 0.0f; }

// Fills a channel with `value`; answers whether the channel now holds only zero bytes. A
// channel still as it was made (`zeroed`) is left untouched when the value is zero bytes.
template <class T> bool fill(ZeroedArray<uint8_t>& data, const T& value, bool zeroed) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
    const bool zero = std::all_of(bytes, bytes + sizeof(T), [](uint8_t b) { return b == 0; });
    // Skipping the write is sound only while nobody has been given the array.
    if (zero && zeroed)
        return true;
    T* p = reinterpret_cast<T*>(data.data());
    std::fill(p, p + data.size() / sizeof(T), value);
    return zero;
}

}  // namespace

uint32_t PackNormal(const Point3& n) {
    return (packComponent10(n.x) << 20) | (packComponent10(n.y) << 10) | packComponent10(n.z);
}

Point3 UnpackNormal(uint32_t packed) {
    return {unpackComponent10(packed >> 20), unpackComponent10(packed >> 10),
            unpackComponent10(packed)};
}

uint32_t PackRealPixel(const Color& col) {
    float c[3] = {sanitize(col.r), sanitize(col.g), sanitize(col.b)};
    float m = std::max({c[0], c[1], c[2]});
    // From this threshold up e is at least -106, so the stored exponent byte is at least 22 and
    // cannot meet the 0 that UnpackRealPixel reads as black.
    if (m < 1e-32f)
        return 0;
    int e = 0;
    std::frexp(m, &e);  // m = mantissa * 2^e, mantissa in [0.5, 1)
    e = std::min(e, 127);
    // For (1, 0.5, 0.25) the largest component gives e = 1 and a scale of 128, hence the bytes
    // 128, 64, 32 and the exponent byte 129.
    double scale = std::ldexp(1.0, 8 - e);
    uint32_t q[3];
    // Rounding can reach 256 when the mantissa is close to 1, and the capped exponent can push
    // values higher, so the limit of 255 keeps each component in its byte.
    for (int i = 0; i < 3; i++)
        q[i] = uint32_t(std::min(255.0, std::floor(double(c[i]) * scale + 0.5)));
    return q[0] | (q[1] << 8) | (q[2] << 16) | (uint32_t(e + 128) << 24);
}

Color UnpackRealPixel(uint32_t packed) {
    uint32_t eb = packed >> 24;
    if (eb == 0)
        return {0, 0, 0};
    // 136 is the exponent bias of 128 plus the 8 bits of the component scale: exponent byte 129
    // gives 1/128, and 128 decodes to 1.
    double f = std::ldexp(1.0, int(eb) - 136);
    return {float((packed & 0xFF) * f), float(((packed >> 8) & 0xFF) * f),
            float(((packed >> 16) & 0xFF) * f)};
}

GBufElemType GBufferChannelType(uint32_t chan) {
    for (const ChannelInfo& ci : kChannels)
        if (ci.bit == chan)
            return ci.type;
    return GB_TYPE_NONE;
}

int GBufferChannelSize(uint32_t chan) {
    for (const ChannelInfo& ci : kChannels)
        if (ci.bit == chan)
            return ci.size;
    return 0;
}

int GBuffer::slot(uint32_t chan) {
    for (int i = 0; i < kChannelCount; i++)
        if (kChannels[i].bit == chan)
            return i;
    return -1;
}

void CheckImageSize(int width, int height, const char* what) {
    // Widening before the multiplication avoids int overflow: 65536 x 65536 does not fit in 32
    // bits.
    if (width <= 0 || height <= 0 || (long long)width * height > kMaxImagePixels)
        throw std::invalid_argument(std::string(what) + " size " + std::to_string(width) +
                                    "x" + std::to_string(height) + " is out of range");
}

GBuffer::GBuffer(int width, int height) : width_(width), height_(height) {
    CheckImageSize(width, height, "G-buffer");
}

uint32_t GBuffer::CreateChannels(uint32_t mask) {
    size_t pixels = size_t(width_) * size_t(height_);
    for (int i = 0; i < kChannelCount; i++) {
        const ChannelInfo& ci = kChannels[i];
        // Skipping present channels keeps their contents and leaves arrays already handed out in
        // place.
        if (!(mask & ci.bit) || (present_ & ci.bit))
            continue;
        data_[i] = ZeroedArray<uint8_t>(pixels * size_t(ci.size));
        present_ |= ci.bit;
        untouched_ |= ci.bit;
    }
    return present_;
}

void GBuffer::DeleteChannels(uint32_t mask) {
    for (int i = 0; i < kChannelCount; i++) {
        if (mask & kChannels[i].bit) {
            // The array goes away here, so pointers obtained earlier from GetChannel must no
            // longer be used.
            data_[i].reset();
            present_ &= ~kChannels[i].bit;
            untouched_ &= ~kChannels[i].bit;
        }
    }
}

void* GBuffer::GetChannel(uint32_t chan, GBufElemType& type) {
    int s = slot(chan);
    if (s < 0 || !(present_ & chan)) {
        type = GB_TYPE_NONE;
        return nullptr;
    }
    type = kChannels[s].type;
    untouched_ &= ~chan; // whoever has the array may write it
    return data_[s].data();
}

void GBuffer::InitBuffer() {
    for (int i = 0; i < kChannelCount; i++) {
        if (!(present_ & kChannels[i].bit))
            continue;
        ZeroedArray<uint8_t>& d = data_[i];
        const bool zeroed = (untouched_ & kChannels[i].bit) != 0;
        bool zero = false;
        switch (kChannels[i].bit) {
        case GB_CHAN_Z: zero = fill(d, -1.0e30f, zeroed); break;
        case GB_CHAN_NORMAL: zero = fill(d, PackNormal({0, 0, 0}), zeroed); break;
        case GB_CHAN_REALPIX: zero = fill(d, PackRealPixel({0, 0, 0}), zeroed); break;
        case GB_CHAN_NODE_RENDER_ID: zero = fill(d, uint16_t(0xFFFF), zeroed); break;
        case GB_CHAN_VELOC: zero = fill(d, Point2(0, 0), zeroed); break;
        // Filling by bytes suits the remaining channels whatever their element size, because their
        // defaults are all zero.
        default: zero = fill(d, uint8_t(0), zeroed); break;
        }
        // Still zeros as made only while nobody asked for it and it was filled with zeros.
        if (!zero)
            untouched_ &= ~kChannels[i].bit;
    }
}
