#pragma once
// A viewport as objects see it while they draw, are hit-tested or are created with the mouse:
// its graphics window, snapping of a mouse point into the construction plane, and the log of
// the nodes a hit test hit.
//
// The construction plane is the plane z = 0 of the grid's transform (identity: the world's
// XY plane). Host's thread only.

#include <cstdint>
#include <vector>

#include "host/viewport/GraphicsWindow.h"

class INode;

struct ViewHit {
    INode* node = nullptr;
    uint32_t distance = 0;
    uint32_t info = 0;
};

class ViewExp {
public:
    GraphicsWindow* getGW() { return &gw_; }
    // The point of the construction plane under the mouse point, in world space.
    Point3 SnapPoint(IPoint2 mouse) const;
    void SetConstructionTM(const Matrix3& m) { construction_ = m; }
    const Matrix3& GetConstructionTM() const { return construction_; }

    void LogHit(INode* node, uint32_t distance = 0, uint32_t info = 0) {
        hits_.push_back({node, distance, info});
    }
    const std::vector<ViewHit>& hits() const { return hits_; }
    void ClearHitLog() { hits_.clear(); }

private:
    GraphicsWindow gw_;
    Matrix3 construction_;
    std::vector<ViewHit> hits_;
};
