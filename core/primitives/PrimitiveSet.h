#pragma once
// PrimitiveSet: the objects the primitive tree (SDTree2) is built over. A set enumerates its
// elements, reports each element's space-time bounds, cuts those bounds at a plane (or a time),
// intersects a ray with an element and describes a hit for shading. Displaced faces (static or
// moving) and whole instances of a shared object (the instanced primitives) are such sets.
//
// Element header: every element begins with a 32-bit data word (the face index of a face entry,
// 0 for an instanced element) followed by the owner link, which names the element's set. The
// tree keeps nothing but element pointers and reaches each element's set through that link;
// the traversal keeps the elements it entered in a primitive path, so that intersect finds its
// own element as the path's last entry.
//
// Threads: count, rewind, next, elementAdded, getBounds and elementReleased run on the thread
// that builds the tree; splitBounds on any builder thread, concurrently for different elements;
// intersect, hitNotify and fillSurfaceHit on every render thread at once while nothing builds.
// The sets belong to their owners (render instances); a tree only observes them.

#include <cstdint>

#include "common/Box.h"
#include "host/core/Point.h"

class PrimitiveSet;
class RenderObject;
struct SurfaceHit;
struct TreeRay;
struct TreeHit;

// The header every element of a primitive set begins with.
struct PrimitiveElement {
    std::int32_t data = 0;         // the face index of a face entry; 0 for an instanced element
    PrimitiveSet* owner = nullptr; // owner link: the set the element belongs to
};

// Space-time bounds of an element: a box and a time interval (both ends inclusive). An empty
// interval has start > end.
struct PrimitiveBounds {
    Box box;
    float timeStart = 1e20f;
    float timeEnd = -1e20f;

    bool timeEmpty() const { return !(timeStart <= timeEnd); }
    // Grows this to hold the other bounds (space and time).
    void add(const PrimitiveBounds& b)
    {
        box.addBox(b.box);
        if (b.timeStart < timeStart)
            timeStart = b.timeStart;
        if (b.timeEnd > timeEnd)
            timeEnd = b.timeEnd;
    }
    // Shrinks this to its common part with the other bounds (space and time).
    void intersect(const PrimitiveBounds& b)
    {
        for (int a = 0; a < 3; a++) {
            if (b.box.min[a] > box.min[a])
                box.min[a] = b.box.min[a];
            if (b.box.max[a] < box.max[a])
                box.max[a] = b.box.max[a];
        }
        if (b.timeStart > timeStart)
            timeStart = b.timeStart;
        if (b.timeEnd < timeEnd)
            timeEnd = b.timeEnd;
    }
};

// The elements a traversal has entered, outermost first: an instanced element, then the
// elements of the inner tree it traces. Pushes beyond the room are refused.
struct PrimitivePath {
    static constexpr int kSize = 5;
    const PrimitiveElement* elements[kSize] = {};
    std::int32_t depth = 0;

    bool push(const PrimitiveElement* e)
    {
        if (depth >= kSize)
            return false;
        elements[depth++] = e;
        return true;
    }
    void pop()
    {
        if (depth > 0)
            depth--;
    }
    // The innermost element, or null on an empty path.
    const PrimitiveElement* last() const { return depth > 0 ? elements[depth - 1] : nullptr; }
};

// The time-split axis of splitBounds.
constexpr int kTimeAxis = 3;

// Kinds a set answers: displaced-face sets and instanced primitives.
constexpr int kPrimitiveKindDisplaced = 3;
constexpr int kPrimitiveKindInstanced = 5;

class PrimitiveSet {
public:
    virtual ~PrimitiveSet() = default;

    // Number of elements.
    virtual int count() = 0;
    // The next call of next() returns the first element.
    virtual void rewind() = 0;
    // The next element, or null after the last.
    virtual PrimitiveElement* next() = 0;
    // The tree build tells each element it takes, and each element after the build.
    virtual void elementAdded(PrimitiveElement*) {}
    virtual void elementReleased(PrimitiveElement*) {}
    // kPrimitiveKindDisplaced or kPrimitiveKindInstanced.
    virtual int kind() const = 0;
    // The element's bounds, into out.
    virtual PrimitiveBounds& getBounds(PrimitiveBounds& out, const PrimitiveElement* element) const = 0;
    // The element's bounds on either side of the plane coordinate[axis] = position (axis 0 to
    // 2), or before and after a time (kTimeAxis).
    virtual void splitBounds(const PrimitiveElement* element, int axis, float position,
                             PrimitiveBounds& below, PrimitiveBounds& above) const = 0;
    // Intersects the ray with the path's last element; true when a hit nearer than the ray's
    // hit record holds was found and written there.
    virtual bool intersect(PrimitivePath& path, TreeRay& ray) const = 0;
    // Told by the tree about the set of the final hit.
    virtual void hitNotify(TreeRay&) const {}
    // The hit as the shading context loads it; origin and direction are the world ray's, time
    // the ray time. The answer is the set's own and not used by the tracer; flag is not read.
    virtual int fillSurfaceHit(const TreeHit& hit, SurfaceHit& out, const Point3& origin,
                               const Point3& direction, float time, int flag) const = 0;
    // The object that shades the set's hits, or null.
    virtual RenderObject* renderObject() const = 0;

    // Whether intersect looks for the element's nearest hit over the whole query (from the
    // ray's initial tmin up to the hit so far), whichever leaf asks: the tree then asks each of
    // the set's elements at most once per query, however many leaves hold parts of it.
    bool asksWholeRay() const { return asksWholeRay_; }

protected:
    bool asksWholeRay_ = false;
};
