#pragma once
// DoneCallback: how whoever renders a region informs the owner of the frame buffer. The local
// region threads and the distributed-rendering manager call it when a region starts and when
// its buffers hold the result. The record stays the caller's; the callee reads it and, in
// regionStarted, may fill its colour buffer. Implementations are called from several threads
// at once and serialise their own writes into the frame buffer.

struct OVRegionData;

class DoneCallback {
public:
    virtual ~DoneCallback() = default;
    // A region is about to be rendered.
    virtual void regionStarted(OVRegionData* region) = 0;
    // The region's buffers hold its result.
    virtual void regionDone(OVRegionData* region) = 0;
    // The region's buffers hold its final result: it is written into the frame buffer as by
    // regionDone, and nothing writes those pixels again in this frame, so the frame buffer's
    // owner may mark them final.
    virtual void regionFinal(OVRegionData* region) { regionDone(region); }
};
