#include "platform/EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {

// epoll reports this key for the loop's own wake-up descriptor; watched descriptors get 1, 2, ...
constexpr uint64_t kWakeKey = 0;
constexpr int kEventsPerPoll = 64;

std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
}

} // namespace

// Wakes the loop when a test clock moves, so that timers due on it fire.
class EventLoop::Waker final : public ClockListener {
public:
    explicit Waker(EventLoop& loop) : loop_(loop) {}
    void onClockAdvanced() override { loop_.wake(); }

private:
    EventLoop& loop_;
};

std::unique_ptr<EventLoop> EventLoop::create(std::error_code& error) {
    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll) {
        error = lastError();
        return nullptr;
    }
    UniqueFd wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd) {
        error = lastError();
        return nullptr;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeKey;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wakeFd.get(), &event) != 0) {
        error = lastError();
        return nullptr;
    }
    error.clear();
    return std::unique_ptr<EventLoop>(new EventLoop(std::move(epoll), std::move(wakeFd)));
}

EventLoop::EventLoop(UniqueFd epoll, UniqueFd wakeFd)
    : epoll_(std::move(epoll)), wakeFd_(std::move(wakeFd)), waker_(std::make_unique<Waker>(*this)) {
}

EventLoop::~EventLoop() = default;

void EventLoop::wake() {
    uint64_t one = 1;
    // A full counter already means a pending wake-up, so a failed write loses nothing.
    [[maybe_unused]] ssize_t written = ::write(wakeFd_.get(), &one, sizeof(one));
}

std::error_code EventLoop::updateInterest(const Watch& watch) {
    epoll_event event{};
    event.events = (watch.onReadable ? EPOLLIN | EPOLLRDHUP : 0u) |
                   (watch.wantsWrite && watch.onWritable ? EPOLLOUT : 0u);
    event.data.u64 = watch.key;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, watch.fd, &event) != 0)
        return lastError();
    return {};
}

std::error_code EventLoop::watch(int fd, Callback onReadable, Callback onWritable) {
    if (fd < 0)
        return std::make_error_code(std::errc::bad_file_descriptor);
    if (!onReadable && !onWritable)
        return std::make_error_code(std::errc::invalid_argument);
    std::lock_guard<std::mutex> hold(mutex_);
    if (watches_.count(fd))
        return std::make_error_code(std::errc::file_exists);
    auto entry = std::make_shared<Watch>();
    entry->fd = fd;
    entry->key = nextKey_++;
    entry->wantsWrite = static_cast<bool>(onWritable);
    entry->onReadable = std::move(onReadable);
    entry->onWritable = std::move(onWritable);
    epoll_event event{};
    event.events =
        (entry->onReadable ? EPOLLIN | EPOLLRDHUP : 0u) | (entry->wantsWrite ? EPOLLOUT : 0u);
    event.data.u64 = entry->key;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0)
        return lastError();
    byKey_[entry->key] = entry;
    watches_[fd] = std::move(entry);
    return {};
}

std::error_code EventLoop::setWriteInterest(int fd, bool on) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = watches_.find(fd);
    if (found == watches_.end())
        return std::make_error_code(std::errc::bad_file_descriptor);
    if (found->second->wantsWrite == on)
        return {};
    found->second->wantsWrite = on;
    return updateInterest(*found->second);
}

void EventLoop::forget(int fd) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = watches_.find(fd);
    if (found == watches_.end())
        return;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    byKey_.erase(found->second->key);
    watches_.erase(found);
}

bool EventLoop::setTimer(uint32_t id, uint32_t periodMs, Callback onTick) {
    if (periodMs == 0)
        return false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        Timer& timer = timers_[id];
        timer.generation = nextGeneration_++;
        timer.periodMs = periodMs;
        timer.dueMs = currentClock().nowMs() + periodMs;
        timer.onTick = std::make_shared<Callback>(std::move(onTick));
    }
    wake();
    return true;
}

bool EventLoop::killTimer(uint32_t id) {
    std::lock_guard<std::mutex> hold(mutex_);
    return timers_.erase(id) > 0;
}

void EventLoop::post(Callback call) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        posted_.push_back(std::move(call));
    }
    wake();
}

void EventLoop::quit() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        quit_ = true;
    }
    wake();
}

int EventLoop::pollTimeout(Clock& clock) {
    if (!posted_.empty())
        return 0;
    uint64_t earliest = UINT64_MAX;
    for (const auto& [id, timer] : timers_)
        earliest = std::min(earliest, timer.dueMs);
    return clock.pollTimeoutMs(earliest);
}

void EventLoop::dispatchFd(uint64_t key, uint32_t events) {
    std::shared_ptr<Watch> entry;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        auto found = byKey_.find(key);
        if (found == byKey_.end())
            return; // forgotten by an earlier callback of this round
        entry = found->second;
    }
    // A hang-up or an error is reported through the read callback, whose read then fails or
    // returns 0; without one, through the write callback.
    bool readable = events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR);
    if (readable && entry->onReadable) {
        entry->onReadable();
    } else if ((events & (EPOLLHUP | EPOLLERR)) && entry->onWritable) {
        entry->onWritable();
        return;
    }
    if (events & EPOLLOUT) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!byKey_.count(key) || !entry->wantsWrite)
            return;
    }
    if ((events & EPOLLOUT) && entry->onWritable)
        entry->onWritable();
}

void EventLoop::runDueTimers(Clock& clock) {
    // Collect the due timers first; each is checked again before its tick, since an earlier
    // tick may kill or replace it.
    std::vector<std::pair<uint32_t, uint64_t>> due;
    uint64_t now = clock.nowMs();
    {
        std::lock_guard<std::mutex> hold(mutex_);
        for (const auto& [id, timer] : timers_) {
            if (timer.dueMs <= now)
                due.emplace_back(id, timer.generation);
        }
    }
    for (const auto& [id, generation] : due) {
        std::shared_ptr<Callback> tick;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            auto found = timers_.find(id);
            if (found == timers_.end() || found->second.generation != generation)
                continue;
            // Ticks that were missed are not made up: the next one is a period from now.
            found->second.dueMs = now + found->second.periodMs;
            tick = found->second.onTick;
        }
        if (*tick)
            (*tick)();
    }
}

void EventLoop::runPosted(std::vector<Callback>& calls) {
    for (Callback& call : calls) {
        if (call)
            call();
    }
}

void EventLoop::run() {
    Clock& clock = currentClock();
    clock.subscribe(*waker_);
    epoll_event events[kEventsPerPoll];
    for (;;) {
        int timeout;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (quit_) {
                quit_ = false;
                break;
            }
            timeout = pollTimeout(clock);
        }
        int count = ::epoll_wait(epoll_.get(), events, kEventsPerPoll, timeout);
        if (count < 0 && errno != EINTR)
            break; // only a broken epoll descriptor fails here; nothing more can arrive
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == kWakeKey) {
                uint64_t value;
                [[maybe_unused]] ssize_t got = ::read(wakeFd_.get(), &value, sizeof(value));
            } else {
                dispatchFd(events[i].data.u64, events[i].events);
            }
        }
        // The posted calls are taken before the clock is read for the timers, so that a call
        // posted after the time moved on runs after the ticks that became due by then.
        std::vector<Callback> calls;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            calls.swap(posted_);
        }
        runDueTimers(clock);
        runPosted(calls);
    }
    clock.unsubscribe(*waker_);
}

} // namespace platform
