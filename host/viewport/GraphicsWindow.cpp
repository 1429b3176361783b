/*
 * Records each polyline or segment with the colour and transform current at the call, then, if a
 * hit region is set, tests its edges on the screen. Both drawing calls end in record, so
 * setTransform, setColor, setView and setHitRegion must come before the drawing they are to
 * affect.
 */
#include "host/viewport/GraphicsWindow.h"

#include <algorithm>
#include <cmath>

namespace {

// Distance of (px, py) from the segment a-b on the screen.
float distanceToSegment(float px, float py, const Point3& a, const Point3& b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len2 = dx * dx + dy * dy;
    // A segment of zero length takes t = 0, which avoids a division by zero and measures the
    // distance to point a.
    float t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    const float cx = a.x + t * dx - px, cy = a.y + t * dy - py;
    return std::sqrt(cx * cx + cy * cy);
}

} // namespace

Point3 GetUIColor(int which) {
    switch (which) {
    case COLOR_SELECTION:
        return Point3(1.0f, 1.0f, 1.0f);
    case COLOR_FREEZE:
        return Point3(0.53f, 0.53f, 0.53f);
    case COLOR_LIGHT_OBJ:
        return Point3(1.0f, 1.0f, 0.0f);
    default:
        return Point3(0.0f, 0.0f, 0.0f);
    }
}

void GraphicsWindow::setHitRegion(const HitRegion* r) {
    // Null turns testing off. The region is copied, so the caller's may go away; a hit already
    // found stays set.
    hasRegion_ = r != nullptr;
    if (r)
        region_ = *r;
}

Point3 GraphicsWindow::toScreen(const Point3& world) const {
    // Screen y grows downwards, hence the minus: at scale 10 and centre (320, 240), world (2, 3)
    // lands on (340, 210).
    return Point3(float(centre_.x) + world.x * scale_, float(centre_.y) - world.y * scale_, 0.0f);
}

Point3 GraphicsWindow::fromScreen(IPoint2 s) const {
    return Point3((float(s.x) - float(centre_.x)) / scale_, (float(centre_.y) - float(s.y)) / scale_,
                  0.0f);
}

void GraphicsWindow::record(DrawnPrimitive::Kind kind, const Point3* points, int count) {
    DrawnPrimitive d;
    d.kind = kind;
    d.points.assign(points, points + count);
    d.color = color_;
    d.transform = transform_;
    drawn_.push_back(std::move(d));
    // The primitive is already stored here, so a lone point is recorded but, having no edge,
    // cannot hit.
    if (!hasRegion_ || count < 2)
        return;
    const float px = float(region_.pt.x), py = float(region_.pt.y);
    for (int i = 0; i + 1 < count; i++) {
        const Point3 a = toScreen(transform_.PointTransform(points[i]));
        const Point3 b = toScreen(transform_.PointTransform(points[i + 1]));
        if (distanceToSegment(px, py, a, b) <= float(region_.epsilon))
            hit_ = true;
    }
}

void GraphicsWindow::polyline(int count, const Point3* points, bool closed) {
    if (count <= 0 || !points)
        return;
    if (!closed) {
        record(DrawnPrimitive::Polyline, points, count);
        return;
    }
    // The first point is repeated at the end so that the closing edge is recorded and tested too:
    // three points become four, with three edges.
    std::vector<Point3> loop(points, points + count);
    loop.push_back(points[0]);
    record(DrawnPrimitive::Polyline, loop.data(), int(loop.size()));
}

void GraphicsWindow::segment(const Point3* two) {
    if (two)
        record(DrawnPrimitive::Segment, two, 2);
}
