// Server discovery over loopback: broadcast addresses of interfaces, the manager's search
// (five queries per interface), which queries a server answers, which datagrams the manager
// takes, and that an announcement adds a disabled entry.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/records/FrameData.h"
#include "common/records/SequenceData.h"
#include "netrender/manager/NetManagerCmd.h"
#include "netrender/server/ServerHost.h"
#include "netrender/server/SrvParser.h"
#include "netrender/settings/LocalNetwork.h"
#include "netrender/transport/NetTransport.h"
#include "netrender/wire/Discovery.h"
#include "tests/netrender/TextLog.h"

namespace netrender {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TextLog;

// A malformed literal is not reported here, so callers pass only well-formed dotted addresses.
NetAddress addr(const char* text) {
    NetAddress a;
    parseDottedAddress(text, a);
    a.refreshText();
    return a;
}

LocalInterface loopback(const char* name = "lo") {
    LocalInterface i;
    i.name = name;
    i.address = addr("127.0.0.1");
    i.mask = addr("255.0.0.0");
    i.broadcast = broadcastAddress(i.address, i.mask);
    return i;
}

// A plain UDP socket on loopback (shared, so that it may sit on a broadcast address).
class Udp {
public:
    // Port 0 lets the system choose a free port, which suits senders. Both options come before the
    // bind: SO_REUSEADDR only helps a port be shared if set by then, and without SO_BROADCAST a
    // send to a broadcast address is refused. A failed bind does not throw; tests that depend on
    // the port check bound().
    Udp(const char* address, std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in a = addr(address).toSocketAddress(port);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Udp() { ::close(fd_); }
    bool bound() const { return bound_; }
    // The datagram leaves from the address given to the constructor, which is how one test plays
    // several machines.
    void sendTo(const char* address, std::uint16_t port, std::span<const std::uint8_t> bytes) {
        sockaddr_in a = addr(address).toSocketAddress(port);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The datagrams that come within `ms`.
    std::vector<std::vector<std::uint8_t>> receive(int ms) {
        std::vector<std::vector<std::uint8_t>> out;
        // The deadline is fixed once, so a steady stream of datagrams cannot prolong the wait. The
        // call lasts the full time even after something has arrived, which lets tests notice
        // surplus datagrams too.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            // The test for time left comes first because poll takes a negative timeout as waiting
            // without end.
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
                return out;
            std::uint8_t buf[2048];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // An empty datagram counts and is kept as an empty vector; a failed read is passed
            // over and the wait goes on.
            if (n >= 0)
                out.emplace_back(buf, buf + n);
        }
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

TEST(LocalNetwork, BroadcastAddressesAndInterfaceChoice) {
    EXPECT_EQ(broadcastAddress(addr("192.168.1.20"), addr("255.255.255.0")).dotted(),
              "192.168.1.255");
    EXPECT_EQ(broadcastAddress(addr("192.168.1.20"), addr("255.255.0.0")).dotted(),
              "192.168.255.255");
    // The machine's loopback is there, with its broadcast address; no interface lacks one.
    const std::vector<LocalInterface> all = readLocalInterfaces();
    bool lo = false;
    for (const LocalInterface& i : all) {
        EXPECT_NE(i.mask.toHostOrder(), 0u) << i.name;
        lo = lo || (i.name == "lo" && i.broadcast.dotted() == "127.255.255.255");
    }
    EXPECT_TRUE(lo);
    EXPECT_EQ(interfacesOfBind(all, addr("127.0.0.12")).size(), 1u);
    EXPECT_EQ(interfacesOfBind(all, addr("127.0.0.12"))[0].name, "lo");
    EXPECT_EQ(interfacesOfBind(all, addr("0.0.0.0")).size(), all.size());
    EXPECT_EQ(interfacesNamed(all, "all").size(), all.size());
    EXPECT_EQ(interfacesNamed(all, "lo").size(), 1u);
    EXPECT_TRUE(interfacesNamed(all, "no-such-card").empty());
    EXPECT_FALSE(readComputerName().empty());
    EXPECT_LE(readComputerName().size(), 19u);
}

// Joins a manager's transport and engine as a running manager would have them, on test ports. The
// log, settings and server list are declared before the transport and engine that are handed
// references to them, so they are destroyed after both.
class ManagerDiscovery : public ::testing::Test {
protected:
    static constexpr std::uint16_t kQueries = 19997;  // where the test's servers listen
    static constexpr std::uint16_t kAnswers = 19998;  // the manager's discovery port

    void SetUp() override {
        transport_ = std::make_unique<NetTransport>(log_, log_);
        engine_ = std::make_unique<NetManagerCmd>(*transport_, log_, servers_, settings_);
        // The sink is set before the transport starts, so no datagram can arrive without a
        // receiver.
        transport_->setSink(NetTransport::kHandlerManagerDiscovery, engine_->discoverySink());
        // Passed as a function because the socket does not exist yet; it is looked up when needed.
        engine_->setDiscoverySocket([this] { return transport_->discoverySocket(); });
        engine_->setServerDiscoveryPort(kQueries);
        // Two interfaces, both loopback under two names: every query goes out twice as often.
        engine_->setInterfaces({loopback("lo"), loopback("lo-again")});
        settings_.discoveryInterfaces = "lo,lo-again";
        TransportPorts ports;
        ports.managerDiscovery = kAnswers;
        ASSERT_EQ(transport_->start(TransportRole::Manager, ports), 0);
        // The socket may open only after start() has returned, so this polls for up to 2 s (200
        // times 10 ms).
        for (int i = 0; i < 200 && transport_->discoverySocket() < 0; i++)
            std::this_thread::sleep_for(10ms);
    }
    void TearDown() override { transport_->stop(); }

    TextLog log_;
    NetSettings settings_;
    ServerList servers_;
    std::unique_ptr<NetTransport> transport_;
    std::unique_ptr<NetManagerCmd> engine_;
};

TEST_F(ManagerDiscovery, TwoInterfacesSendTenQueriesToTheirBroadcastAddress) {
    // Bound before the search, since UDP drops what nobody listens for. Queries sent before
    // receive() is called wait in this socket's buffer.
    Udp capture("127.255.255.255", kQueries);
    ASSERT_TRUE(capture.bound());
    engine_->Search(300);
    const auto got = capture.receive(500);
    // Two interfaces times five queries each; both share one broadcast address, so a single socket
    // sees all ten.
    EXPECT_EQ(got.size(), 10u);
    for (const auto& d : got)
        EXPECT_EQ(recogniseDatagram(d).kind, DatagramKind::Query);
}

TEST_F(ManagerDiscovery, AnswersAddOneDisabledEntryPerAddressAndShortDatagramsAreIgnored) {
    Udp a("127.0.0.51", 0), b("127.0.0.52", 0);
    const auto answer = encodeDiscoveryAnswer("alpha");
    a.sendTo("127.0.0.1", kAnswers, answer);
    a.sendTo("127.0.0.1", kAnswers, answer); // the same server twice
    b.sendTo("127.0.0.1", kAnswers, std::span(answer).first(88)); // one byte short
    // Sent from the same address as the short datagram, so the count alone could not tell whether
    // that one was taken; the name checked below can.
    b.sendTo("127.0.0.1", kAnswers, encodeBootAnnouncement("beta"));
    for (int i = 0; i < 200 && servers_.count() < 2; i++)
        std::this_thread::sleep_for(10ms);
    // Leaves time for a wrong third entry to turn up before the count is checked.
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(servers_.count(), 2);
    ServerEntry e;
    ASSERT_TRUE(servers_.copyOf(servers_.findByAddress(addr("127.0.0.51")), e));
    EXPECT_EQ(e.localName, "alpha");
    EXPECT_EQ(e.enabled, 0);
    ASSERT_TRUE(servers_.copyOf(servers_.findByAddress(addr("127.0.0.52")), e));
    EXPECT_EQ(e.localName, "beta");
    EXPECT_EQ(e.enabled, 0); // an announcement never enables
}

TEST_F(ManagerDiscovery, AFloodOfAnswersIsCutToAFewASecondInAll) {
    std::vector<std::unique_ptr<Udp>> senders;
    for (int i = 1; i <= 60; i++) {
        const std::string from = "127.0.1." + std::to_string(i);
        senders.push_back(std::make_unique<Udp>(from.c_str(), 0));
        senders.back()->sendTo("127.0.0.1", kAnswers, encodeDiscoveryAnswer("n" + std::to_string(i)));
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(servers_.count(), 50);
    EXPECT_GT(servers_.count(), 0);
}

// Does nothing and reports success, as discovery needs a host to construct the server but renders
// nothing.
class FakeHost final : public ServerHost {
public:
    int loadScene(const std::string&) override { return 0; }
    int fillSequenceData(SequenceData&) override { return 0; }
    void beginSequence(SequenceData*) override {}
    void beginFrame(FrameData*) override {}
    void renderRegion(OVRegionData*) override {}
    void endFrame() override {}
    void endSequence() override {}
};

class ServerDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvo-disc-XXXXXX";
        // mkdtemp writes the final name into its argument, hence the array rather than a string
        // literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        std::ofstream(root_ / "OrvoSpawner.ini") << "[Directories]\nTempDir=" << root_.string() << "\n";
        transport_ = std::make_unique<NetTransport>(log_, log_);
        server_ = std::make_unique<SrvParser>(*transport_, log_, host_);
        ServerConfig config;
        config.rootFolder = root_.string();
        config.workers = 1;
        config.computerName = "gamma";
        config.announceOn = {loopback()};
        config.managerDiscoveryPort = 19998;
        server_->Init(config);
        TransportPorts ports;
        ports.bindAddress = addr("127.0.0.54");
        ports.command = 19995;
        ports.data = 19996;
        ports.serverDiscovery = 19997;
        ports.broadcastListen = {addr("127.255.255.255")};
        ASSERT_EQ(transport_->start(TransportRole::Server, ports), 0);
        for (int i = 0; i < 200 && transport_->discoverySocket() < 0; i++)
            std::this_thread::sleep_for(10ms);
    }
    void TearDown() override {
        // The transport stops first so that no datagram reaches a server that is shutting down;
        // the folder goes last, when neither uses it.
        transport_->stop();
        server_->Shutdown();
        fs::remove_all(root_);
    }

    fs::path root_;
    TextLog log_;
    FakeHost host_;
    std::unique_ptr<NetTransport> transport_;
    std::unique_ptr<SrvParser> server_;
};

TEST_F(ServerDiscovery, QueriesOfThirtyBytesAndMoreAreAnsweredFromTheServersOwnAddress) {
    const auto query = encodeDiscoveryQuery();
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool answered;
    };
    std::vector<std::uint8_t> longer(query.begin(), query.end());
    longer.insert(longer.end(), {1, 2, 3});
    const std::string partial = "HELLO?ANY";
    const Case cases[] = {
        {{query.begin(), query.end()}, true},
        {longer, true},
        {{query.begin(), query.end() - 1}, false}, // 29 bytes: no NUL
        {{partial.begin(), partial.end()}, false},
    };
    for (const Case& c : cases) {
        // Each case from its own address: the answers per source are limited.
        static int n = 60;
        const std::string from = "127.0.0." + std::to_string(n++);
        Udp manager(from.c_str(), 0);
        manager.sendTo("127.255.255.255", 19997, c.bytes); // as a search sends it
        // Bound to its own unicast address, this socket does not see its broadcast query, so
        // whatever arrives is an answer.
        const auto got = manager.receive(400);
        ASSERT_EQ(got.size(), c.answered ? 1u : 0u) << c.bytes.size();
        if (c.answered) {
            const Datagram d = recogniseDatagram(got[0]);
            EXPECT_EQ(d.kind, DatagramKind::Answer);
            EXPECT_EQ(d.computerName, "gamma");
        }
    }
}

TEST_F(ServerDiscovery, TheBootAnnouncementGoesToTheManagersPortOnTheBindInterface) {
    // Listens before the state file is written, or the announcement could be missed.
    Udp manager("127.255.255.255", 19998);
    // The temporary stream closes at the end of the statement, so the word is on file before the
    // wait begins.
    std::ofstream(server_->stateFilePath()) << "ready";
    const auto got = manager.receive(4000); // the hand-shake file is read every 2 s
    ASSERT_EQ(got.size(), 1u);
    const Datagram d = recogniseDatagram(got[0]);
    EXPECT_EQ(d.kind, DatagramKind::BootAnnouncement);
    EXPECT_EQ(d.computerName, "gamma");
    EXPECT_TRUE(server_->ready());
}

} // namespace
} // namespace netrender
