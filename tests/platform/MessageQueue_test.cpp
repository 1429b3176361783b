/*
 * Checks the message queue that belongs to a thread, and the threads that own such queues. Posts
 * are addressed by thread id, and the receiver takes them with getMessage, which blocks, or
 * peekMessage, which does not. Worker threads store results in captured variables or return them
 * as the exit code; the test reads these after join. Tests that post to their own thread share its
 * queue, so they have to leave it empty.
 */
#include "platform/MessageQueue.h"

#include "platform/Event.h"
#include "platform/Thread.h"
#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace platform {
namespace {

using test::ScopedTestClock;

constexpr uint32_t kJob = 0xF000;
constexpr uint32_t kStop = 0xF001;

TEST(MessageQueueTest, WaitTimesOutOnTheClockAndWakesOnAPost) {
    ScopedTestClock scoped;
    Event firstWaitOver(Event::Reset::Manual);
    WaitResult first = WaitResult::Signalled;
    WaitResult second = WaitResult::Timeout;
    Message received;
    auto thread = Thread::start([&]() -> uint32_t {
        first = waitMessage(200);
        firstWaitOver.set();
        second = waitMessage(5000);
        // The wait only reports that a message is there; this call takes it out.
        peekMessage(received);
        return 0;
    });
    ASSERT_TRUE(thread);
    ASSERT_TRUE(scoped.clock.awaitWaiters(1));
    scoped.clock.advance(200);
    // Without this step, the count of one checked next could still stem from the first wait, and
    // the post might arrive before the second wait began.
    firstWaitOver.wait(kInfinite);
    // The second wait is under way and far from its deadline when the post arrives.
    ASSERT_TRUE(scoped.clock.awaitWaiters(1));
    ASSERT_TRUE(postThreadMessage(thread->id(), kJob, 7, -3));
    thread->join();
    EXPECT_EQ(first, WaitResult::Timeout);
    EXPECT_EQ(second, WaitResult::Signalled);
    EXPECT_EQ(received.message, kJob);
    EXPECT_EQ(received.wParam, 7u);
    EXPECT_EQ(received.lParam, -3);
}

TEST(MessageQueueTest, MessageLoopTakesPostsInOrderAndEndsOnQuit) {
    std::vector<uintptr_t> jobs;
    auto thread = Thread::start([&]() -> uint32_t {
        Message message;
        while (getMessage(message)) {
            if (message.message == kJob)
                jobs.push_back(message.wParam);
            if (message.message == kStop) {
                postQuitMessage(5);
                // This job is posted after the quit and is still handled before it, which is why 4
                // is expected in the list.
                postThreadMessage(currentThreadId(), kJob, 4, 0);
            }
        }
        // When getMessage returns false, the message carries the value given to postQuitMessage,
        // here 5, and it becomes the thread's exit code.
        return static_cast<uint32_t>(message.wParam);
    });
    ASSERT_TRUE(thread);
    // The queue exists as soon as start returns: no retrying needed.
    for (uintptr_t i = 1; i <= 3; ++i)
        ASSERT_TRUE(postThreadMessage(thread->id(), kJob, i, 0));
    ASSERT_TRUE(postThreadMessage(thread->id(), kStop, 0, 0));
    thread->join();
    // The quit is taken only when no other message waits, even one posted after it.
    EXPECT_EQ(jobs, (std::vector<uintptr_t>{1, 2, 3, 4}));
    EXPECT_EQ(thread->exitCode(), 5u);
}

// Threads launched together take posts as soon as each has started, without retrying.
TEST(MessageQueueTest, LaunchedThreadsTakePostsOnceStarted) {
    std::vector<std::unique_ptr<Thread>> threads;
    for (int i = 0; i < 4; i++)
        threads.push_back(Thread::launch([]() -> uint32_t {
            Message message;
            getMessage(message);
            return static_cast<uint32_t>(message.wParam);
        }));
    for (std::size_t i = 0; i < threads.size(); i++) {
        ASSERT_TRUE(threads[i]);
        // A launched thread must have started before its id is used for a post; start, used
        // elsewhere, needs no such step.
        threads[i]->waitStarted();
        // Each thread gets its own number, 10 to 40, and returns it, so a message delivered to the
        // wrong thread would show in the exit codes.
        ASSERT_TRUE(postThreadMessage(threads[i]->id(), kJob, 10 * (i + 1), 0));
    }
    for (std::size_t i = 0; i < threads.size(); i++) {
        threads[i]->join();
        EXPECT_EQ(threads[i]->exitCode(), 10 * (i + 1));
    }
}

TEST(MessageQueueTest, PostFailsForAThreadWithoutQueueAndWhenFull) {
    EXPECT_FALSE(postThreadMessage(0, kJob, 0, 0));
    EXPECT_FALSE(postThreadMessage(0x7FFFFFFF, kJob, 0, 0));

    ThreadId ended = 0;
    {
        auto thread = Thread::start([]() -> uint32_t { return 0; });
        ASSERT_TRUE(thread);
        // The id is kept beyond the life of the thread object, to show that an ended thread takes
        // no more posts.
        ended = thread->id();
    }
    EXPECT_FALSE(postThreadMessage(ended, kJob, 0, 0));

    ThreadId self = currentThreadId();
    // Makes sure that this thread has a queue before anything is posted to it.
    MessageQueue::current();
    for (size_t i = 0; i < kMaxQueuedMessages; ++i)
        ASSERT_TRUE(postThreadMessage(self, kJob, i, 0));
    EXPECT_FALSE(postThreadMessage(self, kJob, 0, 0));
    Message message;
    // Emptying the queue makes room for another post and keeps the leftovers away from later tests
    // on this thread.
    while (peekMessage(message)) {
    }
    EXPECT_TRUE(postThreadMessage(self, kJob, 1, 0));
    EXPECT_TRUE(peekMessage(message));
}

TEST(MessageQueueTest, PeekWithoutRemoveLeavesTheMessage) {
    ThreadId self = currentThreadId();
    Message message;
    EXPECT_FALSE(peekMessage(message));
    ASSERT_TRUE(postThreadMessage(self, kJob, 9, 0));
    ASSERT_TRUE(peekMessage(message, PeekMode::NoRemove));
    EXPECT_EQ(message.wParam, 9u);
    // The message was copied out but still counts, and the removing call below is the one that
    // empties the queue.
    EXPECT_EQ(MessageQueue::current().size(), 1u);
    ASSERT_TRUE(peekMessage(message, PeekMode::Remove));
    EXPECT_FALSE(peekMessage(message));
}

TEST(MessageQueueTest, WaitForAnyOnAnEventAndTheQueue) {
    // The wait of a thread that finishes work and handles messages meanwhile.
    ScopedTestClock scoped;
    Event done(Event::Reset::Manual);
    MessageQueue& queue = MessageQueue::current();
    ASSERT_TRUE(postThreadMessage(currentThreadId(), kJob, 0, 0));
    // The queue is second in the list and holds a message, so the result is index 1. The wait
    // leaves the message in place, and it has to be taken before the event is tried alone.
    EXPECT_EQ(waitForAny({&done, &queue}, 100), 1);
    Message message;
    ASSERT_TRUE(peekMessage(message));
    done.set();
    EXPECT_EQ(waitForAny({&done, &queue}, 100), 0);
    // The event is manual-reset, so it would satisfy the next wait too if it were not reset.
    done.reset();
    EXPECT_EQ(waitForAny({&done, &queue}, 0), kWaitTimeout);
}

// An exception leaving a std::thread function would normally end the whole process. Here it
// becomes a special exit code, and its text is kept in failure().
TEST(ThreadTest, ExceptionEndsOnlyTheThread) {
    auto thread = Thread::start([]() -> uint32_t { throw std::runtime_error("build failed"); });
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->wait(kInfinite), WaitResult::Signalled);
    EXPECT_EQ(thread->exitCode(), kThreadFailed);
    EXPECT_EQ(thread->failure(), "build failed");
}

TEST(ThreadTest, IdsAreUniqueAndNotZero) {
    auto a = Thread::start([]() -> uint32_t { return 1; });
    auto b = Thread::start([]() -> uint32_t { return 2; });
    // Both objects are still held while their ids are compared, so neither id can have been freed
    // for reuse by the other.
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->id(), 0u);
    EXPECT_NE(a->id(), b->id());
    EXPECT_NE(a->id(), currentThreadId());
    a->join();
    b->join();
    EXPECT_EQ(a->exitCode(), 1u);
    EXPECT_EQ(b->exitCode(), 2u);
}

} // namespace
} // namespace platform
