#pragma once
// Render effects: image operations applied to the finished frame (glow, blur, colour
// balance). An effect names the G-buffer channels it needs, so that the renderer creates
// and fills them, and is applied once per complete frame on the host's thread.

#include <cstdint>

#include "host/core/Animatable.h"

class Bitmap;
class RenderGlobalContext;
class CheckAbortCallback;

class Effect : public ReferenceTarget {
public:
    SClass_ID SuperClassID() override { return RENDER_EFFECT_CLASS_ID; }

    // Prepares the effect for time t and narrows `valid` to the time its state holds.
    virtual void Update(TimeValue t, Interval& valid) { (void)t; (void)valid; }
    // The G-buffer channels (GB_CHAN_* bits) the effect reads at time t; none by default.
    virtual uint32_t GBufferChannelsRequired(TimeValue t) { (void)t; return 0; }
    // Changes the bitmap in place. `checkAbort` may be null; an effect that is given one
    // polls it and stops early when it answers true.
    virtual void Apply(TimeValue t, Bitmap* bm, RenderGlobalContext* gc,
                       CheckAbortCallback* checkAbort) = 0;
};
