#pragma once
// SrvParser: the render server. It answers the manager's commands on the command port, takes
// the scene on the data port, has the host load it, builds the sequence record through the
// renderer, and renders each ordered bucket on a worker of its own processor, returning it as
// a result stream on the data connection.
//
// Threads: the transport's thread runs the sinks (packets, scene bytes, stream completion),
// the boot poll and the progress report; CMD_CONTROL is handled there at once and every other
// command is queued to the command thread, which runs them one at a time in arrival order;
// one worker per processor renders buckets. Orders beyond the free workers wait in a queue and
// go to the next worker that finishes.
//
// One session at a time: the manager whose scene offer engaged the server owns the job until
// its sequence ends or its command connection closes; the command and data connections of
// that peer carry the job. Any other manager is answered RESULT_ENGAGED to its offer, and its
// job commands and control commands are ignored. The scene is written to a private folder,
// created exclusively without following links, limited in size, and removed at sequence end.
// Sent results are freed as soon as they are sent.
//
// Locks: the slots lock before the results lock; the command lock around the current command.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/records/SequenceData.h"
#include "netrender/server/BucketTimes.h"
#include "netrender/server/ServerConsole.h"
#include "netrender/settings/SettingsFiles.h"
#include "netrender/settings/LocalNetwork.h"
#include "netrender/transport/AllowList.h"
#include "netrender/transport/NetAddress.h"
#include "netrender/transport/RateLimit.h"
#include "netrender/wire/Protocol.h"
#include "netrender/transport/NetParser.h"
#include "netrender/transport/NetStream.h"
#include "netrender/wire/Payloads.h"
#include "platform/Thread.h"

namespace netrender {

class Log;
class NetTransport;
class ServerHost;

// Thread messages of the server.
constexpr std::uint32_t WM_CMD = 0x8100;
constexpr std::uint32_t WM_RENDERREGION = 0x8101;
constexpr std::uint32_t WM_RENDERREGIONDONE = 0x8102;

// The file name of the received scene.
inline constexpr const char* kServerSceneName = "$0_SRV_MAXSCENE.MAX";
// The hand-shake file in TempDir.
inline constexpr const char* kStateFileName = "ToServer.txt";

struct ServerConfig {
    // Where OrvoSpawner.ini is read (the host's root folder).
    std::string rootFolder;
    // The folder of the hand-shake file when OrvoSpawner.ini names no TempDir.
    std::string fallbackTempDir;
    // Largest scene a manager may send.
    std::int64_t maxSceneBytes = std::int64_t(1) << 30;
    // Workers (0: one per processor).
    int workers = 0;
    // What discovery tells and where: the computer name, the interfaces the boot announcement
    // goes out on (those of the bind address), and the managers whose queries are answered.
    std::string computerName;
    std::vector<LocalInterface> announceOn;
    AllowList allow;
    std::uint16_t managerDiscoveryPort = kManagerDiscoveryPort;
};

class SrvParser final : public NetParser {
public:
    SrvParser(NetTransport& lib, Log& log, ServerHost& host);
    ~SrvParser() override;
    SrvParser(const SrvParser&) = delete;
    SrvParser& operator=(const SrvParser&) = delete;

    // Reads the launcher settings, deletes a stale hand-shake file, starts the command,
    // progress and worker threads, registers the sinks and timers with the transport. The
    // transport is started by the caller afterwards.
    void Init(const ServerConfig& config);
    // Ends the threads (after the running command), closes what is open and removes the
    // scene folder. Idempotent; not on the transport's thread.
    void Shutdown();

    // Command sink (handler 0).
    int onOpen(int socket, int error) override;
    int onClose(int socket, int error) override;
    int onCommand(int code, std::span<const std::uint8_t> payload, int socket) override;
    int onRaw(std::span<const std::uint8_t> data, int socket, const sockaddr_in& from) override;

    // Discovery (handler 5): answers a manager's query.
    void AnswerQuery(std::span<const std::uint8_t> data, int socket, const sockaddr_in& from);
    // Tells the managers on the announcement interfaces that this server has booted.
    int AnnounceBoot();

    // Timers.
    void PollBoot();
    void ReportProgress();

    // State for tests and the program.
    bool ready() const { return ready_; }
    bool engaged() const { return engaged_; }
    int workerCount() const { return int(slots_.size()); }
    const std::string& stateFilePath() const { return stateFile_; }
    const std::string& tempDir() const { return spawner_.tempDir; }
    const std::string& sceneFolder() const { return sceneFolder_; }
    ServerConsole& console() { return console_; }
    const SequenceData& sequenceData() const { return sd_; }
    std::size_t resultCount() const;

private:
    class DataSink;
    class DiscoverySink;
    struct CommandRecord {
        int code;
        int connection;
        std::vector<std::uint8_t> payload;
        BucketTimes::Time arrived{};
    };
    struct Slot {
        bool busy = false;
        int result = 0;
        RegionOrder order;
        int connection = -1;
        int resultIndex = -1;
        BucketTimes::Time arrived{}; // when its order came
        bool queued = false;         // whether its order waited for a worker
        std::unique_ptr<platform::Thread> thread;
        std::uint32_t milliseconds = 0;
    };
    struct Result {
        RegionRect rect;
        int state = 0; // 0 rendering, 1 ready to send, 2 being sent
        int slot = -1;
        std::unique_ptr<MemoryStream> stream;
        std::int64_t size = 0;
    };
    struct PendingOrder {
        RegionOrder order;
        int connection;
        BucketTimes::Time arrived;
    };
    // Commands of the command thread's own making.
    static constexpr int kCmdLostManager = -100;
    static constexpr int kCmdLoadScene = -101;

    // Data sink (handler 1).
    int OnDataConnect(int socket);
    int OnSceneData(std::span<const std::uint8_t> data, int socket);
    int OnStreamSent(int socket, NetStream* stream);
    int OnStreamFailed(int socket, NetStream* stream);

    std::uint32_t SrvComProc();
    std::uint32_t SrvRenderProc(int slot);
    void runCommand(CommandRecord& rec);
    void send(int connection, int code, std::span<const std::uint8_t> payload);
    template <class Record> void sendRecord(int connection, int code, const Record& r) {
        const auto bytes = payloadBytes(r);
        send(connection, code, bytes);
    }
    int ReceiveScene(int connection, std::span<const std::uint8_t> payload);
    StepAnswer BeginSequence(std::span<const std::uint8_t> payload);
    StepAnswer BeginFrame(std::span<const std::uint8_t> payload);
    void RenderMultiRegions(std::span<const std::uint8_t> payload, int connection,
                            BucketTimes::Time arrived);
    // Under the slots and results locks: gives `order` to a free worker; false when none is.
    bool placeOrderLocked(const RegionOrder& order, int connection, BucketTimes::Time arrived,
                          bool queued);
    void RenderSingleRegion(int slot);
    void GetRenderResult();
    // Under the results lock: sends the next finished result, or the end marker.
    void sendNextLocked(int dataConnection);
    void waitForWorkers();
    int EndFrame();
    int EndSequence();
    void LostManager();
    void LoadReceivedScene(int connection);
    void clearResults();
    void removeSceneFile();
    void closeSceneFile();
    // Whether the connection belongs to the engaged job (always while idle).
    bool ownsJob(int connection);
    bool isJobConnection(int connection);
    bool sameAddress(int connection, const NetAddress& a);

    NetTransport& lib_;
    Log& log_;
    ServerHost& host_;
    std::unique_ptr<DataSink> dataSink_;
    std::unique_ptr<DiscoverySink> discoverySink_;
    RateLimit answers_{3, 20};
    ServerConfig config_;
    SpawnerSettings spawner_;
    std::string stateFile_;
    std::string sceneFolder_;

    // Scene being received (transport thread).
    std::unique_ptr<FileStream> sceneFile_;
    std::string scenePath_;
    std::int64_t expectedBytes_ = 0;
    std::int64_t receivedBytes_ = 0;

    SequenceData sd_;
    std::atomic<bool> ready_{false};
    ServerConsole console_;
    std::atomic<int> commandConnection_{-1};
    std::atomic<int> dataConnection_{-1};

    std::unique_ptr<platform::Thread> commandThread_;
    platform::ThreadId commandThreadId_ = 0; // stays valid (posts fail) once the thread ended
    std::unique_ptr<platform::Thread> progressThread_;
    std::vector<Slot> slots_;
    std::deque<PendingOrder> pending_;
    std::map<int, Result> results_;
    int nextResult_ = 0;
    bool sending_ = false;

    std::mutex slotsLock_;
    std::mutex resultsLock_;
    std::mutex commandLock_;
    std::mutex controlLock_;
    std::mutex sceneLock_;   // guards the scene being received
    std::mutex sessionLock_; // guards jobPeer_, hasJobPeer_, dataFrom_, closed_
    std::set<int> closed_;   // command connections that closed
    NetAddress jobPeer_;
    bool hasJobPeer_ = false;
    std::map<std::uint32_t, int> dataFrom_; // last data connection per peer address

    std::atomic<int> workersRendering_{0}; // workers inside renderRegion
    BucketTimes times_;
    std::atomic<int> currentCommand_{-1};
    std::atomic<int> lastFinished_{-1};
    std::atomic<bool> engaged_{false};
    std::atomic<bool> inSequence_{false};
    std::atomic<bool> inFrame_{false};
    std::atomic<bool> stopping_{false};
    int beginSequenceCalls_ = 0;
    bool shutDown_ = false;
};

} // namespace netrender
