#pragma once
// A log that keeps its text, for tests that look for lines.

#include <mutex>
#include <string>

#include "netrender/log/Log.h"

namespace netrender::test {

class TextLog final : public Log {
public:
    void write(const char* text, std::size_t length) override {
        std::lock_guard<std::mutex> hold(m_);
        text_.append(text, length);
    }
    std::string text() const {
        std::lock_guard<std::mutex> hold(m_);
        return text_;
    }

private:
    mutable std::mutex m_;
    std::string text_;
};

} // namespace netrender::test
