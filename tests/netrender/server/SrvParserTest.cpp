// The render server alone, driven by a test manager over loopback: the boot hand-shake, one
// job at a time, the scene upload, the frame steps with abort, orders beyond the workers, the
// result streams and a lost manager. The render core is a stand-in that fills each bucket
// with its own coordinates and can be held.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "common/records/FrameData.h"
#include "common/records/OVRegionData.h"
#include "common/records/SequenceData.h"
#include "netrender/log/Log.h"
#include "tests/netrender/TextLog.h"
#include "netrender/server/ServerHost.h"
#include "netrender/server/SrvParser.h"
#include "netrender/transport/NetTransport.h"
#include "netrender/wire/CommandPacket.h"
#include "netrender/wire/Payloads.h"
#include "netrender/wire/Protocol.h"
#include "netrender/wire/RegionResult.h"

namespace netrender {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::TextLog;

// The host and render core of the server: scene loads are recorded, beginFrame can be held
// until the server's abort flag is set, and renderRegion until the test lets it go.
class FakeHost final : public ServerHost {
public:
    // Reads the whole file back so that a test can compare it with what was uploaded. The result
    // is the one the test chose, whatever the file holds.
    int loadScene(const std::string& path) override {
        std::ifstream in(path, std::ios::binary);
        loaded.assign(std::istreambuf_iterator<char>(in), {});
        return loadResult;
    }
    int fillSequenceData(SequenceData& out) override {
        out.params.regionChannelFlags = 3;
        return 1;
    }
    // Keeps the console for beginFrame, which reads its abort flag; a held frame therefore needs a
    // sequence begun before it.
    void beginSequence(SequenceData* sd) override { console = sd->console; }
    void beginFrame(FrameData*) override {
        // Ends when the abort flag is set or when the test clears holdFrame, whichever comes
        // first.
        while (holdFrame && !console->getAbort())
            std::this_thread::sleep_for(5ms);
    }
    void renderRegion(OVRegionData* r) override {
        {
            // The lock covers only the counting and the hold. The wait gives the mutex up, so a
            // second worker can enter and be counted while the first is held, and the pixels below
            // are filled in parallel.
            std::unique_lock<std::mutex> lock(m);
            running++;
            maxRunning = std::max(maxRunning, running);
            // Wakes waitRunning, which sleeps on the same condition variable.
            cv.notify_all();
            cv.wait(lock, [&] { return !holdRegions; });
            running--;
        }
        // x1 and y1 are exclusive, and the index is relative to the bucket: for x0 = 4, y0 = 0 and
        // width 4, pixel (5, 1) lands at 1 * 4 + 1 = 5 with colour (5, 1, 1).
        for (int y = r->y0; y < r->y1; y++)
            for (int x = r->x0; x < r->x1; x++)
                r->color[std::size_t((y - r->y0) * r->width + (x - r->x0))] =
                    Color(float(x), float(y), 1.0f);
    }
    void endFrame() override {}
    void endSequence() override { sequencesEnded++; }

    // The flag changes under the mutex so that no worker can test it and then miss the wake-up.
    // Later regions are no longer held either.
    void release() {
        std::lock_guard<std::mutex> lock(m);
        holdRegions = false;
        cv.notify_all();
    }
    // False when fewer than `n` workers have arrived after 10 seconds.
    bool waitRunning(int n) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, 10s, [&] { return running >= n; });
    }

    std::string loaded;
    int loadResult = 0;
    Console* console = nullptr;
    // The atomics are touched without a lock by the test and the server's threads; holdRegions and
    // the two counts below are guarded by `m` instead.
    std::atomic<bool> holdFrame{false};
    std::atomic<int> sequencesEnded{0};
    std::mutex m;
    std::condition_variable cv;
    bool holdRegions = false;
    int running = 0, maxRunning = 0;
};

// A manager's socket from a chosen loopback source address.
class Peer {
public:
    // Binds to the source address with port 0, so the system picks a free port. The address makes
    // two peers look like two managers, while a command and a data peer from one address belong
    // together.
    Peer(const char* from, const char* to, std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, from, &a.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        sockaddr_in b{};
        b.sin_family = AF_INET;
        b.sin_port = htons(port);
        inet_pton(AF_INET, to, &b.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
    }
    ~Peer() { close(); }
    void close() {
        // May be called more than once, because the descriptor is -1 after the first time.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    bool connected() const { return connected_; }

    void send(int code, std::span<const std::uint8_t> payload = {}) {
        sendRaw(encodeCommandPacket(code, payload));
    }
    void sendRaw(std::span<const std::uint8_t> bytes) {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // Exactly `n` bytes, or fewer when nothing more came for two seconds.
    std::vector<std::uint8_t> read(std::size_t n, int ms = 10000) {
        std::vector<std::uint8_t> out;
        // The time limit `ms` applies to each wait for more bytes, not to the whole read.
        while (out.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0)
                break;
            std::uint8_t buf[65536];
            // Asks for no more than is missing, so the start of the next packet stays in the
            // socket.
            const ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0)
                break;
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }
    // The next packet: its code and payload (code -1 when none came).
    std::pair<int, std::vector<std::uint8_t>> packet(int ms = 10000) {
        // The head is 16 bytes, with the code at offset 8 and the payload length at 12.
        const auto head = read(16, ms);
        if (head.size() < 16)
            return {-1, {}};
        std::uint32_t code, length;
        std::memcpy(&code, head.data() + 8, 4);
        std::memcpy(&length, head.data() + 12, 4);
        // Four more bytes follow the payload and are dropped here, which leaves the socket at the
        // next head.
        auto rest = read(length + 4);
        rest.resize(length);
        return {int(code), rest};
    }
    // The next packet of `code`, skipping pings and progress.
    std::pair<int, std::vector<std::uint8_t>> expect(int code, int ms = 10000) {
        // Ends even when nothing arrives: the code is then -1, which is not skipped and fails the
        // comparison.
        for (;;) {
            auto p = packet(ms);
            if (p.first != RES_PING && p.first != RES_FRAMEBEGINPROGRESS) {
                EXPECT_EQ(p.first, code);
                return p;
            }
        }
    }
    int answerWord(int code) {
        auto [got, payload] = expect(code);
        ResultWord w;
        EXPECT_TRUE(decodePayload(payload, w, "word"));
        return w.value;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// The whole 127.x.x.x range reaches the local machine, so server and managers get distinct
// addresses without any network set-up.
constexpr const char* kServer = "127.0.0.31";
constexpr const char* kManagerA = "127.0.0.1";
constexpr const char* kManagerB = "127.0.0.32";

class SrvParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvo-srv-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // Keeps the server's temporary files under this test's own folder, which TearDown removes.
        std::ofstream(root_ / "OrvoSpawner.ini")
            << "[Directories]\nTempDir=" << root_.string() << "\n";
        transport_ = std::make_unique<NetTransport>(log_, log_);
        server_ = std::make_unique<SrvParser>(*transport_, log_, host_);
        ServerConfig config;
        config.rootFolder = root_.string();
        // The refusal test relies on this limit, as 1001 bytes is the first size above it. The two
        // workers are also what the server reports as its processors.
        config.maxSceneBytes = 1000;
        config.workers = 2;
        server_->Init(config);
        TransportPorts ports;
        parseDottedAddress(kServer, ports.bindAddress);
        ASSERT_EQ(transport_->start(TransportRole::Server, ports), 0);
        // The listeners may open only after start() has returned, so wait up to 2 seconds for the
        // data port before a test connects.
        for (int i = 0; i < 200 && transport_->dataListener() < 0; i++)
            std::this_thread::sleep_for(10ms);
    }
    // Held workers are let go first, since one still blocked in renderRegion could keep the stop
    // waiting. The files go last, when nothing uses them any more.
    void TearDown() override {
        host_.release();
        transport_->stop();
        server_->Shutdown();
        fs::remove_all(root_);
    }

    // Writes the hand-shake text and waits until the server took the file.
    void handShake(const char* text) {
        // The stream is a temporary, so the text is written and the file closed by the end of this
        // statement. Its deletion by the server is the sign that it was read; the wait ends after
        // 6 seconds.
        std::ofstream(server_->stateFilePath()) << text;
        for (int i = 0; i < 600 && fs::exists(server_->stateFilePath()); i++)
            std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(fs::exists(server_->stateFilePath()));
    }

    static std::vector<std::uint8_t> sceneHeader(std::int64_t bytes) {
        const auto b = payloadBytes(SceneHeader{bytes});
        return {b.begin(), b.end()};
    }

    // Offers, uploads and loads a scene of `bytes`, then begins the sequence.
    void beginJob(Peer& command, Peer& data, const std::string& scene) {
        // The order matters: the announced size goes out on the command port, the bytes go to the
        // data port only after the go-ahead, and the sequence begins only after the load has
        // answered 0.
        command.send(CMD_SENDSCENE, sceneHeader(std::int64_t(scene.size())));
        ASSERT_EQ(command.answerWord(RES_SENDSCENEOK), RES_SENDSCENEOK);
        data.sendRaw({reinterpret_cast<const std::uint8_t*>(scene.data()), scene.size()});
        ASSERT_EQ(command.answerWord(RES_DONESENDSCENEOK), 0);
        SequenceData sd;
        command.send(CMD_BEGINSEQ, BeginSequencePayload::encode(sd, 0x20));
        auto [code, payload] = command.expect(RES_BEGINSEQOK);
        StepAnswer a;
        ASSERT_TRUE(decodePayload(payload, a, "answer"));
        EXPECT_EQ(a.result, RES_BEGINSEQOK);
    }

    // Returns the result inside the answer and not the packet's code, because an aborted or
    // refused frame also arrives as RES_BEGINFRAMEOK.
    static int beginFrame(Peer& command, const FrameData& fd) {
        const auto bytes = fd.encode();
        command.send(CMD_BEGINFRAME, bytes);
        auto [code, payload] = command.expect(RES_BEGINFRAMEOK);
        StepAnswer a;
        EXPECT_TRUE(decodePayload(payload, a, "answer"));
        return a.result;
    }

    fs::path root_;
    TextLog log_;
    FakeHost host_;
    std::unique_ptr<NetTransport> transport_;
    // Declared last and so destroyed first, while the transport, log and host it refers to still
    // exist.
    std::unique_ptr<SrvParser> server_;
};

TEST_F(SrvParserTest, AnOfferBeforeReadyIsNotReadyAfterItIsTakenAndASecondManagerIsEngaged) {
    Peer a(kManagerA, kServer, kCommandPort);
    ASSERT_TRUE(a.connected());
    auto [code, payload] = a.expect(RES_CONNECTOK);
    ConnectInfo info;
    ASSERT_TRUE(decodePayload(payload, info, "info"));
    EXPECT_EQ(info.processors, 2u);
    EXPECT_TRUE(info.isCompatible());

    // A refused offer leaves the connection usable: the same socket offers again after the
    // hand-shake and is accepted.
    a.send(CMD_SENDSCENE, sceneHeader(10));
    EXPECT_EQ(a.answerWord(RES_SENDSCENEOK), RESULT_NOTREADY);
    handShake("Ready\r\n");
    EXPECT_TRUE(server_->ready());
    a.send(CMD_SENDSCENE, sceneHeader(10));
    EXPECT_EQ(a.answerWord(RES_SENDSCENEOK), RES_SENDSCENEOK);

    // Another manager: engaged, and its abort does not reach the job.
    Peer b(kManagerB, kServer, kCommandPort);
    b.expect(RES_CONNECTOK);
    b.send(CMD_SENDSCENE, sceneHeader(10));
    // The accepted offer alone engages the server; no scene byte of the first manager has been
    // sent yet.
    EXPECT_EQ(b.answerWord(RES_SENDSCENEOK), RESULT_ENGAGED);
    const auto abort = payloadBytes(ControlArgs{CTRL_ABORT, 0});
    b.send(CMD_CONTROL, abort);
    b.send(CMD_BEGINFRAME, FrameData{}.encode());
    EXPECT_EQ(b.packet(500).first, -1); // no job traffic for it
    EXPECT_EQ(server_->console().getAbort(), 0);
}

TEST_F(SrvParserTest, AHandShakeTextOtherThanReadyIsDeletedAndLeavesTheServerNotReady) {
    handShake("done");
    EXPECT_FALSE(server_->ready());
    EXPECT_NE(log_.text().find("unknown MAX state command"), std::string::npos);
    Peer a(kManagerA, kServer, kCommandPort);
    a.expect(RES_CONNECTOK);
    a.send(CMD_SENDSCENE, sceneHeader(10));
    EXPECT_EQ(a.answerWord(RES_SENDSCENEOK), RESULT_NOTREADY);
}

TEST_F(SrvParserTest, ScenesOfNoSizeOrAboveTheLimitAreRefused) {
    handShake("ready");
    Peer a(kManagerA, kServer, kCommandPort);
    a.expect(RES_CONNECTOK);
    // -1 is below any size, 1001 is one above the limit, and 1 << 40 would turn into 0 if it were
    // cut to 32 bits.
    for (std::int64_t bytes : {std::int64_t(-1), std::int64_t(1001), std::int64_t(1) << 40}) {
        a.send(CMD_SENDSCENE, sceneHeader(bytes));
        EXPECT_EQ(a.answerWord(RES_SENDSCENEOK), RESULT_ABORTED) << bytes;
    }
    // A refused offer must not reserve the server for its sender.
    EXPECT_FALSE(server_->engaged());
}

TEST_F(SrvParserTest, AJobRunsItsStepsAndQueuesOrdersBeyondTheWorkers) {
    handShake("ready");
    Peer a(kManagerA, kServer, kCommandPort);
    a.expect(RES_CONNECTOK);
    Peer data(kManagerA, kServer, kDataPort);
    // No greeting is expected on the data port, so there is nothing to wait for; the pause gives
    // the server time to accept the connection.
    std::this_thread::sleep_for(100ms);
    // Bytes past the announced size are not written.
    a.send(CMD_SENDSCENE, sceneHeader(10));
    ASSERT_EQ(a.answerWord(RES_SENDSCENEOK), RES_SENDSCENEOK);
    const std::string bytes = "0123456789EXTRA";
    data.sendRaw({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_EQ(a.answerWord(RES_DONESENDSCENEOK), 0);
    EXPECT_EQ(host_.loaded, "0123456789");
    SequenceData sd;
    a.send(CMD_BEGINSEQ, BeginSequencePayload::encode(sd, 0x20));
    a.expect(RES_BEGINSEQOK);

    // An abort while the frame begins answers aborted; the next frame starts clear.
    host_.holdFrame = true;
    const auto frame = FrameData{}.encode();
    a.send(CMD_BEGINFRAME, frame);
    // Lets the frame step reach the host's hold, so that the abort arrives while the frame is
    // beginning.
    std::this_thread::sleep_for(200ms);
    a.send(CMD_CONTROL, payloadBytes(ControlArgs{CTRL_ABORT, 0}));
    {
        auto [code, payload] = a.expect(RES_BEGINFRAMEOK);
        StepAnswer s;
        ASSERT_TRUE(decodePayload(payload, s, "answer"));
        EXPECT_EQ(s.result, RESULT_ABORTED);
    }
    host_.holdFrame = false;
    EXPECT_EQ(beginFrame(a, FrameData{}), RES_BEGINFRAMEOK);

    // A frame record that claims an impossible image is refused, not handed to the core.
    FrameData huge;
    huge.imageWidth = 1 << 20;
    EXPECT_EQ(beginFrame(a, huge), RESULT_ABORTED);

    // Three orders on two workers: the third waits for a free worker.
    {
        // The workers read this flag under the same mutex.
        std::lock_guard<std::mutex> hold(host_.m);
        host_.holdRegions = true;
    }
    // The values are x0, y0, x1, y1, width and height, then a 0: three 4 by 2 buckets, two side by
    // side and one below the first.
    const RegionRect rects[3] = {{0, 0, 4, 2, 4, 2, 0}, {4, 0, 8, 2, 4, 2, 0}, {0, 2, 4, 4, 4, 2, 0}};
    for (const RegionRect& r : rects)
        a.send(CMD_RENDERREGION, payloadBytes(RegionOrder{r, 3}));
    ASSERT_TRUE(host_.waitRunning(2));
    // Both workers are held now. The pause gives a third region time to start, which would show in
    // maxRunning.
    std::this_thread::sleep_for(200ms);
    host_.release();
    // The workers may finish in any order, so the loop checks the results and not which region
    // each report names.
    for (int i = 0; i < 3; i++) {
        auto [code, payload] = a.expect(RES_RENDERREGIONOK);
        RegionReport rep;
        ASSERT_TRUE(decodePayload(payload, rep, "report"));
        EXPECT_EQ(rep.result, RES_RENDERREGIONOK);
    }
    EXPECT_EQ(host_.maxRunning, 2);

    // One request sends every finished region and then the end marker; sent ones are freed.
    a.send(CMD_GETRENDERRESULT);
    // A 4 by 2 region has 8 pixels of 24 bytes, so 192 bytes follow the header and 28 further
    // bytes.
    const std::size_t streamBytes = RegionResultHeader::kByteSize + 28 + 8 * 24;
    std::vector<RegionRect> got;
    for (int i = 0; i < 3; i++) {
        // The streams follow each other without a gap, so each read must take exactly one.
        const auto s = data.read(streamBytes);
        ASSERT_EQ(s.size(), streamBytes);
        RegionResultView v;
        ASSERT_TRUE(decodeRegionResult(s, v));
        EXPECT_TRUE(v.checksumMatches);
        // The first pixel's colour is its own coordinates.
        float c[3];
        // Copied out because the byte view need not be aligned for float.
        std::memcpy(c, v.channelData.data(), sizeof c);
        EXPECT_EQ(c[0], float(v.rect.x0));
        EXPECT_EQ(c[1], float(v.rect.y0));
        got.push_back(v.rect);
    }
    // The end marker is as long as a header alone.
    const auto marker = data.read(RegionResultHeader::kByteSize);
    EXPECT_EQ(marker.size(), RegionResultHeader::kByteSize);
    EXPECT_EQ(got.size(), 3u);
    // The server may free the last region only after the test has read it, so the count gets up to
    // a second to reach 0.
    for (int i = 0; i < 100 && server_->resultCount() != 0; i++)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server_->resultCount(), 0u);

    a.send(CMD_ENDFRAME);
    a.expect(RES_ENDFRAMEOK);
    a.send(CMD_ENDSEQ);
    a.expect(RES_ENDSEQOK);
    // Ending the sequence frees the server and removes the uploaded scene file.
    EXPECT_FALSE(server_->engaged());
    EXPECT_FALSE(fs::exists(fs::path(server_->sceneFolder()) / kServerSceneName));
}

TEST_F(SrvParserTest, ALostManagerEndsItsJobAndFreesTheServerForTheNext) {
    handShake("ready");
    {
        // The block's end is the loss: both peers are destroyed there and their sockets close in
        // the middle of the sequence.
        Peer a(kManagerA, kServer, kCommandPort);
        a.expect(RES_CONNECTOK);
        Peer data(kManagerA, kServer, kDataPort);
        std::this_thread::sleep_for(100ms);
        beginJob(a, data, "scene");
        EXPECT_TRUE(server_->engaged());
    }
    for (int i = 0; i < 500 && server_->engaged(); i++)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(server_->engaged());
    // The host's sequence is ended exactly once although the manager never sent CMD_ENDSEQ.
    EXPECT_EQ(host_.sequencesEnded, 1);
    EXPECT_NE(log_.text().find("*** Forced connection termination with client !"),
              std::string::npos);
    Peer b(kManagerB, kServer, kCommandPort);
    b.expect(RES_CONNECTOK);
    // No second hand-shake is needed; the server stayed ready through the lost job.
    b.send(CMD_SENDSCENE, sceneHeader(3));
    EXPECT_EQ(b.answerWord(RES_SENDSCENEOK), RES_SENDSCENEOK);
}

TEST_F(SrvParserTest, AFailedLoadFreesTheServer) {
    handShake("ready");
    // Set before the offer, because the server reads it while loading; the same value must come
    // back in the load's answer.
    host_.loadResult = -1;
    Peer a(kManagerA, kServer, kCommandPort);
    a.expect(RES_CONNECTOK);
    Peer data(kManagerA, kServer, kDataPort);
    std::this_thread::sleep_for(100ms);
    a.send(CMD_SENDSCENE, sceneHeader(2));
    ASSERT_EQ(a.answerWord(RES_SENDSCENEOK), RES_SENDSCENEOK);
    data.sendRaw(std::vector<std::uint8_t>{'a', 'b'});
    EXPECT_EQ(a.answerWord(RES_DONESENDSCENEOK), -1);
    EXPECT_FALSE(server_->engaged());
}

TEST(SrvParserAllowList, ManagersOutsideTheAllowedSubnetsAreClosedAtAccept) {
    TextLog log;
    NetTransport transport(log, log);
    TransportPorts ports;
    parseDottedAddress("127.0.0.36", ports.bindAddress);
    Subnet far;
    ASSERT_TRUE(parseSubnet("10.0.0.0/8", far));
    ports.allow.add(far);
    ASSERT_EQ(transport.start(TransportRole::Server, ports), 0);
    for (int i = 0; i < 200 && transport.commandListener() < 0; i++)
        std::this_thread::sleep_for(10ms);
    Peer p(kManagerA, "127.0.0.36", kCommandPort);
    // The system completes the connection before the server accepts it, so a refusal shows only as
    // a close afterwards.
    ASSERT_TRUE(p.connected());
    EXPECT_TRUE(p.read(1, 5000).empty()); // closed without a word
    EXPECT_NE(log.text().find("Refused a connection from 127.0.0.1"), std::string::npos);
    transport.stop();

    AllowList loopback; // empty: loopback only
    NetAddress a, b;
    parseDottedAddress("127.9.9.9", a);
    parseDottedAddress("192.168.1.5", b);
    EXPECT_TRUE(loopback.allows(a));
    EXPECT_FALSE(loopback.allows(b));
    Subnet lan;
    ASSERT_TRUE(parseSubnet("192.168.1.0/24", lan));
    EXPECT_TRUE(lan.contains(b));
    EXPECT_FALSE(far.contains(b));
    Subnet bad;
    // In turn: more than 32 bits, an address with three parts and no slash, a slash without a
    // number, and text that is no address.
    for (const char* text : {"192.168.1.0/33", "192.168.1", "192.168.1.0/", "x/8"})
        EXPECT_FALSE(parseSubnet(text, bad)) << text;
}

} // namespace
} // namespace netrender
