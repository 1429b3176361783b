#pragma once
// SceneSetup: the scene steps of the core object: at the start of a sequence it turns the host
// scene into render instances and render lights and sends RenderBegin to everything that will
// shade, the GI manager included; at every frame it evaluates them at the frame time; at the
// end of the sequence it sends RenderEnd and frees them. Runs on the caller's thread inside
// beginSequence, beginFrame and endSequence. The instances and lights it makes are listed in
// the core's tables and owned by the step.
//
// This base scans nothing: an empty scene. It still passes the sequence's start and end to the
// GI manager and starts every frame's light numbering at 1.

#include "host/core/Time.h"

class Orvo;

class SceneSetup {
public:
    virtual ~SceneSetup() = default;
    virtual void renderBegin(Orvo& core);
    virtual void update(Orvo& core, TimeValue t);
    virtual void renderEnd(Orvo& core);
};
