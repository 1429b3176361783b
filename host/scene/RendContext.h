#pragma once
// The render context a renderer hands to light descriptors and shadow generators when they
// are updated for a frame: it answers whether to go on (progress) and the global light
// level of the render. The defaults go on and answer white.

#include "host/core/Color.h"

class RendContext {
public:
    virtual ~RendContext() = default;
    // Reports done of total steps; answers 0 when the render is to stop.
    virtual int Progress(int done = 0, int total = 0) const {
        (void)done; (void)total;
        return 1;
    }
    virtual Color GlobalLightLevel() const { return Color(1, 1, 1); }
};
