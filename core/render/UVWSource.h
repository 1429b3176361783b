#pragma once
// UVWSource: the map-coordinate interface of a hit object. A shading context keeps the
// UVWSource of its hit (the hit object's shade installs it) and answers the host's map
// coordinate queries through it; the tracer reads the G-buffer ids from it. The operations read
// the context's hit record (barycentrics, face index, face edges, point differentials); results
// are world space. Implemented by the render instances; not owned by the context.

#include "host/core/Point.h"

class RayContext;

class UVWSource {
public:
    // Map coordinates of the hit in the channel; (0, 0, 0) without the channel.
    virtual Point3& UVW(Point3& out, RayContext& rc, int channel) = 0;
    // The two footprint vectors of the map coordinates over the point differentials.
    virtual void DUVW(RayContext& rc, int channel, Point3 out[2]) = 0;
    // dP/du, dP/dv and dP/dw; nothing is written without the channel.
    virtual void DPdUVW(RayContext& rc, int channel, Point3 out[3]) = 0;
    // Unit normal of the map triangle.
    virtual Point3& UVWNormal(Point3& out, RayContext& rc, int channel) = 0;
    // The node's G-buffer object id and the instance's render id.
    virtual int nodeID() = 0;
    virtual int renderID() = 0;

protected:
    ~UVWSource() = default;
};
