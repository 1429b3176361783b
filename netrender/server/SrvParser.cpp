/*
 * Runs one render job at a time for one manager. Commands from the transport become records for
 * the command thread, while control commands and scene bytes are handled as they arrive. The
 * command thread runs the steps in turn and hands ordered regions to worker threads, one order per
 * slot. A finished region waits in results_ until CMD_GETRENDERRESULT starts the sending, which
 * then goes on from one sent stream to the next. A job passes through ReceiveScene,
 * LoadReceivedScene, BeginSequence, BeginFrame, the regions, EndFrame and EndSequence; LostManager
 * ends it early.
 */
#include "netrender/server/SrvParser.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>
#include <filesystem>

#include "common/records/FrameData.h"
#include "common/records/OVRegionData.h"
#include "host/ui/Window.h"
#include "netrender/log/Log.h"
#include "netrender/server/ServerHost.h"
#include "netrender/transport/NetTransport.h"
#include "netrender/wire/Discovery.h"
#include "netrender/wire/Protocol.h"
#include "netrender/wire/RegionResult.h"
#include "platform/Clock.h"
#include "platform/Priority.h"
#include "platform/Processors.h"
#include "platform/SafeFile.h"
#include "platform/UserDirs.h"

namespace netrender {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSourceName = "NetAbstract";
constexpr std::uint32_t kProgressPeriodMs = 10000;

// The commands that need a running job; runCommand drops them when they come from another
// connection than the job's. CMD_CONNECT and CMD_SENDSCENE are left out because they come before
// there is a job.
bool isJobCode(int code) {
    switch (code) {
    case CMD_BEGINSEQ:
    case CMD_BEGINFRAME:
    case CMD_RENDERREGION:
    case CMD_GETRENDERRESULT:
    case CMD_ENDFRAME:
    case CMD_ENDSEQ:
        return true;
    default:
        return false;
    }
}

std::uint32_t tick() { return platform::tickCount(); }

} // namespace

// The data port's sink: scene bytes in, result streams out.
class SrvParser::DataSink final : public NetSink {
public:
    explicit DataSink(SrvParser& s) : s_(s) {}
    int onOpen(int socket, int error) override { return error ? -1 : s_.OnDataConnect(socket); }
    int onRaw(std::span<const std::uint8_t> data, int socket, const sockaddr_in&) override {
        return s_.OnSceneData(data, socket);
    }
    int onStreamSent(int socket, int, NetStream* stream, std::uint64_t) override {
        return s_.OnStreamSent(socket, stream);
    }
    int onStreamFailed(int, int socket, int, NetStream* stream, std::uint64_t) override {
        return s_.OnStreamFailed(socket, stream);
    }

private:
    // The parser owns its sinks, so this reference holds as long as the sink does.
    SrvParser& s_;
};

// The discovery port's sink.
class SrvParser::DiscoverySink final : public NetSink {
public:
    explicit DiscoverySink(SrvParser& s) : s_(s) {}
    int onRaw(std::span<const std::uint8_t> data, int socket, const sockaddr_in& from) override {
        s_.AnswerQuery(data, socket, from);
        return 0;
    }

private:
    SrvParser& s_;
};

SrvParser::SrvParser(NetTransport& lib, Log& log, ServerHost& host)
    : NetParser(&log), lib_(lib), log_(log), host_(host),
      dataSink_(std::make_unique<DataSink>(*this)),
      discoverySink_(std::make_unique<DiscoverySink>(*this)), console_(log) {}

SrvParser::~SrvParser() { Shutdown(); }

void SrvParser::Init(const ServerConfig& config) {
    config_ = config;
    readSpawnerSettings(spawner_, config.rootFolder);
    // The state file goes into the spawner's temp folder, else into the configured fallback, else
    // into the scene folder, which is why makeServerTempDir has to run before the path is built.
    const std::string stateDir =
        !spawner_.tempDir.empty() ? spawner_.tempDir : config.fallbackTempDir;
    if (std::error_code e = makeServerTempDir(sceneFolder_))
        log_.Alert("Init; Could not create dirctory TEMP director: \"%s\", error code: %i",
                   platform::userTempDir().string().c_str(), e.value());
    stateFile_ = (fs::path(stateDir.empty() ? sceneFolder_ : stateDir) / kStateFileName).string();
    std::error_code ignored;
    // A state file left by an earlier run would make PollBoot take the host for booted at once.
    fs::remove(stateFile_, ignored);
    ready_ = false;

    commandThread_ = platform::Thread::start([this] { return SrvComProc(); });
    commandThreadId_ = commandThread_ ? commandThread_->id() : 0;
    progressThread_ = platform::Thread::start([this] {
        console_.reset();
        platform::Message m;
        while (platform::getMessage(m)) {
        }
        log_.Print("SrvProgressProc::QUIT");
        return 0u;
    });
    const int n = config.workers > 0 ? config.workers : platform::processorCount();
    // Sized once, before the first worker starts: workers reach their slot by index, and a later
    // resize would move the slots under them.
    slots_.resize(std::size_t(n));
    for (int i = 0; i < n; i++)
        slots_[std::size_t(i)].thread = platform::Thread::start([this, i] { return SrvRenderProc(i); });

    // The sinks come last, when the command thread's id is known, since the transport's calls post
    // to it.
    lib_.setSink(NetTransport::kHandlerServerCommand, this);
    lib_.setSink(NetTransport::kHandlerServerData, dataSink_.get());
    lib_.setSink(NetTransport::kHandlerServerDiscovery, discoverySink_.get());
    lib_.setTimerHandler(NetTransport::kTimerBootPoll, [this] { PollBoot(); });
    lib_.setTimerHandler(NetTransport::kTimerProgress, [this] { ReportProgress(); });
}

// Does nothing on a second call or when Init never started the command thread, so the destructor
// can call it every time. stopping_ makes the command thread drop the commands still queued and
// place no more pending orders, and the abort flag tells running renders to stop.
void SrvParser::Shutdown() {
    if (shutDown_ || !commandThread_)
        return;
    shutDown_ = true;
    stopping_ = true;
    console_.setAbort(1);
    // A scene load waits for this thread's window messages: they run while the threads end.
    auto quit = [](std::unique_ptr<platform::Thread>& t) {
        if (!t)
            return;
        platform::postThreadMessage(t->id(), platform::kQuitMessage, 0, 0);
        while (t->wait(50) == platform::WaitResult::Timeout)
            PumpWindowMessages();
        t->join();
        t.reset();
    };
    // Workers first: what they finish goes to the command thread, which ends after them.
    for (Slot& s : slots_)
        quit(s.thread);
    quit(commandThread_);
    quit(progressThread_);
    // The command thread is gone by now, so the calling thread itself ends the frame and then the
    // sequence, in that order. The scene file is removed once more below for a job that got its
    // scene but never began a sequence.
    if (inFrame_)
        EndFrame();
    if (inSequence_)
        EndSequence();
    closeSceneFile();
    removeSceneFile();
    clearResults();
    if (!sceneFolder_.empty()) {
        std::error_code ignored;
        fs::remove_all(sceneFolder_, ignored);
    }
}

std::size_t SrvParser::resultCount() const {
    auto& self = const_cast<SrvParser&>(*this);
    std::lock_guard<std::mutex> hold(self.resultsLock_);
    return results_.size();
}

// ---- sessions ----

bool SrvParser::sameAddress(int connection, const NetAddress& a) {
    NetAddress peer;
    return lib_.GetPeerAddress(connection, peer) == 0 && peer.sameAddress(a);
}

// True for each open connection while there is no job, and afterwards only for those from the
// job's address. isJobConnection differs in the first case: without a job it answers false.
bool SrvParser::ownsJob(int connection) {
    std::lock_guard<std::mutex> hold(sessionLock_);
    if (closed_.count(connection))
        return false;
    return !hasJobPeer_ || sameAddress(connection, jobPeer_);
}

bool SrvParser::isJobConnection(int connection) {
    std::lock_guard<std::mutex> hold(sessionLock_);
    return hasJobPeer_ && !closed_.count(connection) && sameAddress(connection, jobPeer_);
}

void SrvParser::send(int connection, int code, std::span<const std::uint8_t> payload) {
    if (sendCommand(lib_, connection, code, payload) != 0)
        log_.Print("Could not send %s to connection %i", codeName(code), connection);
}

// ---- transport thread ----

int SrvParser::onOpen(int socket, int error) {
    if (error)
        return -1;
    auto* rec = new CommandRecord{CMD_CONNECT, socket, {}};
    // A posted record belongs to the command thread, which deletes it after running it; one that
    // could not be posted has to be deleted here.
    if (!platform::postThreadMessage(commandThreadId_, WM_CMD, 0, intptr_t(rec)))
        delete rec;
    return 0;
}

// The command port carries framed commands only, so raw bytes here are reported and refused.
int SrvParser::onRaw(std::span<const std::uint8_t>, int, const sockaddr_in&) {
    logAssert(log_, __LINE__, kSourceName);
    return -1;
}

// Control commands are carried out right here on the transport's thread, because the command
// thread may be busy with a long step that the abort is meant to stop. Everything else is queued
// and runs in order of arrival.
int SrvParser::onCommand(int code, std::span<const std::uint8_t> payload, int socket) {
    NetAddress peer;
    lib_.GetPeerAddress(socket, peer);
    log_.Print("%s (%i)->%s", peer.dotted().c_str(), socket, GetCodeText(code).c_str());
    if (code == CMD_CONTROL) {
        std::lock_guard<std::mutex> hold(controlLock_);
        if (!ownsJob(socket)) {
            log_.Print("SrvParser::CMD_CONTROL from a manager without the job: ignored");
            return 0;
        }
        ControlArgs args;
        if (!decodePayload(payload, args, "ControlArgs"))
            return -1;
        switch (args.command) {
        case CTRL_ABORT:
            log_.Print("SrvParser::CMD_CONTROL: CTRL_ABORT");
            console_.setAbort(1);
            break;
        case CLTR_PING:
            log_.Print("SrvParser::CMD_CONTROL: CLTR_PING");
            if (lib_.IsFramed(socket) == 1)
                send(socket, RES_PING, {});
            else
                log_.Print("*** DSrvParserCmd: PING Caught in the middle of data sending");
            break;
        case CTRL_SETPRIORITY:
            log_.Print("SrvParser::CMD_CONTROL: CTRL_SETPRIORITY");
            platform::setPriorityClass(args.value);
            break;
        default:
            break;
        }
        return 0;
    }
    // The record gets its own copy of the payload, as it is read later on another thread. The time
    // is taken here so that BucketTimes measures from the order's arrival and not from when the
    // command thread got to it.
    auto* rec = new CommandRecord{code, socket, {payload.begin(), payload.end()}, BucketTimes::now()};
    if (!platform::postThreadMessage(commandThreadId_, WM_CMD, 0, intptr_t(rec)))
        delete rec;
    return 0;
}

// Only the loss of the job's command connection ends the job. Any other socket is just noted in
// closed_, after which ownsJob and isJobConnection refuse it.
int SrvParser::onClose(int socket, int) {
    bool job = false;
    {
        std::lock_guard<std::mutex> hold(sessionLock_);
        job = hasJobPeer_ && socket == commandConnection_;
        closed_.insert(socket);
    }
    if (!job)
        return 0;
    // The running step stops at its next poll; the command thread ends the job when it is
    // done with what it runs now.
    console_.setAbort(1);
    auto* rec = new CommandRecord{kCmdLostManager, socket, {}};
    if (!platform::postThreadMessage(commandThreadId_, WM_CMD, 0, intptr_t(rec)))
        delete rec;
    return 0;
}

int SrvParser::OnDataConnect(int socket) {
    lib_.SetFramed(socket, false);
    NetAddress peer;
    if (lib_.GetPeerAddress(socket, peer) != 0)
        return -1;
    std::lock_guard<std::mutex> hold(sessionLock_);
    // Remembered by peer address, since the data connection may open before ReceiveScene has made
    // its manager the job's; ReceiveScene looks it up here. With the job already set, the socket
    // is taken over directly below.
    dataFrom_[peer.toHostOrder()] = socket;
    if (hasJobPeer_ && peer.sameAddress(jobPeer_))
        dataConnection_ = socket;
    return 0;
}

int SrvParser::OnSceneData(std::span<const std::uint8_t> data, int socket) {
    if (socket != dataConnection_) {
        log_.Print("DSrvParserCmd; %zu scene bytes from a connection without the job dropped",
                   data.size());
        return -1;
    }
    bool complete = false;
    {
        std::lock_guard<std::mutex> hold(sceneLock_);
        receivedBytes_ += std::int64_t(data.size());
        if (!sceneFile_) {
            logAssert(log_, __LINE__, kSourceName);
            return -1;
        }
        // Never writes past the announced size: with 1000 bytes expected, 900 written and 150
        // arriving, room is 100, so 100 are written and 50 are dropped with a log line.
        const std::int64_t room = expectedBytes_ - sceneFile_->position();
        const std::size_t take = std::size_t(std::min<std::int64_t>(room, std::int64_t(data.size())));
        std::size_t written = 0;
        if (take > 0 && sceneFile_->write(data.data(), take, written) != 0)
            log_.Alert("Could not write the scene file: %s", scenePath_.c_str());
        if (take < data.size())
            log_.Print("DSrvParserCmd; %zu bytes past the scene's size dropped", data.size() - take);
        log_.Print("%lli:", static_cast<long long>(receivedBytes_));
        complete = sceneFile_->position() >= expectedBytes_;
        if (complete) {
            log_.Print("DSrvParserCmd; Finished receiving scene");
            // Closed before the load is queued, so that the host opens a file that is complete and
            // no longer being written.
            sceneFile_->close();
            sceneFile_.reset();
        }
    }
    if (complete) {
        // The host loads the scene on its own thread; the command thread waits for it, so
        // that this thread stays free for control commands.
        auto* rec = new CommandRecord{kCmdLoadScene, commandConnection_, {}};
        if (!platform::postThreadMessage(commandThreadId_, WM_CMD, 0, intptr_t(rec)))
            delete rec;
    }
    return 0;
}

// Runs on a timer until the host has written its state file. While the file cannot be opened the
// timer goes on; once it can, the timer is stopped and the file removed, whatever it says.
void SrvParser::PollBoot() {
    std::error_code error;
    platform::UniqueFd fd = platform::openNoFollow(stateFile_, O_RDWR, error);
    if (!fd.isValid())
        return;
    log_.Print("Got MAX response");
    log_.Print("DSrvParserCmd:: MAX has booted!");
    lib_.KillTimer(NetTransport::kTimerBootPoll);
    char text[201] = {};
    // Reads at most 200 of the 201 zeroed bytes, so the text stays terminated. Only the first five
    // letters count, in either case: "Ready" and "READY 1" both pass.
    const ssize_t n = ::read(fd.get(), text, 200);
    if (n >= 5 && strncasecmp(text, "ready", 5) == 0) {
        AnnounceBoot();
    } else {
        log_.Alert("SrvParser::unknown MAX state command received from MAX!");
    }
    fd.reset();
    if (std::remove(stateFile_.c_str()) != 0)
        log_.Alert("DSrvParserCmd:: On MAX boot complete could not delete state file: %s, Error: %i",
                   stateFile_.c_str(), errno);
}

void SrvParser::AnswerQuery(std::span<const std::uint8_t> data, int,
                            const sockaddr_in& from) {
    if (recogniseDatagram(data).kind != DatagramKind::Query)
        return;
    const NetAddress peer = NetAddress::fromSocketAddress(from);
    // Answers go only to managers this server would take, never to a broadcast address or
    // port 0, and a few a second at most: an answer is three times the query.
    bool broadcastSource = peer.toHostOrder() == 0xFFFFFFFFu;
    for (const LocalInterface& i : config_.announceOn)
        broadcastSource = broadcastSource || i.broadcast.sameAddress(peer);
    // The order of the tests matters: take runs last, so a sender refused by an earlier test does
    // not use up any of the answers allowed per second.
    if (from.sin_port == 0 || broadcastSource || !config_.allow.allows(peer) ||
        !answers_.take(peer.toHostOrder(), platform::tickCount()))
        return;
    if (config_.computerName.empty())
        return;
    const auto answer = encodeDiscoveryAnswer(config_.computerName);
    lib_.SendTo(lib_.discoverySocket(), from, answer);
}

int SrvParser::AnnounceBoot() {
    // From here on ReceiveScene no longer answers RESULT_NOTREADY.
    ready_ = true;
    const auto datagram = encodeBootAnnouncement(config_.computerName);
    for (auto it = config_.announceOn.rbegin(); it != config_.announceOn.rend(); ++it) {
        const sockaddr_in to = it->broadcast.toSocketAddress(config_.managerDiscoveryPort);
        lib_.SendTo(lib_.discoverySocket(), to, datagram);
    }
    return -1;
}

void SrvParser::ReportProgress() {
    // The timer can fire just before or after the step it belongs to; currentCommand_ is -1
    // between commands, so nothing is sent then.
    if (currentCommand_ != CMD_BEGINFRAME)
        return;
    sendRecord(commandConnection_, RES_FRAMEBEGINPROGRESS, console_.progressInfo());
}

// Frees the result whose stream has gone out and starts the next one, so that one
// CMD_GETRENDERRESULT sends everything that is ready, one stream at a time. The entry is found by
// its stream pointer.
int SrvParser::OnStreamSent(int socket, NetStream* stream) {
    log_.Print("SRVPARSER: SENTSTREAM");
    std::lock_guard<std::mutex> hold(resultsLock_);
    log_.Print("SRVPARSER: SENTSTREAM - REGION CRITICAL");
    for (auto it = results_.begin(); it != results_.end(); ++it)
        if (it->second.stream.get() == stream) {
            if (stream->size() != it->second.size)
                log_.Alert("SRVPARSER: SENTSTREAM - buffer size modified !");
            results_.erase(it); // sent: nothing keeps it
            break;
        }
    sendNextLocked(socket);
    log_.Print("SRVPARSER: SENTSTREAM - LEAVING");
    return 0;
}

int SrvParser::OnStreamFailed(int, NetStream* stream) {
    std::lock_guard<std::mutex> hold(resultsLock_);
    for (auto it = results_.rbegin(); it != results_.rend(); ++it)
        if (it->second.stream.get() == stream) {
            const Result& r = it->second;
            log_.Alert("SRVPARSERDATA: Stream send FAILED ! Region: %i, Size: %lli, Pos: %lli, "
                       "Region: %i,%i-%i,%i, Done: %i, FilsizeTosend: %lli",
                       it->first, static_cast<long long>(stream->size()),
                       static_cast<long long>(stream->position()), r.rect.x0, r.rect.y0,
                       r.rect.x1, r.rect.y1, r.state, static_cast<long long>(r.size));
            return 0;
        }
    log_.Alert("SRVPARSERDATA: Stream send FAILED ! REGION NOT FOUND? ? ?");
    return 0;
}

// The caller holds resultsLock_. A result's state is 0 while its region is rendered, 1 when its
// stream is ready and 2 while it is being sent; once sent it is erased. With nothing left in state
// 1 the end marker goes out and sending_ is cleared.
void SrvParser::sendNextLocked(int dataConnection) {
    for (auto& [index, r] : results_)
        if (r.state == 1 && r.stream) {
            r.state = 2;
            sending_ = true;
            if (lib_.SendStream(dataConnection, "", *r.stream, index) != 0) {
                log_.Alert("SRVPARSER: could not send region %i", index);
                // Back to ready, so a later CMD_GETRENDERRESULT tries this region again. The break
                // leads to the end marker, which closes this round of sending.
                r.state = 1;
                break;
            }
            return;
        }
    log_.Print("SRVPARSER: SENTSTREAM - NOTHING TO SEND - all done");
    const auto marker = endMarker();
    lib_.Send(dataConnection, marker);
    sending_ = false;
}

// ---- command thread ----

std::uint32_t SrvParser::SrvComProc() {
    // Between two buckets a worker waits for this thread and the transport's: both take the
    // processor from a rendering worker as soon as they wake.
    platform::preferShortTurns();
    currentCommand_ = -1;
    lastFinished_ = -1;
    platform::Message m;
    while (platform::getMessage(m)) {
        if (m.message == WM_CMD) {
            std::unique_ptr<CommandRecord> rec(reinterpret_cast<CommandRecord*>(m.lParam));
            log_.Print("DSrvParser::SrvComProc::WM_CMD BEFORE Critical");
            // Held for the whole command, so steps never overlap.
            std::lock_guard<std::mutex> hold(commandLock_);
            currentCommand_ = rec->code;
            log_.Print("DSrvParser::SrvComProc::WM_CMD IN Critical: %i", rec->code);
            if (!stopping_)
                runCommand(*rec);
            lastFinished_ = rec->code;
            currentCommand_ = -1;
        } else if (m.message == WM_RENDERREGIONDONE) {
            const int slot = int(m.wParam);
            RegionReport report;
            int connection;
            {
                std::lock_guard<std::mutex> hold(slotsLock_);
                Slot& s = slots_[std::size_t(slot)];
                // Rectangle, result and connection are copied before the next order is placed:
                // with the slot free again, placeOrderLocked may pick this very slot and overwrite
                // them.
                report.rect = s.order.rect;
                report.result = s.result;
                connection = s.connection;
                s.busy = false;
                log_.Print("DSrvParser::SrvComProc::WM_RENDERREGIONDONE; Thread: %i; Busy: %i; "
                           "Result: %i",
                           slot, int(s.busy), s.result);
                // Taken after slotsLock_, as in RenderMultiRegions; the opposite order in one
                // place could leave two threads waiting for each other.
                std::lock_guard<std::mutex> results(resultsLock_);
                if (!pending_.empty() && !stopping_) {
                    const PendingOrder next = pending_.front();
                    pending_.pop_front();
                    // The waiting order is placed before the answer below is sent, so the worker
                    // can start on it without waiting for the network.
                    placeOrderLocked(next.order, next.connection, next.arrived, true);
                }
            }
            // A region that finishes after its manager closed the connection, or after another
            // address took the job, is not reported.
            if (ownsJob(connection))
                sendRecord(connection, RES_RENDERREGIONOK, report);
            times_.answered(slot);
        }
    }
    log_.Print("SrvComProc::QUIT");
    return 0;
}

void SrvParser::runCommand(CommandRecord& rec) {
    const int c = rec.connection;
    if (rec.code == kCmdLostManager) {
        LostManager();
        return;
    }
    if (rec.code == kCmdLoadScene) {
        LoadReceivedScene(c);
        return;
    }
    if (isJobCode(rec.code) && !isJobConnection(c)) {
        log_.Print("%s from a manager without the job: ignored", codeName(rec.code));
        return;
    }
    switch (rec.code) {
    case CMD_CONNECT: {
        ConnectInfo info;
        info.processors = std::uint32_t(slots_.size());
        sendRecord(c, RES_CONNECTOK, info);
        break;
    }
    case CMD_SENDSCENE:
        sendRecord(c, RES_SENDSCENEOK, ResultWord{ReceiveScene(c, rec.payload)});
        break;
    case CMD_BEGINSEQ:
        sendRecord(c, RES_BEGINSEQOK, BeginSequence(rec.payload));
        break;
    case CMD_BEGINFRAME:
        sendRecord(c, RES_BEGINFRAMEOK, BeginFrame(rec.payload));
        break;
    case CMD_RENDERREGION:
        RenderMultiRegions(rec.payload, c, rec.arrived);
        break;
    case CMD_GETRENDERRESULT:
        GetRenderResult();
        break;
    case CMD_ENDFRAME:
        EndFrame();
        send(c, RES_ENDFRAMEOK, {});
        break;
    case CMD_ENDSEQ:
        EndSequence();
        send(c, RES_ENDSEQOK, {});
        break;
    default:
        break;
    }
}

// Refusals come before any state changes, so a refused manager leaves a running job untouched.
// From engaged_ = true on the job belongs to the sender's address, and other scenes get
// RESULT_ENGAGED until EndSequence or a failed load frees the server.
int SrvParser::ReceiveScene(int connection, std::span<const std::uint8_t> payload) {
    if (!ready_)
        return RESULT_NOTREADY;
    if (engaged_)
        return RESULT_ENGAGED;
    SceneHeader header;
    if (!decodePayload(payload, header, "SceneHeader"))
        return RESULT_ABORTED;
    if (header.byteCount < 0 || header.byteCount > config_.maxSceneBytes) {
        log_.Alert("DSrvParserCmd::ReceiveScene; refused a scene of %lli bytes (at most %lli)",
                   static_cast<long long>(header.byteCount),
                   static_cast<long long>(config_.maxSceneBytes));
        return RESULT_ABORTED;
    }
    NetAddress peer;
    if (lib_.GetPeerAddress(connection, peer) != 0)
        return RESULT_ABORTED;
    engaged_ = true;
    {
        std::lock_guard<std::mutex> hold(sessionLock_);
        hasJobPeer_ = true;
        jobPeer_ = peer;
        commandConnection_ = connection;
        auto it = dataFrom_.find(peer.toHostOrder());
        // -1 when the manager has not opened its data connection yet; OnDataConnect then fills it
        // in.
        dataConnection_ = it != dataFrom_.end() ? it->second : -1;
    }
    console_.setAbort(0);
    // Regions an earlier job never fetched must not be sent to this manager.
    clearResults();
    log_.Print("DSrvParserCmd::ReceiveScene; ");

    std::lock_guard<std::mutex> hold(sceneLock_);
    receivedBytes_ = 0;
    expectedBytes_ = header.byteCount;
    if (sceneFile_) {
        logAssert(log_, __LINE__, kSourceName);
        sceneFile_->close();
        sceneFile_.reset();
    }
    scenePath_ = (fs::path(sceneFolder_) / kServerSceneName).string();
    // O_EXCL makes the open below fail when the path already exists, so a scene left from the last
    // job has to go first.
    removeSceneFile();
    std::error_code error;
    platform::UniqueFd made = platform::openNoFollow(
        scenePath_, O_WRONLY | O_CREAT | O_EXCL, error, 0600);
    auto file = std::make_unique<FileStream>();
    if (!made.isValid() || file->openWrite(scenePath_, 0) != 0) {
        log_.Alert("Could not create local file: %s", scenePath_.c_str());
    } else {
        sceneFile_ = std::move(file);
        // A scene of 0 bytes brings no call of OnSceneData that could notice its end, so the load
        // is queued here. It runs after this command has returned, and so after the
        // RES_SENDSCENEOK answer.
        if (expectedBytes_ == 0) {
            sceneFile_->close();
            sceneFile_.reset();
            auto* rec = new CommandRecord{kCmdLoadScene, connection, {}};
            if (!platform::postThreadMessage(commandThreadId_, WM_CMD, 0, intptr_t(rec)))
                delete rec;
        }
    }
    return RES_SENDSCENEOK;
}

void SrvParser::LoadReceivedScene(int connection) {
    log_.Print("DSrvParserCmd:: Deleting ToServer.txt: %s", stateFile_.c_str());
    std::error_code ignored;
    fs::remove(stateFile_, ignored);
    log_.Print("DSrvParserCmd::RAW; Attempting to load file: %s", scenePath_.c_str());
    log_.Print("DSrvParserCmd:: Loading scene...");
    const int r = host_.loadScene(scenePath_);
    // A failed load ends the job at once, so that a manager can send another scene. The answer
    // below carries the result in either case.
    if (r != 0) {
        engaged_ = false;
        std::lock_guard<std::mutex> hold(sessionLock_);
        hasJobPeer_ = false;
    }
    log_.Print("DSrvParserCmd:: Done loading scene: %i", r);
    sendRecord(connection, RES_DONESENDSCENEOK, ResultWord{r});
}

StepAnswer SrvParser::BeginSequence(std::span<const std::uint8_t> payload) {
    log_.Print("Beginsequence invoked for %i time", ++beginSequenceCalls_);
    std::uint32_t priority = 0;
    // Priority 0, or a payload without one, leaves the process's priority class as it is.
    if (BeginSequencePayload::decodePriority(payload, priority) && priority != 0 &&
        !platform::setPriorityClass(priority))
        log_.Print("Beginsequence: could not set priority class %u", priority);
    console_.setAbort(0); // a stray abort of the last frame does not reach this sequence
    sd_ = SequenceData{};
    SequenceData filled;
    if (host_.fillSequenceData(filled)) {
        log_.Print("Beginsequence: Successfully called function: %i", filled.params.regionChannelFlags);
        sd_ = filled;
    } else {
        log_.Alert("Beginsequence: the renderer did not fill the sequence data");
    }
    // Set after the fill, because the assignment of filled above replaces the whole record, this
    // pointer included.
    sd_.console = &console_;
    {
        const auto image = sd_.encode();
        log_.Print("Beginsequence: sequence data: %08x", resultChecksum(image));
    }
    const std::uint32_t t = tick();
    try {
        host_.beginSequence(&sd_);
        // Set only when the core's call has returned normally, so EndSequence does not end a
        // sequence that was never begun. inFrame_ works the same way for the frame.
        inSequence_ = true;
    } catch (...) {
        log_.Alert("SrvParser::BeginSequence:: Caused exception fault!");
    }
    // The unsigned subtraction gives the right duration even when the tick count wraps in between:
    // from 0xFFFFFFF0 to 0x10 it is 32 ms.
    return {console_.getAbort() ? RESULT_ABORTED : RES_BEGINSEQOK, tick() - t};
}

StepAnswer SrvParser::BeginFrame(std::span<const std::uint8_t> payload) {
    console_.setAbort(0); // a stray abort of the last frame does not empty this one
    FrameData fd;
    // A record that decodes but has extra bytes behind it is refused too.
    if (DecodeStatus st = FrameData::decode(payload, fd); !st || payload.size() != FrameData::kByteSize) {
        log_.Alert("SrvParser::BeginFrame:: refused the frame record: %s", st.message.c_str());
        return {RESULT_ABORTED, 0};
    }
    // The timer runs only around the core's call, which can take long; ReportProgress then tells
    // the manager how far it is while this thread is held up.
    lib_.SetTimer(NetTransport::kTimerProgress, kProgressPeriodMs);
    times_.beginFrame(int(slots_.size()));
    log_.Print("About to start Begin Frame");
    const std::uint32_t t = tick();
    try {
        host_.beginFrame(&fd);
        inFrame_ = true;
    } catch (...) {
        log_.Alert("SrvParser::BeginFrame:: Caused exception fault!");
    }
    lib_.KillTimer(NetTransport::kTimerProgress);
    return {console_.getAbort() ? RESULT_ABORTED : RES_BEGINFRAMEOK, tick() - t};
}

void SrvParser::RenderMultiRegions(std::span<const std::uint8_t> payload, int connection,
                                   BucketTimes::Time arrived) {
    log_.Print("DSrvParser::RenderMultiRegions");
    RegionOrder order;
    if (DecodeStatus st = decodePayload(payload, order, "RegionOrder"); !st) {
        log_.Alert("DSrvParserCmd::RenderMultiRegions: %s", st.message.c_str());
        return;
    }
    std::lock_guard<std::mutex> slots(slotsLock_);
    std::lock_guard<std::mutex> results(resultsLock_);
    if (!placeOrderLocked(order, connection, arrived, false)) {
        // Kept in order of arrival: SrvComProc takes the front of pending_ each time a worker
        // reports a finished region.
        log_.Print("DSrvParserCmd::RenderMultiRegions: All threads busy! Order queued");
        pending_.push_back({order, connection, arrived});
    }
}

// The caller holds slotsLock_ and resultsLock_. Takes the free slot with the highest index: with 4
// slots and slot 3 busy, the order goes to slot 2. Answers false and changes nothing when no slot
// is free.
bool SrvParser::placeOrderLocked(const RegionOrder& order, int connection,
                                 BucketTimes::Time arrived, bool queued) {
    for (int i = int(slots_.size()) - 1; i >= 0; i--) {
        Slot& s = slots_[std::size_t(i)];
        if (s.busy || !s.thread)
            continue;
        s.busy = true;
        s.order = order;
        s.connection = connection;
        s.arrived = arrived;
        s.queued = queued;
        s.resultIndex = nextResult_++;
        // The entry is made in state 0 before the worker starts. RenderSingleRegion looks it up at
        // the end, and finding it gone tells it that the job was cleared meanwhile.
        Result& r = results_[s.resultIndex];
        r.rect = order.rect;
        r.slot = i;
        log_.Print("DSrvParser::RenderMultiRegions::Posting for single CPU processing");
        platform::postThreadMessage(s.thread->id(), WM_RENDERREGION, uintptr_t(i), s.resultIndex);
        return true;
    }
    return false;
}

std::uint32_t SrvParser::SrvRenderProc(int slot) {
    platform::Message m;
    while (platform::getMessage(m)) {
        if (m.message != WM_RENDERREGION)
            continue;
        log_.Print("DSrvParser::SrvRenderProc::WM_RENDERREGION; Thread: %i", slot);
        RenderSingleRegion(slot);
        // Posted after the result has been stored, so by the time the manager reads
        // RES_RENDERREGIONOK, the region can be fetched.
        platform::postThreadMessage(commandThreadId_, WM_RENDERREGIONDONE, uintptr_t(slot), 0);
    }
    log_.Print("SrvRenderProc::QUIT");
    return 0;
}

// Copies the order out of the slot and renders without holding a lock, so workers do not wait for
// each other. The result is stored under the index given by placeOrderLocked, not under the slot,
// since a slot serves many regions in turn.
void SrvParser::RenderSingleRegion(int slot) {
    RegionOrder order;
    int index;
    {
        std::lock_guard<std::mutex> hold(slotsLock_);
        const Slot& s = slots_[std::size_t(slot)];
        log_.Print("DSrvParser::RenderSingleRegion; Thread: %i; Busy: %i", slot, int(s.busy));
        order = s.order;
        index = s.resultIndex;
        times_.started(slot, s.arrived, s.queued, threadCpuNanoseconds());
    }
    const RegionRect& rc = order.rect;
    OVRegionData region;
    region.x0 = rc.x0;
    region.x1 = rc.x1;
    region.y0 = rc.y0;
    region.y1 = rc.y1;
    // x1 and y1 lie just outside the region: x0 = 64 and x1 = 128 give a width of 64.
    region.width = rc.x1 - rc.x0;
    region.height = rc.y1 - rc.y0;
    region.regionIndex = index;
    region.allocate(int(order.channels));
    const std::size_t pixels = std::size_t(region.width) * std::size_t(region.height);
    // Pixels the core does not write go out as zeros instead of old memory contents.
    for (std::size_t i = 0; i < kRegionChannels.size(); i++)
        if (std::uint8_t* b = region.channelBytes(int(i)))
            std::memset(b, 0, std::size_t(region.capacity) * std::size_t(kRegionChannels[i].bytesPerPixel));

    log_.Print("DSrvParser::RenderSingleRegion: abort check...");
    std::uint32_t ms = 0;
    const bool aborted = console_.getAbort() != 0;
    if (!aborted) {
        log_.Print("DSrvParser::RenderSingleRegion: ready to render...");
        const std::uint32_t t = tick();
        workersRendering_++;
        try {
            host_.renderRegion(&region);
        } catch (...) {
            log_.Alert("DSrvParser::RenderSingleRegion caused exception");
        }
        workersRendering_--;
        ms = tick() - t;
        log_.Print("DSrvParser::RenderSingleRegion: done render");
    }
    // Asked again after the render, because an abort that came during it may have left the region
    // half done.
    const bool abortedNow = aborted || console_.getAbort() != 0;
    {
        std::lock_guard<std::mutex> hold(slotsLock_);
        Slot& s = slots_[std::size_t(slot)];
        s.milliseconds = ms;
        s.result = abortedNow ? RESULT_ABORTED : RES_RENDERREGIONOK;
    }

    // The channel blocks in buffer order, one per ordered flag.
    std::vector<std::uint8_t> channelData;
    for (std::size_t i = 0; i < kRegionChannels.size(); i++) {
        const RegionChannelInfo& info = kRegionChannels[i];
        if (!(order.channels & std::uint32_t(info.flag)))
            continue;
        // Counts the region's own pixels, while the clearing above covers the whole capacity. A
        // region of 64 by 32 with 4 bytes per pixel adds 2048 * 4 = 8192 bytes.
        const std::size_t bytes = pixels * std::size_t(info.bytesPerPixel);
        const std::uint8_t* b = region.channelBytes(int(i));
        if (b)
            channelData.insert(channelData.end(), b, b + bytes);
        else
            channelData.resize(channelData.size() + bytes, 0);
    }
    region.release();
    std::vector<std::uint8_t> stream =
        encodeRegionResult(std::uint32_t(index), order.channels, rc, channelData);
    // Called after the encoding, so a bucket's render time also covers clearing its buffers and
    // packing its result.
    times_.finished(slot, threadCpuNanoseconds());

    std::lock_guard<std::mutex> hold(resultsLock_);
    auto it = results_.find(index);
    if (it == results_.end())
        return; // the job ended meanwhile
    Result& r = it->second;
    if (r.state != 0 || r.stream)
        logAssert(log_, __LINE__, kSourceName);
    if (abortedNow || stream.empty()) {
        results_.erase(it); // nothing goes back for an aborted region
        return;
    }
    r.stream = std::make_unique<MemoryStream>();
    r.stream->bytes() = std::move(stream);
    r.size = r.stream->size();
    // Makes the region visible to sendNextLocked. Nothing is sent from here: either a sending
    // already under way picks it up, or the next CMD_GETRENDERRESULT does.
    r.state = 1;
}

void SrvParser::GetRenderResult() {
    log_.Print("SRVPARSER::GetRenderResult, Currently Sending: %i", int(sending_));
    std::lock_guard<std::mutex> hold(resultsLock_);
    // A running send needs no second start: OnStreamSent looks for ready regions after each stream
    // and finds the new ones as well.
    if (sending_)
        return;
    int count = 0;
    for (const auto& [index, r] : results_)
        count += r.state == 1 ? 1 : 0;
    log_.Print("SRVPARSER::GetRenderResult, collected sendcount: %i", count);
    if (count == 0) {
        log_.Print("SRVPARSER::GetRenderResult, nothing to send - leaving");
        // Leaves without sending even the end marker.
        return;
    }
    log_.Print("SRVPARSER::GetRenderResult, spawn the procees of sending our region stream");
    sendNextLocked(dataConnection_);
    log_.Print("SRVPARSER::GetRenderResult, Leaving");
}

// Counts only workers inside the core's renderRegion. One that is already packing its result works
// on its own buffers and does not need the scene any more.
void SrvParser::waitForWorkers() {
    // An aborted region stops at the core's next poll; the frame's scene must outlive it.
    while (workersRendering_ > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Leaves the finished regions in results_, so their streams can still go out after the frame has
// ended.
int SrvParser::EndFrame() {
    waitForWorkers();
    if (const std::string times = times_.summary(); !times.empty())
        log_.Print("%s", times.c_str());
    try {
        if (inFrame_)
            host_.endFrame();
    } catch (...) {
        log_.Alert("SrvParser::EndFrame caused exception - premature data dump");
    }
    // Cleared after an exception as well, so that LostManager or Shutdown does not end the same
    // frame twice.
    inFrame_ = false;
    return console_.getAbort() ? RESULT_ABORTED : 0;
}

int SrvParser::EndSequence() {
    waitForWorkers();
    try {
        if (inSequence_)
            host_.endSequence();
    } catch (...) {
        log_.Alert("SrvParser::EndSequence caused exception - premature data dump");
    }
    inSequence_ = false;
    // Together with hasJobPeer_ below this frees the server: the next CMD_SENDSCENE is accepted
    // from whichever manager sends it.
    engaged_ = false;
    {
        std::lock_guard<std::mutex> hold(sessionLock_);
        hasJobPeer_ = false;
    }
    {
        std::lock_guard<std::mutex> hold(slotsLock_);
        // Orders that were still waiting belong to the ended job; a worker that finishes later
        // finds none to take over.
        pending_.clear();
    }
    removeSceneFile();
    return console_.getAbort() ? RESULT_ABORTED : 0;
}

// Ends the job in the manager's place, on the command thread. The abort comes first, because
// EndFrame and EndSequence wait for the workers still rendering. The results go last, when no more
// sending is wanted.
void SrvParser::LostManager() {
    log_.PrintRaw("*** Forced connection termination with client ! Last codes: ");
    log_.PrintInt(currentCommand_);
    log_.PrintIntLine(lastFinished_);
    console_.setAbort(1);
    {
        std::lock_guard<std::mutex> hold(slotsLock_);
        pending_.clear();
    }
    if (inFrame_)
        EndFrame();
    EndSequence(); // also a job that never began its sequence
    {
        std::lock_guard<std::mutex> hold(sceneLock_);
        closeSceneFile();
    }
    clearResults();
}

void SrvParser::clearResults() {
    std::lock_guard<std::mutex> hold(resultsLock_);
    // A stream in flight stays until the transport reports it.
    for (auto it = results_.begin(); it != results_.end();)
        it = it->second.state == 2 ? std::next(it) : results_.erase(it);
    // With a stream still in flight sending_ stays true, which keeps GetRenderResult from starting
    // a second one beside it; OnStreamSent clears the flag later.
    if (results_.empty())
        sending_ = false;
}

void SrvParser::closeSceneFile() {
    if (sceneFile_) {
        sceneFile_->close();
        sceneFile_.reset();
    }
}

// Does nothing before the first scene has set a path, and a file that is already gone is no error,
// so several ways of ending a job can each call it.
void SrvParser::removeSceneFile() {
    if (scenePath_.empty())
        return;
    std::error_code ignored;
    fs::remove(scenePath_, ignored);
}

} // namespace netrender
