#include "plugin/maps/RGBEReader.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// 2^(e - 136) for every exponent byte; 0 for exponent 0. Exact in single precision.
const std::array<float, 256>& exponentScale() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int e = 1; e < 256; ++e)
            t[size_t(e)] = std::ldexp(1.0f, e - 136);
        return t;
    }();
    return table;
}

inline void decodePixel(const float* scale, unsigned r, unsigned g, unsigned b, unsigned e,
                        float* out) {
    float f = scale[e];
    out[0] = float(r) * f;
    out[1] = float(g) * f;
    out[2] = float(b) * f;
}

// Reads the file in large blocks for the pixel decoders. What was read ahead and not used is
// given back to the file when the source goes, where the file can seek.
class ByteSource {
public:
    explicit ByteSource(std::FILE* f) : file_(f) {}
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    ~ByteSource() {
        if (end_ > pos_)
            std::fseek(file_, -long(end_ - pos_), SEEK_CUR);
    }

    // The next byte, or -1 at the end of the file.
    int get() {
        if (pos_ == end_ && !fill())
            return -1;
        return buf_[pos_++];
    }
    // Copies n bytes to dst; false when the file ends first.
    bool read(unsigned char* dst, size_t n) {
        while (n > 0) {
            if (pos_ == end_ && !fill())
                return false;
            size_t k = std::min(n, end_ - pos_);
            std::memcpy(dst, buf_.get() + pos_, k);
            pos_ += k;
            dst += k;
            n -= k;
        }
        return true;
    }
    // The bytes in hand (at least one unless the file ended).
    const unsigned char* peek(size_t& available) {
        if (pos_ == end_)
            fill();
        available = end_ - pos_;
        return buf_.get() + pos_;
    }
    void skip(size_t n) { pos_ += n; }

private:
    bool fill() {
        pos_ = 0;
        end_ = std::fread(buf_.get(), 1, kSize, file_);
        return end_ > 0;
    }

    static constexpr size_t kSize = 64 * 1024;
    std::FILE* file_;
    std::unique_ptr<unsigned char[]> buf_{new unsigned char[kSize]};
    size_t pos_ = 0;
    size_t end_ = 0;
};

// Decodes n flat pixels from the source into out.
int readFlat(ByteSource& src, float* out, long long n) {
    const float* scale = exponentScale().data();
    while (n > 0) {
        size_t available = 0;
        const unsigned char* p = src.peek(available);
        long long whole = (long long)(available / 4);
        if (whole == 0) {
            // Fewer than four bytes in hand: a pixel split over two blocks, or the end.
            unsigned char px[4];
            if (!src.read(px, 4))
                return rgbeError(RGBE_ERROR_READ, nullptr);
            decodePixel(scale, px[0], px[1], px[2], px[3], out);
            out += 3;
            --n;
            continue;
        }
        long long k = std::min(n, whole);
        for (long long i = 0; i < k; ++i, p += 4, out += 3)
            decodePixel(scale, p[0], p[1], p[2], p[3], out);
        src.skip(size_t(k) * 4);
        n -= k;
    }
    return 0;
}

enum class LineResult { Ok, End, TooLong };

// Reads one line into `line` without its line feed (and without a CR before it).
LineResult readLine(std::FILE* f, std::string& line) {
    line.clear();
    int c = std::getc(f);
    if (c == EOF)
        return LineResult::End;
    while (c != EOF && c != '\n') {
        if (line.size() >= size_t(kMaxRGBEHeaderLine))
            return LineResult::TooLong;
        line.push_back(char(c));
        c = std::getc(f);
    }
    if (c == '\n' && !line.empty() && line.back() == '\r')
        line.pop_back();
    return LineResult::Ok;
}

int lineError(LineResult r) {
    return r == LineResult::End ? rgbeError(RGBE_ERROR_READ, nullptr)
                                : rgbeError(RGBE_ERROR_FORMAT, "header line too long");
}

// One "<sign><axis> <number>" half of a resolution line at p, as the C library's scanf reads
// "%cA %d": any character, the axis letter, blanks, a decimal int. Advances p past it.
bool parseAxis(const char*& p, char axis, int& value) {
    if (*p == '\0' || p[1] != axis)
        return false;
    p += 2;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(p, &end, 10);
    if (end == p || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = int(v);
    p = end;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    return true;
}

bool parseResolution(const char* s, char first, char second, int& a, int& b) {
    const char* p = s;
    return parseAxis(p, first, a) && parseAxis(p, second, b);
}

} // namespace

int rgbeError(int kind, const char* text) {
    switch (kind) {
    case RGBE_ERROR_READ:
        std::fprintf(stderr, "RGBE read error: %s\n", std::strerror(errno));
        break;
    case RGBE_ERROR_WRITE:
        std::fprintf(stderr, "RGBE write error: %s\n", std::strerror(errno));
        break;
    case RGBE_ERROR_FORMAT:
        std::fprintf(stderr, "RGBE bad file format: %s\n", text ? text : "");
        break;
    default:
        std::fprintf(stderr, "RGBE error: %s\n", text ? text : "");
        break;
    }
    return -1;
}

int readRGBEHeader(std::FILE* file, int* length, int* count, RGBEInfo* info) {
    if (info)
        *info = RGBEInfo{};
    std::string line;
    LineResult r = readLine(file, line);
    if (r != LineResult::Ok)
        return lineError(r);

    // Program line.
    if (line.size() >= 2 && line[0] == '#' && line[1] == '?') {
        if (info) {
            size_t n = 0;
            for (size_t i = 2; i < line.size() && n < 15; ++i, ++n) {
                char c = line[i];
                if (c == ' ' || c == '\t' || c == '\0')
                    break;
                info->programtype[n] = c;
            }
            info->programtype[n] = '\0';
            info->valid |= RGBE_VALID_PROGRAMTYPE;
        }
        if ((r = readLine(file, line)) != LineResult::Ok)
            return lineError(r);
    }

    // Variables up to the empty line.
    while (!line.empty()) {
        if (line[0] == '\0')
            return rgbeError(RGBE_ERROR_FORMAT, "no FORMAT specifier found");
        float value = 0.0f;
        if (info && std::sscanf(line.c_str(), "GAMMA=%g", &value) == 1) {
            info->gamma = value;
            info->valid |= RGBE_VALID_GAMMA;
        } else if (info && std::sscanf(line.c_str(), "EXPOSURE=%g", &value) == 1) {
            info->exposure = value;
            info->valid |= RGBE_VALID_EXPOSURE;
        }
        if ((r = readLine(file, line)) != LineResult::Ok)
            return lineError(r);
    }

    // Resolution: the first number is the scanline count in both orders.
    if ((r = readLine(file, line)) != LineResult::Ok)
        return lineError(r);
    int first = 0, second = 0;
    if (!parseResolution(line.c_str(), 'Y', 'X', first, second) &&
        !parseResolution(line.c_str(), 'X', 'Y', first, second))
        return rgbeError(RGBE_ERROR_FORMAT, "missing image size specifier");
    *count = first;
    *length = second;
    return 0;
}

int checkRGBEImageSize(int length, int count, long long maxPixels) {
    if (length <= 0 || count <= 0)
        return rgbeError(RGBE_ERROR_FORMAT, "bad image size");
    if ((long long)length * (long long)count > maxPixels)
        return rgbeError(RGBE_ERROR_MEMORY, "image too large");
    return 0;
}

int readRGBEPixels(std::FILE* file, float* data, long long pixelCount) {
    ByteSource src(file);
    return readFlat(src, data, pixelCount);
}

int readRGBEPixelsRLE(std::FILE* file, float* data, int length, int count) {
    if (length < 8 || length > 0x7fff)
        return readRGBEPixels(file, data, (long long)length * count);
    if (count <= 0)
        return 0;

    ByteSource src(file);
    const float* scale = exponentScale().data();
    std::unique_ptr<unsigned char[]> planes;
    const size_t len = size_t(length);
    for (int line = 0; line < count; ++line) {
        unsigned char head[4];
        if (!src.read(head, 4))
            return rgbeError(RGBE_ERROR_READ, nullptr);
        if (head[0] != 2 || head[1] != 2 || (head[2] & 0x80)) {
            // A flat file: this is its first pixel.
            decodePixel(scale, head[0], head[1], head[2], head[3], data);
            long long rest = (long long)length * (count - line) - 1;
            return readFlat(src, data + 3, rest);
        }
        if ((size_t(head[2]) << 8 | head[3]) != len)
            return rgbeError(RGBE_ERROR_FORMAT, "wrong scanline width");
        if (!planes) {
            planes.reset(new (std::nothrow) unsigned char[4 * len]);
            if (!planes)
                return rgbeError(RGBE_ERROR_MEMORY, "unable to allocate buffer space");
        }

        // The four channel planes in turn, each of runs and literal spans.
        for (int c = 0; c < 4; ++c) {
            unsigned char* p = planes.get() + size_t(c) * len;
            unsigned char* const planeEnd = p + len;
            while (p < planeEnd) {
                int n = src.get();
                int value = n < 0 ? -1 : src.get();
                if (value < 0)
                    return rgbeError(RGBE_ERROR_READ, nullptr);
                if (n > 128) {
                    n -= 128;
                    if (n > planeEnd - p)
                        return rgbeError(RGBE_ERROR_FORMAT, "bad scanline data");
                    std::memset(p, value, size_t(n));
                    p += n;
                } else {
                    if (n == 0 || n > planeEnd - p)
                        return rgbeError(RGBE_ERROR_FORMAT, "bad scanline data");
                    *p++ = (unsigned char)value;
                    if (n > 1 && !src.read(p, size_t(n - 1)))
                        return rgbeError(RGBE_ERROR_READ, nullptr);
                    p += n - 1;
                }
            }
        }

        const unsigned char* r = planes.get();
        const unsigned char* g = r + len;
        const unsigned char* b = g + len;
        const unsigned char* e = b + len;
        for (size_t i = 0; i < len; ++i, data += 3)
            decodePixel(scale, r[i], g[i], b[i], e[i], data);
    }
    return 0;
}
