/*
 * Drives renderFrameRegion with a fake core in place of a real renderer and checks which buckets
 * are rendered, in what order, and what reaches the callback, the console and the bitmap. Each
 * test adjusts the shared settings behind dispatchSequenceData() and, where it matters, the
 * processor count, runs one or more frames and then reads what the fakes recorded. The fakes are
 * passed as functions without an object, so they keep their records in static members, which
 * outlive a test and must be cleared before the next run. Workers write these records under a
 * lock, but the tests read them without one, so only after renderFrameRegion has returned.
 */
#include "plugin/renderer/RegionDispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

#include "common/records/OVRegionData.h"
#include "common/records/SequenceData.h"
#include "common/SilentConsole.h"
#include "host/core/Interface.h"
#include "host/file/BitmapFile.h"
#include "host/render/Bitmap.h"
#include "platform/Processors.h"
#include "plugin/renderer/DoneCb.h"
#include "plugin/renderer/RegionSequenceList.h"
#include "tests/host/file/ImageFileBytes.h"

namespace {

// Stands in for the core: records which bucket each call rendered on which thread and fills
// the bucket with its index as red.
struct FakeCore {
    static inline std::mutex lock;
    static inline std::vector<int> rendered;
    static inline std::set<std::thread::id> threads;
    // When set, the console gets its abort flag as soon as the number of rendered buckets equals
    // abortAfter. Null switches this off.
    static inline SilentConsole* abortAfterConsole = nullptr;
    static inline int abortAfter = -1;

    static void renderRegion(OVRegionData* r) {
        r->allocate(kChannelBasic);
        for (int i = 0; i < r->width * r->height; i++) {
            // The added half keeps the value away from a whole number, so a small float error
            // cannot change the index once it is scaled to 16 bits and cut: bucket 5 becomes 5.5 /
            // 65535 and reads back as 5.
            r->color[i] = Color((r->regionIndex + 0.5f) / 65535.0f, 0, 0);
            r->transparency[i] = Color(0, 0, 0);
        }
        // Only the shared records need the lock, since the pixels belong to this call's own
        // record. Holding it through the size test below also means that exactly one call sees the
        // count equal to abortAfter.
        std::lock_guard<std::mutex> hold(lock);
        rendered.push_back(r->regionIndex);
        threads.insert(std::this_thread::get_id());
        if (abortAfterConsole && int(rendered.size()) == abortAfter)
            abortAfterConsole->setAbort(1);
    }
};

// Records the callback's calls in order.
class RecordingDone : public DoneCallback {
public:
    void regionStarted(OVRegionData* r) override {
        // Several workers may report at the same time. The lock keeps the vector intact, but the
        // order of entries from different threads is still open, so only runs on one thread can
        // check it.
        std::lock_guard<std::mutex> hold(lock_);
        calls.push_back({'S', r->regionIndex, r->x0, r->y0, r->x1, r->y1, r->width, r->height});
    }
    void regionDone(OVRegionData* r) override {
        std::lock_guard<std::mutex> hold(lock_);
        calls.push_back({'D', r->regionIndex, r->x0, r->y0, r->x1, r->y1, r->width, r->height});
    }
    // Copies the bucket's values at the time of the call, so a record that is reused or freed
    // later does not change what was noted.
    struct Call {
        char what;
        int index, x0, y0, x1, y1, width, height;
    };
    std::vector<Call> calls;

private:
    std::mutex lock_;
};

class RegionDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        // Static members and the shared settings keep the values of the previous test, so each one
        // that a test relies on is set again here. HelpedCore::helps is not among them and is
        // reset by its own test.
        FakeCore::rendered.clear();
        FakeCore::threads.clear();
        FakeCore::abortAfterConsole = nullptr;
        FakeCore::abortAfter = -1;
        SequenceData& sd = dispatchSequenceData();
        sd.params.pb_rsseqtype = kSequenceTopBottom;
        sd.params.pb_rsx = 32;
        sd.params.pb_rsy = 32;
        sd.params.pb_rsxymeans = 0;
        sd.params.pb_rsreverse = 0;
        GetCOREInterface()->SetRendMultiThread(TRUE);
    }
    void TearDown() override {
        // The override is global to the process. googletest calls TearDown even after a failed
        // ASSERT, so a test that ends early does not pass its processor count on to the next.
        platform::setProcessorCountOverride(0);
        GetCOREInterface()->Reset();
    }

    static RegionRect rect(int x0, int y0, int x1, int y1) {
        // x1 and y1 are exclusive, so the size is the plain difference: 10 to 90 is 80 pixels
        // wide.
        return {x0, y0, x1, y1, x1 - x0, y1 - y0, 0};
    }

    // googletest builds a new fixture for each test, so bucket tables and console counters start
    // fresh there. Runs inside one test share them.
    std::unique_ptr<RegionSequenceList> sequences = RegionSequenceList::withStandardOrders();
    SilentConsole console;
};

// A 100 x 70 region in buckets of 32 gives 4 columns and 3 rows, so 12 buckets. The first case
// leaves 8 processors available, which shows that the multithreading switch alone is enough to
// hold the work to one thread.
TEST_F(RegionDispatch, OneThreadRendersEveryBucketInTheSequencesOrder) {
    struct Case {
        const char* name;
        bool multiThread;
        int processors;
        int reverse;
    };
    for (const Case& c :
         {Case{"multithreading off", false, 8, 0}, Case{"one processor", true, 1, 0},
          Case{"one processor, reversed", true, 1, 1}}) {
        SCOPED_TRACE(c.name);
        FakeCore::rendered.clear();
        FakeCore::threads.clear();
        GetCOREInterface()->SetRendMultiThread(c.multiThread ? TRUE : FALSE);
        platform::setProcessorCountOverride(c.processors);
        dispatchSequenceData().params.pb_rsreverse = c.reverse;
        RecordingDone done;
        renderFrameRegion(*sequences, rect(0, 0, 100, 70), &done, &console, nullptr,
                          &FakeCore::renderRegion);

        std::vector<int> expected;
        for (int i = 0; i < 12; i++)
            expected.push_back(c.reverse ? 11 - i : i);
        EXPECT_EQ(FakeCore::rendered, expected);
        EXPECT_EQ(FakeCore::threads.size(), 1u);
        // Two calls per bucket. On one thread they strictly alternate, so bucket i of the run has
        // its start at 2 * i and its end at 2 * i + 1. The ASSERT guards the indexing below.
        ASSERT_EQ(done.calls.size(), 24u);
        for (int i = 0; i < 12; i++) {
            const auto& s = done.calls[2 * i];
            const auto& d = done.calls[2 * i + 1];
            EXPECT_EQ(s.what, 'S');
            EXPECT_EQ(d.what, 'D');
            EXPECT_EQ(s.index, expected[i]);
            EXPECT_EQ(d.index, expected[i]);
        }
        // The record carries the bucket: the last one of the grid is 4 x 6 at (96, 64).
        const auto& last = done.calls[c.reverse ? 0 : 22];
        EXPECT_EQ(std::vector<int>({last.x0, last.y0, last.x1, last.y1, last.width, last.height}),
                  std::vector<int>({96, 64, 100, 70, 4, 6}));
        // The same console serves all three cases, so a progress of 12 instead of 24 or 36 also
        // shows that each run starts counting from zero.
        EXPECT_EQ(console.getTotal(), 12);
        EXPECT_EQ(console.getProgress(), 12);
    }
}

// Buckets of 8 pixels on 100 x 70 give 13 columns and 9 rows, the last ones cut to 4 and 6 pixels,
// so 117 buckets for 15 threads. The loop repeats this for each of the four standard orders.
TEST_F(RegionDispatch, FifteenThreadsRenderEachBucketExactlyOnceIntoTheBitmap) {
    for (int type = 0; type < 4; type++) {
        SCOPED_TRACE(type);
        FakeCore::rendered.clear();
        platform::setProcessorCountOverride(15);
        SequenceData& sd = dispatchSequenceData();
        sd.params.pb_rsseqtype = type;
        sd.params.pb_rsx = 8;
        sd.params.pb_rsy = 8;
        Bitmap bm(100, 70);
        DoneCb done(&bm, 0, kFieldFrame, &console, 0);
        renderFrameRegion(*sequences, rect(0, 0, 100, 70), &done, &console, &bm,
                          &FakeCore::renderRegion);

        RegionSequence* seq = sequences->find(type);
        ASSERT_EQ(seq->getCount(), 13 * 9);
        // The finishing order of the threads is not fixed, so the indices are sorted first.
        // Equality with 0 to 116 then rules out both a missing bucket and one rendered twice.
        std::vector<int> sorted = FakeCore::rendered;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int> all(13 * 9);
        std::iota(all.begin(), all.end(), 0);
        EXPECT_EQ(sorted, all);
        // Every pixel holds the index of the bucket that covers it.
        int wrong = 0;
        for (int i = 0; i < seq->getCount(); i++) {
            const SequenceRegion& r = seq->region(i);
            for (int y = r.y0; y < r.y1; y++)
                for (int x = r.x0; x < r.x1; x++) {
                    BMM_Color_64 p;
                    bm.GetLinearPixels(x, y, 1, &p);
                    // Alpha is full because the fake core writes zero transparency. Mismatches are
                    // counted, so a failure prints one number instead of up to 7000 messages.
                    wrong += p.r == i && p.a == 65535 ? 0 : 1;
                }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(console.getProgress(), 13 * 9);
    }
}

// Stands in for the core's help: the first bucket renders only once the threads left without a
// bucket have helped a few times.
struct HelpedCore {
    static inline std::mutex lock;
    static inline std::condition_variable helped;
    static inline int helps = 0;

    static void renderRegion(OVRegionData* r) {
        if (r->regionIndex == 0) {
            std::unique_lock<std::mutex> hold(lock);
            // Waiting releases the lock, which help() needs in order to count. The time limit
            // turns a dispatcher that never calls help() into a failed count below instead of a
            // test that hangs.
            helped.wait_for(hold, std::chrono::seconds(20), [] { return helps >= 5; });
        }
        // The wait's lock has been released by now, so threads can go on helping while this bucket
        // is rendered.
        FakeCore::renderRegion(r);
    }
    static int help() {
        std::lock_guard<std::mutex> hold(lock);
        helps++;
        helped.notify_all();
        return helps % 2; // helped, or nothing to help
    }
};

// Six processors share four buckets, and bucket 0 is held back until five helps have been counted.
// The frame can therefore finish in time only if threads that find no bucket keep calling help()
// instead of leaving.
TEST_F(RegionDispatch, ThreadsWithoutABucketHelpUntilTheLastIsRendered) {
    platform::setProcessorCountOverride(6);
    HelpedCore::helps = 0;
    RecordingDone done;
    renderFrameRegion(*sequences, rect(0, 0, 64, 64), &done, &console, nullptr,
                      &HelpedCore::renderRegion, &HelpedCore::help);
    EXPECT_GE(HelpedCore::helps, 5);
    std::vector<int> sorted = FakeCore::rendered;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, std::vector<int>({0, 1, 2, 3}));
    EXPECT_EQ(done.calls.size(), 8u);
    EXPECT_EQ(console.getProgress(), 4);
}

// 10 pixels over 32 columns is 0 pixels each in whole numbers, so columns 0 to 30 are empty and
// column 31 takes all 10. Empty buckets still pass through the core, hence 32 recorded calls.
TEST_F(RegionDispatch, ZeroWidthBucketsAreHandedOutAndCopyNothing) {
    platform::setProcessorCountOverride(4);
    SequenceData& sd = dispatchSequenceData();
    sd.params.pb_rsxymeans = 1; // by count: 32 columns on a 10-pixel-wide region
    sd.params.pb_rsx = 32;
    sd.params.pb_rsy = 1;
    Bitmap bm(10, 3);
    DoneCb done(&bm, 0, kFieldFrame, &console, 0);
    renderFrameRegion(*sequences, rect(0, 0, 10, 3), &done, &console, &bm, &FakeCore::renderRegion);
    EXPECT_EQ(FakeCore::rendered.size(), 32u);
    BMM_Color_64 p;
    bm.GetLinearPixels(4, 1, 1, &p);
    EXPECT_EQ(p, (BMM_Color_64{31, 0, 0, 65535})); // the last column covers the whole width
}

TEST_F(RegionDispatch, NothingIsRenderedWithoutASequenceOrWithAnEmptyOne) {
    // A marker value that no run here would set, so it shows whether a run touched the console.
    console.setTotal(99);
    dispatchSequenceData().params.pb_rsseqtype = 7;
    RecordingDone done;
    renderFrameRegion(*sequences, rect(0, 0, 64, 64), &done, &console, nullptr,
                      &FakeCore::renderRegion);
    EXPECT_TRUE(FakeCore::rendered.empty());
    EXPECT_TRUE(done.calls.empty());
    EXPECT_EQ(console.getTotal(), 99); // no worker ran, nothing was set up

    dispatchSequenceData().params.pb_rsseqtype = kSequenceSpiral;
    // x0 and x1 are both 5, so the region has no width. Unlike the unknown type above, this run
    // does reach the console and sets its total to 0.
    renderFrameRegion(*sequences, rect(5, 5, 5, 40), &done, &console, nullptr,
                      &FakeCore::renderRegion);
    EXPECT_TRUE(FakeCore::rendered.empty());
    EXPECT_EQ(console.getTotal(), 0);

    dispatchSequenceData().params.pb_rsxymeans = 3; // refused settings
    renderFrameRegion(*sequences, rect(0, 0, 64, 64), &done, &console, nullptr,
                      &FakeCore::renderRegion);
    EXPECT_TRUE(FakeCore::rendered.empty());
    EXPECT_EQ(console.getTotal(), 0);
}

// 128 x 128 pixels make 16 buckets. The flag is raised inside the third render call, and one
// thread is needed for an exact result, since other workers could be in the middle of their own
// buckets at that moment.
TEST_F(RegionDispatch, AnAbortStopsAfterTheBucketBeingRendered) {
    GetCOREInterface()->SetRendMultiThread(FALSE);
    FakeCore::abortAfterConsole = &console;
    FakeCore::abortAfter = 3;
    RecordingDone done;
    renderFrameRegion(*sequences, rect(0, 0, 128, 128), &done, &console, nullptr,
                      &FakeCore::renderRegion);
    EXPECT_EQ(FakeCore::rendered, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(done.calls.size(), 6u); // the third bucket still reached the frame buffer
    EXPECT_EQ(console.getAbort(), 1);
}

TEST_F(RegionDispatch, AFrameSavedWhileItRendersIsTheFileOfTheFinishedFrame) {
    struct Case {
        const char* name;
        int order, reverse;
        RegionRect region;
        // Passed on to DoneCb. When false, no bucket is marked final during the render, and the
        // file must come out the same all the same.
        bool marksFinal;
    };
    const Case cases[] = {
        {"top to bottom", kSequenceTopBottom, 0, rect(0, 0, 100, 70), true},
        {"top to bottom, reversed", kSequenceTopBottom, 1, rect(0, 0, 100, 70), true},
        {"spiral", kSequenceSpiral, 0, rect(0, 0, 100, 70), true},
        {"a region of the frame", kSequenceTopBottom, 0, rect(10, 20, 90, 50), true},
        {"a post step follows: nothing final", kSequenceTopBottom, 0, rect(0, 0, 100, 70),
         false},
    };
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/orvo-dispatch-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    platform::setProcessorCountOverride(15);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceData& sd = dispatchSequenceData();
        sd.params.pb_rsseqtype = c.order;
        sd.params.pb_rsreverse = c.reverse;
        sd.params.pb_rsx = 8;
        sd.params.pb_rsy = 8;
        Bitmap bm(100, 70);
        // The depth channel is created and initialised before the writer sees the bitmap, so both
        // files start from the same channels and values.
        bm.CreateChannels(GB_CHAN_Z);
        bm.Storage()->GetGBuffer()->InitBuffer();
        BitmapFileWriter writer(bm, dir / "streamed.exr");
        // Start marks are drawn into every bucket before its pixels.
        DoneCb done(&bm, 0, kFieldFrame, &console, 0, c.marksFinal);
        renderFrameRegion(*sequences, c.region, &done, &console, &bm, &FakeCore::renderRegion);
        // An empty string means success. The file must be finished before its bytes are read
        // below.
        ASSERT_EQ(writer.finish(), "");
        // No start mark is left: every bucket's pixels replaced its marks.
        int marked = 0;
        for (int y = 0; y < 70; y++)
            for (int x = 0; x < 100; x++) {
                BMM_Color_64 p;
                bm.GetLinearPixels(x, y, 1, &p);
                // The fake core writes zero green, so full green can come only from a start mark.
                marked += p.g == 65535 ? 1 : 0;
            }
        EXPECT_EQ(marked, 0);
        ASSERT_EQ(WriteBitmapFile(bm, dir / "whole.exr"), "");
        auto streamed = orvotest::fileBytes(dir / "streamed.exr");
        auto whole = orvotest::fileBytes(dir / "whole.exr");
        // The two files are written at different moments, so the date is taken out of each before
        // the bytes are compared. An empty result would mean that no date was found.
        EXPECT_FALSE(orvotest::takeExrDate(streamed).empty());
        EXPECT_FALSE(orvotest::takeExrDate(whole).empty());
        // Comparing inside EXPECT_TRUE keeps a failure from printing both files' bytes.
        EXPECT_TRUE(streamed == whole) << "the bytes differ";
    }
    std::filesystem::remove_all(dir);
}

} // namespace
