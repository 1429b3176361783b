#pragma once
// SceneAccelerators: the raycast accelerators of one frame, shared by the geometry step that
// builds them and the tracer that asks them: the static tree (SDTree), the displacement tree,
// the motion-blur tree (MBTree, analytic motion blur) and the motion-blur face tree (FaceTree,
// sampled motion blur). The displacement tree is a PendingAccelerator that holds nothing and
// answers no hit, so that every ray already asks each tree its road will ask.
//
// Built on the host's thread inside beginFrame, read by every region thread while the frame
// renders, cleared in endFrame.

#include <cstddef>

#include "common/Box.h"
#include "core/geometry/SDTree.h"
#include "core/motion/FaceTree.h"
#include "core/motion/MBTree.h"
#include "host/core/Point.h"

// An accelerator whose builder is not part of this build: empty, never hit.
class PendingAccelerator {
public:
    bool hasRoot() const { return false; }
    const Box& box() const { return box_; }
    std::size_t memoryUsed() const { return 0; }
    void clear() {}
    // The nearest hit on origin + t * direction, tmin < t < tmax: none.
    bool intersectRay(const Point3& origin, const Point3& direction, double tmin,
                      double tmax) const {
        (void)origin;
        (void)direction;
        (void)tmin;
        (void)tmax;
        return false;
    }

private:
    Box box_;
};

struct SceneAccelerators {
    SDTree staticTree;
    PendingAccelerator displacementTree;
    MBTree motionTree;
    FaceTree motionFaceTree;
};
