#pragma once
// Atmospherics: effects of the space between a ray's start and its end (fog, volume
// light). A renderer calls Update once per frame on the host's thread and Shade for every
// ray segment from all render threads at once, so Shade only reads the object.

#include "host/core/Animatable.h"
#include "host/core/Color.h"
#include "host/core/Point.h"

class ShadeContext;

class Atmospheric : public ReferenceTarget {
public:
    SClass_ID SuperClassID() override { return ATMOSPHERIC_CLASS_ID; }

    // Prepares the effect for time t and narrows `valid` to the time its state holds.
    virtual void Update(TimeValue t, Interval& valid) { (void)t; (void)valid; }
    // Changes the colour and transparency arriving through the segment p0 -> p1 (both in
    // the context's internal space). `isBG` is set when the segment ends at the background
    // rather than at a surface.
    virtual void Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color,
                       Color& trans, bool isBG = false) = 0;
};
