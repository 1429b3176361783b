#pragma once
// The image formats' encoder and decoder, as the host reads and writes image files.
//
// The codec lives in a library of its own (liborvo-image.so, made of OiioImageCodec.cpp over
// OpenImageIO), which ImageLibrary.h loads on first use: the image library brings a few
// hundred shared libraries of its own, and a process that writes no image pays nothing for
// them. The file type follows the file name's extension, as the image library chooses it.
// Everything is encoded to and decoded from memory; the callers read and write the files.
//
// The library is built with the host, by the same compiler, so the interface passes standard
// types. Errors are the image library's own texts, which the callers put into their messages.
// The codec is stateless and may be used from any thread; each encoder or decoder by one
// thread at a time.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace image {

// The type of a pixel component in memory, and of an encoded file's components.
enum class SampleType { UInt8, UInt16, Float };

// What an encoded image is: its size, component type and channels.
struct EncodeSpec {
    int width = 0, height = 0;
    int channels = 4;
    SampleType type = SampleType::Float;
    // The channels' names; empty: the image library's defaults for the channel count
    // (R, G, B, A for four, the fourth the alpha channel).
    std::vector<std::string> channelNames;
    int alphaChannel = -1; // -1: the image library's default
    int zChannel = -1;     // -1: none
    // The image's date ("2026:01:31 23:59:58"); empty: none given.
    std::string dateTime;
};

// An image being encoded into memory. Rows are written top row first; components of a pixel
// side by side, pixels of a row side by side.
class Encoder {
public:
    virtual ~Encoder() = default;
    // The whole image, of the spec's component type.
    virtual bool writeImage(const void* pixels) = 0;
    // Rows [y0, y1) as floats, in increasing y.
    virtual bool writeRows(int y0, int y1, const float* pixels) = 0;
    // Completes the encoded bytes.
    virtual bool close() = 0;
    // Why the last step failed.
    virtual std::string error() = 0;
};

// What a decoded image holds.
struct DecodedSpec {
    int width = 0, height = 0, depth = 1;
    int channels = 0;
    int alphaChannel = -1; // -1: the file names none
    bool floatingPoint = false; // the file stores floating-point components
};

// An image file being decoded from memory.
class Decoder {
public:
    virtual ~Decoder() = default;
    virtual const DecodedSpec& spec() const = 0;
    // Every pixel of the first image as floats, spec().channels per pixel, top row first.
    virtual bool readFloats(float* pixels) = 0;
    // Why the last step failed.
    virtual std::string error() = 0;
};

class Codec {
public:
    // An encoder of the file type of `name` that appends the file's bytes to `out` (which
    // outlives it), opened with `spec`: the header is in `out` when this returns. Null with
    // the reason in `error` when it cannot be.
    virtual std::unique_ptr<Encoder> encode(const std::string& name, const EncodeSpec& spec,
                                            std::vector<unsigned char>& out,
                                            std::string& error) const = 0;
    // A decoder of the file `name` whose `size` bytes are at `bytes` (which outlive it),
    // opened: its spec is read. Null with the reason in `error` when it cannot be.
    virtual std::unique_ptr<Decoder> decode(const std::string& name, const char* bytes,
                                            std::size_t size, std::string& error) const = 0;

protected:
    ~Codec() = default;
};

} // namespace image

// The library's entry point: its codec, which lives as long as the process.
extern "C" const image::Codec* OrvoImageCodec();
