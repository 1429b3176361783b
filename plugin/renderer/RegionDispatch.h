#pragma once
// Local region dispatch: a frame region is rendered by one thread per processor (one thread
// when the host's multithreaded rendering is off). Each thread takes the next free bucket of
// the chosen bucket order under the dispatcher's lock, fills its own region record, tells the
// DoneCallback that the bucket starts, has the core render it, hands the result to the
// DoneCallback as final (a bucket is rendered once) and counts the bucket done. A thread that
// finds no bucket left helps the core with the buckets still rendering until the last of them
// is done, so that the frame's end keeps every core busy; the buckets, their order and what
// the callback sees stay the same.
// The host's thread waits meanwhile, forwarding the count to the console's progress, polling
// it for abort and pumping messages.
//
// The unit keeps a copy of the SequenceData of the last sequence started through it: the
// bucket settings (order, size or count, direction) of every frame come from it.
//
// Threads: startSequence, startFrame and renderFrameRegion run on the host's thread; the
// worker's operation runs on the region threads.

#include <atomic>
#include <mutex>

#include "common/MultithreadJob.h"
#include "common/records/RegionRect.h"

class Bitmap;
class Console;
class DoneCallback;
class RegionSequence;
class RegionSequenceList;
struct FrameData;
struct OVRegionData;
struct SequenceData;

// Renders one region record; the core's renderRegion unless a caller stands in for it.
using RegionRenderFn = void (*)(OVRegionData*);
// Helps the regions in progress once (the core's helpRenderRegions): 1 when it helped, 0 when
// there was nothing to help, -1 when helping failed.
using RegionHelpFn = int (*)();

// The unit's copy of the last sequence's record (default-constructed until the first).
SequenceData& dispatchSequenceData();

// Copies the record into the unit's copy, then begins the sequence in the core.
void startSequence(SequenceData* sd);
// Begins the frame in the core.
void startFrame(FrameData* fd);

// Renders the frame region on local threads into the DoneCallback (either may be null) and
// returns when every bucket is done or the render was aborted. The bitmap is the one the
// DoneCallback writes into; all writes go through the callback. Nothing is rendered when the
// list has no sequence of the chosen order or the order's settings are refused.
void renderFrameRegion(RegionSequenceList& sequences, const RegionRect& region, DoneCallback* done,
                       Console* console, Bitmap* bitmap);
void renderFrameRegion(RegionSequenceList& sequences, const RegionRect& region, DoneCallback* done,
                       Console* console, Bitmap* bitmap, RegionRenderFn render,
                       RegionHelpFn help = nullptr);

// The job of the region threads: takes buckets until the sequence has none left or the
// render is aborted (the runner's abort word or the console's sticky flag), then, with a help
// function, helps until no bucket is rendering any more.
class RegionWorker final : public MultithreadJob {
public:
    RegionWorker(RegionSequence& sequence, DoneCallback* done, Console* console,
                 RegionRenderFn render, RegionHelpFn help = nullptr)
        : sequence_(sequence), done_(done), console_(console), render_(render), help_(help) {}

    void run(std::atomic<int>& abort, std::atomic<int>& progress, int threadIndex) override;

private:
    // The next untaken bucket, marked taken, into the record; false when there is none.
    bool takeNext(OVRegionData& record);

    RegionSequence& sequence_;
    DoneCallback* done_;
    Console* console_;
    RegionRenderFn render_;
    RegionHelpFn help_;
    std::atomic<int> rendering_{0}; // buckets taken and not yet rendered
    std::mutex lock_; // the dispatcher's lock: the sequence's cursor and taken flags
};
