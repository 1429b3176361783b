/*
 * Gathers received bytes in one buffer and passes complete messages to the sink from inside
 * receive. A message is a view into that buffer, so a sink must copy what it wants to keep. An
 * unfinished message waits at the front for the next receive.
 */
#include "netrender/transport/NetReader.h"

#include <algorithm>
#include <cstring>

#include "netrender/transport/NetSink.h"

namespace netrender {

NetReader::NetReader(std::unique_ptr<Chopper> chopper, NetSink* sink)
    : chopper_(std::move(chopper)), sink_(sink) {}

bool NetReader::receive(std::span<const std::uint8_t> bytes, int socket) {
    if (corrupt_)
        return false;
    if (held_ + bytes.size() > buffer_.size()) {
        // Grow by what is needed and some more, doubling for long streams so that a large
        // result is not copied once per receive.
        std::size_t capacity = std::max(held_ + bytes.size() + 1000, buffer_.size() * 2);
        // With 1500 bytes per receive and nothing cut, the size goes from 2500 to 5000, unless the
        // longest message plus 2500 is less.
        capacity = std::min(capacity, chopper_->maxMessage() + bytes.size() + 1000);
        std::vector<std::uint8_t> grown(std::max(capacity, held_ + bytes.size()));
        std::copy_n(buffer_.begin(), held_, grown.begin());
        buffer_.swap(grown);
    }
    if (!bytes.empty())
        std::memcpy(buffer_.data() + held_, bytes.data(), bytes.size());
    held_ += bytes.size();

    std::size_t start = 0;
    while (start < held_) {
        ChopAnswer a = chopper_->chop(std::span<const std::uint8_t>(buffer_.data() + start,
                                                                    held_ - start));
        if (a.kind == ChopAnswer::Corrupt) {
            corrupt_ = true;
            // Swapping with an empty vector gives the memory back; clear() would keep it.
            std::vector<std::uint8_t>().swap(buffer_);
            held_ = 0;
            return false;
        }
        if (a.kind == ChopAnswer::Wait)
            break;
        if (a.kind == ChopAnswer::Message && sink_)
            sink_->onMessage(std::span<const std::uint8_t>(buffer_.data() + start,
                                                           a.messageLength),
                             socket);
        // Advances at least one byte, so a consume of 0 cannot loop forever, and at most to held_,
        // so the subtractions below cannot wrap.
        start += std::max<std::size_t>(std::min(a.consume, held_ - start), 1);
        if (corrupt_)
            return false;
    }
    if (start > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start, held_ - start);
        held_ -= start;
    }
    return true;
}

} // namespace netrender
