#pragma once
// An interface a renderer may answer through GetInterface(I_FRAMESTAMPTEXT): the text its
// frame stamp would print for a frame, so that the host can show it without rendering.

#include <string>

#include "host/core/Time.h"

class INode;

constexpr uint32_t I_FRAMESTAMPTEXT = 0x4F565354; // "OVST"

class IFrameStampText {
public:
    // The expansion of `templ` (null: the renderer's own template at t) for the frame at t
    // rendered in `renderSeconds`, into an image of width x height, seen from `camera` (may
    // be null).
    virtual std::string ExpandFrameStamp(TimeValue t, float renderSeconds, int width, int height,
                                         INode* camera, const std::string* templ) = 0;

protected:
    ~IFrameStampText() = default;
};
