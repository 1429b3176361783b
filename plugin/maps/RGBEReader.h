#pragma once
// Reading Radiance RGBE images (".hdr"): a text header, a resolution line, then scanlines of
// 4-byte pixels (red, green and blue mantissas with a shared exponent), stored flat or
// run-length encoded per channel.
//
// The header reader accepts a header with or without the "#?" program line and with or
// without a FORMAT line; it reads GAMMA and EXPOSURE but nothing applies them. Lines are read
// whole up to kMaxRGBEHeaderLine bytes; a line ending in CR LF counts as ending in LF, so the
// empty line that ends the header may be "\r\n". The resolution line gives the scanline count
// first and the scanline length second in both of its orders ("-Y H +X W" and "+X W -Y H"),
// so a file that names X first is read transposed, as files stored by the system expect.
//
// Every failure writes one message on the process's error stream (rgbeError) and returns -1;
// the output then holds whatever was decoded before the failure. Nothing throws. The readers
// use the file from its current position and never seek before it.
//
// Any thread; each call works only on its own file and output.

#include <cstdio>

// Bits of RGBEInfo::valid.
constexpr int RGBE_VALID_PROGRAMTYPE = 0x1;
constexpr int RGBE_VALID_GAMMA = 0x2;
constexpr int RGBE_VALID_EXPOSURE = 0x4;

// Kinds of rgbeError.
constexpr int RGBE_ERROR_READ = 0;
constexpr int RGBE_ERROR_WRITE = 1;
constexpr int RGBE_ERROR_FORMAT = 2;
constexpr int RGBE_ERROR_MEMORY = 3;

// Header lines longer than this are a format error.
constexpr int kMaxRGBEHeaderLine = 64 * 1024;

struct RGBEInfo {
    int valid = 0;             // RGBE_VALID_* bits
    char programtype[16] = {}; // after "#?", at most 15 characters
    float gamma = 1.0f;
    float exposure = 1.0f;
};

// Reads the header and the resolution line: *length the scanline length, *count the number
// of scanlines. info may be null. 0 or -1.
int readRGBEHeader(std::FILE* file, int* length, int* count, RGBEInfo* info);

// Checks a size from readRGBEHeader before anything is allocated for it: both sides above 0
// (format error "bad image size") and at most maxPixels pixels in all (memory error "image
// too large"), computed in 64 bits. 0 or -1.
int checkRGBEImageSize(int length, int count, long long maxPixels);

// Pixels decode as black for exponent byte 0, else each mantissa times 2^(e - 136).
//
// Reads count scanlines of length pixels into data (length * count RGB float triples, file
// order), run-length encoded or flat as the file has them. Lengths below 8 or above 32767 are
// always read flat. 0 or -1.
int readRGBEPixelsRLE(std::FILE* file, float* data, int length, int count);

// Reads pixelCount flat pixels into data (RGB float triples). 0 or -1.
int readRGBEPixels(std::FILE* file, float* data, long long pixelCount);

// Writes the message of a failure of the kind (RGBE_ERROR_*) to the error stream; -1.
int rgbeError(int kind, const char* text);
