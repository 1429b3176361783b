#pragma once
// SceneAccelerators: the raycast accelerators of one frame, shared by the geometry step that
// builds them and the tracer that asks them: the static tree (SDTree), the displacement tree,
// the motion-blur tree (MBTree, analytic motion blur) and the motion-blur face tree (FaceTree,
// sampled motion blur). The displacement tree (SDTree2) is built over the primitive sets that
// the instances append to the displaced-primitive list while they store their faces:
// displaced faces and the primitives of instanced objects.
//
// Built on the host's thread inside beginFrame, read by every region thread while the frame
// renders, cleared in endFrame.

#include <cstddef>

#include "common/BlockList.h"
#include "common/Box.h"
#include "core/geometry/SDTree.h"
#include "core/motion/FaceTree.h"
#include "core/motion/MBTree.h"
#include "core/primitives/SDTree2.h"
#include "host/core/Point.h"

struct SceneAccelerators {
    SDTree staticTree;
    SDTree2 displacementTree;
    // The primitive sets stored this frame, in storing order: what displacementTree is built
    // from.
    BlockList<PrimitiveSet*> displacedPrimitives{10};
    MBTree motionTree;
    FaceTree motionFaceTree;
};
