/*
 * Cuts a frame region into buckets and shares them among threads. Each frame reads its bucket
 * settings from the copy that startSequence stores, then sets up, generates and directs the chosen
 * sequence before the threads run one shared RegionWorker. The worker's lock guards the sequence's
 * cursor and taken flags, while an atomic count of buckets still rendering tells idle threads how
 * long to go on helping.
 */
#include "plugin/renderer/RegionDispatch.h"

#include "common/ConsoleRef.h"
#include "common/DoneCallback.h"
#include "common/records/FrameData.h"
#include "common/records/OVRegionData.h"
#include "common/RunMultithreaded.h"
#include "common/records/SequenceData.h"
#include "core/render/RenderApi.h"
#include "host/core/Interface.h"
#include "platform/Processors.h"
#include "platform/Waitable.h"
#include "plugin/renderer/RegionSequenceList.h"

SequenceData& dispatchSequenceData() {
    static SequenceData copy;
    return copy;
}

// A null record leaves the earlier settings in force but is still passed on to the core.
void startSequence(SequenceData* sd) {
    if (sd)
        dispatchSequenceData() = *sd;
    beginSequence(sd);
}

void startFrame(FrameData* fd) {
    beginFrame(fd);
}

void renderFrameRegion(RegionSequenceList& sequences, const RegionRect& region, DoneCallback* done,
                       Console* console, Bitmap* bitmap) {
    renderFrameRegion(sequences, region, done, console, bitmap, &renderRegion,
                      &helpRenderRegions);
}

void renderFrameRegion(RegionSequenceList& sequences, const RegionRect& region, DoneCallback* done,
                       Console* console, Bitmap* /*bitmap*/, RegionRenderFn render,
                       RegionHelpFn help) {
    const OrvoParams& p = dispatchSequenceData().params;
    const int threads = GetCOREInterface()->GetRendMultiThread() ? platform::processorCount() : 1;
    RegionSequence* sequence = sequences.find(p.pb_rsseqtype);
    if (!sequence || !render)
        return;
    // A refusal needs no early return: setup leaves a count of 0, so generate fills nothing and
    // the first nextRegion answers null.
    if (sequence->setup(region.x0, region.y0, region.width, region.height, p.pb_rsx, p.pb_rsy,
                        p.pb_rsxymeans) != 0)
        ConsoleRef(console).log(LOG_RENDERER, 500,
                                "Bucket settings refused (size %i x %i, mode %i).\n", p.pb_rsx,
                                p.pb_rsy, p.pb_rsxymeans);
    sequence->generate();
    // Must follow setup, which puts the cursor back to 0 and supplies the count from which a
    // reversed start is worked out.
    sequence->setReverse(p.pb_rsreverse);
    if (console) {
        console->setTotal(sequence->getCount());
        console->setProgress(0);
    }
    RegionWorker worker(*sequence, done, console, render, help);
    runMultithreaded(threads, &worker, console, 1);
}

bool RegionWorker::takeNext(OVRegionData& record) {
    std::lock_guard<std::mutex> hold(lock_);
    int index = -1;
    while (SequenceRegion* r = sequence_.nextRegion(index)) {
        if (r->taken)
            continue;
        r->taken = true;
        record.x0 = r->x0;
        record.y0 = r->y0;
        record.x1 = r->x1;
        record.y1 = r->y1;
        record.width = r->x1 - r->x0;
        record.height = r->y1 - r->y0;
        record.regionIndex = index;
        // Counted before the lock is released, so a thread that then finds no bucket left already
        // sees this one as rendering.
        rendering_.fetch_add(1);
        return true;
    }
    return false;
}

void RegionWorker::run(std::atomic<int>& abort, std::atomic<int>& progress, int /*threadIndex*/) {
    OVRegionData record;
    record.regionIndex = -1;
    const ConsoleRef console(console_);
    while (takeNext(record)) {
        if (done_)
            done_->regionStarted(&record);
        render_(&record);
        // Drops before the final callback: helpers wait for the core's work, not for the delivery
        // of the result.
        rendering_.fetch_sub(1);
        if (done_)
            done_->regionFinal(&record);
        progress.fetch_add(1);
        if (abort.load() || console.getAbort())
            break;
    }
    record.release();
    // No bucket left to take: help the ones still rendering until the last is done.
    while (help_ && rendering_.load() > 0 && !abort.load() && !console.getAbort()) {
        const int helped = help_();
        if (helped < 0)
            break;
        // Buckets are still rendering but offer no work just now; the short sleep keeps this loop
        // from spinning.
        if (helped == 0)
            platform::sleepFor(1);
    }
}
