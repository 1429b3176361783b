#pragma once
// Reading bytes of the protocol's images in the tests, and sinks that record what a reader
// delivers.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "netrender/transport/NetParser.h"
#include "tests/common/records/RecordBytes.h"

namespace netrender::test {

inline std::vector<std::uint8_t> bytesOf(std::span<const std::uint8_t> s) {
    return {s.begin(), s.end()};
}

inline std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> ws) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t w : ws)
        for (int i = 0; i < 4; i++)
            out.push_back(std::uint8_t(w >> (8 * i)));
    return out;
}

struct ReceivedCommand {
    int code;
    std::vector<std::uint8_t> payload;
    int socket;
};

// A parser that keeps every packet that reached onCommand.
class RecordingParser : public NetParser {
public:
    using NetParser::NetParser;
    int onCommand(int code, std::span<const std::uint8_t> payload, int socket) override {
        commands.push_back({code, bytesOf(payload), socket});
        return 0;
    }
    std::vector<ReceivedCommand> commands;
};

// A sink that keeps every message that reached onMessage.
class RecordingSink : public NetSink {
public:
    int onMessage(std::span<const std::uint8_t> data, int) override {
        messages.push_back(bytesOf(data));
        return 0;
    }
    std::vector<std::vector<std::uint8_t>> messages;
};

} // namespace netrender::test
