// The manager engine alone, against scripted render servers on loopback addresses: bucket
// hand-out up to each server's processors, a frame that starts off the image's corner, scene
// retries, the stray bucket at frame end, pixels of buckets no server holds, statuses,
// statistics and the bucket label.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "common/DoneCallback.h"
#include "common/SilentConsole.h"
#include "common/records/OVRegionData.h"
#include "host/render/BitmapFont.h"
#include "netrender/log/Log.h"
#include "tests/netrender/TextLog.h"
#include "netrender/manager/NetManagerCmd.h"
#include "netrender/transport/NetTransport.h"
#include "netrender/settings/LocalNetwork.h"
#include "netrender/wire/CommandPacket.h"
#include "netrender/wire/Discovery.h"
#include "netrender/wire/Payloads.h"
#include "netrender/wire/Protocol.h"
#include "netrender/wire/RegionResult.h"
#include "tests/netrender/manager/ScriptedServer.h"

namespace netrender {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::ScriptedServer;
using test::TextLog;

// Keeps the frame record as the last regionDone showed it, the buckets handed out, and the
// buckets handed over as final (with how many of their pixels are not the scripted server's).
class RecordingCallback final : public DoneCallback {
public:
    void regionStarted(OVRegionData* r) override {
        std::lock_guard<std::mutex> hold(m);
        started.push_back({r->x0, r->y0, r->x1, r->y1, r->width, r->height, 0});
    }
    void regionDone(OVRegionData* r) override {
        std::lock_guard<std::mutex> hold(m);
        width = r->width;
        color.assign(r->color.get(), r->color.get() + std::size_t(r->width) * std::size_t(r->height));
        if (snapshots++ == 0) {
            first = color;
            // A renderer slow to copy the frame: the servers are answered meanwhile.
            std::this_thread::sleep_for(firstTakes);
            if (receivedDuringFirst)
                *receivedDuringFirst = received ? received() : 0;
        }
    }
    void regionFinal(OVRegionData* r) override {
        std::lock_guard<std::mutex> hold(m);
        finals.push_back({r->x0, r->y0, r->x1, r->y1, r->width, r->height, 0});
        for (int y = r->y0; y < r->y1; y++)
            for (int x = r->x0; x < r->x1; x++)
                if (r->color[std::size_t((y - r->y0) * r->width + (x - r->x0))] !=
                    Color(float(x), float(y), 1))
                    finalWrong++;
    }
    // Each bucket of the frame handed over final exactly once.
    bool eachBucketFinalOnce(const RegionRect& frame, int size) {
        std::lock_guard<std::mutex> hold(m);
        std::vector<RegionRect> want;
        for (int y = frame.y0; y < frame.y1; y += size)
            for (int x = frame.x0; x < frame.x1; x += size)
                want.push_back({x, y, std::min(x + size, frame.x1), std::min(y + size, frame.y1),
                                std::min(size, frame.x1 - x), std::min(size, frame.y1 - y), 0});
        std::vector<RegionRect> got = finals;
        const auto byCorner = [](const RegionRect& a, const RegionRect& b) {
            return std::pair(a.y0, a.x0) < std::pair(b.y0, b.x0);
        };
        std::sort(want.begin(), want.end(), byCorner);
        std::sort(got.begin(), got.end(), byCorner);
        return got == want;
    }
    std::mutex m;
    std::vector<RegionRect> started, finals;
    int finalWrong = 0;
    std::vector<Color> color, first;
    int width = 0, snapshots = 0;
    std::chrono::milliseconds firstTakes{0};
    std::function<int()> received;
    std::optional<int> receivedDuringFirst;
};

class NetManagerCmdTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvo-mgr-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        settings_.projectDir = dir_.string();
        transport_ = std::make_unique<NetTransport>(log_, log_);
        engine_ = std::make_unique<NetManagerCmd>(*transport_, log_, servers_, settings_);
        engine_->setRefresh([this](int i) {
            ServerEntry e;
            if (servers_.copyOf(i, e)) {
                std::lock_guard<std::mutex> hold(statusLock_);
                if (statuses_.empty() || statuses_.back() != e.status)
                    statuses_.push_back(e.status);
            }
        });
        transport_->setSink(NetTransport::kHandlerManagerCommand, engine_->commandSink());
        transport_->setSink(NetTransport::kHandlerManagerResult, engine_->resultSink());
        transport_->setTimerHandler(NetTransport::kTimerResultPoll, [this] { engine_->Poll(); });
        TransportPorts ports;
        ports.managerDiscovery = 0; // any free port: nothing is discovered here
        ASSERT_EQ(transport_->start(TransportRole::Manager, ports), 0);
        int id = 0;
        ASSERT_EQ(engine_->projects().create(dir_.string(), "scene.json", id), 0);
        std::size_t written = 0;
        engine_->projects().write(id, "scene-bytes", 11, written);
        engine_->projects().close(id);
    }
    void TearDown() override {
        transport_->stop();
        fs::remove_all(dir_);
    }

    void addServer(const char* address, const char* name) {
        NetAddress a;
        parseDottedAddress(address, a);
        const int i = servers_.addByAddress(a);
        servers_.setEnabled(i, 1);
        servers_.entry(i)->localName = name;
    }

    // One sequence of one frame over `frame` with buckets of 8 x 8.
    void renderFrame(const RegionRect& frame, int order = 0) {
        SequenceData sd;
        sd.params.pb_rsx = 8;
        sd.params.pb_rsy = 8;
        sd.params.pb_rsseqtype = order;
        sd.params.regionChannelFlags = 3;
        ASSERT_EQ(engine_->BeginSequence(&sd), 0);
        ASSERT_EQ(engine_->BeginFrame(&fd_, &console_), 0);
        ASSERT_EQ(engine_->Render(&frame, &callback_), 0);
        endResult_ = engine_->EndFrame();
        engine_->EndSequence();
    }

    // The 16 x 16 frame at the origin holds the scripted servers' pixels, each bucket handed
    // over final once.
    void expectTheScriptedPixels() {
        ASSERT_EQ(callback_.color.size(), 256u);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                ASSERT_EQ(callback_.color[std::size_t(y * 16 + x)], Color(float(x), float(y), 1))
                    << x << "," << y;
        EXPECT_TRUE(callback_.eachBucketFinalOnce({0, 0, 16, 16, 16, 16, 0}, 8));
        EXPECT_EQ(callback_.finalWrong, 0);
    }

    std::vector<std::string> statuses() {
        std::lock_guard<std::mutex> hold(statusLock_);
        return statuses_;
    }

    fs::path dir_;
    TextLog log_;
    NetSettings settings_;
    ServerList servers_;
    std::unique_ptr<NetTransport> transport_;
    std::unique_ptr<NetManagerCmd> engine_;
    FrameData fd_;
    SilentConsole console_;
    RecordingCallback callback_;
    int endResult_ = -1;
    std::mutex statusLock_;
    std::vector<std::string> statuses_;
};

TEST_F(NetManagerCmdTest, AFrameOffTheCornerIsCutIntoImageBucketsAndNeverOverfillsAServer) {
    ScriptedServer a("127.0.0.41", {2});
    ScriptedServer b("127.0.0.42", {3});
    ASSERT_TRUE(a.listening() && b.listening());
    addServer("127.0.0.41", "alpha");
    addServer("127.0.0.42", "beta");
    const RegionRect frame{100, 50, 132, 74, 32, 24, 0};
    renderFrame(frame);
    EXPECT_EQ(endResult_, 0);

    // 4 x 3 buckets in image coordinates from (100, 50).
    ASSERT_GE(callback_.started.size(), 13u);
    EXPECT_EQ(callback_.started[0], frame); // the frame record first
    EXPECT_EQ(callback_.started[1].x0, 100);
    EXPECT_EQ(callback_.started[1].y0, 50);
    EXPECT_EQ(a.orders + b.orders, 12);
    EXPECT_LE(a.maxInFlight, 2);
    EXPECT_LE(b.maxInFlight, 3);
    // The pixels land at the frame record's first row and column.
    ASSERT_EQ(callback_.color.size(), 32u * 24u);
    EXPECT_EQ(callback_.color[0], Color(100, 50, 1));
    EXPECT_EQ(callback_.color[31 + 23 * 32], Color(131, 73, 1));
    // Each bucket goes to the renderer as final once, with its pixels.
    EXPECT_TRUE(callback_.eachBucketFinalOnce(frame, 8));
    EXPECT_EQ(callback_.finalWrong, 0);

    const std::string log = log_.text();
    EXPECT_NE(log.find("STATS: Total regions: 12"), std::string::npos);
    int sum = 0;
    for (const char* name : {"alpha", "beta"}) {
        const std::string key = std::string("STATS: Server ") + name + ": ";
        const std::size_t at = log.find(key);
        ASSERT_NE(at, std::string::npos) << name;
        sum += std::stoi(log.substr(at + key.size()));
    }
    EXPECT_EQ(sum, 12);
    const auto s = statuses();
    for (const char* want : {"Connected", "Sending scene...", "Scene preparations done.",
                             "Rendered region...", "Finished rendering"})
        EXPECT_NE(std::find(s.begin(), s.end(), want), s.end()) << want;
}

TEST_F(NetManagerCmdTest, ASceneThatFailsToLoadIsRetriedTwiceThenTheServerFails) {
    ScriptedServer retried("127.0.0.43", {2, {-1, -1, 0}});
    addServer("127.0.0.43", "retried");
    renderFrame({0, 0, 16, 16, 16, 16, 0});
    EXPECT_EQ(endResult_, 0);
    EXPECT_EQ(retried.offers, 3);
    const auto s = statuses();
    EXPECT_NE(std::find(s.begin(), s.end(), "Retrying scene...#1"), s.end());
    EXPECT_NE(std::find(s.begin(), s.end(), "Retrying scene...#2"), s.end());
    EXPECT_EQ(retried.orders, 4);
}

TEST_F(NetManagerCmdTest, AFrameNoServerCanFinishEndsAndReportsFailure) {
    ScriptedServer broken("127.0.0.44", {2, {-1, -1, -1}});
    addServer("127.0.0.44", "broken");
    renderFrame({0, 0, 16, 16, 16, 16, 0});
    EXPECT_EQ(broken.offers, 3);
    EXPECT_EQ(endResult_, 1);
    ServerEntry e;
    ASSERT_TRUE(servers_.copyOf(0, e));
    EXPECT_EQ(e.state, kServerFailed);
}

TEST_F(NetManagerCmdTest, AServerThatAnnouncesItsBootWhileSayingNotReadyJoinsWhenPromoted) {
    engine_->setInterfaces({test::loopbackInterface()});
    struct Case {
        const char* address;
        int promote;
        bool announces; // its boot announcement is read before its "not ready"
        bool joins;
    };
    const Case cases[] = {
        {"127.0.0.51", 1, true, true},
        {"127.0.0.52", 0, true, false},
        {"127.0.0.53", 1, false, false},
    };
    for (const Case& c : cases) {
        settings_.promoteNewServers = c.promote;
        ScriptedServer::Script script;
        script.notReadyOffers = 1;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_port = htons(kManagerDiscoveryPort);
        inet_pton(AF_INET, c.address, &from.sin_addr);
        if (c.announces)
            script.beforeNotReady = [this, from] {
                const auto announcement = encodeBootAnnouncement("booting");
                engine_->discoverySink()->onRaw(announcement, -1, from);
            };
        ScriptedServer booting(c.address, script);
        addServer(c.address, "booting");
        renderFrame({0, 0, 16, 16, 16, 16, 0});
        EXPECT_EQ(endResult_, c.joins ? 0 : 1) << c.address;
        EXPECT_EQ(booting.connections, c.joins ? 2 : 1) << c.address;
        EXPECT_EQ(booting.orders, c.joins ? 4 : 0) << c.address;
        servers_.remove(0);
    }
}

TEST_F(NetManagerCmdTest, AStrayBucketAtFrameEndIsAborted) {
    ScriptedServer stray("127.0.0.45", {1, {}, true});
    ScriptedServer other("127.0.0.46", {2, {}, false, true});
    addServer("127.0.0.45", "stray");
    addServer("127.0.0.46", "other");
    // The other server renders only once the stray one holds its bucket, so that it cannot
    // finish the frame alone first.
    std::thread releaser([&] {
        for (int i = 0; i < 2000 && stray.orders == 0; i++)
            std::this_thread::sleep_for(5ms);
        other.release();
    });
    // The stray server's bucket is written from its unasked stream; the server still holds it
    // when every bucket is in, so it is told to abort.
    renderFrame({0, 0, 16, 16, 16, 16, 0});
    releaser.join();
    EXPECT_EQ(endResult_, 0);
    EXPECT_GE(stray.aborts, 1);
    EXPECT_NE(log_.text().find("Render::regions done - server busy: stray"), std::string::npos);
    expectTheScriptedPixels();
}

// Pixels that come for a bucket no server holds are not written: those of an earlier frame's
// order; and a bucket whose pixels failed their checksum before its answer came, while its
// server had no processor free to take it again, is handed out again after the answer.
struct HeldCase {
    bool stale, corrupt;
    int orders;
    const char* logged;
};

class HeldBuckets : public NetManagerCmdTest, public ::testing::WithParamInterface<HeldCase> {};

INSTANTIATE_TEST_SUITE_P(Pixels, HeldBuckets,
                         ::testing::Values(HeldCase{true, false, 4, "is not handed out: dropped"},
                                           HeldCase{false, true, 5, "failed its checksum"}));

TEST_P(HeldBuckets, OnlyPixelsOfAHeldBucketAreWrittenAndAFailedBucketIsRenderedAgain) {
    const HeldCase c = GetParam();
    ScriptedServer s("127.0.0.48", {1, {}, false, false, 0, {}, c.stale, c.corrupt});
    addServer("127.0.0.48", "s");
    // A frame that does not end fails the test instead of holding it.
    std::atomic<bool> ended{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 1200 && !ended; i++)
            std::this_thread::sleep_for(50ms);
        console_.setAbort(1);
    });
    renderFrame({0, 0, 16, 16, 16, 16, 0});
    ended = true;
    watchdog.join();
    EXPECT_EQ(endResult_, 0);
    EXPECT_EQ(s.orders, c.orders);
    EXPECT_NE(log_.text().find(c.logged), std::string::npos);
    expectTheScriptedPixels();
}

TEST_F(NetManagerCmdTest, HandedOutBucketsShowTheServersNameUntilTheirPixelsArrive) {
    ScriptedServer held("127.0.0.47", {4, {}, false, true});
    addServer("127.0.0.47", "Ab");
    // The first loop pass (at 3 s) shows the frame with the labels and takes 2 s; the pixels
    // arrive in the middle of it and are written after it.
    callback_.firstTakes = 2s;
    callback_.received = [this] { return engine_->receivedRegions(); };
    callback_.receivedDuringFirst = 0;
    std::thread releaser([&] {
        std::this_thread::sleep_for(4s);
        held.release();
    });
    renderFrame({0, 0, 16, 16, 16, 16, 0});
    releaser.join();
    EXPECT_EQ(callback_.receivedDuringFirst, 4) << "the results waited for the frame to be shown";
    ASSERT_EQ(callback_.first.size(), 256u);
    // Bucket (8, 0) carries the label at (9, 1): white exactly where the font sets a pixel.
    int white = 0;
    for (int row = 0; row < kFontCellHeight; row++)
        for (int col = 0; col < 2 * kFontCellWidth && 9 + col < 16; col++) {
            const Color c = callback_.first[std::size_t((1 + row) * 16 + 9 + col)];
            const bool set = FontPixel("Ab"[col / kFontCellWidth], col % kFontCellWidth, row);
            EXPECT_EQ(c, set ? Color(1, 1, 1) : Color(0, 0, 0)) << col << "," << row;
            white += set ? 1 : 0;
        }
    EXPECT_GT(white, 10);
    EXPECT_EQ(callback_.first[0], Color(0, 0, 0)); // the label starts one pixel in
    // Then the pixels replace it; a bucket is final with its pixels, never with its label.
    EXPECT_EQ(callback_.color[std::size_t(1 * 16 + 9)], Color(9, 1, 1));
    EXPECT_TRUE(callback_.eachBucketFinalOnce({0, 0, 16, 16, 16, 16, 0}, 8));
    EXPECT_EQ(callback_.finalWrong, 0);
}

} // namespace
} // namespace netrender
