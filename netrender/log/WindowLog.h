#pragma once
// WindowLog: a Log kept as a text buffer, the text of a log window. No log group of the system
// holds one. Any thread may write and read.

#include <mutex>
#include <string>

#include "netrender/log/Log.h"

namespace netrender {

class WindowLog final : public Log {
public:
    WindowLog() = default;
    void write(const char* text, std::size_t length) override;
    void clear() override;
    // Closing the window drops its text.
    int close() override;
    std::string text() const;

private:
    mutable std::mutex mutex_;
    std::string text_;
};

} // namespace netrender
