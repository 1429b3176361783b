#pragma once
// An image file's bytes, and the date an EXR header carries (its capDate), for comparing two
// files written at different times.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvotest {

inline std::vector<unsigned char> fileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The header's date ("2026:01:31 23:59:58"), blanked in `file`; empty when there is none.
inline std::string takeExrDate(std::vector<unsigned char>& file) {
    const std::string key("capDate\0string\0", 15);
    constexpr std::ptrdiff_t kSize = 19;
    auto at = std::search(file.begin(), file.end(), key.begin(), key.end());
    if (at == file.end() || file.end() - at < std::ptrdiff_t(key.size()) + 4 + kSize)
        return {};
    at += std::ptrdiff_t(key.size()) + 4;
    std::string date(at, at + kSize);
    std::fill(at, at + kSize, '#');
    return date;
}

} // namespace orvotest
