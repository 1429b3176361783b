#pragma once
// DebugLog: a Log that sends its text to the host's debug output, at most 1023 characters per
// write.

#include "netrender/log/Log.h"

namespace netrender {

class DebugLog final : public Log {
public:
    static constexpr std::size_t kMaxWrite = 1023;

    DebugLog() = default;
    void write(const char* text, std::size_t length) override;
};

} // namespace netrender
