/*
 * Runs small jobs through runMultithreaded and checks the return value, the work done and what the
 * console was told. RecordingConsole counts the calls it receives and can demand an abort or pump
 * messages; CountingJob shares out units through an atomic counter, while BlockingJob holds its
 * threads until something lets them go. Tests on timing replace the platform clock, so a polling
 * slice runs out only when the test advances it. The last test calls the thread procedure directly
 * on a hand-filled slot.
 */
#include "common/RunMultithreaded.h"

#include "common/SilentConsole.h"
#include "platform/Clock.h"
#include "platform/MessageQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A console that records its log lines and answers abort and pumping as a test sets up.
class RecordingConsole final : public SilentConsole {
public:
    struct Line {
        int channel, level;
        std::string text;
    };

    void setProgress(int done) override
    {
        SilentConsole::setProgress(done);
        progressCalls++;
    }
    int checkAbort() override
    {
        const int poll = ++polls;
        // The count goes up before the comparison, so abortOnPoll = 2 leaves the first poll alone
        // and aborts on the second and later ones. At 0 only an abort that is already set is
        // reported.
        return getAbort() || (abortOnPoll > 0 && poll >= abortOnPoll) ? 1 : 0;
    }
    int canPumpMessages() override { return pump ? 1 : 0; }
    int pumpMessages() override
    {
        platform::Message m;
        while (platform::peekMessage(m))
            pumped++;
        pumpCalls++;
        // Wakes jobs that block on pumpCalls through releaseOnPump. The counter must be raised
        // first, or a woken job would see 0 and go back to waiting.
        pumpCalls.notify_all();
        return 0;
    }
    void vlog(int channel, int level, const char* format, va_list args) override
    {
        // Longer texts are cut to 511 characters plus the terminator.
        char buf[512];
        std::vsnprintf(buf, sizeof buf, format, args);
        std::lock_guard lock(mutex_);
        lines.push_back({channel, level, buf});
    }

    // Reads lines without taking the mutex, so call it only when no thread can still be logging.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const Line& l : lines)
            out.push_back(l.text);
        return out;
    }

    std::vector<Line> lines;
    std::atomic<int> polls{0};
    // A plain int, like pump: set it before the run starts, because other threads may read it
    // afterwards.
    int abortOnPoll = 0;
    bool pump = false;
    std::atomic<int> pumpCalls{0};
    int pumped = 0;
    std::atomic<int> progressCalls{0};

private:
    std::mutex mutex_;
};

// Work units taken one at a time under the job's own counter.
class CountingJob final : public MultithreadJob {
public:
    explicit CountingJob(int units) : hits(static_cast<std::size_t>(units)) {}

    void run(std::atomic<int>& abort, std::atomic<int>& progress, int threadIndex) override
    {
        // callers has 16 entries, so threadIndex must stay below 16.
        callers[static_cast<std::size_t>(threadIndex)]++;
        for (;;) {
            if (abort.load())
                return;
            // The atomic increment hands each unit to exactly one thread. A thread that finds no
            // work left has still taken a number, so next can end above the unit count: 10 units
            // and 3 threads leave it at 13.
            const int unit = next++;
            if (unit >= int(hits.size()))
                return;
            hits[static_cast<std::size_t>(unit)]++;
            progress++;
        }
    }

    std::vector<std::atomic<int>> hits;
    std::atomic<int> callers[16] = {};
    std::atomic<int> next{0};
};

// Blocks every caller until the run is aborted (or released), after reporting one unit.
class BlockingJob final : public MultithreadJob {
public:
    void run(std::atomic<int>& abort, std::atomic<int>& progress, int) override
    {
        progress++;
        started++;
        if (releaseOnPump) {
            // The wait returns once the value is no longer 0, and the loop checks again before
            // letting the job finish. This path ignores abort, so a run that never pumps would
            // hang here.
            while (releaseOnPump->load() == 0)
                releaseOnPump->wait(0);
            return;
        }
        // Sleeps on the abort flag itself, so whoever sets the flag must also notify it for these
        // threads to wake.
        while (abort.load() == 0)
            abort.wait(0);
        sawAbort++;
    }
    std::atomic<int> started{0}, sawAbort{0};
    // Not owned; the counter it points to must outlive the run. Null selects waiting for abort.
    std::atomic<int>* releaseOnPump = nullptr;
};

// Installs a test clock for one test, so that the 200 ms slices pass only when the test says.
class ClockedTest : public ::testing::Test {
protected:
    void SetUp() override { platform::setClock(&clock); }
    // Takes the pointer out before clock is destroyed along with the fixture.
    void TearDown() override { platform::setClock(nullptr); }
    platform::TestClock clock{1000};
};

TEST(RunMultithreaded, EveryUnitDoneOnceWithTheLogTexts)
{
    RecordingConsole console;
    CountingJob job(5000);
    EXPECT_EQ(runMultithreaded(4, &job, &console, 1), 0);

    for (std::size_t i = 0; i < job.hits.size(); i++)
        ASSERT_EQ(job.hits[i].load(), 1) << "unit " << i;
    for (int t = 0; t < 4; t++)
        EXPECT_EQ(job.callers[t].load(), 1) << "thread " << t;
    EXPECT_EQ(console.getProgress(), 5000);
    EXPECT_EQ(console.getAbort(), 0);
    EXPECT_EQ(console.indentLevel(), 0);

    const auto texts = console.texts();
    // Two lines before the threads, one for each of the 4 threads and two after them.
    ASSERT_EQ(texts.size(), 8u);
    EXPECT_EQ(texts[0], "\r\nSetting up 4 thread(s)\r\n");
    EXPECT_EQ(texts[1], "Creating threads\r\n");
    // The hexadecimal number differs from run to run, so only its form is checked.
    for (int i = 2; i < 6; i++)
        EXPECT_TRUE(std::regex_match(texts[static_cast<std::size_t>(i)],
                                     std::regex("Thread [0-9a-f]+ created\r\n")))
            << texts[static_cast<std::size_t>(i)];
    EXPECT_EQ(texts[6], "Waiting for threads to finish.\r\n");
    EXPECT_EQ(texts[7], "Multithreads completed sucessfully\r\n");
    for (const auto& line : console.lines) {
        EXPECT_EQ(line.channel, 0);
        EXPECT_EQ(line.level, 200);
    }
}

TEST(RunMultithreaded, WithoutConsole)
{
    CountingJob job(1000);
    EXPECT_EQ(runMultithreaded(3, &job, nullptr, 1), 0);
    for (auto& h : job.hits)
        ASSERT_EQ(h.load(), 1);
}

TEST(RunMultithreaded, NoThreads)
{
    RecordingConsole console;
    CountingJob job(10);
    EXPECT_EQ(runMultithreaded(0, &job, &console, 1), 0);
    // No unit was even asked for, which shows that run was never entered.
    EXPECT_EQ(job.next.load(), 0);
    EXPECT_EQ(console.polls.load(), 0);
    EXPECT_EQ(console.texts(),
              (std::vector<std::string>{"\r\nSetting up 0 thread(s)\r\n", "Creating threads\r\n",
                                        "Waiting for threads to finish.\r\n",
                                        "Multithreads completed sucessfully\r\n"}));
    // A negative thread count and a null job both return 0, just as a successful run does.
    EXPECT_EQ(runMultithreaded(-2, &job, &console, 1), 0);
    EXPECT_EQ(runMultithreaded(2, nullptr, &console, 1), 0);
}

TEST_F(ClockedTest, FastJobIsPolledOnce)
{
    // The clock stands still, so the only way out of the first slice is the threads' end.
    RecordingConsole console;
    CountingJob job(300);
    EXPECT_EQ(runMultithreaded(3, &job, &console, 1), 0);
    EXPECT_EQ(console.polls.load(), 1);
    EXPECT_EQ(console.progressCalls.load(), 1);
    EXPECT_EQ(console.getProgress(), 300);
}

TEST_F(ClockedTest, AbortMidRun)
{
    RecordingConsole console;
    console.abortOnPoll = 2;
    BlockingJob job;
    int result = -1;
    // The run needs a thread of its own, because it blocks in its slices while this thread moves
    // the clock.
    std::thread runner([&] { result = runMultithreaded(4, &job, &console, 1); });

    // Two slices: the first poll forwards progress and does not abort, the second aborts.
    ASSERT_TRUE(clock.awaitWaiters(1));
    // All four must be inside run before time moves on. Otherwise the progress could still be
    // below 4 at the first poll, and a thread that had not started might miss the abort that
    // sawAbort counts.
    while (job.started.load() < 4)
        std::this_thread::yield();
    clock.advance(kMultithreadPollMs);
    while (console.polls.load() < 1)
        std::this_thread::yield();
    EXPECT_EQ(console.getProgress(), 4);
    // The second slice must be waiting before the clock moves again, so that this advance ends it.
    ASSERT_TRUE(clock.awaitWaiters(1));
    clock.advance(kMultithreadPollMs);
    runner.join();

    EXPECT_NE(result, 0);
    EXPECT_EQ(job.sawAbort.load(), 4);
    EXPECT_EQ(console.getAbort(), 1); // sticky for the rest of the sequence
    EXPECT_GE(console.polls.load(), 2);
    ASSERT_FALSE(console.lines.empty());
    EXPECT_EQ(console.lines.back().text, "Multithreads aborted\r\n");
    EXPECT_EQ(console.indentLevel(), 0);
}

TEST_F(ClockedTest, WindowMessageEndsTheSliceAndIsPumped)
{
    // A message waiting for the calling thread wakes the wait although the clock stands still;
    // the jobs go on only once the console has pumped.
    RecordingConsole console;
    console.pump = true;
    BlockingJob job;
    job.releaseOnPump = &console.pumpCalls;
    platform::MessageQueue::current();
    ASSERT_TRUE(platform::postThreadMessage(platform::currentThreadId(), 0x400, 0, 0));
    EXPECT_EQ(runMultithreaded(2, &job, &console, 1), 0);
    EXPECT_EQ(console.pumped, 1);
    EXPECT_GE(console.pumpCalls.load(), 1);
}

TEST_F(ClockedTest, ConsoleProgressResentWithoutJobProgress)
{
    RecordingConsole console;
    // This call is the first of the two counted below, so the run itself adds exactly one. With 0
    // as the last argument the job's 50 units do not reach the console, which keeps its 7.
    console.setProgress(7);
    CountingJob job(50);
    EXPECT_EQ(runMultithreaded(1, &job, &console, 0), 0);
    EXPECT_EQ(console.getProgress(), 7);
    EXPECT_EQ(console.progressCalls.load(), 2);
}

TEST(RunMultithreaded, AbortedRunSkipsThreadsNotYetStarted)
{
    CountingJob job(10);
    // Abort is set before the thread procedure starts: run must be skipped, yet done must still be
    // set so that the slot counts as finished.
    std::atomic<int> abort{1}, progress{0};
    MultithreadSlot slot;
    slot.job = &job;
    slot.abort = &abort;
    slot.progress = &progress;
    slot.threadIndex = 0;
    EXPECT_EQ(multithreadProc(&slot), 0u);
    EXPECT_EQ(slot.done.load(), 1);
    EXPECT_EQ(job.callers[0].load(), 0);
}

} // namespace
