#pragma once
// G-buffer channels of a bitmap: per-pixel values besides colour and alpha, one array per
// channel, created by a mask of channel bits.
//
// Channel bits, element types and default values (what InitBuffer writes):
//   GB_CHAN_Z            0x001  float     depth along the view axis (negative in front)  -1e30
//   GB_CHAN_MTL_ID       0x002  uint8_t   material effects id                             0
//   GB_CHAN_NODE_ID      0x004  uint16_t  node G-buffer id                                0
//   GB_CHAN_NORMAL       0x010  uint32_t  camera-space normal, PackNormal                 PackNormal(0,0,0)
//   GB_CHAN_REALPIX      0x020  uint32_t  unclamped colour, PackRealPixel                 PackRealPixel(0,0,0)
//   GB_CHAN_COVERAGE     0x040  uint8_t   pixel coverage 0..255                           0
//   GB_CHAN_NODE_RENDER_ID 0x100 uint16_t index of the render instance                    0xFFFF
//   GB_CHAN_COLOR        0x200  Color24   material colour                                 0,0,0
//   GB_CHAN_TRANSP       0x400  Color24   material transparency                           0,0,0
//   GB_CHAN_VELOC        0x800  Point2    screen-space motion in pixels                   0,0
//
// Element (x, y) of every channel is at index x + y * width. The buffer also keeps the
// per-node table of floats that a renderer fills at the end of a frame (one value per
// render instance, indexed by node render id).
//
// Encodings of the packed 32-bit channels:
//   PackNormal:    three signed 10-bit fixed-point components, x in bits 20-29, y in
//                  bits 10-19, z in bits 0-9, each round(clamp(c, -1, 1) * 511) in two's
//                  complement; bits 30-31 are 0. (0, 0, 0) packs to 0 and the "no surface"
//                  normal (-1, -1, -1) survives exactly. Precision 1/511 per component.
//   PackRealPixel: shared-exponent RGBE: the largest component m is written as
//                  mantissa * 2^e with mantissa in [0.5, 1); each component c becomes the
//                  byte round(c * 256 / 2^e) (at most 255), the exponent byte e + 128;
//                  bytes r, g, b, e from the low byte up. Decoding is q * 2^(e - 136), so
//                  0 stays 0 and every component is within 1/256 of m of its value.
//                  Negative and non-finite components count as 0; a largest component
//                  below 1e-32 packs as 0; exponents above 127 saturate.
//
// Threads: the buffer is created on the host's thread before a render; during the render
// its writer (the renderer's frame-buffer callback) serialises access itself.

#include <cstdint>
#include <memory>
#include <vector>

#include "host/core/Color.h"
#include "host/core/Point.h"
#include "host/core/Tab.h"
#include "host/render/ZeroedArray.h"

constexpr uint32_t GB_CHAN_NONE = 0;
constexpr uint32_t GB_CHAN_Z = 0x001;
constexpr uint32_t GB_CHAN_MTL_ID = 0x002;
constexpr uint32_t GB_CHAN_NODE_ID = 0x004;
constexpr uint32_t GB_CHAN_NORMAL = 0x010;
constexpr uint32_t GB_CHAN_REALPIX = 0x020;
constexpr uint32_t GB_CHAN_COVERAGE = 0x040;
constexpr uint32_t GB_CHAN_NODE_RENDER_ID = 0x100;
constexpr uint32_t GB_CHAN_COLOR = 0x200;
constexpr uint32_t GB_CHAN_TRANSP = 0x400;
constexpr uint32_t GB_CHAN_VELOC = 0x800;
constexpr uint32_t GB_CHAN_ALL = 0xF77;

// Largest image (in pixels) a bitmap or G-buffer may have.
constexpr long long kMaxImagePixels = 1LL << 28;
// Throws std::invalid_argument naming `what` unless both sizes are positive and the image
// has at most kMaxImagePixels pixels.
void CheckImageSize(int width, int height, const char* what);

// Element types of the channels.
enum GBufElemType : uint32_t {
    GB_TYPE_NONE = 0,
    GB_TYPE_UINT8 = 1,    // one byte
    GB_TYPE_UINT16 = 2,   // 16-bit integer
    GB_TYPE_UINT32 = 3,   // packed 32-bit word
    GB_TYPE_FLOAT = 4,    // 32-bit float
    GB_TYPE_COLOR24 = 5,  // three bytes
    GB_TYPE_POINT2 = 6,   // two floats
};

struct Color24 {
    uint8_t r = 0, g = 0, b = 0;
    constexpr bool operator==(const Color24& o) const { return r == o.r && g == o.g && b == o.b; }
};
static_assert(sizeof(Color24) == 3);

uint32_t PackNormal(const Point3& n);
Point3 UnpackNormal(uint32_t packed);
uint32_t PackRealPixel(const Color& c);
Color UnpackRealPixel(uint32_t packed);

// Element type and element size in bytes of one channel bit; GB_TYPE_NONE and 0 for a bit
// that is not a channel (or for several bits at once).
GBufElemType GBufferChannelType(uint32_t chan);
int GBufferChannelSize(uint32_t chan);

class GBuffer {
public:
    // A buffer for a width x height image without channels.
    GBuffer(int width, int height);
    GBuffer(const GBuffer&) = delete;
    GBuffer& operator=(const GBuffer&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }

    // Adds the channels of `mask` that do not exist yet (existing ones keep their data);
    // bits that are not channels are ignored. Answers the mask of channels now present.
    uint32_t CreateChannels(uint32_t mask);
    // Removes the channels of `mask`.
    void DeleteChannels(uint32_t mask);
    uint32_t ChannelsPresent() const { return present_; }

    // The array of one channel and its element type; null (and GB_TYPE_NONE) when the
    // channel does not exist or `chan` is not a single channel bit.
    void* GetChannel(uint32_t chan, GBufElemType& type);
    void* GetChannel(uint32_t chan) {
        GBufElemType t;
        return GetChannel(chan, t);
    }
    // Typed access: null unless the channel exists and its elements are of type T.
    template <class T> T* Channel(uint32_t chan) {
        return GBufferChannelSize(chan) == int(sizeof(T)) ? static_cast<T*>(GetChannel(chan))
                                                          : nullptr;
    }

    // Fills every present channel with its default value.
    void InitBuffer();

    // The per-node table of floats; ClearNodeTable empties it.
    void ClearNodeTable() { nodeTable_.ZeroCount(); }
    Tab<float>& NodeTable() { return nodeTable_; }

private:
    static int slot(uint32_t chan);
    int width_, height_;
    uint32_t present_ = 0;
    // Channels made since anything last asked for them: still all zeros, as made.
    uint32_t untouched_ = 0;
    ZeroedArray<uint8_t> data_[12];
    Tab<float> nodeTable_;
};
