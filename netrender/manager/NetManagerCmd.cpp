/*
 * Renders a frame on several servers: the render thread cuts it into regions, starts the
 * connections and waits in a loop, while the transport's callbacks lead each server from connect
 * through scene, sequence and frame to region orders. An answer handled in ParseCode usually
 * triggers the next command, and pixels come in separately through Parse. serverLock_ is taken
 * before regionLock_. Render holds frameLock_ while it connects, so region writes merely try that
 * lock and queue when it is taken. Events posted to the render thread's message queue end its
 * waits early.
 */
#include "netrender/manager/NetManagerCmd.h"

#include <algorithm>
#include <cstring>

#include "common/Console.h"
#include "common/DoneCallback.h"
#include "host/core/Interface.h"
#include "host/render/BitmapFont.h"
#include "host/ui/Window.h"
#include "netrender/log/Log.h"
#include "netrender/transport/NetLib.h"
#include "netrender/wire/Discovery.h"
#include "netrender/wire/Payloads.h"
#include "netrender/wire/Protocol.h"
#include "netrender/wire/RegionResult.h"
#include "platform/Clock.h"
#include "platform/MessageQueue.h"

namespace netrender {

namespace {

constexpr const char* kSourceName = "NetAbstract";

// A server that is still connecting or has been sent an abort counts as live; polling, region
// orders and the abort tally pass over the rest.
bool liveState(int state) { return state != kServerIdle && state != kServerFailed; }

// Copies the rows of channel `i` of `from` into `to` at from's place relative to to's corner.
void copyChannelRows(const OVRegionData& fromConst, OVRegionData& to, int i) {
    // The cast is needed to call channelBytes; the source is read through a const pointer and not
    // changed.
    auto& from = const_cast<OVRegionData&>(fromConst);
    const std::uint8_t* src = from.channelBytes(i);
    std::uint8_t* dst = to.channelBytes(i);
    if (!src || !dst)
        return;
    const std::size_t bpp = std::size_t(kRegionChannels[std::size_t(i)].bytesPerPixel);
    // Clips to the overlap of both records, whose x1 and y1 are exclusive. A frame of columns 0 to
    // 639 and a bucket of 600 to 663 share 40 columns, which start at 600 in the frame and at 0 in
    // the bucket.
    const int x0 = std::max(from.x0, to.x0), x1 = std::min(from.x1, to.x1);
    const int y0 = std::max(from.y0, to.y0), y1 = std::min(from.y1, to.y1);
    if (x1 <= x0 || y1 <= y0)
        return;
    for (int y = y0; y < y1; y++)
        std::memcpy(dst + (std::size_t(y - to.y0) * std::size_t(to.width) + std::size_t(x0 - to.x0)) * bpp,
                    src + (std::size_t(y - from.y0) * std::size_t(from.width) + std::size_t(x0 - from.x0)) * bpp,
                    std::size_t(x1 - x0) * bpp);
}

// Clears the record's capacity rather than width times height; a channel without a buffer is
// passed over.
void zeroChannels(OVRegionData& r) {
    for (std::size_t i = 0; i < kRegionChannels.size(); i++)
        if (std::uint8_t* b = r.channelBytes(int(i)))
            std::memset(b, 0, std::size_t(r.capacity) * std::size_t(kRegionChannels[i].bytesPerPixel));
}

} // namespace

// Listens on the command connections and turns their events into manager calls. A raw datagram has
// no place on such a connection, so it raises an assertion report and is refused.
class NetManagerCmd::CommandSink final : public NetParser {
public:
    CommandSink(NetManagerCmd& m, Log& log) : NetParser(&log), m_(m) {}
    int onOpen(int socket, int error) override { return m_.onCommandOpen(socket, error); }
    int onClose(int socket, int) override { return m_.FailServer(socket); }
    int onCommand(int code, std::span<const std::uint8_t> payload, int socket) override {
        return m_.ParseCode(code, payload, socket);
    }
    int onRaw(std::span<const std::uint8_t>, int, const sockaddr_in&) override {
        logAssert(*log(), __LINE__, kSourceName);
        return -1;
    }
    int onStreamSent(int, int, NetStream*, std::uint64_t) override { return 0; }

private:
    NetManagerCmd& m_;
};

// Listens on the data connections, which carry the scene out and the pixels back. Their opening is
// ignored, because a server counts as connected only when RES_CONNECTOK arrives on the command
// side.
class NetManagerCmd::ResultSink final : public NetSink {
public:
    explicit ResultSink(NetManagerCmd& m) : m_(m) {}
    int onOpen(int, int) override { return 0; }
    int onClose(int socket, int) override { return m_.onDataClose(socket); }
    int onMessage(std::span<const std::uint8_t> data, int socket) override {
        return m_.Parse(data, socket);
    }
    int onStreamSent(int socket, int, NetStream* stream, std::uint64_t) override {
        return m_.onUploadSent(socket, stream);
    }

private:
    NetManagerCmd& m_;
};

class NetManagerCmd::DiscoverySink final : public NetSink {
public:
    explicit DiscoverySink(NetManagerCmd& m) : m_(m) {}
    int onRaw(std::span<const std::uint8_t> data, int, const sockaddr_in& from) override {
        m_.OnDiscoveryDatagram(data, from);
        return 0;
    }

private:
    NetManagerCmd& m_;
};

// The answers of host-name lookups, on the transport's thread.
class NetManagerCmd::Lookups final : public HostLookupCallback {
public:
    explicit Lookups(NetManagerCmd& m) : m_(m) {}
    void onHostLookup(int, const NetAddress& address, const std::string& name, int error) override {
        // The entry is looked up again by address, since the list may have changed between the
        // question and the answer; for a server removed meanwhile the name is dropped.
        if (error == 0 && !name.empty()) {
            std::lock_guard<std::recursive_mutex> hold(m_.serverLock_);
            if (const int i = m_.servers_.findByAddress(address); i >= 0)
                m_.servers_.setName(i, name);
        } else {
            m_.log_.Print("NetManagerCmd::Resolve; no host name for %s: %i", address.dotted().c_str(),
                          error);
        }
        // The whole list, so that the name is also saved.
        m_.refresh(-1);
        // Comes last, so that this lookup stays counted for as long as it uses the manager.
        m_.pendingLookups_--;
    }

private:
    NetManagerCmd& m_;
};

NetManagerCmd::NetManagerCmd(NetLib& lib, Log& log, ServerList& servers, NetSettings& settings)
    : lib_(lib), log_(log), servers_(servers), settings_(settings),
      commandSink_(std::make_unique<CommandSink>(*this, log)),
      resultSink_(std::make_unique<ResultSink>(*this)),
      discoverySink_(std::make_unique<DiscoverySink>(*this)),
      lookups_(std::make_unique<Lookups>(*this)) {}

int NetManagerCmd::Resolve(int i) {
    auto e = server(i);
    if (!e)
        return -1;
    // Counted before the call, because the answer runs on another thread and may come before the
    // call returns; a refused lookup is taken back.
    pendingLookups_++;
    if (lib_.LookupHostByAddress(e->address, lookups_.get()) < 0) {
        pendingLookups_--;
        return -1;
    }
    return 0;
}

// Defined here because the unique_ptrs need the complete sink classes to destroy them.
NetManagerCmd::~NetManagerCmd() = default;

NetSink* NetManagerCmd::commandSink() { return commandSink_.get(); }
NetSink* NetManagerCmd::resultSink() { return resultSink_.get(); }
NetSink* NetManagerCmd::discoverySink() { return discoverySink_.get(); }

std::vector<LocalInterface> NetManagerCmd::searchInterfaces() const {
    return interfacesNamed(interfaces_, settings_.discoveryInterfaces);
}

// Broadcasts the query, then waits waitMs for answers. The server lock covers just the sending:
// OnDiscoveryDatagram needs it to add servers during the wait.
int NetManagerCmd::Search(std::uint32_t waitMs) {
    const std::vector<LocalInterface> on = searchInterfaces();
    {
        std::lock_guard<std::recursive_mutex> hold(serverLock_);
        const int socket = discoverySocket_ ? discoverySocket_() : -1;
        const auto query = encodeDiscoveryQuery();
        for (auto it = on.rbegin(); it != on.rend(); ++it) {
            const sockaddr_in to = it->broadcast.toSocketAddress(serverDiscoveryPort_);
            // Datagrams may be lost, so each interface sends the query five times.
            for (int k = 0; k < 5; k++)
                lib_.SendTo(socket, to, query);
        }
    }
    // The answers arrive on the transport's thread meanwhile; a running frame goes on.
    const std::uint64_t end = platform::tickCount() + waitMs;
    // A return of waitMessage before the deadline leads to another wait for the rest: with 3000 ms
    // asked and 1200 gone, 1800 remain.
    for (std::uint64_t now = platform::tickCount(); now < end; now = platform::tickCount())
        platform::waitMessage(std::uint32_t(end - now));
    refresh(-1);
    return 0;
}

// Checks size, kind, subnet and rate before it takes the server lock, then the room in the list.
// The entry gets the sender's address, not one read from the datagram.
void NetManagerCmd::OnDiscoveryDatagram(std::span<const std::uint8_t> data,
                                        const sockaddr_in& from) {
    if (data.size() < kAnnouncementBytes)
        return;
    const Datagram d = recogniseDatagram(data);
    if (d.kind != DatagramKind::Answer && d.kind != DatagramKind::BootAnnouncement)
        return;
    const NetAddress peer = NetAddress::fromSocketAddress(from);
    // Only from the subnets searched, and a few a second.
    bool allowed = false;
    for (const LocalInterface& i : searchInterfaces()) {
        // Compares the network parts only: under a 24-bit mask, hosts 20 and 77 of one network
        // match, while a sender that differs in the upper 24 bits does not.
        const std::uint32_t m = i.mask.toHostOrder();
        allowed = allowed || (i.address.toHostOrder() & m) == (peer.toHostOrder() & m);
    }
    // The short circuit keeps senders from other subnets from using up the rate allowance.
    if (!allowed || !datagrams_.take(peer.toHostOrder(), platform::tickCount()))
        return;
    std::lock_guard<std::recursive_mutex> hold(serverLock_);
    // A full list refuses new addresses only; a server already listed still gets through, and its
    // boot announcement can start a connect.
    if (servers_.findByAddress(peer) < 0 && servers_.count() >= kSavedServerSections) {
        log_.Print("NetManagerCmd::OnDiscoveryDatagram; the list is full, %s not added",
                   peer.dotted().c_str());
        return;
    }
    const int i = servers_.addAnnounced(from.sin_addr.s_addr, d.computerName);
    if (i < 0)
        return;
    refresh(i);
    if (d.kind != DatagramKind::BootAnnouncement)
        return;
    // Kept for a server whose old connection is still open: when its RESULT_NOTREADY arrives
    // later, ParseCode reads this flag and connects again. Starting a new connect clears it.
    if (auto e = server(i))
        extra(*e).bootHeard = true;
    if (settings_.promoteNewServers && rendering_)
        ConnectServer(i, true);
}

// Keyed by the entry object rather than its index, so the record stays with its server when a
// removal shifts the indices. The first use creates it.
NetManagerCmd::Extra& NetManagerCmd::extra(const ServerEntry& e) { return extra_[&e]; }

namespace {

// The servers whose refresh waits for the end of the answer being handled on this thread, or
// null when refreshes go out at once.
thread_local std::vector<int>* deferredRefreshes = nullptr;

// While one lives, refreshes on this thread wait, each server once, and go out when it ends.
class DeferRefreshes {
public:
    // The outermost object on a thread collects; a nested one leaves owner_ false, and its
    // refreshes join the outer list.
    explicit DeferRefreshes(const std::function<void(int)>& refresh) : refresh_(refresh) {
        if (!deferredRefreshes) {
            deferredRefreshes = &waiting_;
            owner_ = true;
        }
    }
    ~DeferRefreshes() {
        if (!owner_)
            return;
        // Reset before the loop, so that a refresh raised by the callback goes out directly
        // instead of growing the vector being walked.
        deferredRefreshes = nullptr;
        if (refresh_)
            for (const int i : waiting_)
                refresh_(i);
    }
    DeferRefreshes(const DeferRefreshes&) = delete;
    DeferRefreshes& operator=(const DeferRefreshes&) = delete;

private:
    // A reference, so the function has to outlive this object.
    const std::function<void(int)>& refresh_;
    std::vector<int> waiting_;
    bool owner_ = false;
};

} // namespace

// Changes to servers 2, 5 and 2 under a DeferRefreshes give one call for 2 and then one for 5;
// without one, each change calls back at once.
void NetManagerCmd::refresh(int i) {
    if (!refresh_)
        return;
    if (deferredRefreshes) {
        if (std::find(deferredRefreshes->begin(), deferredRefreshes->end(), i) ==
            deferredRefreshes->end())
            deferredRefreshes->push_back(i);
        return;
    }
    refresh_(i);
}

void NetManagerCmd::status(int i, ServerEntry& e, const std::string& text) {
    e.status = text;
    refresh(i);
}

// False for a negative connection or a failed send. EndFrame and EndSequence use this to decide
// whether an answer is worth waiting for.
bool NetManagerCmd::sendTo(int connection, int code, std::span<const std::uint8_t> payload) {
    if (connection < 0)
        return false;
    return NetParser::sendCommand(lib_, connection, code, payload) == 0;
}

void NetManagerCmd::sendControl(int connection, std::uint32_t command, std::uint32_t value) {
    const auto bytes = payloadBytes(ControlArgs{command, value});
    sendTo(connection, CMD_CONTROL, bytes);
}

// Wakes the render thread by putting the event number in its message queue, where waitEvent finds
// it. While frameThread_ is 0, the event is logged and goes no further.
void NetManagerCmd::setCBEvent(int event) {
    log_.Print("NetManagerCmd::SetCBEvent: %i", event);
    if (frameThread_)
        platform::postThreadMessage(frameThread_, WM_CBEVENT, uintptr_t(event), 0);
}

// Answers the number of the next posted event, or 0 when the time is up, so 0 cannot serve as an
// event number.
int NetManagerCmd::waitEvent(std::uint32_t ms) {
    const std::uint64_t end = platform::tickCount() + std::uint64_t(ms);
    for (;;) {
        platform::Message m;
        // Messages are looked at before they are removed, so that window messages can go through
        // the pump. One that the pump did not handle is taken out here; otherwise the loop would
        // meet it again without end.
        while (platform::peekMessage(m, platform::PeekMode::NoRemove)) {
            if (m.message == WM_CBEVENT) {
                platform::peekMessage(m, platform::PeekMode::Remove);
                return int(m.wParam);
            }
            // Window messages of this thread (a scene load, a settings change) run meanwhile.
            if (PumpWindowMessages() == 0)
                platform::peekMessage(m, platform::PeekMode::Remove);
        }
        // The clock is read after the queue has been emptied, so an event already waiting is found
        // even with ms at 0.
        const std::uint64_t now = platform::tickCount();
        if (now >= end)
            return 0;
        platform::waitMessage(std::uint32_t(end - now));
    }
}

// Waits for one event under a single deadline: of 20000 ms, a different event after 5000 leaves
// 15000. Answers 1 when the event came and 0 when time ran out. A leftover kEventRegionsDone is
// passed over without a log line, since it can be posted while Render is already leaving.
int NetManagerCmd::waitCBEvent(int event, std::uint32_t ms) {
    const std::uint64_t end = platform::tickCount() + std::uint64_t(ms);
    for (;;) {
        const std::uint64_t now = platform::tickCount();
        if (now >= end)
            return 0;
        const int got = waitEvent(std::uint32_t(end - now));
        if (got == 0)
            return 0;
        if (got == event)
            return 1;
        if (got != kEventRegionsDone) {
            log_.PrintRaw("*** Received unexpected callback event code : ");
            log_.PrintIntLine(got);
        }
    }
}

// Reads the flag without asking the console for a new abort; PropagateAbort does the asking.
bool NetManagerCmd::frameAborted() { return frameConsole_ && frameConsole_->getAbort() != 0; }

// ---- steps on the render thread ----

int NetManagerCmd::BeginSequence(const SequenceData* sd) {
    // A null pointer keeps the data of the previous call.
    if (sd)
        sd_ = *sd;
    frameThread_ = platform::currentThreadId();
    if (sd_.console)
        sd_.console->setStatus("Rendering...distributed");
    return 0;
}

int NetManagerCmd::BeginFrame(const FrameData* fd, Console* console) {
    frameConsole_ = console;
    if (fd)
        fd_ = *fd;
    std::lock_guard<std::recursive_mutex> hold(serverLock_);
    // StuffNextRegion gives orders to ready servers only. A mark left from the last frame would
    // let a server get regions before it has prepared this one.
    for (int i = 0; i < servers_.count(); i++)
        if (auto e = server(i))
            e->frameReady = 0;
    frameFailed_ = false;
    log_.Print("NetManagerCmd::BeginFrame; Leaving ok");
    return 0;
}

// Runs one frame: lays out the regions, starts the servers, makes the frame record, then loops
// until the regions are done, an abort has settled or no server is left. It answers -1 when the
// projects folder cannot be prepared and 0 otherwise; a failed frame is reported through
// frameFailed_, which EndFrame turns into its result.
int NetManagerCmd::Render(const RegionRect* frame, DoneCallback* callback) {
    receivedRegions_ = 0;
    // Events go to the thread recorded here, so EndFrame and EndSequence must run on it too, or
    // their waits would not see the answers.
    frameThread_ = platform::currentThreadId();
    frameFailed_ = false;
    allWrittenPosted_ = false;
    if (std::error_code e = prepareProjectDir(settings_.projectDir)) {
        log_.Alert("Init; Could not create dirctory PROJECTSDIR directory: \"%s\", error code: %i",
                   settings_.projectDir.c_str(), e.value());
        return -1;
    }
    if (!frame || !callback)
        return 0;
    {
        std::lock_guard<std::recursive_mutex> servers(serverLock_);
        std::lock_guard<std::recursive_mutex> regions(regionLock_);
        regions_.clear();
        IntRegion order;
        const OrvoParams& p = sd_.params;
        order.SetType(p.pb_rsseqtype);
        // pb_rsxymeans decides whether pb_rsx and pb_rsy are taken as region counts or as region
        // sizes.
        if (p.pb_rsxymeans)
            order.InitByCount(frame->width, frame->height, p.pb_rsx, p.pb_rsy);
        else
            order.InitBySize(frame->width, frame->height, p.pb_rsx, p.pb_rsy);
        order.Reset();
        int x, y, w, h;
        while (order.GetNextRegion(x, y, w, h) == 0) {
            RegionRecord r;
            // The order gives corners relative to the frame. With the frame's corner at 100,50, a
            // region at 64,0 of 32 by 32 pixels becomes 164,50 to 196,82, the far corner being
            // exclusive.
            r.rect = {frame->x0 + x, frame->y0 + y, frame->x0 + x + w, frame->y0 + y + h, w, h, 0};
            regions_.push_back(r);
        }
        if (p.pb_rsreverse && regions_.size() >= 2)
            std::reverse(regions_.begin(), regions_.end());
        lastRegionCount_ = int(regions_.size());
        // A failure lasts for one frame: failed servers go back to idle, and the enabled ones are
        // connected again below.
        for (int i = 0; i < servers_.count(); i++)
            if (auto e = server(i); e && e->state == kServerFailed)
                e->state = kServerIdle;

        // The basic channels are added whatever the settings ask for, because the region labels
        // are drawn in a record of just those and copied back.
        frameChannels_ = sd_.params.regionChannelFlags | kChannelBasic;
        dropFrameWrites();
        callback_ = callback;
    }
    // The servers connect, take the scene and prepare their frame while the frame record is
    // made. Its pixels are held meanwhile (the transport's thread never waits for them): label
    // and result writes that come before it is ready wait in order and are written after.
    std::unique_lock<std::mutex> pixels(frameLock_);
    lib_.SetTimer(123, kPollMs);
    const int connected = ConnectToServers(true);
    releasing_.wait();
    frame_.release();
    frame_.x0 = frame->x0;
    frame_.x1 = frame->x1;
    frame_.y0 = frame->y0;
    frame_.y1 = frame->y1;
    frame_.width = frame->width;
    frame_.height = frame->height;
    frame_.allocate(frameChannels_);
    zeroChannels(frame_);
    callback->regionStarted(&frame_);
    // Follows the clearing above, which would have wiped labels and pixels that came in while the
    // record was being made.
    applyFrameWritesLocked();
    pixels.unlock();
    if (sd_.console) {
        sd_.console->setTitle("Rendering...distributed");
        sd_.console->setTotal(lastRegionCount_);
    }
    // Non-zero means an empty server list. Clearing callback_ makes Parse drop late results, and
    // frameFailed_ lets EndFrame report the frame.
    if (connected != 0) {
        log_.Print("NetManagerCmd::BeginSequence; Connect to servers failed - leaving");
        lib_.KillTimer(123);
        frameFailed_ = true;
        std::lock_guard<std::recursive_mutex> regions(regionLock_);
        callback_ = nullptr;
        return 0;
    }
    log_.Print("NetManagerCmd::Render");
    // While this is set, the regions of a failed server are handed out again at once, Poll fills
    // free processors, and a server that is enabled gets connected.
    rendering_ = true;
    for (;;) {
        // Each pass counts the region states itself, so a missing event delays the loop by kPollMs
        // at most and an extra one does no harm.
        const int w = waitEvent(kPollMs);
        int done = 0;
        {
            std::lock_guard<std::recursive_mutex> regions(regionLock_);
            for (const RegionRecord& r : regions_)
                done += r.state == 5 ? 1 : 0;
        }
        log_.Print("Render::WM_UPDATE Checked regions. Total done: %i, Total regions: %i", done,
                   lastRegionCount_);
        bool leave = false;
        // An aborted frame stays in the loop while a server still owes an answer; abortTally and
        // FailServerCore clear that mark.
        if (frameAborted()) {
            GetCOREInterface()->DisplayTempPrompt("DR: Abort detected!", 1000);
            std::lock_guard<std::recursive_mutex> servers(serverLock_);
            bool expecting = false;
            for (int i = 0; i < servers_.count(); i++)
                if (auto e = server(i); e && extra(*e).expecting)
                    expecting = true;
            leave = !expecting;
        }
        // A server can still have an order in flight when the last pixels are in, because pixels
        // may arrive before the region's report. Such servers are told to abort, and the loop
        // leaves once none is busy. An empty region list counts as done.
        if (done == lastRegionCount_) {
            std::lock_guard<std::recursive_mutex> servers(serverLock_);
            bool busy = false;
            for (int i = 0; i < servers_.count(); i++)
                if (auto e = server(i); e && e->inFlight > 0 && e->commandConnection >= 0) {
                    log_.Print("Render::regions done - server busy: %s", e->localName.c_str());
                    sendControl(e->commandConnection, CTRL_ABORT);
                    busy = true;
                }
            if (!busy)
                leave = true;
        } else if (!frameAborted() && !anyServerAlive()) {
            log_.Alert("NetManagerCmd::Render; no render server left - the frame is not complete");
            frameFailed_ = true;
            leave = true;
        }
        // Leaving, the frame is shown once more below.
        if (leave)
            break;
        {
            // Only the pixels are held meanwhile: buckets go on being handed out and answered,
            // and what arrives is written once the frame is shown.
            std::lock_guard<std::mutex> pixels(frameLock_);
            applyFrameWritesLocked();
            callback->regionDone(&frame_);
        }
        if (sd_.console)
            sd_.console->setProgress(receivedRegions_);
        // Posted when the aborted processors add up to those of the live servers, so there is no
        // abort left to pass on.
        if (w == kEventAbortDone)
            break;
        PropagateAbort();
    }
    {
        // Parse holds regionLock_ from its second callback_ check to its write. Taking the lock
        // here means no result is halfway, and the cleared pointer stops later ones.
        std::lock_guard<std::recursive_mutex> regions(regionLock_);
        std::lock_guard<std::mutex> pixels(frameLock_);
        applyFrameWritesLocked();
        callback->regionDone(&frame_);
        callback_ = nullptr;
    }
    if (sd_.console)
        sd_.console->setProgress(receivedRegions_);
    lib_.KillTimer(123);
    rendering_ = false;
    log_.Print("Leaving render");
    {
        std::lock_guard<std::recursive_mutex> regions(regionLock_);
        std::lock_guard<std::mutex> pixels(frameLock_);
        // Waiting writes refer to frame_, which is moved away next; run later, they would work on
        // the wrong record.
        dropFrameWrites();
        // The finished record goes to releasing_, and the next Render waits on that object before
        // it makes a new one.
        auto done = std::make_unique<OVRegionData>(std::move(frame_));
        frame_.release();
        releasing_.release(std::move(done));
    }
    log_.Print("NetManagerCmd::Render leaving leaving");
    return 0;
}

// A connecting server counts, since ConnectServer sets kServerEngaged before any answer. When this
// is false with regions still open, Render gives the frame up.
bool NetManagerCmd::anyServerAlive() {
    std::lock_guard<std::recursive_mutex> hold(serverLock_);
    for (int i = 0; i < servers_.count(); i++)
        if (auto e = server(i); e && e->enabled && liveState(e->state))
            return true;
    return false;
}

// Asks the console for an abort while the flag is down, then tells the connected servers.
// kServerAbortSent keeps later passes from sending the same order twice. Answers 1 while an abort
// is in force.
int NetManagerCmd::PropagateAbort() {
    if (!frameConsole_)
        return 0;
    if (frameConsole_->getAbort() == 0 && frameConsole_->checkAbort() == 0)
        return 0;
    frameConsole_->setAbort(1);
    std::lock_guard<std::recursive_mutex> hold(serverLock_);
    for (int i = 0; i < servers_.count(); i++) {
        auto e = server(i);
        if (e && e->enabled && e->commandConnection >= 0 && e->state != kServerFailed &&
            e->state != kServerAbortSent) {
            e->state = kServerAbortSent;
            sendControl(e->commandConnection, CTRL_ABORT);
            refresh(i);
        }
    }
    return 1;
}

// Sends under the server lock but waits outside it, because ParseCode needs the lock to count the
// answers and post kEventFrameEnded. The result is 1 only for a failed frame that the user did not
// abort.
int NetManagerCmd::EndFrame() {
    log_.Print("Manager::end frame");
    log_.Print("Manager::EndFrame: entering critical");
    bool sent = false;
    {
        std::lock_guard<std::recursive_mutex> hold(serverLock_);
        log_.Print("Manager::EndFrame: IN critical");
        // The |= makes each send happen; a || would stop after the first one that succeeds.
        for (int i = 0; i < servers_.count(); i++)
            if (auto e = server(i); e && e->enabled && e->state != kServerFailed &&
                                    e->commandConnection >= 0)
                sent |= sendTo(e->commandConnection, CMD_ENDFRAME);
    }
    log_.Print("Manager::EndFrame: About to wait for signal");
    // With nothing sent no answer can come, and the wait would run its full 20 seconds.
    if (sent)
        waitCBEvent(kEventFrameEnded, 20000);
    const bool userAbort = frameConsole_ && frameConsole_->getAbort() != 0;
    return frameFailed_ && !userAbort ? 1 : 0;
}

int NetManagerCmd::EndSequence() {
    log_.Print("Manager::End Sequence");
    bool sent = false;
    {
        std::lock_guard<std::recursive_mutex> hold(serverLock_);
        for (int i = 0; i < servers_.count(); i++)
            if (auto e = server(i); e && e->enabled && e->state != kServerFailed &&
                                    e->commandConnection >= 0)
                sent |= sendTo(e->commandConnection, CMD_ENDSEQ);
    }
    if (sent)
        waitCBEvent(kEventSequenceEnded, 20000);
    std::lock_guard<std::recursive_mutex> hold(serverLock_);
    int total = 0;
    for (int i = 0; i < servers_.count(); i++) {
        auto e = server(i);
        if (!e || !e->enabled || e->state == kServerFailed)
            continue;
        status(i, *e, "Finished rendering");
        // Whole percent, rounded down: 37 of 150 regions give 24. Without regions the share is 0,
        // which avoids a division by zero.
        log_.Print("STATS: Server %s: %i Regions (%i%%)", e->localName.c_str(), e->regionsDone,
                   lastRegionCount_ ? e->regionsDone * 100 / lastRegionCount_ : 0);
        total += e->regionsDone;
    }
    log_.Print("STATS: --------------------");
    log_.Print("STATS: Total regions: %i", lastRegionCount_);
    (void)total;
    return 0;
}

// ---- server steps ----

void NetManagerCmd::ConnectServer(int i, bool engage) {
    // Picks the step by how far the server has got. Without a command connection it opens both;
    // after a finished sequence it offers the scene; after a finished frame it starts the next one
    // without sending the scene again. In other cases nothing is sent.
    std::lock_guard<std::recursive_mutex> hold(serverLock_);
    auto e = server(i);
    if (!e || !e->enabled)
        return;
    Extra& x = extra(*e);
    if (engage)
        x.engaged = true;
    if (e->commandConnection < 0) {
        if (x.pendingCommand >= 0)
            return; // a connect is under way
        e->state = kServerEngaged;
        x.abortTally = 0;
        x.expecting = 0;
        // Poll measures the connect timeout from this moment.
        x.connectTime = platform::tickCount();
        x.silentPolls = 0;
        x.bootHeard = false;
        // Stays in pendingCommand until RES_CONNECTOK arrives; until then commandConnection is
        // negative, and sendTo refuses the server.
        x.pendingCommand = lib_.Connect(e->address, ports_.command, NetLib::kStream, 3);
        e->dataConnection = lib_.Connect(e->address, ports_.data, NetLib::kStream, 4);
    } else if (x.engaged && e->lastResult == RES_ENDSEQOK) {
        x.sceneRetries = 0;
        OfferScene(i);
    } else if (x.engaged && e->lastResult == RES_ENDFRAMEOK) {
        BeginFrameOn(i);
    }
    refresh(i);
}

// Answers -2 for an empty list, which Render takes as a failure. 0 means the connects were
// started, not that a server has answered.
int NetManagerCmd::ConnectToServers(bool engage) {
    std::lock_guard<std::recursive_mutex> hold(serverLock_);
    if (servers_.count() == 0)
        return -2;
    for (int i = servers_.count() - 1; i >= 0; i--)
        ConnectServer(i, engage);
    log_.Print("NetManagerCmd::Leaving connect to servers");
    return 0;
}

// Announces the scene by its size; the file follows from UploadScene once the server accepts. A
// server that is not engaged is left alone, so one that merely connects stays connected without
// work.
void NetManagerCmd::OfferScene(int i) {
    auto e = server(i);
    if (!e)
        return;
    Extra& x = extra(*e);
    if (!x.engaged || !e->enabled || !liveState(e->state) || e->commandConnection < 0)
        return;
    const ProjectRecord& p = projects_.current();
    if (p.size < 0) {
        logAssert(log_, __LINE__, kSourceName);
        return;
    }
    e->frameReady = 0;
    x.abortTally = 0;
    // Keeps an aborted Render waiting for this server until an answer or a failure clears it.
    x.expecting = 1;
    e->regionsDone = 0;
    const auto bytes = payloadBytes(SceneHeader{p.size});
    sendTo(e->commandConnection, CMD_SENDSCENE, bytes);
}

void NetManagerCmd::UploadScene(int i) {
    auto e = server(i);
    if (!e)
        return;
    status(i, *e, "Sending scene...");
    const ProjectRecord& p = projects_.current();
    if (p.size < 0)
        return;
    Extra& x = extra(*e);
    if (x.uploadStream)
        logAssert(log_, __LINE__, kSourceName);
    // Kept in the server's record because the transfer outlasts this call; onUploadSent,
    // onDataClose or FailServerCore lets it go.
    x.uploadStream = std::make_unique<FileStream>();
    e->state = kServerEngaged;
    refresh(i);
    if (lib_.SendStream(e->dataConnection, p.path, *x.uploadStream, 0) != 0) {
        logAssert(log_, __LINE__, kSourceName);
        x.uploadStream.reset();
    }
}

void NetManagerCmd::BeginSequenceOn(int i) {
    auto e = server(i);
    if (!e)
        return;
    const auto bytes = BeginSequencePayload::encode(sd_, std::uint32_t(e->priority));
    // The checksum covers the sequence data at the head of the payload and leaves out the rest, so
    // differing priorities do not affect it.
    log_.Print("NetManagerCmd::BeginSequenceOn; Server: %s, sequence data: %08x",
               e->localName.c_str(), resultChecksum(std::span(bytes).first(SequenceData::kByteSize)));
    sendTo(e->commandConnection, CMD_BEGINSEQ, bytes);
}

void NetManagerCmd::BeginFrameOn(int i) {
    auto e = server(i);
    if (!e)
        return;
    status(i, *e, "BSD:Praparing scene...(BSD Tree,GI,Caustics)");
    // The server gets no regions until RES_BEGINFRAMEOK, where frameReady is raised.
    extra(*e).expecting = 1;
    const auto bytes = fd_.encode();
    sendTo(e->commandConnection, CMD_BEGINFRAME, bytes);
}

// Gives free regions to the free processors of ready servers. It answers 0 when an order went out,
// -1 on an abort, -2 when a processor was free but no region was, and -3 when no processor was
// free. ParseCode takes -2 as the ordinary end of the work and alerts on the other negatives.
int NetManagerCmd::StuffNextRegion() {
    if (frameAborted()) {
        log_.Print("NetManagerCmd::StuffRegion::Abort state - aborting region distribution");
        return -1;
    }
    log_.Print("Manager::Stuff Next Region");
    std::lock_guard<std::recursive_mutex> servers(serverLock_);
    std::lock_guard<std::recursive_mutex> regions(regionLock_);
    int r = -3;
    bool anyFree = false;
    for (int i = servers_.count() - 1; i >= 0; i--) {
        auto e = server(i);
        if (!e || !e->enabled || !liveState(e->state) || !e->frameReady || e->commandConnection < 0)
            continue;
        // One order per processor: 4 processors with 3 orders in flight leave room for one more.
        int free = e->processors - e->inFlight;
        while (free-- > 0) {
            anyFree = true;
            // Takes the first free region, so the list's order is the order of work, and a region
            // given back goes ahead of untouched ones behind it.
            auto it = std::find_if(regions_.begin(), regions_.end(),
                                   [](const RegionRecord& g) { return g.state == 0; });
            if (it == regions_.end()) {
                log_.Print("NetManagerCmd::StuffRegion::NO MORE STUFF");
                return r == 0 ? 0 : -2;
            }
            // A region's state goes from 0, free, to 3, ordered, then 4, reported as rendered, and
            // 5, pixels taken in. It may skip 4 when the pixels come first, and returns to 0 when
            // its order is lost.
            it->state = 3;
            it->server = i;
            e->state = kServerEngaged;
            e->inFlight++;
            const int index = int(it - regions_.begin());
            // The order goes out first; the label and the status wait for it, not the server.
            const auto bytes = payloadBytes(
                RegionOrder{it->rect, std::uint32_t(frameChannels_)});
            sendTo(e->commandConnection, CMD_RENDERREGION, bytes);
            if (callback_) {
                // Copied, because the write below may run after the record and the entry have
                // changed.
                const RegionRect rect = it->rect;
                const std::string name = e->localName.empty() ? e->address.dotted() : e->localName;
                writeFrame([this, rect, name, callback = callback_] {
                    OVRegionData bucket;
                    bucket.x0 = rect.x0;
                    bucket.x1 = rect.x1;
                    bucket.y0 = rect.y0;
                    bucket.y1 = rect.y1;
                    bucket.width = rect.width;
                    bucket.height = rect.height;
                    bucket.allocate(kChannelBasic);
                    // The bucket shows what the frame holds there, with the server's name on it.
                    copyChannelRows(frame_, bucket, 0);
                    copyChannelRows(frame_, bucket, 1);
                    callback->regionStarted(&bucket);
                    if (labelEnabled_)
                        drawLabel(bucket, name);
                    copyChannelRows(bucket, frame_, 0);
                    copyChannelRows(bucket, frame_, 1);
                });
            }
            char text[160];
            std::snprintf(text, sizeof text, "Rendering region: %i of %i (%i,%i-%i,%i)", index,
                          int(regions_.size()), it->rect.x0, it->rect.y0, it->rect.x1, it->rect.y1);
            status(i, *e, text);
            r = 0;
        }
    }
    if (!anyFree || r != 0)
        log_.Alert("NetManagerCmd::StuffNextRegion() Did not stuff anything! ");
    return r;
}

// Writes at once when the pixels are free, after those already waiting, so that a region's label
// cannot land on top of its result. Otherwise it queues the write and returns without blocking;
// the next holder that applies the queue runs it.
void NetManagerCmd::writeFrame(std::function<void()> write) {
    std::unique_lock<std::mutex> pixels(frameLock_, std::try_to_lock);
    if (!pixels.owns_lock()) {
        std::lock_guard<std::mutex> hold(writesLock_);
        frameWrites_.push_back(std::move(write));
        return;
    }
    applyFrameWritesLocked();
    write();
}

// Needs frameLock_. The queue is swapped out and run outside writesLock_, so a thread that adds a
// write waits for the swap and not for the pixel copies.
void NetManagerCmd::applyFrameWritesLocked() {
    std::deque<std::function<void()>> writes;
    {
        std::lock_guard<std::mutex> hold(writesLock_);
        writes.swap(frameWrites_);
    }
    for (auto& w : writes)
        w();
}

void NetManagerCmd::dropFrameWrites() {
    std::lock_guard<std::mutex> hold(writesLock_);
    frameWrites_.clear();
}

void NetManagerCmd::drawLabel(OVRegionData& bucket, const std::string& text) {
    Color* color = bucket.color.get();
    if (!color)
        return;
    // Text positions are relative to the bucket: pixel 3,2 of a bucket 32 wide is element 67.
    DrawBitmapText(text, 1, 1, bucket.width, bucket.height, [&](int x, int y) {
        color[std::size_t(y) * std::size_t(bucket.width) + std::size_t(x)] = Color(1.0f, 1.0f, 1.0f);
    });
}

// Gives the callback a finished region as a record of its own with the frame's channels. Needs
// frameLock_. The rectangle is clipped to the frame, and one wholly outside is not reported.
void NetManagerCmd::handOverBucketLocked(DoneCallback* callback, const RegionRect& rect) {
    if (!callback)
        return;
    OVRegionData bucket;
    bucket.x0 = std::max(rect.x0, frame_.x0);
    bucket.y0 = std::max(rect.y0, frame_.y0);
    bucket.x1 = std::min(rect.x1, frame_.x1);
    bucket.y1 = std::min(rect.y1, frame_.y1);
    if (bucket.x1 <= bucket.x0 || bucket.y1 <= bucket.y0)
        return;
    bucket.width = bucket.x1 - bucket.x0;
    bucket.height = bucket.y1 - bucket.y0;
    bucket.allocate(frameChannels_);
    for (std::size_t c = 0; c < kRegionChannels.size(); c++)
        copyChannelRows(frame_, bucket, int(c));
    callback->regionFinal(&bucket);
}

// Takes a server down from whatever step it is in: closes its sockets, drops the upload and frees
// its regions. The locks are recursive, so callers that hold them already may call this.
void NetManagerCmd::FailServerCore(int i) {
    std::lock_guard<std::recursive_mutex> servers(serverLock_);
    std::lock_guard<std::recursive_mutex> regions(regionLock_);
    auto e = server(i);
    if (!e)
        return;
    Extra& x = extra(*e);
    if (x.pendingCommand >= 0)
        lib_.CloseSocket(x.pendingCommand);
    if (e->commandConnection >= 0)
        lib_.CloseSocket(e->commandConnection);
    if (e->dataConnection >= 0)
        lib_.CloseSocket(e->dataConnection);
    x.pendingCommand = -1;
    x.expecting = 0;
    x.uploadStream.reset();
    e->inFlight = 0;
    // A negative value makes sendTo refuse the server, so nothing goes to the closed socket.
    e->commandConnection = -10;
    e->dataConnection = -1;
    e->lastResult = -1;
    e->state = kServerFailed;
    // Ordered regions and those reported without pixels become free again; state 5 stays, since
    // its pixels have been taken in.
    for (RegionRecord& r : regions_)
        if (r.server == i && (r.state == 3 || r.state == 4)) {
            r.state = 0;
            r.server = -1;
        }
    refresh(i);
    // Its buckets go to the others at once.
    if (rendering_)
        StuffNextRegion();
}

// Adds to the server's count of stopped processors and compares the sum over the live servers with
// their processors. With servers of 4 and 2, the event goes out at 6. A server stopped before its
// first region counts in full at once; one that reports a region during an abort counts 1.
void NetManagerCmd::abortTally(int i, int amount) {
    auto e = server(i);
    if (!e)
        return;
    Extra& x = extra(*e);
    x.abortTally += amount;
    x.aborted = true;
    int tally = 0, processors = 0;
    for (int k = 0; k < servers_.count(); k++)
        if (auto s = server(k); s && s->enabled && liveState(s->state)) {
            tally += extra(*s).abortTally;
            processors += s->processors;
        }
    if (tally == processors)
        setCBEvent(kEventAbortDone);
    // This server owes nothing more, which lets an aborted Render leave.
    x.expecting = 0;
}

// One round over the live servers: fails those that connect too slowly or have gone silent, pings
// the rest and asks for their results, then fills free processors.
void NetManagerCmd::Poll() {
    std::lock_guard<std::recursive_mutex> servers(serverLock_);
    std::lock_guard<std::recursive_mutex> regions(regionLock_);
    const std::uint32_t now = platform::tickCount();
    for (int i = 0; i < servers_.count(); i++) {
        auto e = server(i);
        if (!e || !e->enabled || !liveState(e->state))
            continue;
        Extra& x = extra(*e);
        if (e->commandConnection < 0) {
            if (now - x.connectTime >= kPollMs) {
                status(i, *e, "Connect timeout");
                FailServerCore(i);
            }
            continue;
        }
        // ParseCode resets this with each answer of a known server, the ping's included, so it
        // grows only through silence. The server fails in the round that takes it past
        // kSilentPolls.
        if (++x.silentPolls > kSilentPolls) {
            log_.Alert("Server: %s answered nothing for %i polls, failing it",
                       e->localName.c_str(), kSilentPolls);
            status(i, *e, "Not responding");
            FailServerCore(i);
            continue;
        }
        x.pingTime = now;
        sendControl(e->commandConnection, CLTR_PING);
        // The pixels asked for come back on the data connection and reach Parse.
        sendTo(e->commandConnection, CMD_GETRENDERRESULT);
    }
    if (rendering_)
        StuffNextRegion();
}

// ---- transport thread ----

int NetManagerCmd::onCommandOpen(int socket, int error) {
    // A successful open needs no action: the server speaks next, and RES_CONNECTOK carries on from
    // there.
    if (error == 0)
        return 0;
    std::lock_guard<std::recursive_mutex> hold(serverLock_);
    for (int i = 0; i < servers_.count(); i++)
        if (auto e = server(i); e && extra(*e).pendingCommand == socket) {
            // Cleared first, so that FailServerCore does not close a socket that failed to open.
            extra(*e).pendingCommand = -1;
            status(i, *e, "Connect failed");
            FailServerCore(i);
        }
    return 0;
}

// Handles one answer with both locks held throughout, so region and server states change together.
// Later answers are matched by their connection, but RES_CONNECTOK has to go by the peer's
// address, because its connection is not stored yet.
int NetManagerCmd::ParseCode(int code, std::span<const std::uint8_t> payload, int connection) {
    std::lock_guard<std::recursive_mutex> servers(serverLock_);
    std::lock_guard<std::recursive_mutex> regions(regionLock_);
    if (code == RES_CONNECTOK) {
        NetAddress peer;
        lib_.GetPeerAddress(connection, peer);
        const int i = servers_.findByAddress(peer);
        auto e = server(i);
        if (!e) {
            logAssert(log_, __LINE__, kSourceName);
            lib_.CloseSocket(connection);
            return -1;
        }
        if (e->state != kServerEngaged)
            logAssert(log_, __LINE__, kSourceName);
        ConnectInfo info;
        decodePayload(payload, info, "ConnectInfo");
        Extra& x = extra(*e);
        e->commandConnection = connection;
        x.pendingCommand = -1;
        e->lastResult = RES_CONNECTOK;
        e->processors = int(info.processors);
        e->connectWord2 = int(info.one);
        e->connectWord3 = int(info.hostVersion);
        e->state = kServerConnected;
        e->inFlight = 0;
        e->frameReady = 0;
        x.expecting = 0;
        x.sceneRetries = 0;
        x.silentPolls = 0;
        x.uploadStream.reset();
        status(i, *e, "Connected");
        // Host versions 5000 to 5999 pass, as the division gives 5; 4200 gives 4 and fails the
        // server. A protocol version of 999 passes and 1000 does not.
        if (info.hostVersion / 1000 != 5) {
            log_.Print("Server: %s has different MAX version, forcing failure\r\n",
                       e->localName.c_str());
            FailServerCore(i);
        } else if (info.protocolVersion / 1000 != 0) {
            log_.Print("Server: %s has different DR version, forcing failure\r\n",
                       e->localName.c_str());
            FailServerCore(i);
        } else {
            OfferScene(i);
        }
        return 0;
    }
    const int i = servers_.findByCommandConnection(connection);
    auto e = server(i);
    if (!e) {
        logAssert(log_, __LINE__, kSourceName);
        return -1;
    }
    Extra& x = extra(*e);
    x.silentPolls = 0;
    // Pings and progress come between the steps; the last step's answer stays.
    if (code != RES_PING && code != RES_FRAMEBEGINPROGRESS)
        e->lastResult = code;
    NetAddress peer;
    lib_.GetPeerAddress(connection, peer);
    log_.Print("NetManagerCmd::ParseCode; %s(%i)->%s", peer.dotted().c_str(), connection,
               GetCodeText(code).c_str());
    switch (code) {
    case RES_SENDSCENEOK: {
        ResultWord r;
        decodePayload(payload, r, "ResultWord");
        // An accepted offer repeats the code in its payload. Other values are refusals and fail
        // the server.
        if (r.value == RES_SENDSCENEOK) {
            x.expecting = 1;
            UploadScene(i);
        } else {
            if (r.value == RESULT_ENGAGED)
                status(i, *e, "Server Engaged!");
            else if (r.value == RESULT_NOTREADY)
                status(i, *e, "Server not ready!");
            else
                logAssert(log_, __LINE__, kSourceName);
            // A server that announced its boot while this answer was on its way is ready
            // now, and the announcement found it still connected: it joins as announced
            // servers do.
            const bool booted = r.value == RESULT_NOTREADY && x.bootHeard;
            // The old connection has to go first, since ConnectServer opens a new one only while
            // commandConnection is negative.
            FailServerCore(i);
            if (booted && settings_.promoteNewServers && rendering_)
                ConnectServer(i, true);
        }
        break;
    }
    case RES_DONESENDSCENEOK: {
        ResultWord r;
        decodePayload(payload, r, "ResultWord");
        // 0 means the scene arrived. The counter is tested before it rises, so the first and
        // second failures offer the scene again as #1 and #2, and the third fails the server.
        if (r.value == 0) {
            x.expecting = 1;
            BeginSequenceOn(i);
        } else if (x.sceneRetries++ >= 2) {
            FailServerCore(i);
        } else {
            status(i, *e, "Retrying scene...#" + std::to_string(x.sceneRetries));
            OfferScene(i);
        }
        break;
    }
    // After an abort this server will get no regions, so its processors count as stopped together.
    case RES_BEGINSEQOK:
        status(i, *e, "Initiating done");
        if (frameAborted())
            abortTally(i, e->processors);
        else if (e->enabled && e->state != kServerFailed)
            BeginFrameOn(i);
        break;
    case RES_BEGINFRAMEOK: {
        status(i, *e, "Scene preparations done.");
        e->frameReady = 1;
        if (frameAborted()) {
            abortTally(i, e->processors);
            break;
        }
        // With -2 the server stays ready and can still take a region that another one loses.
        const int r = StuffNextRegion();
        if (r < 0 && r != -2) {
            log_.Alert("RES_BEGINFRAMEOK: Could not stuff region! Server: %s, code: %i",
                       e->localName.c_str(), r);
            x.expecting = 0;
        } else {
            x.expecting = r == 0 ? 1 : 0;
        }
        break;
    }
    case RES_RENDERREGIONOK: {
        // The window hears of this answer's changes once the freed processor's next order is
        // out: its refresh wakes another thread.
        const DeferRefreshes refreshes(refresh_);
        status(i, *e, "Rendered region...");
        RegionReport report;
        decodePayload(payload, report, "RegionReport");
        int found = -1;
        // The report is matched by corners and size alone, leaving out the rectangle's last field,
        // whereas Parse compares whole rectangles.
        for (int k = int(regions_.size()) - 1; k >= 0; k--) {
            const RegionRect& g = regions_[std::size_t(k)].rect;
            if (g.x0 == report.rect.x0 && g.y0 == report.rect.y0 && g.x1 == report.rect.x1 &&
                g.y1 == report.rect.y1 && g.width == report.rect.width &&
                g.height == report.rect.height) {
                found = k;
                break;
            }
        }
        if (found < 0) {
            log_.Print("NetManager::GetRenderRegion - NOT FOUND??");
            logAssert(log_, __LINE__, kSourceName);
            log_.Alert("NetMan::ParseCode::RES_RENDERREGION: this region was not found!: %i\r\n",
                       connection);
            x.expecting = 0;
            break;
        }
        log_.Print("NetManager::GetRenderRegion - got this region: %i\r\n", found);
        RegionRecord& g = regions_[std::size_t(found)];
        if (g.state < 1)
            log_.Alert("NetMan:ParseCode: This region not occupied or transfered already! Region: "
                       "%i, Current done state: %i***\r\n",
                       found, g.state);
        if (e->inFlight > 0)
            e->inFlight--;
        if (report.result == RESULT_ABORTED && !frameAborted()) {
            // Nothing comes back for it: hand it out again.
            if (g.state != 5) {
                g.state = 0;
                g.server = -1;
            }
        } else if (g.state != 0) {
            // The pixels may have come before this report. Falling back from 5 to 4 would keep the
            // region from counting as done.
            if (g.state != 5)
                g.state = 4;
            e->regionsDone++;
        }
        // A bucket that no server holds (its pixels failed their checksum) stays free: it is
        // handed out again, now that this processor is.
        if (frameAborted()) {
            abortTally(i, 1);
            break;
        }
        // The answer of the last bucket in flight once every bucket is written (one told to
        // abort): the frame loop need not wait for its next pass to end the frame.
        if (allWrittenPosted_ && e->inFlight == 0) {
            bool busy = false;
            for (int k = 0; k < servers_.count(); k++)
                if (auto s = server(k); s && s->inFlight > 0 && s->commandConnection >= 0)
                    busy = true;
            if (!busy)
                setCBEvent(kEventRegionsDone);
        }
        // The freed processor's next order goes out first, so that the server's worker is not
        // kept waiting behind the result stream; then its pixels are asked for now rather than
        // at the next poll.
        const int r = StuffNextRegion();
        sendTo(e->commandConnection, CMD_GETRENDERRESULT);
        if (r < 0) {
            if (r != -2)
                log_.Alert("RES_RENDERREGIONOK: Could not stuff region! Server: %s, code: %i",
                           e->localName.c_str(), r);
            x.expecting = 0;
            for (int k = int(regions_.size()) - 1; k >= 0; k--)
                if (regions_[std::size_t(k)].state == 0) {
                    log_.Alert("PARSECODE:: Still regions to render: %i, State: %i", k, 0);
                    break;
                }
        } else {
            x.expecting = 1;
        }
        break;
    }
    case RES_ENDFRAMEOK:
        x.expecting = 0;
        status(i, *e, "Flushing scene...");
        // lastResult was stored above, so this answer is in the count: with three active servers
        // the third one wakes EndFrame.
        if (servers_.countWithLastResult(RES_ENDFRAMEOK) >= servers_.countActive())
            setCBEvent(kEventFrameEnded);
        break;
    case RES_ENDSEQOK:
        x.expecting = 0;
        // The connection stays open, and the stored RES_ENDSEQOK lets ConnectServer offer the next
        // scene over it.
        e->state = kServerConnected;
        status(i, *e, "Leaving render");
        if (servers_.countWithLastResult(RES_ENDSEQOK) >= servers_.countActive())
            setCBEvent(kEventSequenceEnded);
        break;
    case RES_PING:
        log_.Print("Server: %s, Ping time: %i", e->localName.c_str(),
                   int(platform::tickCount() - x.pingTime));
        break;
    case RES_FRAMEBEGINPROGRESS: {
        FrameProgressInfo info;
        if (decodePayload(payload, info, "FrameProgressInfo")) {
            // Widened before the multiplication, because done times 100 passes 32 bits from
            // 42949673 on. A total of 0 shows as 0%.
            const int pct = info.total ? int(std::uint64_t(info.done) * 100 / info.total) : 0;
            status(i, *e, info.text + "(" + std::to_string(pct) + "%)");
        }
        break;
    }
    default:
        break;
    }
    return 0;
}

// Handles the loss of a command connection, whether established or still waiting for
// RES_CONNECTOK. The status is set after FailServerCore, when its regions have already been
// offered to the others.
int NetManagerCmd::FailServer(int connection) {
    std::lock_guard<std::recursive_mutex> hold(serverLock_);
    const int i = servers_.findByCommandConnection(connection);
    auto e = server(i);
    if (!e) {
        // A connect that never got its answer.
        for (int k = 0; k < servers_.count(); k++)
            if (auto s = server(k); s && extra(*s).pendingCommand == connection) {
                // The socket is closed already, so it is forgotten before FailServerCore could
                // close it.
                extra(*s).pendingCommand = -1;
                FailServerCore(k);
                status(k, *s, "Disconnected");
                return 0;
            }
        logAssert(log_, __LINE__, kSourceName);
        return -1;
    }
    log_.Print("NetManagerCmd::FailServer; Disconnection Detected; Server: %s",
               e->localName.c_str());
    FailServerCore(i);
    status(i, *e, "Disconnected");
    return 0;
}

int NetManagerCmd::onDataClose(int connection) {
    std::lock_guard<std::recursive_mutex> hold(serverLock_);
    for (int i = 0; i < servers_.count(); i++)
        if (auto e = server(i); e && e->dataConnection == connection) {
            // Forgotten first, so that FailServerCore does not close the same socket again.
            e->dataConnection = -1;
            extra(*e).uploadStream.reset();
            // Scene and pixels need the data connection, so its loss takes down a server that is
            // connected or connecting. With neither, the server is down already.
            if (e->commandConnection >= 0 || extra(*e).pendingCommand >= 0) {
                log_.Print("NetManagerCmd::FailServer; Disconnection Detected; Server: %s",
                           e->localName.c_str());
                FailServerCore(i);
                status(i, *e, "Disconnected");
            }
        }
    return 0;
}

// Closes the scene file once it is sent. The next step waits for RES_DONESENDSCENEOK, where the
// server says whether the scene arrived.
int NetManagerCmd::onUploadSent(int connection, NetStream*) {
    std::lock_guard<std::recursive_mutex> hold(serverLock_);
    for (int i = 0; i < servers_.count(); i++)
        if (auto e = server(i); e && e->dataConnection == connection) {
            status(i, *e, "Finished sending scene");
            Extra& x = extra(*e);
            if (x.uploadStream) {
                x.uploadStream->close();
                x.uploadStream.reset();
            }
        }
    return 0;
}

// Takes one result message and brings its pixels into the frame. It answers -1 for data it cannot
// use and 0 otherwise, also for results it drops. The checks before the locks are a shortcut;
// callback_ is tested again once they are held.
int NetManagerCmd::Parse(std::span<const std::uint8_t> stream, int connection) {
    if (frameAborted()) {
        log_.Print("NetManagerData::Parse, Received data but in abort state");
        return 0;
    }
    if (!callback_) {
        log_.Print("NetManagerData::Parse, No update callback ! ");
        return 0;
    }
    log_.Print("Entering NetManager::Parse()");
    std::lock_guard<std::recursive_mutex> servers(serverLock_);
    std::lock_guard<std::recursive_mutex> regions(regionLock_);
    RegionResultView v;
    if (DecodeStatus st = decodeRegionResult(stream, v); !st) {
        log_.Alert("Error parsing data: %i, %s\r\n", connection, st.message.c_str());
        return -1;
    }
    int si = -1;
    for (int i = 0; i < servers_.count(); i++)
        if (auto e = server(i); e && e->dataConnection == connection)
            si = i;
    if (si < 0) {
        log_.Alert("Nonexistent server on raw data: %i, %s", connection, kSourceName);
        return -1;
    }
    auto e = server(si);
    if (v.header.type == RW_RENDERREGIONLAST) {
        log_.Print("NetManager::Parse(), About to update bitmap view");
        log_.Print("NetManager::Parse(), about to check for last");
        return 0;
    }
    log_.Print("NetManager::Parse::RW_RENDERREGION, Server: %s, About to parse region: %u",
               e->localName.c_str(), v.header.index);
    auto it = std::find_if(regions_.begin(), regions_.end(),
                           [&](const RegionRecord& g) { return g.rect == v.rect; });
    if (it == regions_.end()) {
        logAssert(log_, __LINE__, kSourceName);
        log_.Alert("Error parsing data: %i, %s\r\n", connection, "no such region");
        return -1;
    }
    if (!v.checksumMatches) {
        log_.Alert("NetManager::Parse(), region %i from %s failed its checksum: dropped",
                   int(it - regions_.begin()), e->localName.c_str());
        // A copy already taken in stays valid. Otherwise the region is freed and offered at once;
        // if no processor is free, a later report or poll hands it out.
        if (it->state != 5) {
            it->state = 0;
            it->server = -1;
        }
        StuffNextRegion();
        return -1;
    }
    if (it->state == 5)
        return 0; // already written (a bucket handed out twice)
    if (it->state == 0) {
        // No server holds it in this frame: what comes is left from an order of another.
        log_.Print("NetManager::Parse(), region %i from %s is not handed out: dropped",
                   int(it - regions_.begin()), e->localName.c_str());
        return 0;
    }
    log_.Print("NetManager::Parse(), Collecting region: %i", int(it - regions_.begin()));
    if (!callback_)
        return 0; // the frame ended meanwhile
    // Tried and not waited for: Render may hold the pixels while it needs serverLock_, which this
    // thread has, and both would then wait for each other.
    std::unique_lock<std::mutex> pixels(frameLock_, std::try_to_lock);
    if (pixels.owns_lock()) {
        applyFrameWritesLocked();
        writeRegionIntoFrame(frame_, v);
        handOverBucketLocked(callback_, v.rect);
    } else {
        // The frame is being shown: the pixels wait in a copy of their own.
        auto data = std::make_shared<std::vector<std::uint8_t>>(v.channelData.begin(),
                                                                v.channelData.end());
        // v looks into the received message, which need not outlive this call, so the view is
        // turned to the copied bytes. The shared pointer spares another copy of the pixels when
        // the function object is copied.
        writeFrame([this, v, data, callback = callback_]() mutable {
            v.channelData = *data;
            writeRegionIntoFrame(frame_, v);
            handOverBucketLocked(callback, v.rect);
        });
    }
    // Counts as done even while its write is queued, because Render applies the queue before it
    // shows the frame for the last time.
    it->state = 5;
    receivedRegions_++;
    // Posts once per frame, as Render resets the flag; it cuts short the frame loop's wait.
    if (!allWrittenPosted_ &&
        std::all_of(regions_.begin(), regions_.end(), [](const RegionRecord& g) { return g.state == 5; })) {
        allWrittenPosted_ = true;
        setCBEvent(kEventRegionsDone);
    }
    log_.Print("NetManager::Parse(), About to leave");
    return 0;
}

// Copies the part of a region that lies in the frame. The channels follow one another in the data
// in the order of kRegionChannels, without gaps for those not sent. The answer is false when
// nothing was written.
bool writeRegionIntoFrame(OVRegionData& frame, const RegionResultView& v) {
    const RegionRect& rc = v.rect;
    const std::size_t pixels = std::size_t(rc.width) * std::size_t(rc.height);
    // The columns of the region inside the record.
    const int fx0 = std::max(rc.x0, frame.x0), fx1 = std::min(rc.x1, frame.x0 + frame.width);
    if (fx1 <= fx0)
        return false;
    bool wrote = false;
    std::size_t offset = 0;
    for (std::size_t c = 0; c < kRegionChannels.size(); c++) {
        const RegionChannelInfo& info = kRegionChannels[c];
        if (!(v.header.channels & std::uint32_t(info.flag)))
            continue;
        const std::size_t bpp = std::size_t(info.bytesPerPixel);
        // Data too short for a whole channel ends the copy; channels before it stay written, and
        // the answer tells whether there were any.
        if (offset + pixels * bpp > v.channelData.size())
            return wrote;
        if (std::uint8_t* dst = frame.channelBytes(int(c))) {
            for (int y = 0; y < rc.height; y++) {
                // Rows outside the frame are left out: a region of rows 470 to 489 in a frame of
                // 480 rows from 0 writes ten.
                const int fy = rc.y0 + y - frame.y0;
                if (fy < 0 || fy >= frame.height)
                    continue;
                std::memcpy(dst + (std::size_t(fy) * std::size_t(frame.width) +
                                   std::size_t(fx0 - frame.x0)) * bpp,
                            v.channelData.data() + offset +
                                (std::size_t(y) * std::size_t(rc.width) + std::size_t(fx0 - rc.x0)) * bpp,
                            std::size_t(fx1 - fx0) * bpp);
                wrote = true;
            }
        }
        // Advances even when the frame lacks the channel, or the next one would be read from the
        // wrong place: 32 by 32 pixels of 16 bytes take 16384.
        offset += pixels * bpp;
    }
    return wrote;
}

// ---- settings window ----

void NetManagerCmd::setEnabled(int i, bool on) {
    std::lock_guard<std::recursive_mutex> hold(serverLock_);
    auto e = server(i);
    if (!e)
        return;
    if (on) {
        e->enabled = 1;
        if (rendering_)
            ConnectServer(i, true);
    } else {
        // Lowered before FailServerCore, so that handing its regions out again passes this server
        // over. The failed state is then replaced by idle, because switching off is not a failure.
        e->enabled = 0;
        FailServerCore(i);
        e->state = kServerIdle;
        e->status.clear();
        refresh(i);
    }
}

void NetManagerCmd::setPriority(int i, int priorityClass) {
    std::lock_guard<std::recursive_mutex> hold(serverLock_);
    auto e = server(i);
    if (!e) {
        logAssert(log_, __LINE__, kSourceName);
        return;
    }
    // Stored without a connection too, since BeginSequenceOn sends it along with the sequence
    // data.
    e->priority = priorityClass;
    if (e->commandConnection >= 0)
        sendControl(e->commandConnection, CTRL_SETPRIORITY, std::uint32_t(priorityClass));
}

void NetManagerCmd::resetFailed(int i) {
    std::lock_guard<std::recursive_mutex> hold(serverLock_);
    // Changes the state alone and opens no connection; a later ConnectServer does that.
    if (auto e = server(i); e && e->state == kServerFailed)
        e->state = kServerIdle;
}

std::vector<RegionRecord> NetManagerCmd::regions() const {
    // Held while the list is copied, so the caller gets one consistent state and can read it
    // without the lock.
    std::lock_guard<std::recursive_mutex> hold(regionLock_);
    return regions_;
}

} // namespace netrender
