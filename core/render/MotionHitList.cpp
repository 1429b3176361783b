/*
 * Records which face is nearest at each moment of a time interval by cutting the interval into
 * segments as faces are offered. An insert finds the segment holding the offer's start through the
 * search tree, then follows the time-ordered links to the offer's end. In each overlapped segment
 * the distances at both ends of the overlap decide whether the old face stays, the new one takes
 * over, or the segment is cut where the two cross. New pieces hang below the segment they were cut
 * from, so the root stays the same object until the next reset.
 */
#include "core/render/MotionHitList.h"

#include <algorithm>
#include <cmath>

#include "core/motion/MBTree.h"

namespace {

constexpr double kDistanceEps = 1e-12;
constexpr float kTimeEps = 1e-6f;
constexpr float kNothing = 1e18f;

} // namespace

void MotionHitList::reset(float t0, float t1) {
    // Pointers to segments of the previous query are stale from here on; the fresh root below
    // keeps no link to them.
    segments.reset();
    rootSegment = TimeSegment{};
    rootSegment.start = t0;
    rootSegment.end = t1;
    rootSegment.startDistance = kNothing;
    rootSegment.endDistance = kNothing;
    first = root = &rootSegment;
}

void MotionHitList::insert(const double o[3], const double d[3], const MBTreeFace* face, float ts,
                           float te, float ds, float de) {
    // 1. The segment that holds ts.
    TimeSegment* s = root;
    // Both ends count as inside, so a ts on a shared boundary stops at whichever neighbour is
    // higher in the tree. A ts outside the interval ends with null and the offer is dropped.
    while (s) {
        if (ts < s->start)
            s = s->left;
        else if (ts > s->end)
            s = s->right;
        else
            break;
    }

    // The copy brings the old face along, so both link helpers must run before s->face is
    // overwritten.
    auto newSegment = [this](const TimeSegment& from) {
        TimeSegment* n = segments.newElement();
        *n = from;
        n->next = n->prev = n->left = n->right = nullptr;
        return n;
    };
    // Links n = [start, end] with the old face before or after s.
    auto linkBefore = [&](TimeSegment* at, float start, float end, float da, float db) {
        TimeSegment* n = newSegment(*at);
        n->start = start;
        n->end = end;
        n->startDistance = da;
        n->endDistance = db;
        n->next = at;
        n->prev = at->prev;
        at->prev = n;
        // The old left subtree is earlier than n, so it moves below n and an in-order walk still
        // gives time order.
        n->left = at->left;
        at->left = n;
        if (n->prev)
            n->prev->next = n;
        else
            first = n;
    };
    auto linkAfter = [&](TimeSegment* at, float start, float end, float da, float db) {
        TimeSegment* n = newSegment(*at);
        n->start = start;
        n->end = end;
        n->startDistance = da;
        n->endDistance = db;
        n->next = at->next;
        n->prev = at;
        if (at->next)
            at->next->prev = n;
        at->next = n;
        // Mirror case: the old right subtree is later than n and moves below it.
        n->right = at->right;
        at->right = n;
    };

    // 2. Every segment the offer overlaps.
    while (s && s->start <= te) {
        // Taken before any split, because linkAfter puts a remainder with the old face behind s
        // that must not be tested again.
        TimeSegment* following = s->next;
        const float a = std::max(s->start, ts);
        const float b = std::min(s->end, te);
        if (b - a <= kTimeEps || s->face == face) {
            s = following;
            continue;
        }
        const double na = a == ts ? ds : motionFaceDistance(*face, o, d, a, ds);
        const double nb = b == te ? de : motionFaceDistance(*face, o, d, b, de);
        double oa = kNothing, ob = kNothing;
        if (s->face) {
            oa = a == s->start ? s->startDistance
                               : motionFaceDistance(*s->face, o, d, a, s->startDistance);
            ob = b == s->end ? s->endDistance
                             : motionFaceDistance(*s->face, o, d, b, s->endDistance);
        }
        // A tie within 1e-12 at one end is allowed if the other end decides. Equal distances at
        // both ends match neither test, and the old face stays.
        const bool behind = (na > oa - kDistanceEps && nb > ob) || (na > oa && nb > ob - kDistanceEps);
        const bool inFront =
            (na < oa + kDistanceEps && nb < ob) || (na < oa && nb < ob + kDistanceEps);
        const float sStartDistance = s->startDistance, sEndDistance = s->endDistance;
        if (behind) {
            // left alone
        } else if (inFront) {
            if (std::fabs(a - s->start) <= kTimeEps && std::fabs(b - s->end) <= kTimeEps) {
                s->face = face;
                s->startDistance = static_cast<float>(na);
                s->endDistance = static_cast<float>(nb);
            } else {
                const float start = s->start, end = s->end;
                // For example, an offer over [0.25, 0.75] on an empty segment [0, 1] leaves s as
                // [0.25, 0.75], with [0, 0.25] before it and [0.75, 1] after it.
                if (a - start >= kTimeEps)
                    linkBefore(s, start, a, sStartDistance, static_cast<float>(oa));
                if (end - b >= kTimeEps)
                    linkAfter(s, b, end, static_cast<float>(ob), sEndDistance);
                // A piece too short to split off stays with the new face.
                s->start = a - start >= kTimeEps ? a : start;
                s->end = end - b >= kTimeEps ? b : end;
                s->face = face;
                s->startDistance = static_cast<float>(na);
                s->endDistance = static_cast<float>(nb);
            }
        } else {
            // The lines cross where the difference of the distances is zero. With a = 0, b = 1,
            // new distances 2 to 6 and old ones 4 to 4, k is -4, u is 0.5 and both lines give 4 at
            // tc = 0.5.
            const double k = (ob - oa) - (nb - na);
            if (std::fabs(k) >= kDistanceEps) {
                const double u = std::clamp((na - oa) / k, 0.0, 1.0);
                const float tc = static_cast<float>(a + u * (b - a));
                const double newAt = na + u * (nb - na);
                const double oldAt = oa + u * (ob - oa);
                const float start = s->start, end = s->end;
                // The new face is nearer first and takes [a, tc]; the old one keeps the rest up to
                // the segment's end, even past b.
                if (na <= oa) {
                    if (tc - a >= kTimeEps) {
                        if (a - start >= kTimeEps)
                            linkBefore(s, start, a, sStartDistance, static_cast<float>(oa));
                        if (end - tc >= kTimeEps)
                            linkAfter(s, tc, end, static_cast<float>(oldAt), sEndDistance);
                        s->start = a - start >= kTimeEps ? a : start;
                        s->end = end - tc >= kTimeEps ? tc : end;
                        s->face = face;
                        s->startDistance = static_cast<float>(na);
                        // Without a remainder s runs on to its old end, so the distance at b is
                        // stored instead of the one at the crossing.
                        s->endDistance = static_cast<float>(end - tc >= kTimeEps ? newAt : nb);
                    }
                } else if (b - tc >= kTimeEps) {
                    if (tc - start >= kTimeEps)
                        linkBefore(s, start, tc, sStartDistance, static_cast<float>(oldAt));
                    if (end - b >= kTimeEps)
                        linkAfter(s, b, end, static_cast<float>(ob), sEndDistance);
                    s->start = tc - start >= kTimeEps ? tc : start;
                    s->end = end - b >= kTimeEps ? b : end;
                    s->face = face;
                    s->startDistance = static_cast<float>(tc - start >= kTimeEps ? newAt : na);
                    s->endDistance = static_cast<float>(nb);
                }
            }
        }
        s = following;
    }
}
