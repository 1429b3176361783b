#pragma once
// MotionHitList: the answer of a motion-blur query over a time interval: a partition of the
// interval into time segments, each with the nearest face seen during it (or none) and the hit
// distance at both ends. The segments are linked in time order and also form a search tree
// (unbalanced) that finds the segment of a given time. The root segment is held inline; the
// others come from a block list that a reset empties without freeing.
//
// Every shading context owns one (with 200 segments per block); it belongs to the context's
// thread and is never locked. Filled by the motion-blur tree's interval query (MBTree).
//
// Invariants after every operation: from first along next the segments cover the interval of
// the last reset in order; an in-order walk of the search tree visits the same segments; a
// segment without a face has distances 1e18.

#include <cstdint>

#include "common/BlockList.h"

#include "core/motion/MovingFace.h"

struct TimeSegment {
    float start = 0.0f;
    float end = 1.0f;
    float startDistance = 1e18f;      // distance at the start time
    float endDistance = 1e18f;        // at the end time; linear in between
    const MBTreeFace* face = nullptr; // null: nothing is seen (background)
    TimeSegment* next = nullptr;      // time order
    TimeSegment* prev = nullptr;
    TimeSegment* left = nullptr; // search tree
    TimeSegment* right = nullptr;
};

class MotionHitList {
public:
    // Segments per block of a shading context's list.
    static constexpr std::int32_t kContextBlockSize = 200;

    explicit MotionHitList(std::int32_t blockSize = kDefaultBlockSize) : segments(blockSize) {}
    MotionHitList(const MotionHitList&) = delete;
    MotionHitList& operator=(const MotionHitList&) = delete;

    // Empties the list: one root segment [t0, t1] that sees nothing. Blocks are kept.
    void reset(float t0, float t1);
    // Offers face F as seen along the ray (origin o, unit direction d) during [ts, te] (inside
    // the list's interval, ts < te) at distances ds and de: every part of a segment where F is
    // nearer than the segment's face takes F; segments are split at the ends of the offer and
    // where the two distance lines cross, but never into pieces shorter than 1e-6.
    void insert(const double o[3], const double d[3], const MBTreeFace* face, float ts, float te,
                float ds, float de);
    // Segments in time order (the root among them).
    int segmentCount() const { return segments.count() + 1; }

    TimeSegment rootSegment;
    BlockList<TimeSegment> segments;   // every segment but the root
    TimeSegment* first = &rootSegment; // earliest segment
    TimeSegment* root = &rootSegment;  // root of the search tree
};
