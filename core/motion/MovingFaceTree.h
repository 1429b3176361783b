#pragma once
// MovingFaceTree: what both motion-blur accelerators (FaceTree and MBTree) keep alike: the pool
// of moving faces they gather, the space-time tree built over them and its build settings, and
// the gathering, building, clearing and memory figures around them. Each tree adds its own
// queries; it differs here only in whether the build re-estimates frame velocities, the
// shortest normal a stored face needs, whether its leaves keep their faces in lanes as well, and
// the record sizes its memory figure counts (which leaves the lanes out).
//
// Lifecycle: faces are added (addFace, any thread), then build runs on one thread; afterwards
// the tree is read-only until the next clear or build. The tree owns its faces, nodes and leaf
// entries; a face observes its FaceOwner.

#include <cstddef>
#include <cstdint>

#include "common/BlockPool.h"
#include "common/Box.h"
#include "common/ConsoleRef.h"
#include "core/motion/MovingFace.h"
#include "core/motion/SpaceTimeTree.h"
#include "host/core/Point.h"

class MovingFaceTree {
public:
    MovingFaceTree(const MovingFaceTree&) = delete;
    MovingFaceTree& operator=(const MovingFaceTree&) = delete;

    // Build settings; they take effect at the next build. A new tree holds 60, 2.0 and 0.
    void setMaxLevels(int levels) { settings_.maxLevels = levels; }
    void setFaceLevelCoeff(float coeff) { settings_.faceLevelCoeff = coeff; }
    void setMinLeafSize(float size) { settings_.minLeafSize = size; }
    // 0 builds on one builder thread, anything else on one per processor.
    void setMultithreaded(int multithreaded) { settings_.multithreaded = multithreaded; }
    const SpaceTimeTree::Settings& settings() const { return settings_; }

    // Stores the owner's face faceIndex moving from triangle `start` at t0 to `end` at t1.
    // Null, and nothing stored, when a vertex or time is not finite, t1 < t0, or the normal
    // (B - A) ^ (C - A) is shorter than the tree's minimum at both times. Any thread.
    MovingFace* addFace(std::int32_t faceIndex, FaceOwner* owner, const Point3 start[3],
                        const Point3 end[3], float t0, float t1) {
        MovingFace f;
        if (!f.set(faceIndex, owner, start, end, t0, t1, minNormal_))
            return nullptr;
        MovingFace* stored = faces_.newElement();
        *stored = f;
        return stored;
    }

    // Builds from all stored faces (console optional: logs, progress, abort).
    void build(ConsoleRef console) {
        SpaceTimeTree::Settings s = settings_;
        s.framed = framed_;
        s.lanes = lanes_;
        tree_.build(faces_, s, console);
    }
    // Frees faces, nodes and leaf entries; the tree answers no hit.
    void clear() {
        tree_.clear();
        faces_.clear();
    }

    bool hasRoot() const { return tree_.root() != nullptr; }
    const Box& box() const { return tree_.box(); }
    const SpaceTimeNode* root() const { return tree_.root(); }
    int faceCount() const { return faces_.count(); }
    int maxDepth() const { return tree_.maxDepth(); }
    int nodeCount() const { return tree_.nodeCount(); }
    int leafEntryCount() const { return tree_.leafEntryCount(); }
    // Faces, nodes and leaf entries at the tree's record sizes, whole blocks with their
    // headers.
    std::size_t memoryUsed() const {
        return faces_.memoryUsed(faceBytes_) + tree_.memoryUsed(nodeBytes_, kEntryBytes);
    }

protected:
    static constexpr std::size_t kEntryBytes = 4;

    // lanes: the leaves' faces are also laid out in lanes (FaceLanes) for the queries.
    MovingFaceTree(bool framed, bool lanes, float minNormal, std::size_t faceBytes,
                   std::size_t nodeBytes)
        : framed_(framed), lanes_(lanes), minNormal_(minNormal), faceBytes_(faceBytes),
          nodeBytes_(nodeBytes) {
        settings_.framed = framed;
    }
    ~MovingFaceTree() = default;

    BlockPool<MovingFace> faces_;
    SpaceTimeTree tree_;
    SpaceTimeTree::Settings settings_;

private:
    bool framed_;
    bool lanes_;
    float minNormal_;
    std::size_t faceBytes_, nodeBytes_;
};
