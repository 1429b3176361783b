#pragma once
// Local region dispatch: a frame region is rendered by one thread per processor (one thread
// when the host's multithreaded rendering is off). Each thread takes the next free bucket of
// the chosen bucket order under the dispatcher's lock, fills its own region record, tells the
// DoneCallback that the bucket starts, has the core render it, hands the result to the
// DoneCallback and counts the bucket done. The host's thread waits meanwhile, forwarding the
// count to the console's progress, polling it for abort and pumping messages.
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
                       Console* console, Bitmap* bitmap, RegionRenderFn render);

// The job of the region threads: takes buckets until the sequence has none left or the
// render is aborted (the runner's abort word or the console's sticky flag).
class RegionWorker final : public MultithreadJob {
public:
    RegionWorker(RegionSequence& sequence, DoneCallback* done, Console* console,
                 RegionRenderFn render)
        : sequence_(sequence), done_(done), console_(console), render_(render) {}

    void run(std::atomic<int>& abort, std::atomic<int>& progress, int threadIndex) override;

private:
    // The next untaken bucket, marked taken, into the record; false when there is none.
    bool takeNext(OVRegionData& record);

    RegionSequence& sequence_;
    DoneCallback* done_;
    Console* console_;
    RegionRenderFn render_;
    std::mutex lock_; // the dispatcher's lock: the sequence's cursor and taken flags
};
