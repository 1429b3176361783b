#pragma once
// The viewport's graphics window of the headless host: it draws nothing but records what an
// object draws (transform, line colour, polylines, segments) and answers hit tests.
//
// Points are drawn in the object's space: the window's transform takes them to world space,
// its view (a top view by default: x to the right, y up, `pixelsPerUnit` pixels a unit, the
// world origin at the centre) takes them to the screen. With a hit region set, every line
// drawn is tested against the region (a point with a size: the line passes within `size`
// pixels of it) and a hit sets the hit code, which stays set until cleared.
//
// Host's thread only.

#include <cstdint>
#include <vector>

#include "host/core/Matrix3.h"
#include "host/core/Point.h"

// Render limits (the bits drawing and hit testing look at).
constexpr uint32_t GW_WIREFRAME = 0x2;
constexpr uint32_t GW_PICK = 0x1000;
constexpr uint32_t GW_BOX_MODE = 0x20;
// Line colour slot of setColor.
constexpr int LINE_COLOR = 0;

// User-interface colours (GetUIColor).
constexpr int COLOR_SELECTION = 2;
constexpr int COLOR_FREEZE = 0;
constexpr int COLOR_LIGHT_OBJ = 35;
// The colour of a user-interface colour slot.
Point3 GetUIColor(int which);

// Hit region types.
constexpr int POINT_RGN = 0x1;
constexpr int RECT_RGN = 0x2;

struct HitRegion {
    int type = POINT_RGN;
    int crossing = 1;
    int epsilon = 0;  // the size, in pixels
    IPoint2 pt;
};

// What a drawing call recorded.
struct DrawnPrimitive {
    enum Kind { Polyline, Segment } kind = Polyline;
    std::vector<Point3> points;  // as given, in object space
    Point3 color;
    Matrix3 transform;
};

class GraphicsWindow {
public:
    void setTransform(const Matrix3& m) { transform_ = m; }
    const Matrix3& getTransform() const { return transform_; }
    void setColor(int which, const Point3& c) {
        if (which == LINE_COLOR)
            color_ = c;
    }
    const Point3& lineColor() const { return color_; }

    void polyline(int count, const Point3* points, bool closed = false);
    void segment(const Point3* twoPoints);

    uint32_t getRndLimits() const { return limits_; }
    void setRndLimits(uint32_t l) { limits_ = l; }

    void setHitRegion(const HitRegion* r);
    void clearHitCode() { hit_ = false; }
    bool checkHitCode() const { return hit_; }

    // The screen point of a world point, and the world point of a screen point in the plane
    // z = 0 (the construction plane of the top view).
    void setView(float pixelsPerUnit, IPoint2 centre) {
        scale_ = pixelsPerUnit;
        centre_ = centre;
    }
    Point3 toScreen(const Point3& world) const;
    Point3 fromScreen(IPoint2 screen) const;

    const std::vector<DrawnPrimitive>& drawn() const { return drawn_; }
    void clearDrawn() { drawn_.clear(); }

private:
    void record(DrawnPrimitive::Kind kind, const Point3* points, int count);

    Matrix3 transform_;
    Point3 color_;
    uint32_t limits_ = GW_WIREFRAME;
    bool hasRegion_ = false;
    HitRegion region_;
    bool hit_ = false;
    float scale_ = 10.0f;
    IPoint2 centre_{320, 240};
    std::vector<DrawnPrimitive> drawn_;
};
