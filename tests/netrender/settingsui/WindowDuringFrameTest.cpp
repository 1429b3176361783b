// The settings window while a distributed frame runs on a render thread of its own, against
// scripted servers on loopback addresses: a double click that enables a row connects its
// server at once and lets it join the frame, and a server that is not listed announcing its
// boot gets a row of its own, disabled, and no connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "common/DoneCallback.h"
#include "common/SilentConsole.h"
#include "common/records/OVRegionData.h"
#include "netrender/wire/Discovery.h"
#include "tests/netrender/manager/ScriptedServer.h"
#include "tests/netrender/settingsui/SettingsWindowFixture.h"

namespace netrender {
namespace {

using namespace std::chrono_literals;
using test::ScriptedServer;

class NoPixels final : public DoneCallback {
public:
    void regionStarted(OVRegionData*) override {}
    void regionDone(OVRegionData*) override {}
};

ScriptedServer::Script script(int processors, bool holdOrders = false) {
    ScriptedServer::Script s;
    s.processors = processors;
    s.holdOrders = holdOrders;
    return s;
}

class WindowDuringFrame : public test::SettingsWindowFixture {
protected:
    static constexpr std::uint16_t kAnnouncements = 19998; // the manager's discovery port

    std::string serverFile() const override {
        return "[Server0]\nName=alpha\nIP=127.0.0.41\nEnabled=1\n"
               "[Server1]\nName=beta\nIP=127.0.0.42\n";
    }

    void SetUp() override {
        SettingsWindowFixture::SetUp();
        settings_.projectDir = root_.string();
        NetManagerCmd& engine = manager_.engine();
        transport_.setSink(NetTransport::kHandlerManagerCommand, engine.commandSink());
        transport_.setSink(NetTransport::kHandlerManagerResult, engine.resultSink());
        transport_.setSink(NetTransport::kHandlerManagerDiscovery, engine.discoverySink());
        transport_.setTimerHandler(NetTransport::kTimerResultPoll, [&engine] { engine.Poll(); });
        engine.setInterfaces({test::loopbackInterface()});
        TransportPorts ports;
        ports.managerDiscovery = kAnnouncements;
        ASSERT_EQ(transport_.start(TransportRole::Manager, ports), 0);
        int id = 0;
        ASSERT_EQ(engine.projects().create(root_.string(), "scene.json", id), 0);
        std::size_t written = 0;
        engine.projects().write(id, "scene-bytes", 11, written);
        engine.projects().close(id);
        // The window is open before the frame begins, as a user has it.
        ASSERT_TRUE(IsWindow(open()));
    }
    void TearDown() override {
        if (frame_.joinable())
            frame_.join();
        transport_.stop();
        SettingsWindowFixture::TearDown();
    }

    // Pumps the update thread's messages until `done` holds or 20 s have passed.
    bool pumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 2000; i++) {
            pump();
            if (done())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // One sequence of one 32 x 32 frame in buckets of 8 x 8, on a thread of its own.
    void startFrame() {
        frame_ = std::thread([this] {
            NetManagerCmd& engine = manager_.engine();
            SequenceData sd;
            sd.params.pb_rsx = 8;
            sd.params.pb_rsy = 8;
            sd.params.regionChannelFlags = 3;
            engine.BeginSequence(&sd);
            engine.BeginFrame(&fd_, &console_);
            const RegionRect frame{0, 0, 32, 32, 32, 32, 0};
            engine.Render(&frame, &callback_);
            frameResult_ = engine.EndFrame();
            engine.EndSequence();
            frameDone_ = true;
        });
    }

    FrameData fd_;
    SilentConsole console_;
    NoPixels callback_;
    std::thread frame_;
    std::atomic<bool> frameDone_{false};
    std::atomic<int> frameResult_{-1};
};

TEST_F(WindowDuringFrame, ADoubleClickEnablesARowAndItsServerJoinsTheFrameAtOnce) {
    // alpha holds its buckets, so the frame is still running when beta is enabled.
    ScriptedServer alpha("127.0.0.41", script(1, true));
    ScriptedServer beta("127.0.0.42", script(2));
    ASSERT_TRUE(alpha.listening() && beta.listening());
    startFrame();
    ASSERT_TRUE(pumpUntil([&] { return alpha.orders > 0; }));
    EXPECT_EQ(beta.connections, 0) << "a disabled server is not connected";
    EXPECT_EQ(list().items[1].stateImage, 7);

    EXPECT_EQ(act({"35 dblclick #1"}), 0);
    EXPECT_EQ(servers_.entry(1)->enabled, 1);
    EXPECT_NE(list().items[1].stateImage, 7);
    // Connected, sent the scene and given buckets while alpha still holds its first.
    ASSERT_TRUE(pumpUntil([&] { return beta.orders > 0; }));
    EXPECT_EQ(beta.connections, 1);
    EXPECT_FALSE(frameDone_);
    alpha.release();
    ASSERT_TRUE(pumpUntil([&] { return frameDone_.load(); }));
    frame_.join();
    EXPECT_EQ(frameResult_, 0);
    // Every bucket once, between them.
    EXPECT_EQ(alpha.orders + beta.orders, 16);
    EXPECT_EQ(servers_.entry(1)->regionsDone, beta.orders.load());
}

TEST_F(WindowDuringFrame, ANewServersBootAnnouncementAddsADisabledRowAndNoConnection) {
    ScriptedServer alpha("127.0.0.41", script(1, true));
    // Listening, so that a connection would be seen.
    ScriptedServer newcomer("127.0.0.43", script(2));
    ASSERT_TRUE(alpha.listening() && newcomer.listening());
    startFrame();
    ASSERT_TRUE(pumpUntil([&] { return alpha.orders > 0; }));

    // The announcement from the newcomer's own address to the manager's discovery port.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kAnnouncements);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.43", &from.sin_addr);
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    const auto announcement = encodeBootAnnouncement("newcomer");
    ASSERT_EQ(::sendto(udp, announcement.data(), announcement.size(), 0,
                       reinterpret_cast<sockaddr*>(&to), sizeof to),
              ssize_t(announcement.size()));
    ::close(udp);

    ASSERT_TRUE(pumpUntil([&] { return list().items.size() == 3; }));
    EXPECT_EQ(cell(2, 0), "newcomer");
    EXPECT_EQ(cell(2, 2), "127.0.0.43");
    EXPECT_EQ(list().items[2].stateImage, 7) << "listed disabled";
    EXPECT_EQ(servers_.entry(2)->enabled, 0);
    alpha.release();
    ASSERT_TRUE(pumpUntil([&] { return frameDone_.load(); }));
    frame_.join();
    EXPECT_EQ(frameResult_, 0);
    EXPECT_EQ(newcomer.connections, 0) << "an announcement never enables an entry";
    EXPECT_EQ(alpha.orders, 16);
}

} // namespace
} // namespace netrender
