#pragma once
// MotionHitList: the answer of a motion-blur query over a time interval: a partition of the
// interval into time segments, each with the nearest face seen during it (or none) and the hit
// distance at both ends. The segments are linked in time order and also form a search tree
// (unbalanced) that finds the segment of a given time. The root segment is held inline; the
// others come from a block list that a reset empties without freeing.
//
// Every shading context owns one (with 200 segments per block); it belongs to the context's
// thread and is never locked. The record holds the list only: its queries and insertions
// belong to the motion-blur tree.

#include <cstdint>

#include "common/BlockList.h"

struct MBTreeFace;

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

    TimeSegment rootSegment;
    BlockList<TimeSegment> segments;   // every segment but the root
    TimeSegment* first = &rootSegment; // earliest segment
    TimeSegment* root = &rootSegment;  // root of the search tree
};
