#pragma once
// Writing Radiance RGBE images: the header, the resolution line and the pixels, flat or
// run-length encoded per channel. The renderer only reads such files; this writer serves the
// panorama tool, the tests and the benchmarks, which make their images themselves.

#include <string>
#include <vector>

struct RGBEWriteOptions {
    bool runLength = true;   // encode scanlines of 8 to 32767 pixels per channel
    bool programLine = true; // start with "#?RADIANCE"
    bool formatLine = true;  // "FORMAT=32-bit_rle_rgbe"
    bool xFirst = false;     // "+X count -Y length" in place of "-Y count +X length"
    bool crlf = false;       // header lines end in CR LF
    std::string extraLines;  // further header lines, each ending in a line feed
};

// The shared-exponent pixel of an RGB colour (black below 1e-32).
void floatToRGBE(const float rgb[3], unsigned char out[4]);

// The file bytes of count scanlines of length pixels (rgb: length * count triples).
std::vector<unsigned char> encodeRGBE(const float* rgb, int length, int count,
                                      const RGBEWriteOptions& options = {});

// Writes the bytes to a new file at path; false with *error set on failure.
bool writeRGBEFile(const std::string& path, const std::vector<unsigned char>& bytes,
                   std::string* error);
