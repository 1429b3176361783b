#pragma once
// NetManagerCmd: the manager engine. It renders one frame on the enabled render servers of the
// server list while the host's render thread waits in Render: it connects to the servers,
// uploads the current project, begins their sequence and frame, keeps each server busy with as
// many buckets as it has processors, asks for results, writes the received pixels into its
// frame record and hands that record to the renderer's DoneCallback, gives a failed server's
// buckets to the others, and ends frame and sequence with statistics.
//
// Buckets are handed out again at once when their server fails, when a stream for them fails
// its checksum or comes back aborted, and at every result poll. Pixels are written only for a
// bucket handed out in this frame and not yet written; others are dropped. Every poll also
// pings the engaged servers; one that answers nothing for ten polls is failed. The frame loop
// ends when every bucket is written, on abort, or when no server is left to render (EndFrame
// then answers 1).
//
// Threads: the host's render thread runs BeginSequence, BeginFrame, Render, EndFrame and
// EndSequence; the transport's thread runs the answers, the result streams and the poll. The
// server lock is taken before the region lock; answers, result streams and the poll hold both.
// The frame record's pixels have a lock of their own, taken last; the transport's thread only
// tries it and otherwise leaves its write for the holder, so that showing the frame never
// holds up the servers.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/records/FrameData.h"
#include "common/records/OVRegionData.h"
#include "common/records/RegionRect.h"
#include "common/records/SequenceData.h"
#include "netrender/manager/ProjectStore.h"
#include "netrender/region/IntRegion.h"
#include "netrender/settings/LocalNetwork.h"
#include "netrender/settings/ServerList.h"
#include "netrender/transport/RateLimit.h"
#include "netrender/settings/SettingsFiles.h"
#include "netrender/transport/NetParser.h"
#include "netrender/transport/NetStream.h"
#include "platform/Thread.h"

class Console;
class DoneCallback;

namespace netrender {

class Log;
class NetLib;

// WM_CBEVENT: posted to the frame thread; wParam the event.
constexpr std::uint32_t WM_CBEVENT = 0x8108;
enum CallbackEvent : int {
    kEventAbortDone = 4,    // the frame's work is over after an abort
    kEventFrameEnded = 5,   // every server has ended the frame
    kEventSequenceEnded = 6, // every server has ended the sequence
    kEventRegionsDone = 7,  // the last bucket's pixels have been written
};

struct RegionRecord {
    RegionRect rect;
    int state = 0; // 0 free, 3 handed out, 4 reported rendered, 5 written
    int server = 0;
};

// Where the engine connects: the fixed ports unless a test moves them.
struct ManagerPorts {
    std::uint16_t command = 9995;
    std::uint16_t data = 9996;
};

class NetManagerCmd {
public:
    static constexpr std::uint32_t kPollMs = 3000;
    static constexpr int kSilentPolls = 10;

    NetManagerCmd(NetLib& lib, Log& log, ServerList& servers, NetSettings& settings);
    ~NetManagerCmd();
    NetManagerCmd(const NetManagerCmd&) = delete;
    NetManagerCmd& operator=(const NetManagerCmd&) = delete;

    // The sinks of handler ids 3 (commands), 4 (results) and 6 (discovery), for the transport.
    NetSink* commandSink();
    NetSink* resultSink();
    NetSink* discoverySink();
    // The machine's interfaces, and the socket number of the discovery port (read when used).
    void setInterfaces(std::vector<LocalInterface> all) { interfaces_ = std::move(all); }
    void setDiscoverySocket(std::function<int()> socket) { discoverySocket_ = std::move(socket); }
    void setServerDiscoveryPort(std::uint16_t port) { serverDiscoveryPort_ = port; }

    // The discovery pass: five queries to the broadcast address of each interface the
    // DiscoveryInterfaces setting names, then 2000 ms for the answers (without a lock held),
    // then the whole list refreshed. Answers 0.
    int Search(std::uint32_t waitMs = 2000);
    // The interfaces a search uses.
    std::vector<LocalInterface> searchInterfaces() const;
    void setPorts(const ManagerPorts& p) { ports_ = p; }
    // Told after every change of a server's state or status (-1: the whole list); for a
    // bucket's answer once the freed processor's next order is out, with the status then.
    void setRefresh(std::function<void(int)> refresh) { refresh_ = std::move(refresh); }
    // Draws the bucket label; tests may replace it.
    void setLabelEnabled(bool on) { labelEnabled_ = on; }

    int BeginSequence(const SequenceData* sd);
    int BeginFrame(const FrameData* fd, Console* console);
    int Render(const RegionRect* frame, DoneCallback* callback);
    // 0, or 1 when the last frame could not be completed (no server left) and was not aborted.
    int EndFrame();
    int EndSequence();
    // Timer 123 on the transport's thread.
    void Poll();

    ProjectStore& projects() { return projects_; }
    const std::string& projectDir() const { return settings_.projectDir; }

    // Settings-window operations.
    // Looks up the host name of entry i's address; the entry takes the name (19 characters)
    // when the answer comes, and the whole list is refreshed. -1 without such an entry.
    int Resolve(int i);
    // Lookups asked for and not yet answered.
    int pendingLookups() const { return pendingLookups_; }
    std::recursive_mutex& serverLock() { return serverLock_; }
    void setEnabled(int i, bool on);
    void setPriority(int i, int priorityClass);
    void resetFailed(int i);

    // State for tests.
    bool rendering() const { return rendering_; }
    std::vector<RegionRecord> regions() const;
    int receivedRegions() const { return receivedRegions_; }
    bool lastFrameFailed() const { return frameFailed_; }

private:
    class CommandSink;
    class ResultSink;
    class DiscoverySink;
    class Lookups;
    struct Extra {
        int abortTally = 0;
        int expecting = 0;
        std::unique_ptr<FileStream> uploadStream;
        bool engaged = false;
        bool aborted = false;
        int sceneRetries = 0;
        std::uint32_t pingTime = 0;
        std::uint32_t connectTime = 0;
        int silentPolls = 0;
        int pendingCommand = -1; // the command connection until RES_CONNECTOK
        bool bootHeard = false;  // a boot announcement came since this connect began
    };

    std::shared_ptr<ServerEntry> server(int i) const { return servers_.entry(i); }
    Extra& extra(const ServerEntry& e);
    void refresh(int i);
    void status(int i, ServerEntry& e, const std::string& text);
    bool sendTo(int connection, int code, std::span<const std::uint8_t> payload = {});
    void sendControl(int connection, std::uint32_t command, std::uint32_t value = 0);
    void setCBEvent(int event);
    // Waits on the frame thread, pumping its messages: the event that arrived, 0 on time-out.
    int waitEvent(std::uint32_t ms);
    int waitCBEvent(int event, std::uint32_t ms);
    bool frameAborted();

    void ConnectServer(int i, bool engage);
    int ConnectToServers(bool engage);
    void OfferScene(int i);
    void UploadScene(int i);
    void BeginSequenceOn(int i);
    void BeginFrameOn(int i);
    int StuffNextRegion();
    void FailServerCore(int i);
    void abortTally(int i, int amount);
    int PropagateAbort();
    bool anyServerAlive();
    void drawLabel(OVRegionData& bucket, const std::string& text);
    // With the frame lock held: the bucket just written into the frame record goes to the
    // renderer as final (a region is written once), so its rows may be saved while the rest
    // renders.
    void handOverBucketLocked(DoneCallback* callback, const RegionRect& rect);
    // Writes into the frame record's pixels at once when the frame loop is not showing them,
    // else after it (in arrival order); with the region lock held.
    void writeFrame(std::function<void()> write);
    // With the frame lock held: the writes that waited, in order.
    void applyFrameWritesLocked();
    void dropFrameWrites();

    // Sinks.
    int onCommandOpen(int socket, int error);
    int ParseCode(int code, std::span<const std::uint8_t> payload, int connection);
    int FailServer(int connection);
    int Parse(std::span<const std::uint8_t> stream, int connection);
    int onUploadSent(int connection, NetStream* stream);
    int onDataClose(int connection);
    void OnDiscoveryDatagram(std::span<const std::uint8_t> data, const sockaddr_in& from);

    NetLib& lib_;
    Log& log_;
    ServerList& servers_;
    NetSettings& settings_;
    ManagerPorts ports_;
    std::unique_ptr<CommandSink> commandSink_;
    std::unique_ptr<ResultSink> resultSink_;
    std::unique_ptr<DiscoverySink> discoverySink_;
    std::unique_ptr<Lookups> lookups_;
    std::atomic<int> pendingLookups_{0};
    std::vector<LocalInterface> interfaces_;
    std::function<int()> discoverySocket_;
    std::uint16_t serverDiscoveryPort_ = 9997;
    RateLimit datagrams_{5, 50};
    std::function<void(int)> refresh_;
    bool labelEnabled_ = true;

    mutable std::recursive_mutex serverLock_;
    mutable std::recursive_mutex regionLock_;
    // The frame record's pixels; taken after the region lock, and never waited for on the
    // transport's thread: the frame loop holds it while the renderer copies the whole frame.
    std::mutex frameLock_;
    std::mutex writesLock_; // frameWrites_
    std::deque<std::function<void()>> frameWrites_;
    std::map<const ServerEntry*, Extra> extra_;

    bool rendering_ = false;
    DoneCallback* callback_ = nullptr;
    ProjectStore projects_;
    OVRegionData frame_;
    // Frees the last frame's record: a large frame's pages take tens of milliseconds to give
    // back, which the end of the frame does not wait for. Joined before the next record is
    // made, and at the end.
    platform::Releaser releasing_;
    int frameChannels_ = 0; // the frame record's channel flags, ordered with every bucket
    std::vector<RegionRecord> regions_;
    int lastRegionCount_ = 0;
    std::atomic<int> receivedRegions_{0};
    SequenceData sd_;
    FrameData fd_;
    Console* frameConsole_ = nullptr;
    std::uint32_t frameThread_ = 0;
    bool frameFailed_ = false;
    bool allWrittenPosted_ = false;
};


struct RegionResultView;

// Writes the channel blocks of a decoded result stream into the frame record at the region's
// place, row by row; rows and columns outside the record and channels it lacks are skipped.
// Answers whether any pixel was written.
bool writeRegionIntoFrame(OVRegionData& frame, const RegionResultView& v);

} // namespace netrender
