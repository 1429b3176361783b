/*
 * Lets a sink override just the events it needs: no callback is pure virtual, and an event without
 * an override ends here without effect.
 */
#include "netrender/transport/NetSink.h"

namespace netrender {

int NetSink::onOpen(int, int) { return -1; }
int NetSink::onClose(int, int) { return -1; }
int NetSink::onRaw(std::span<const std::uint8_t>, int, const sockaddr_in&) { return -1; }
int NetSink::onMessage(std::span<const std::uint8_t>, int) { return -1; }
int NetSink::onStreamSent(int, int, NetStream*, std::uint64_t) { return -1; }
int NetSink::onStreamFailed(int, int, int, NetStream*, std::uint64_t) { return -1; }

} // namespace netrender
