/*
 * Turns rows of float RGB into a Radiance picture in memory and writes such bytes to disk.
 * encodeRGBE builds the text header, converts each pixel to four bytes with floatToRGBE and, when
 * run lengths apply, passes each scanline to encodePlane one channel at a time. writeRGBEFile is
 * separate and stores whatever bytes it gets.
 */
#include "tools/hdrsky/RGBEWriter.h"

#include "platform/SafeFile.h"

#include <algorithm>
#include <cmath>

// The three channels share the exponent of the largest. For (1, 0.5, 0.25), frexp gives 0.5 and
// exponent 1, so the factor is 128 and the bytes are 128, 64, 32 and 129.
void floatToRGBE(const float rgb[3], unsigned char out[4]) {
    float v = std::max({rgb[0], rgb[1], rgb[2]});
    // Written as a negated comparison so that a NaN maximum also ends up as black.
    if (!(v >= 1e-32f)) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    int e = 0;
    float m = std::frexp(v, &e) * 256.0f / v;
    for (int i = 0; i < 3; ++i)
        out[i] = (unsigned char)std::clamp(rgb[i] * m, 0.0f, 255.0f);
    out[3] = (unsigned char)std::clamp(e + 128, 0, 255);
}

namespace {

// One channel plane: runs of four or more equal bytes as (128 + n, value), n up to 127; the
// bytes between as literal spans (n, bytes...), n up to 128.
void encodePlane(const unsigned char* p, int n, std::vector<unsigned char>& out) {
    constexpr int kMinRun = 4;
    int cur = 0;
    while (cur < n) {
        // Find the next run of at least kMinRun.
        int runStart = cur, runLen = 0;
        while (runStart < n) {
            runLen = 1;
            // Stops at 127 because 128 + 127 is the largest count a byte holds. A run of 130
            // becomes one run of 127 and three literals.
            while (runLen < 127 && runStart + runLen < n && p[runStart + runLen] == p[runStart])
                ++runLen;
            if (runLen >= kMinRun)
                break;
            // Skips the short run whole and clears its length, so reaching the end leaves only
            // literals. For 5 5 7 7 7 7 7 the output is 2 5 5, then 133 7.
            runStart += runLen;
            runLen = 0;
        }
        // Literal bytes before it.
        while (cur < runStart) {
            int k = std::min(128, runStart - cur);
            out.push_back((unsigned char)k);
            out.insert(out.end(), p + cur, p + cur + k);
            cur += k;
        }
        if (runLen >= kMinRun) {
            out.push_back((unsigned char)(128 + runLen));
            out.push_back(p[runStart]);
            cur = runStart + runLen;
        }
    }
}

} // namespace

std::vector<unsigned char> encodeRGBE(const float* rgb, int length, int count,
                                      const RGBEWriteOptions& o) {
    std::string eol = o.crlf ? "\r\n" : "\n";
    std::string head;
    if (o.programLine)
        head += "#?RADIANCE" + eol;
    if (o.formatLine)
        head += "FORMAT=32-bit_rle_rgbe" + eol;
    head += o.extraLines;
    // The empty line ends the header, so extraLines must bring its own line endings.
    head += eol;
    head += o.xFirst ? "+X " + std::to_string(count) + " -Y " + std::to_string(length)
                     : "-Y " + std::to_string(count) + " +X " + std::to_string(length);
    // Stays a bare newline even with crlf set, as pixel data starts right after it.
    head += "\n";
    std::vector<unsigned char> out(head.begin(), head.end());

    // The scanline length is stored in two bytes after the 2, 2 marker, with the top bit clear.
    // Other lengths are written as plain pixels.
    const bool rle = o.runLength && length >= 8 && length <= 0x7fff;
    std::vector<unsigned char> line(size_t(std::max(length, 0)) * 4);
    for (int y = 0; y < count; ++y) {
        for (int x = 0; x < length; ++x)
            floatToRGBE(rgb + (size_t(y) * length + x) * 3, &line[size_t(x) * 4]);
        if (!rle) {
            out.insert(out.end(), line.begin(), line.end());
            continue;
        }
        out.push_back(2);
        out.push_back(2);
        out.push_back((unsigned char)(length >> 8));
        out.push_back((unsigned char)(length & 0xff));
        std::vector<unsigned char> plane(static_cast<size_t>(length));
        for (int c = 0; c < 4; ++c) {
            for (int x = 0; x < length; ++x)
                plane[size_t(x)] = line[size_t(x) * 4 + c];
            encodePlane(plane.data(), length, out);
        }
    }
    return out;
}

bool writeRGBEFile(const std::string& path, const std::vector<unsigned char>& bytes,
                   std::string* error) {
    std::error_code ec = platform::writeFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // The message is written only on failure, and error may be null.
    if (ec && error)
        *error = "cannot write " + path + ": " + ec.message();
    return !ec;
}
