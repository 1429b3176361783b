/*
 * Plays the server side of the render protocol on one background thread. A poll loop accepts the
 * command and data connections, answers waiting orders, then reads at most one command packet per
 * pass. An ordered rectangle normally goes from the pending list to the done list when its answer
 * leaves, and from there as pixels to the data socket when results are requested. The Script's
 * switches disturb single steps of this path. The test thread reads the atomic counters and lifts
 * the hold, while the lists and connections belong to the server's thread.
 */
#pragma once
// A render server that follows a script, for tests of the manager: it listens on the command
// and data ports of one loopback address, answers every step, renders each ordered bucket with
// its coordinates as colour, and sends the results when asked.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "netrender/settings/LocalNetwork.h"
#include "netrender/transport/NetAddress.h"
#include "netrender/wire/CommandPacket.h"
#include "netrender/wire/Payloads.h"
#include "netrender/wire/Protocol.h"
#include "netrender/wire/RegionResult.h"

namespace netrender::test {

// The loopback interface as the manager's searches and announcements see it.
inline LocalInterface loopbackInterface() {
    LocalInterface lo;
    lo.name = "lo";
    parseDottedAddress("127.0.0.1", lo.address);
    parseDottedAddress("255.0.0.0", lo.mask);
    parseDottedAddress("127.255.255.255", lo.broadcast);
    return lo;
}

// Returns a listening descriptor that the caller must close, or -1. Binding to one address instead
// of all lets several servers use the same port number side by side on different loopback
// addresses.
inline int listenOn(const char* address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Lets a later test bind the same port while closed connections of an earlier one still linger
    // in the system.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 5) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class ScriptedServer {
public:
    // With the defaults the server cooperates fully: it accepts the first offer, loads with result
    // 0 and answers orders as they come.
    struct Script {
        int processors = 2;
        std::vector<int> loadResults; // RES_DONESENDSCENEOK answers in turn; then 0
        bool strayFirstOrder = false; // the first order's pixels come unasked, its answer only
                                      // after an abort
        bool holdOrders = false;      // answers no order until released
        int notReadyOffers = 0;       // the first scene offers answered "not ready"
        // Runs on the server's thread, so nothing else is answered meanwhile, and it must not
        // destroy the server, whose destructor joins that thread.
        std::function<void()> beforeNotReady; // runs before each such answer leaves
        bool staleFirst = false; // before the first order, unasked pixels of another bucket
                                 // of the frame, as an order of an earlier frame left them
        bool corruptFirst = false; // the first order's pixels come unasked and fail their
                                   // checksum, then its answer; they are not sent again
    };

    // Both listeners are open before the thread starts, so listening() is meaningful as soon as
    // the constructor returns. held_ and notReadyLeft_ are set from script_, which must therefore
    // stay declared before them.
    ScriptedServer(const char* address, Script script)
        : script_(std::move(script)), held_(script_.holdOrders),
          notReadyLeft_(script_.notReadyOffers) {
        commandListener_ = listenOn(address, kCommandPort);
        dataListener_ = listenOn(address, kDataPort);
        thread_ = std::thread([this] { run(); });
    }
    // The join comes before the closing because the loop still uses the descriptors. An idle loop
    // notices the flag within its 20 ms poll, but a read that is waiting for bytes can hold it for
    // up to 5 seconds.
    ~ScriptedServer() {
        stop_ = true;
        thread_.join();
        for (int fd : {commandListener_, dataListener_, command_, data_})
            if (fd >= 0)
                ::close(fd);
    }
    bool listening() const { return commandListener_ >= 0 && dataListener_ >= 0; }
    // Only lifts the hold; the loop sends the waiting answers on its next pass.
    void release() { held_ = false; }

    std::atomic<int> maxInFlight{0};
    std::atomic<int> orders{0};
    std::atomic<int> aborts{0};
    std::atomic<int> offers{0};
    std::atomic<int> connections{0}; // command connections taken

private:
    // MSG_NOSIGNAL makes a write to a closed connection fail instead of ending the test process
    // with SIGPIPE.
    void send(int code, std::span<const std::uint8_t> payload = {}) {
        const auto p = encodeCommandPacket(code, payload);
        ::send(command_, p.data(), p.size(), MSG_NOSIGNAL);
    }
    template <class R> void sendRecord(int code, const R& r) {
        const auto b = payloadBytes(r);
        send(code, b);
    }
    // Collects partial reads until `n` bytes are there. False means an error, a closed connection
    // or 5 seconds without data; the limit restarts with each piece.
    bool readExactly(int fd, std::uint8_t* out, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                return false;
            const ssize_t r = ::recv(fd, out + got, n - got, 0);
            if (r <= 0)
                return false;
            got += std::size_t(r);
        }
        return true;
    }
    // The bucket's pixels: their coordinates as colour, with `blue` in the third channel.
    void sendResult(const RegionRect& r, float blue = 1.0f, bool corrupt = false) {
        // Each pixel has 24 bytes, but the colours sit together in the first half of the buffer
        // and the second half stays zero. A 4 by 2 bucket takes 192 bytes, of which 96 are colour;
        // pixel (1, 1) starts at (1 * 4 + 1) * 12 = 60.
        std::vector<std::uint8_t> channels(std::size_t(r.width) * std::size_t(r.height) * 24, 0);
        for (int y = 0; y < r.height; y++)
            for (int x = 0; x < r.width; x++) {
                const float c[3] = {float(r.x0 + x), float(r.y0 + y), blue};
                std::memcpy(channels.data() + (std::size_t(y) * std::size_t(r.width) + std::size_t(x)) * 12,
                            c, sizeof c);
            }
        // Corruption flips a bit after the encoding, so the checksum still belongs to the intact
        // pixels.
        auto s = encodeRegionResult(0, 3, r, channels);
        if (corrupt)
            s.back() ^= 1;
        ::send(data_, s.data(), s.size(), MSG_NOSIGNAL);
    }

    void run() {
        while (!stop_) {
            // Rebuilt on each pass because connections come and go. The data connection is not in
            // the set, since its bytes are read only while a scene is being taken.
            std::vector<pollfd> fds = {{commandListener_, POLLIN, 0}, {dataListener_, POLLIN, 0}};
            if (command_ >= 0)
                fds.push_back({command_, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 20);
            if (fds[0].revents & POLLIN) {
                if (command_ >= 0)
                    ::close(command_);
                command_ = ::accept(commandListener_, nullptr, nullptr);
                connections++;
                sendRecord(RES_CONNECTOK, ConnectInfo{std::uint32_t(script_.processors)});
            }
            if (fds[1].revents & POLLIN) {
                if (data_ >= 0)
                    ::close(data_);
                data_ = ::accept(dataListener_, nullptr, nullptr);
            }
            // A region enters done_ together with its answer, so a request for results sends only
            // answered regions from that list.
            if (!held_ && !pending_.empty()) {
                for (const RegionRect& r : pending_) {
                    done_.push_back(r);
                    sendRecord(RES_RENDERREGIONOK, RegionReport{r, RES_RENDERREGIONOK});
                }
                pending_.clear();
            }
            if (fds.size() > 2 && (fds[2].revents & POLLIN))
                onPacket();
        }
    }

    void onPacket() {
        std::uint8_t head[16];
        if (!readExactly(command_, head, 16)) {
            ::close(command_);
            // Also reached when the peer closes, which polls as readable; -1 takes the socket out
            // of the next poll set.
            command_ = -1;
            return;
        }
        std::uint32_t code, length;
        std::memcpy(&code, head + 8, 4);
        std::memcpy(&length, head + 12, 4);
        // Four more bytes follow the payload. They are read and then cut off, as otherwise the
        // next packet would be read from the wrong place.
        std::vector<std::uint8_t> payload(length + 4);
        readExactly(command_, payload.data(), payload.size());
        payload.resize(length);
        switch (code) {
        case CMD_SENDSCENE: {
            offers++;
            if (notReadyLeft_ > 0) {
                notReadyLeft_--;
                if (script_.beforeNotReady)
                    script_.beforeNotReady();
                sendRecord(RES_SENDSCENEOK, ResultWord{RESULT_NOTREADY});
                break;
            }
            SceneHeader h;
            decodePayload(payload, h, "scene");
            // The go-ahead leaves before the scene is read, because a manager that waits for it
            // would otherwise never upload.
            sendRecord(RES_SENDSCENEOK, ResultWord{RES_SENDSCENEOK});
            std::vector<std::uint8_t> scene(std::size_t(h.byteCount));
            readExactly(data_, scene.data(), scene.size());
            // With loadResults {-1, 5} the loads answer -1, 5, 0, 0 and so on.
            const int r = loads_ < script_.loadResults.size() ? script_.loadResults[loads_] : 0;
            loads_++;
            sendRecord(RES_DONESENDSCENEOK, ResultWord{r});
            break;
        }
        case CMD_BEGINSEQ:
            sendRecord(RES_BEGINSEQOK, StepAnswer{RES_BEGINSEQOK, 0});
            break;
        case CMD_BEGINFRAME:
            sendRecord(RES_BEGINFRAMEOK, StepAnswer{RES_BEGINFRAMEOK, 0});
            break;
        case CMD_RENDERREGION: {
            RegionOrder o;
            decodePayload(payload, o, "order");
            // Counts over the server's whole life, so the first-order switches act once and not
            // once per frame.
            const int n = ++orders;
            if (script_.staleFirst && n == 1) {
                RegionRect other = o.rect;
                // Picks a different bucket of the same width: an order at x0 = 0, width 32, gives
                // 32 to 64, and an order at x0 = 64 gives 0 to 32. The blue of 0.5 marks these
                // pixels as stale.
                other.x0 = o.rect.x0 == 0 ? o.rect.width : 0;
                other.x1 = other.x0 + o.rect.width;
                sendResult(other, 0.5f);
            }
            if (script_.corruptFirst && n == 1) {
                // The region never enters done_, which is why a later request does not send it
                // again.
                sendResult(o.rect, 1.0f, true);
                sendRecord(RES_RENDERREGIONOK, RegionReport{o.rect, RES_RENDERREGIONOK});
                break;
            }
            if (script_.strayFirstOrder && n == 1) {
                sendResult(o.rect); // its pixels, but no answer until the abort
                stray_ = o.rect;
                hasStray_ = true;
                break;
            }
            pending_.push_back(o.rect);
            inFlight();
            break;
        }
        case CMD_GETRENDERRESULT:
            for (const RegionRect& r : done_)
                sendResult(r);
            done_.clear();
            {
                // Sent even when no region was finished, so the reader can tell that the stream is
                // complete.
                const auto m = endMarker();
                ::send(data_, m.data(), m.size(), MSG_NOSIGNAL);
            }
            break;
        case CMD_CONTROL: {
            ControlArgs c;
            decodePayload(payload, c, "control");
            if (c.command == CLTR_PING)
                send(RES_PING);
            if (c.command == CTRL_ABORT) {
                aborts++;
                // Clearing the flag first means a second abort is counted but answers nothing.
                // Orders in pending_ are not touched by an abort.
                if (hasStray_) {
                    hasStray_ = false;
                    sendRecord(RES_RENDERREGIONOK, RegionReport{stray_, RESULT_ABORTED});
                }
            }
            break;
        }
        case CMD_ENDFRAME:
            send(RES_ENDFRAMEOK);
            break;
        case CMD_ENDSEQ:
            send(RES_ENDSEQOK);
            break;
        default:
            break;
        }
    }
    // Without a hold, pending_ has one order at most, since it is emptied before each packet is
    // read. A count above 1 thus needs held orders or an unanswered stray.
    void inFlight() {
        const int n = int(pending_.size()) + (hasStray_ ? 1 : 0);
        if (n > maxInFlight)
            maxInFlight = n;
    }

    Script script_;
    std::atomic<bool> held_;
    int commandListener_ = -1, dataListener_ = -1, command_ = -1, data_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<RegionRect> pending_, done_;
    RegionRect stray_;
    bool hasStray_ = false;
    std::size_t loads_ = 0;
    int notReadyLeft_ = 0;
};


} // namespace netrender::test
