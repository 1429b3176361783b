#pragma once
// Transports and sinks for the tests over loopback: a sink that records every event and lets
// the test wait for one, a transport whose sends are recorded (and can be cut short), and a
// plain peer socket that the test reads or leaves unread.

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "netrender/transport/NetLib.h"

namespace netrender::test {

// Waits on a condition of state that other threads change under `mutex`, for at most ten
// seconds of real time, so that a broken test fails instead of hanging.
class Waiter {
public:
    template <class Pred> bool waitFor(Pred ready) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), ready);
    }
    void notify() { changed.notify_all(); }

    std::mutex mutex;
    std::condition_variable changed;
};

class EventSink : public NetSink, public Waiter {
public:
    int onOpen(int socket, int error) override {
        std::lock_guard<std::mutex> lock(mutex);
        opened.emplace_back(socket, error);
        notify();
        return 0;
    }
    int onClose(int socket, int error) override {
        std::lock_guard<std::mutex> lock(mutex);
        closed.emplace_back(socket, error);
        notify();
        return 0;
    }
    int onRaw(std::span<const std::uint8_t> data, int socket, const sockaddr_in& from) override {
        std::lock_guard<std::mutex> lock(mutex);
        raw[socket].insert(raw[socket].end(), data.begin(), data.end());
        lastFrom = from;
        notify();
        return 0;
    }
    int onMessage(std::span<const std::uint8_t> data, int socket) override {
        std::lock_guard<std::mutex> lock(mutex);
        messages.emplace_back(socket, std::vector<std::uint8_t>(data.begin(), data.end()));
        notify();
        return 0;
    }
    int onStreamSent(int socket, int word, NetStream*, std::uint64_t bytes) override {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back({socket, word, bytes});
        notify();
        return 0;
    }
    int onStreamFailed(int, int socket, int word, NetStream*, std::uint64_t bytes) override {
        std::lock_guard<std::mutex> lock(mutex);
        failed.push_back({socket, word, bytes});
        notify();
        return 0;
    }

    struct StreamEvent {
        int socket, word;
        std::uint64_t bytes;
    };
    std::vector<std::pair<int, int>> opened, closed;
    std::map<int, std::vector<std::uint8_t>> raw;
    std::vector<std::pair<int, std::vector<std::uint8_t>>> messages;
    std::vector<StreamEvent> sent, failed;
    sockaddr_in lastFrom{};
};

// A plain IPv4 TCP socket on 127.0.0.1 that the test drives itself.
class PeerSocket {
public:
    ~PeerSocket() {
        if (fd >= 0)
            ::close(fd);
        if (listener >= 0)
            ::close(listener);
    }
    // Listens on an ephemeral port of 127.0.0.1, with a small receive buffer.
    std::uint16_t listen() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 5);
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    bool accept() {
        fd = ::accept(listener, nullptr, nullptr);
        return fd >= 0;
    }
    bool connect(std::uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // Reads until `count` bytes arrived (blocking), or the peer closed.
    std::vector<std::uint8_t> read(size_t count) {
        std::vector<std::uint8_t> out;
        std::uint8_t buf[4096];
        while (out.size() < count) {
            ssize_t n = ::recv(fd, buf, std::min(sizeof buf, count - out.size()), 0);
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    void shutdownAndClose() {
        ::close(fd);
        fd = -1;
    }

    int listener = -1;
    int fd = -1;
};

// A transport whose sink is one EventSink for every handler id, whose send calls are recorded
// as (bytes asked, answer), and whose next sends can be cut to a number of bytes.
class RecordingNetLib : public NetLib {
public:
    explicit RecordingNetLib(EventSink& sink) : sink_(sink) {}
    ~RecordingNetLib() override { stop(); }

    struct SendCall {
        int fd;
        size_t asked;
        ssize_t answer;
    };
    std::vector<SendCall> sends() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sends_;
    }
    // The next send call takes at most `bytes`.
    void limitNextSend(size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        limit_ = bytes;
    }
    std::function<std::pair<std::string, int>(const NetAddress&)> resolver;
    std::vector<std::string> debugLines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return debug_;
    }
    std::function<void(std::uint32_t)> tick;

protected:
    std::unique_ptr<NetReader> makeReader(int handlerId) override {
        // Handler 9 frames commands; every other id hands chunks over unframed.
        return std::make_unique<NetReader>(
            makeChopper(handlerId == 9 ? ChopperKind::Command : ChopperKind::Raw, nullptr),
            &sink_);
    }
    ssize_t systemSend(int fd, const std::uint8_t* data, size_t length) override {
        size_t asked = length;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (limit_) {
                length = std::min(length, limit_);
                limit_ = 0;
            }
        }
        ssize_t answer = NetLib::systemSend(fd, data, length);
        std::lock_guard<std::mutex> lock(mutex_);
        sends_.push_back({fd, asked, answer});
        return answer;
    }
    std::pair<std::string, int> resolveHostName(const NetAddress& a) override {
        return resolver ? resolver(a) : std::pair<std::string, int>{"", -1};
    }
    void debugLine(const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        debug_.push_back(text);
    }
    void onTimer(std::uint32_t id) override {
        if (tick)
            tick(id);
    }

private:
    EventSink& sink_;
    std::mutex mutex_;
    std::vector<SendCall> sends_;
    std::vector<std::string> debug_;
    size_t limit_ = 0;
};

// Returns once `lib`'s thread has run everything it was busy with when this was called (its
// start included).
inline bool drain(NetLib& lib) {
    Waiter w;
    bool done = false;
    lib.post([&] {
        std::lock_guard<std::mutex> lock(w.mutex);
        done = true;
        w.notify();
    });
    return w.waitFor([&] { return done; });
}

inline NetAddress loopback(int last = 1) { return NetAddress::fromOctets(127, 0, 0, last); }

} // namespace netrender::test
