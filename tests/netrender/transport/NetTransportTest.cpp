// The transport of the two roles: its ports, its handler table and its timers, on 127.0.0.x.

#include "netrender/transport/NetTransport.h"

#include <gtest/gtest.h>

#include "host/core/Interface.h"
#include "netrender/log/WindowLog.h"
#include "netrender/transport/NetParser.h"
#include "netrender/wire/CommandPacket.h"
#include "netrender/wire/Payloads.h"
#include "tests/netrender/transport/TransportTestSupport.h"
#include "tests/platform/TestSupport.h"

namespace netrender {
namespace {

using test::loopback;

// Keeps every command that reached it.
class CommandSink : public NetParser, public test::Waiter {
public:
    using NetParser::NetParser;
    // Called by the transport, so the record is written under the mutex that `waitFor` holds while
    // it tests its condition. The error argument is not kept.
    int onOpen(int socket, int) override {
        std::lock_guard<std::mutex> lock(mutex);
        opened.push_back(socket);
        notify();
        return 0;
    }
    // Copies the payload out of the span, so the record stays valid however long the caller's
    // buffer lives.
    int onCommand(int code, std::span<const std::uint8_t> payload, int socket) override {
        std::lock_guard<std::mutex> lock(mutex);
        commands.push_back({code, socket, std::vector<std::uint8_t>(payload.begin(), payload.end())});
        notify();
        return 0;
    }
    struct Command {
        int code, socket;
        std::vector<std::uint8_t> payload;
    };
    std::vector<int> opened;
    std::vector<Command> commands;
};

// Port 0 makes the system pick a free port, so a test cannot fail on a port that another program
// holds. The real number is read back later with `GetLocalPort`. Each test passes its own last
// octet (21 to 24), which also keeps their addresses apart.
TransportPorts testPorts(int last) {
    TransportPorts p;
    p.bindAddress = loopback(last);
    p.command = p.data = p.serverDiscovery = p.managerDiscovery = 0;
    return p;
}

class NetTransportTest : public ::testing::Test {
protected:
    NetTransportTest() {
        serverLog.setPrefixFlags(0);
        managerLog.setPrefixFlags(0);
    }
    // Both logs belong to the fixture, so they outlive the transports, which are locals of the
    // test bodies.
    WindowLog serverLog, managerLog;
};

TEST_F(NetTransportTest, AServerAndAManagerTalkThroughTheHandlerTable) {
    // Both transports get the same two logs; the role given to `start` decides which of them is
    // written, as the checks at the end show.
    NetTransport server(serverLog, managerLog);
    NetTransport manager(serverLog, managerLog);
    CommandSink serverParser(&serverLog), managerSink(&managerLog);
    // The sinks go into the handler table before `start`, so they are in place for the first
    // event.
    server.setSink(NetTransport::kHandlerServerCommand, &serverParser);
    manager.setSink(NetTransport::kHandlerManagerCommand, &managerSink);
    ASSERT_EQ(server.start(TransportRole::Server, testPorts(21)), 0);
    ASSERT_EQ(manager.start(TransportRole::Manager, testPorts(22)), 0);
    // `start` answers 0 before the ports are known to be open, so the socket numbers are read only
    // after the transport's thread has run its start.
    ASSERT_TRUE(test::drain(server));
    ASSERT_TRUE(test::drain(manager));
    ASSERT_GE(server.discoverySocket(), 0);
    ASSERT_GE(manager.discoverySocket(), 0);
    EXPECT_GE(server.commandListener(), 0);
    EXPECT_GE(server.dataListener(), 0);
    EXPECT_EQ(server.HandlerId(server.commandListener()), NetTransport::kHandlerServerCommand);
    EXPECT_EQ(server.HandlerId(server.discoverySocket()), NetTransport::kHandlerServerDiscovery);
    EXPECT_EQ(manager.HandlerId(manager.discoverySocket()),
              NetTransport::kHandlerManagerDiscovery);

    // The port is the one the system gave the server's listener. The handler id passed here routes
    // this connection's events to `managerSink`.
    const int toServer = manager.Connect(
        loopback(21), std::uint16_t(server.GetLocalPort(server.commandListener())),
        NetLib::kStream, NetTransport::kHandlerManagerCommand);
    ASSERT_GE(toServer, 0);
    // The two ends report the open separately, so both are awaited before anything is sent.
    ASSERT_TRUE(serverParser.waitFor([&] { return !serverParser.opened.empty(); }));
    ASSERT_TRUE(managerSink.waitFor([&] { return !managerSink.opened.empty(); }));
    // The server has its own socket number for the connection, different from `toServer`, and
    // learns it from `onOpen`.
    const int atServer = serverParser.opened[0];
    NetAddress peer;
    ASSERT_EQ(server.GetPeerAddress(atServer, peer), 0);
    EXPECT_EQ(peer.octets[0], 127);

    // One command travels in each direction: a 16-byte payload to the manager and an empty one to
    // the server.
    ConnectInfo info{4};
    EXPECT_EQ(NetParser::sendCommand(server, atServer, RES_CONNECTOK, payloadBytes(info)), 0);
    EXPECT_EQ(NetParser::sendCommand(manager, toServer, CMD_ENDFRAME), 0);
    ASSERT_TRUE(managerSink.waitFor([&] { return !managerSink.commands.empty(); }));
    ASSERT_TRUE(serverParser.waitFor([&] { return !serverParser.commands.empty(); }));
    EXPECT_EQ(managerSink.commands[0].code, RES_CONNECTOK);
    const auto infoBytes = payloadBytes(info);
    EXPECT_EQ(managerSink.commands[0].payload,
              std::vector<std::uint8_t>(infoBytes.begin(), infoBytes.end()));
    EXPECT_EQ(serverParser.commands[0].code, CMD_ENDFRAME);
    // The largest payload is 1480 bytes, which makes a packet of 1500. With 1481 there is no
    // packet to send, and the answer is -1.
    EXPECT_EQ(NetParser::sendCommand(manager, toServer, 1, std::vector<std::uint8_t>(1481)), -1);

    server.stop();
    manager.stop();
    EXPECT_NE(serverLog.text().find(
                  "============= DEX NET LIB BOOTED(server mode/slave) ================\r\n"),
              std::string::npos);
    EXPECT_NE(managerLog.text().find(
                  "============= DEX NET LIB BOOTED(client mode) ================\r\n"),
              std::string::npos);
}

// `first` holds its discovery port until the end of the test, so the two later transports meet a
// port in use. The 98 in both alerts is Linux's EADDRINUSE.
TEST_F(NetTransportTest, PortsInUseGiveTheRolesAlert) {
    NetTransport first(serverLog, managerLog);
    ASSERT_EQ(first.start(TransportRole::Manager, testPorts(23)), 0);
    ASSERT_TRUE(test::drain(first));
    ASSERT_GE(first.discoverySocket(), 0);
    TransportPorts taken = testPorts(23);
    taken.managerDiscovery = std::uint16_t(first.GetLocalPort(first.discoverySocket()));
    // All four ports get the number that is taken, so the discovery port collides whichever role
    // starts. The address must be the same too, hence 23 again.
    taken.command = taken.data = taken.serverDiscovery = taken.managerDiscovery;
    NetTransport second(serverLog, managerLog);
    NetTransport third(serverLog, managerLog);
    // `start` still answers 0: the failure shows up on the transport's thread and is told only
    // through the role's log.
    ASSERT_EQ(second.start(TransportRole::Manager, taken), 0);
    ASSERT_EQ(third.start(TransportRole::Server, taken), 0);
    second.stop();
    third.stop();
    EXPECT_NE(managerLog.text().find("*** ALERT! Could NOT open ports for Orvo Distributed "
                                     "rendering management!! Message: 98."),
              std::string::npos)
        << managerLog.text();
    EXPECT_NE(serverLog.text().find("*** ALERT! Could NOT open ports for render server!! "
                                    "Message: 98."),
              std::string::npos)
        << serverLog.text();
}

// The role is asked for after each change, so an answer remembered from the first call would fail
// the second check. The host is left with the mode off.
TEST_F(NetTransportTest, TheHostsNetworkServerModeChoosesTheRole) {
    GetCOREInterface()->SetNetServer(TRUE);
    EXPECT_EQ(NetTransport::hostRole(), TransportRole::Server);
    GetCOREInterface()->SetNetServer(FALSE);
    EXPECT_EQ(NetTransport::hostRole(), TransportRole::Manager);
}

TEST_F(NetTransportTest, TimerTicksGoToTheirHandlers) {
    // Declared before the transport, so the test clock is still in place when the transport is
    // destroyed.
    platform::test::ScopedTestClock clock;
    NetTransport server(serverLog, managerLog);
    test::Waiter w;
    std::vector<std::uint32_t> ticks;
    for (std::uint32_t id : {NetTransport::kTimerBootPoll, NetTransport::kTimerProgress})
        server.setTimerHandler(id, [&, id] {
            std::lock_guard<std::mutex> lock(w.mutex);
            ticks.push_back(id);
            w.notify();
        });
    ASSERT_EQ(server.start(TransportRole::Server, testPorts(24)), 0);
    ASSERT_TRUE(test::drain(server));
    // The clock is moved only once something waits on it, so that the advance has a waiter to
    // wake.
    ASSERT_TRUE(clock.clock.awaitWaiters(1));
    clock.clock.advance(2000);
    ASSERT_TRUE(w.waitFor([&] { return ticks.size() == 1; }));
    EXPECT_EQ(ticks[0], NetTransport::kTimerBootPoll) << "the boot poll runs every 2000 ms";
    // The clock stands at 2000, so this timer is due at 2500 while the boot poll is next due at
    // 4000. The second recorded tick can therefore only be the progress timer's; timer 99 is due
    // at 2500 as well but records nothing.
    EXPECT_TRUE(server.SetTimer(NetTransport::kTimerProgress, 500));
    EXPECT_TRUE(server.SetTimer(99, 500)) << "a timer without a handler ticks into nothing";
    clock.clock.advance(500);
    ASSERT_TRUE(w.waitFor([&] { return ticks.size() == 2; }));
    EXPECT_EQ(ticks[1], NetTransport::kTimerProgress);
}

} // namespace
} // namespace netrender
