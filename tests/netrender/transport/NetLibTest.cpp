// The transport with real sockets on 127.0.0.1.

#include "netrender/transport/NetLib.h"

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

#include "netrender/wire/CommandPacket.h"
#include "tests/netrender/transport/TransportTestSupport.h"
#include "tests/platform/TestSupport.h"

namespace netrender {
namespace {

using test::EventSink;
using test::loopback;
using test::PeerSocket;
using test::RecordingNetLib;

// The bytes repeat only every 251 places, because 31 and 251 share no factor. 1500 is not a
// multiple of 251, so successive 1500-byte chunks start at different points of the cycle, and a
// lost, doubled or swapped chunk shows in a comparison. With seed 3, byte 0 is 3 and byte 9 is
// (279 + 3) % 251 = 31.
std::vector<std::uint8_t> pattern(size_t n, int seed = 0) {
    std::vector<std::uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = std::uint8_t((i * 31 + size_t(seed)) % 251);
    return v;
}

class NetLibTest : public ::testing::Test {
protected:
    // An ASSERT returns from its function, which a constructor does not allow, so a failed Init is
    // recorded with EXPECT.
    NetLibTest() : lib(sink) { EXPECT_EQ(lib.Init(), 0); }

    // A connection of the transport to itself: the client socket and the accepted one.
    // The accepted side hands its bytes over unframed unless it is to frame them.
    void connectPair(int listenHandler = 1, int clientHandler = 2, bool framed = false) {
        // Port 0 lets the system pick a free port, which GetLocalPort then reads back for the
        // connect.
        listener = lib.Listen(loopback(), 0, NetLib::kStream, listenHandler);
        ASSERT_GE(listener, 0);
        client = lib.Connect(loopback(), std::uint16_t(lib.GetLocalPort(listener)),
                             NetLib::kStream, clientHandler);
        ASSERT_GE(client, 0);
        // Both ends belong to this transport, so two open events are due. Their order is not
        // relied on: whichever socket is not the client must be the accepted one.
        ASSERT_TRUE(sink.waitFor([&] { return sink.opened.size() >= 2; }));
        std::lock_guard<std::mutex> lock(sink.mutex);
        for (auto [socket, error] : sink.opened) {
            EXPECT_EQ(error, 0);
            if (socket != client)
                accepted = socket;
        }
        // The accepted socket is known only now, so the framing is chosen after the open events.
        // Tests send nothing until this helper has returned, so no byte arrives under the wrong
        // mode.
        lib.SetFramed(accepted, framed);
    }
    // A connection of the transport to a plain socket of the test, with small buffers.
    void connectToPeer(PeerSocket& peer) {
        // The peer must be listening before the connect. It accepts with its own socket, outside
        // the transport, so only one open event is awaited here, against two in connectPair.
        const std::uint16_t port = peer.listen();
        client = lib.Connect(loopback(), port, NetLib::kStream, 2);
        ASSERT_GE(client, 0);
        ASSERT_TRUE(peer.accept());
        ASSERT_TRUE(sink.waitFor([&] { return !sink.opened.empty(); }));
    }
    // Gives one entry for each recorded socket send from index first on, with a refused send
    // counted as 0. Answers of 700, -1 and 1500 give {700, 0, 1500}. Callers take the index from
    // lib.sends().size() just before the send they examine.
    std::vector<size_t> takenOnSocketSince(size_t first) {
        std::vector<size_t> out;
        auto calls = lib.sends();
        for (size_t i = first; i < calls.size(); i++)
            out.push_back(calls[i].answer < 0 ? 0 : size_t(calls[i].answer));
        return out;
    }
    // The descriptor of the client socket, learnt from a first send through it.
    int clientFd() {
        // This byte really goes to the other end, so a test that counts the received bytes must
        // allow for it. The descriptor is taken from the last recorded send, so nothing else may
        // be sending at the time.
        const std::uint8_t one = 0x55;
        EXPECT_EQ(lib.Send(client, std::span(&one, 1)), 1);
        return lib.sends().back().fd;
    }

    // The sink is declared before the library that is constructed with it, so it is also destroyed
    // after it. Swapping the two would break both.
    EventSink sink;
    RecordingNetLib lib;
    int listener = -1, client = -1, accepted = -1;
};

TEST_F(NetLibTest, AFileStreamLeavesIn1500ByteChunks) {
    connectPair();
    platform::test::TempDir dir;
    const std::string path = (dir / "project.bin").string();
    const std::vector<std::uint8_t> file = pattern(5000);
    ASSERT_FALSE(platform::writeFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(file.data()), file.size())));
    FileStream stream;
    // Counted after the connection is up, so that only the sends of the stream are compared below.
    const size_t before = lib.sends().size();
    ASSERT_EQ(lib.SendStream(client, path, stream, 42), 0);
    ASSERT_TRUE(sink.waitFor([&] { return !sink.sent.empty(); }));
    EXPECT_EQ(sink.sent[0].socket, client);
    EXPECT_EQ(sink.sent[0].word, 42);
    EXPECT_EQ(sink.sent[0].bytes, 5000u);
    // 5000 bytes are three full chunks, 4500 bytes, and a last one of 500.
    EXPECT_EQ(takenOnSocketSince(before), (std::vector<size_t>{1500, 1500, 1500, 500}));
    // The sent event speaks for the sending side only. The accepted side may still be reading, so
    // its bytes need a wait of their own.
    ASSERT_TRUE(sink.waitFor([&] { return sink.raw[accepted].size() >= 5000; }));
    EXPECT_EQ(sink.raw[accepted], file);
    // SendStream was given a path and a stream that was not open. The transport opened it, and has
    // closed it again by now.
    EXPECT_EQ(stream.openCount(), 0);
    EXPECT_FALSE(lib.IsSendingStream(client));
}

TEST_F(NetLibTest, APartlyTakenChunkGoesFirstAtTheNextWriteEvent) {
    connectPair();
    MemoryStream stream;
    stream.allocate(5000);
    stream.bytes() = pattern(5000, 3);
    const size_t before = lib.sends().size();
    // Makes the socket take only 700 bytes of the first chunk.
    lib.limitNextSend(700);
    ASSERT_EQ(lib.SendStream(client, "", stream, 7), 0);
    ASSERT_TRUE(sink.waitFor([&] { return !sink.sent.empty(); }));
    // After the short send the next one starts at byte 700 and is again a full 1500, not just the
    // 800 left of the first chunk. The remaining 4300 bytes therefore leave as 1500, 1500 and
    // 1300.
    EXPECT_EQ(takenOnSocketSince(before), (std::vector<size_t>{700, 1500, 1500, 1300}));
    ASSERT_TRUE(sink.waitFor([&] { return sink.raw[accepted].size() >= 5000; }));
    EXPECT_EQ(sink.raw[accepted], stream.bytes());
}

TEST_F(NetLibTest, WouldBlockOnAFullPeerKeepsTheStreamAndThePacketsInOrder) {
    PeerSocket peer;
    connectToPeer(peer);
    // The descriptor is needed to fill the connection behind the library's back, with sends that
    // lib.sends() does not record.
    const int fd = clientFd();
    EXPECT_EQ(lib.FindSocket(fd), client);
    EXPECT_EQ(lib.FindSocket(-1), -1);
    // Fill the connection until the socket refuses more: the peer reads nothing.
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::vector<std::uint8_t> filler(4096, 0xEE);
    size_t filled = 0;
    for (;;) {
        // MSG_DONTWAIT turns a full buffer into an error that ends the loop, where a blocking send
        // would hang because the peer is not reading.
        ssize_t n = ::send(fd, filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
            break;
        }
        // A send may take less than the whole filler, so the answer is added up and not the size
        // asked for.
        filled += size_t(n);
    }
    // A packet, the stream and another packet, all while the socket takes nothing.
    const std::vector<std::uint8_t> first = encodeCommandPacket(103, {});
    const std::vector<std::uint8_t> last = encodeCommandPacket(104, {});
    MemoryStream stream;
    stream.allocate(900);
    stream.bytes() = pattern(900, 9);
    const size_t before = lib.sends().size();
    // Send answers with the full packet size although the socket refuses it: the packet is queued,
    // and the caller must not send it again.
    ASSERT_EQ(lib.Send(client, first), int(first.size()));
    ASSERT_EQ(lib.SendStream(client, "", stream, 5), 0);
    EXPECT_EQ(lib.SendStream(client, "", stream, 6), -1) << "one stream at a time";
    ASSERT_EQ(lib.Send(client, last), int(last.size()));
    auto calls = lib.sends();
    ASSERT_EQ(calls.size(), before + 1) << "only the first packet was tried";
    EXPECT_LT(calls.back().answer, 0);

    // The peer drains the connection: everything arrives whole and in order.
    std::vector<std::uint8_t> got = peer.read(1 + filled + first.size() + 900 + last.size());
    // The leading 1 is the byte that clientFd sent. It and the filler are skipped before the tail
    // is compared.
    ASSERT_EQ(got.size(), 1 + filled + first.size() + 900 + last.size());
    std::vector<std::uint8_t> tail(got.begin() + long(1 + filled), got.end());
    std::vector<std::uint8_t> expected = first;
    expected.insert(expected.end(), stream.bytes().begin(), stream.bytes().end());
    expected.insert(expected.end(), last.begin(), last.end());
    EXPECT_EQ(tail, expected);
    ASSERT_TRUE(sink.waitFor([&] { return !sink.sent.empty(); }));
    EXPECT_EQ(sink.sent[0].bytes, 900u);
    EXPECT_EQ(sink.sent[0].word, 5);
    calls = lib.sends();
    // 900 bytes fit in one chunk, so the stream must leave in a send of its own, not joined to the
    // packets around it. Any matching call will do, since refused tries may come before it.
    bool wholeStreamInOneSend = false;
    for (size_t i = before; i < calls.size(); i++)
        wholeStreamInOneSend |= calls[i].asked == 900 && calls[i].answer == 900;
    EXPECT_TRUE(wholeStreamInOneSend);
}

TEST_F(NetLibTest, PacketsOfSeveralThreadsLeaveWholeAndInOrder) {
    connectPair(9, 2, true); // the accepted side frames command packets
    constexpr int kThreads = 4, kPackets = 400;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; t++)
        senders.emplace_back([&, t] {
            // Packet i of thread t has code 1000 + t and 1 + (i * 37) % 1400 payload bytes: 1 for
            // i = 0, 38 for i = 1, 7 for i = 38. The first byte holds the low eight bits of i and
            // the rest hold t, so bytes mixed in from another thread's packet can be noticed. A
            // failed ASSERT here ends only its own thread.
            for (int i = 0; i < kPackets; i++) {
                std::vector<std::uint8_t> payload(size_t(1 + (i * 37) % 1400), std::uint8_t(t));
                payload[0] = std::uint8_t(i);
                ASSERT_EQ(lib.Send(client, encodeCommandPacket(1000 + t, payload)),
                          int(payload.size() + 20));
            }
        });
    for (std::thread& s : senders)
        s.join();
    ASSERT_TRUE(sink.waitFor([&] { return sink.messages.size() == size_t(kThreads * kPackets); }));
    // next[t] is the index expected from thread t. Packets of different threads may interleave
    // freely, but those of one thread must arrive in the order it sent them.
    std::vector<int> next(kThreads, 0);
    for (const auto& [socket, bytes] : sink.messages) {
        CommandPacketView v;
        ASSERT_TRUE(decodeCommandPacket(bytes, v));
        const int t = v.code - 1000;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        const int i = next[size_t(t)]++;
        ASSERT_EQ(v.payload.size(), size_t(1 + (i * 37) % 1400));
        EXPECT_EQ(v.payload[0], std::uint8_t(i));
        // A payload of one byte, which occurs only for i = 0, has the index as its last byte too.
        EXPECT_EQ(v.payload.back(), v.payload.size() > 1 ? std::uint8_t(t) : std::uint8_t(i));
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kPackets));
}

TEST_F(NetLibTest, AcceptedConnectionsInheritTheirListenersHandler) {
    const int a = lib.Listen(loopback(), 0, NetLib::kStream, 11);
    const int b = lib.Listen(loopback(), 0, NetLib::kStream, 12);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    PeerSocket pa, pb;
    ASSERT_TRUE(pa.connect(std::uint16_t(lib.GetLocalPort(a))));
    ASSERT_TRUE(pb.connect(std::uint16_t(lib.GetLocalPort(b))));
    ASSERT_TRUE(sink.waitFor([&] { return sink.opened.size() >= 2; }));
    std::vector<int> ids;
    for (auto [socket, error] : sink.opened)
        ids.push_back(lib.HandlerId(socket));
    // The two connections may be reported in either order, so the handler ids are sorted before
    // the comparison.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{11, 12}));
    NetAddress peerAddress;
    ASSERT_EQ(lib.GetPeerAddress(sink.opened[0].first, peerAddress), 0);
    EXPECT_EQ(peerAddress.dotted(), "127.0.0.1");
}

TEST_F(NetLibTest, AfterThePeerClosesTheSocketNumberStaysAndSendsFail) {
    PeerSocket peer;
    connectToPeer(peer);
    peer.shutdownAndClose();
    ASSERT_TRUE(sink.waitFor([&] { return !sink.closed.empty(); }));
    EXPECT_EQ(sink.closed[0].first, client);
    ASSERT_TRUE(test::drain(lib));
    const std::uint8_t byte = 1;
    EXPECT_EQ(lib.Send(client, std::span(&byte, 1)), -1);
    MemoryStream stream;
    stream.allocate(10);
    EXPECT_EQ(lib.SendStream(client, "", stream, 0), -1);
    // The number still names a socket after the peer has gone, so its owner can close it and gets
    // 0. A number that was never given out gets -1.
    EXPECT_EQ(lib.CloseSocket(client), 0);
    EXPECT_EQ(lib.CloseSocket(12345), -1);
}

TEST_F(NetLibTest, CorruptCommandBytesCloseTheConnection) {
    // SetFramed is not called in this test, yet the bytes arrive as messages: a connection
    // accepted for this handler is framed from the start.
    listener = lib.Listen(loopback(), 0, NetLib::kStream, 9);
    ASSERT_GE(listener, 0);
    PeerSocket peer;
    ASSERT_TRUE(peer.connect(std::uint16_t(lib.GetLocalPort(listener))));
    const std::vector<std::uint8_t> good = encodeCommandPacket(104, {});
    std::vector<std::uint8_t> bytes = good;
    // The stray bytes sit between two valid packets. The second valid one must not be delivered,
    // which shows that the transport does not search for the next packet after an error.
    bytes.insert(bytes.end(), 16, 0x77);
    bytes.insert(bytes.end(), good.begin(), good.end());
    ASSERT_EQ(::send(peer.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    ASSERT_TRUE(sink.waitFor([&] { return !sink.closed.empty(); }));
    EXPECT_EQ(sink.closed[0].second, EPROTO);
    EXPECT_EQ(sink.messages.size(), 1u) << "the packet before the corrupt bytes only";
    EXPECT_TRUE(peer.read(1).empty()) << "the peer sees the connection closed";
}

TEST_F(NetLibTest, ConnectFailureIsToldThroughOnOpen) {
    PeerSocket closedPort;
    // Listening and then closing yields a port number on which nothing listens any more, so the
    // connect is refused.
    const std::uint16_t port = closedPort.listen();
    ::close(closedPort.listener);
    // The descriptor is already closed, so the helper must not keep its number.
    closedPort.listener = -1;
    client = lib.Connect(loopback(), port, NetLib::kStream, 2);
    // Connect still gives a socket number. The refusal comes later as the error of the open event,
    // no close event follows, and the caller has to close the number itself.
    ASSERT_GE(client, 0);
    ASSERT_TRUE(sink.waitFor([&] { return !sink.opened.empty(); }));
    EXPECT_EQ(sink.opened[0].second, ECONNREFUSED);
    EXPECT_TRUE(sink.closed.empty());
    EXPECT_EQ(lib.CloseSocket(client), 0);
}

TEST_F(NetLibTest, DatagramsReachTheSinkWithTheirSender) {
    const int a = lib.Listen(loopback(), 0, NetLib::kDatagram, 5);
    const int b = lib.Listen(loopback(), 0, NetLib::kDatagram, 6);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(lib.IsFramed(a), 0);
    EXPECT_EQ(lib.SetBroadcast(a, true), 0);
    const std::vector<std::uint8_t> hello = {'h', 'i', 0};
    ASSERT_EQ(lib.SendTo(b, loopback().toSocketAddress(std::uint16_t(lib.GetLocalPort(a))), hello),
              3);
    ASSERT_TRUE(sink.waitFor([&] { return sink.raw[a].size() >= 3; }));
    EXPECT_EQ(sink.raw[a], hello);
    // The sender's port is in network byte order, and matches the socket that SendTo was called
    // on.
    EXPECT_EQ(ntohs(sink.lastFrom.sin_port), lib.GetLocalPort(b));
}

TEST_F(NetLibTest, HostLookupsRunOffTheTransportThreadAndReportOnIt) {
    struct Callback : HostLookupCallback, test::Waiter {
        void onHostLookup(int handle, const NetAddress& address, const std::string& name,
                          int error) override {
            std::lock_guard<std::mutex> lock(mutex);
            results.push_back({handle, address.dotted() + "=" + name, error});
            // Stays true only if every result was delivered on the transport's thread.
            onLoop = onLoop && lib->onTransportThread();
            notify();
        }
        struct Result {
            int handle;
            std::string text;
            int error;
        };
        std::vector<Result> results;
        NetLib* lib = nullptr;
        bool onLoop = true;
    } callback;
    callback.lib = &lib;
    lib.resolver = [](const NetAddress& a) {
        return a.octets[3] == 2 ? std::pair<std::string, int>{"render-02", 0}
                                : std::pair<std::string, int>{"", -2};
    };
    const int h1 = lib.LookupHostByAddress(loopback(2), &callback);
    const int h2 = lib.LookupHostByAddress(loopback(3), &callback);
    ASSERT_GT(h1, 0);
    ASSERT_GT(h2, 0);
    ASSERT_TRUE(callback.waitFor([&] { return callback.results.size() == 2; }));
    // The lookups may finish in either order. Sorting by handle puts the first request first, as
    // the checks below expect.
    std::sort(callback.results.begin(), callback.results.end(),
              [](auto& x, auto& y) { return x.handle < y.handle; });
    EXPECT_EQ(callback.results[0].text, "127.0.0.2=render-02");
    EXPECT_EQ(callback.results[0].error, 0);
    EXPECT_EQ(callback.results[1].text, "127.0.0.3=");
    EXPECT_EQ(callback.results[1].error, -2);
    EXPECT_TRUE(callback.onLoop);
    EXPECT_EQ(lib.LookupHostByAddress(loopback(), nullptr), -1);
}

TEST(NetLibTimers, TicksFollowTheTestClock) {
    // Declared before the library so that the test clock is in place when the library is built and
    // stays until it is gone.
    platform::test::ScopedTestClock clock;
    EventSink sink;
    RecordingNetLib lib(sink);
    test::Waiter waiter;
    std::vector<std::uint32_t> ticks;
    lib.tick = [&](std::uint32_t id) {
        std::lock_guard<std::mutex> lock(waiter.mutex);
        ticks.push_back(id);
        waiter.notify();
    };
    EXPECT_FALSE(lib.SetTimer(123, 3000)) << "no timers before the thread runs";
    ASSERT_EQ(lib.Init(), 0);
    EXPECT_EQ(lib.Init(), -1);
    ASSERT_TRUE(lib.SetTimer(123, 3000));
    ASSERT_TRUE(lib.SetTimer(223, 10000));
    // Waits until the transport is waiting on the test clock before the time is moved.
    ASSERT_TRUE(clock.clock.awaitWaiters(1));
    clock.clock.advance(2999);
    // 2999 is one short of the first timer. The posted 0 marks that the transport has run since
    // then, so a tick that came too early would show up beside it.
    lib.post([&] {
        std::lock_guard<std::mutex> lock(waiter.mutex);
        ticks.push_back(0);
        waiter.notify();
    });
    ASSERT_TRUE(waiter.waitFor([&] { return !ticks.empty(); }));
    EXPECT_EQ(ticks, (std::vector<std::uint32_t>{0}));
    clock.clock.advance(1);
    ASSERT_TRUE(waiter.waitFor([&] { return ticks.size() == 2; }));
    EXPECT_EQ(ticks.back(), 123u);
    EXPECT_TRUE(lib.KillTimer(123));
    // The clock now stands at 2999 + 1 + 7000 = 10000, when timer 223 is due. Timer 123 has been
    // killed, so the third entry must come from 223.
    clock.clock.advance(7000);
    ASSERT_TRUE(waiter.waitFor([&] { return ticks.size() == 3; }));
    EXPECT_EQ(ticks.back(), 223u);
    // Stopped here because the tick handler uses waiter and ticks, which are destroyed before lib.
    lib.stop();
    EXPECT_FALSE(lib.isRunning());
}

} // namespace
} // namespace netrender
