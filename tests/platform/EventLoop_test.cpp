/*
 * Exercises the loop's sources of work: watched descriptors, timers, and calls posted from its own
 * or other threads. A test registers callbacks, enters run, and lets one of the callbacks or the
 * test thread call quit to get out again. Where the loop runs on a second thread, results are
 * gathered in plain variables there and read only after the join, which makes the access ordered.
 */
#include "platform/EventLoop.h"

#include "platform/MessageQueue.h"
#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

using test::ScopedTestClock;

// Uses EXPECT because gtest's ASSERT macros return void and cannot stand in a function with a
// result. If creation fails, the caller gets the null pointer.
std::unique_ptr<EventLoop> makeLoop() {
    std::error_code error;
    auto loop = EventLoop::create(error);
    EXPECT_TRUE(loop) << error.message();
    return loop;
}

// If socketpair fails, both descriptors stay empty, which each test using the pair checks before
// going on.
struct SocketPair {
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
            a.reset(fds[0]);
            b.reset(fds[1]);
        }
    }
    UniqueFd a, b;
};

TEST(EventLoopTest, ReadCallbackSeesDataThenTheClose) {
    auto loop = makeLoop();
    SocketPair pair;
    ASSERT_TRUE(pair.a && pair.b);
    std::string received;
    bool closed = false;
    ASSERT_FALSE(loop->watch(
        pair.a.get(),
        [&] {
            char buffer[16];
            ssize_t got = ::read(pair.a.get(), buffer, sizeof(buffer));
            if (got > 0) {
                received.append(buffer, static_cast<size_t>(got));
            } else if (got == 0) {
                // A read of 0 means that the peer closed. The callback may forget its own
                // descriptor while it runs.
                closed = true;
                loop->forget(pair.a.get());
                loop->quit();
            }
        },
        nullptr));
    // A second watch on the same descriptor is refused and leaves the first callbacks in place, as
    // the data received later shows.
    EXPECT_EQ(loop->watch(
                  pair.a.get(), [] {}, nullptr),
              std::errc::file_exists);
    EXPECT_EQ(loop->watch(pair.b.get(), nullptr, nullptr), std::errc::invalid_argument);
    ASSERT_EQ(::write(pair.b.get(), "ping", 4), 4);
    // Closing right after the write loses nothing: the four buffered bytes are delivered before
    // the end of the stream.
    pair.b.reset();
    loop->run();
    EXPECT_EQ(received, "ping");
    EXPECT_TRUE(closed);
}

TEST(EventLoopTest, WriteCallbackRunsOnlyWhileWanted) {
    auto loop = makeLoop();
    SocketPair pair;
    ASSERT_TRUE(pair.a && pair.b);
    int writable = 0;
    ASSERT_FALSE(loop->watch(pair.a.get(), nullptr, [&] {
        ++writable;
        // An idle socket stays writable, so with the interest left on the callback could run again
        // before the posted quit.
        loop->setWriteInterest(pair.a.get(), false);
        loop->post([&] { loop->quit(); });
    }));
    loop->run();
    EXPECT_EQ(writable, 1);
    // With interest off, a run that ends on a posted call sees no write event.
    loop->post([&] { loop->quit(); });
    loop->run();
    EXPECT_EQ(writable, 1);
    EXPECT_EQ(loop->setWriteInterest(pair.b.get(), true), std::errc::bad_file_descriptor);
}

TEST(EventLoopTest, TimersTickOnTheTestClockUntilKilled) {
    ScopedTestClock scoped;
    auto loop = makeLoop();
    std::vector<std::pair<uint32_t, uint64_t>> ticks; // timer id, clock time
    std::thread runner([&] { loop->run(); });
    // Timers count from 1000. This one is due at 3000 and 5000, and the next tick at 7000 lies
    // beyond the last step to 6000. The 500 ms timer is due at 1500 but sees 2000, because the
    // clock moves in whole seconds.
    ASSERT_TRUE(loop->setTimer(123, 2000, [&] { ticks.emplace_back(123, scoped.clock.nowMs()); }));
    ASSERT_TRUE(loop->setTimer(223, 500, [&] {
        ticks.emplace_back(223, scoped.clock.nowMs());
        loop->killTimer(223);
    }));
    EXPECT_FALSE(loop->setTimer(323, 0, [] {}));
    ASSERT_TRUE(scoped.clock.awaitWaiters(1));
    for (int step = 0; step < 5; ++step) {
        scoped.clock.advance(1000);
        // A posted call runs after the ticks due when it was posted: a barrier before the next
        // step.
        std::atomic<bool> seen{false};
        loop->post([&] { seen = true; });
        while (!seen) {
            std::this_thread::yield();
        }
    }
    loop->quit();
    runner.join();
    const std::vector<std::pair<uint32_t, uint64_t>> expected = {
        {223, 2000}, {123, 3000}, {123, 5000}};
    EXPECT_EQ(ticks, expected);
    // This timer already removed itself in its callback, while the other one outlives the end of
    // run.
    EXPECT_FALSE(loop->killTimer(223));
    EXPECT_TRUE(loop->killTimer(123));
}

TEST(EventLoopTest, PostedCallsRunInOrderOnTheLoopThread) {
    auto loop = makeLoop();
    ThreadId loopThread = 0;
    std::vector<int> order;
    std::thread runner([&] {
        loopThread = currentThreadId();
        loop->run();
    });
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i)
            loop->post([&, i] { order.push_back(i); });
        loop->post([&] {
            EXPECT_EQ(currentThreadId(), loopThread);
            loop->quit();
        });
    });
    poster.join();
    runner.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(EventLoopTest, QuitBeforeRunEndsTheNextRunAtOnce) {
    auto loop = makeLoop();
    // A quit given early is remembered, but it ends one run only: the second run goes on until the
    // posted call quits it.
    loop->quit();
    loop->run();
    bool ran = false;
    loop->post([&] {
        ran = true;
        loop->quit();
    });
    loop->run();
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace platform
