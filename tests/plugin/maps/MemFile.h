#pragma once
// A read-only FILE over bytes held in memory, for the readers' tests and the fuzz target.

#include <cstdio>
#include <string>
#include <string_view>

class MemFile {
public:
    explicit MemFile(std::string_view bytes) : bytes_(bytes) {
        // fmemopen refuses an empty buffer on some C libraries; an empty temporary file
        // stands in for it.
        file_ = bytes_.empty() ? std::tmpfile() : fmemopen(bytes_.data(), bytes_.size(), "rb");
    }
    ~MemFile() {
        if (file_)
            std::fclose(file_);
    }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    std::FILE* get() const { return file_; }

private:
    std::string bytes_;
    std::FILE* file_ = nullptr;
};
