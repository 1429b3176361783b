/*
 * Turns bytes into base64 text and back by packing up to three bytes into the low 24 bits of a
 * word, which splits into four 6-bit values. The decoder accepts just the text the encoder would
 * give for the same bytes, and returns no partial result.
 */
#include "host/file/Base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // '=' lands here too, so the decoder refuses padding anywhere but at the end of the text.
    return -1;
}

} // namespace

std::string EncodeBase64(const std::vector<uint8_t>& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        uint32_t w = uint32_t(bytes[i]) << 16;
        if (n > 1)
            w |= uint32_t(bytes[i + 1]) << 8;
        if (n > 2)
            w |= bytes[i + 2];
        out += kAlphabet[(w >> 18) & 63];
        out += kAlphabet[(w >> 12) & 63];
        // A lone byte 0x41 gives w = 0x410000, hence two digits of value 16 and two pads: "QQ==".
        out += n > 1 ? kAlphabet[(w >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[w & 63] : '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> DecodeBase64(const std::string& text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (pad == 1 && text[i + 2] == '=')
            return std::nullopt; // "x=y=" style
        uint32_t w = 0;
        for (int k = 0; k < 4 - pad; k++) {
            const int v = valueOf(text[i + size_t(k)]);
            if (v < 0)
                return std::nullopt;
            w |= uint32_t(v) << (18 - 6 * k);
        }
        // Bits below the last whole byte must be zero: "QQ==" gives 0x410000 and passes, while
        // "QR==" gives 0x411000 and is refused; otherwise both would decode to 0x41.
        if ((pad == 1 && (w & 0xFF)) || (pad == 2 && (w & 0xFFFF)))
            return std::nullopt;
        out.push_back(uint8_t(w >> 16));
        if (pad < 2)
            out.push_back(uint8_t(w >> 8));
        if (pad < 1)
            out.push_back(uint8_t(w));
    }
    return out;
}
