#pragma once
// The primitive sets of displaced triangles that a render instance hands to the primitive tree
// every frame: DisplacedFaceSet (static faces, in world space or, for an object's own tree, in
// object space) and MovingDisplacedFaceSet (faces moving from one time sample to the next).
// Each element is an entry with its prepared DisplacedFace and the grid it is displaced by; a
// ray meets it through DisplacementGrid::intersectFace.
//
// Ownership: the instance owns its sets, the sets own their entry arrays, which every fill
// replaces; the grid belongs to the displacement modifier.
//
// Threads: filled and enumerated on the host's and the tree builders' threads; intersect and
// fillSurfaceHit run on every render thread at once and only read the sets.

#include <vector>

#include "common/displacement/DisplacedFace.h"
#include "core/primitives/PrimitiveSet.h"

class DisplacementGrid;

struct DisplacedFaceEntry {
    PrimitiveElement header; // face index, owner link
    DisplacedFace face;
    DisplacementGrid* grid = nullptr;
};

struct MovingDisplacedFaceEntry {
    PrimitiveElement header;
    float timeStart = 0.0f;
    float timeEnd = 1.0f;
    DisplacedFace start;
    DisplacementGrid* startGrid = nullptr;
    DisplacedFace end;
    DisplacementGrid* endGrid = nullptr;
};

// The box of a face's prism: the points p_k + hMin·n_k and p_k + hMax·n_k.
Box displacedFaceBounds(const DisplacedFace& face);
// Every field a + s·(b − a) but the bookkeeping of the ray test (cache index, tree node and
// rectangle), which is a's.
void lerpDisplacedFace(const DisplacedFace& a, const DisplacedFace& b, float s,
                       DisplacedFace& out);

// What both sets share: the owner, the entry array and its enumeration.
template <class Entry> class DisplacedSetBase : public PrimitiveSet {
public:
    explicit DisplacedSetBase(RenderObject* owner) : owner_(owner) {}

    void setOwner(RenderObject* owner) { owner_ = owner; }
    // Empties the set and makes room for n entries (entries never move once added).
    void reset(int n) {
        entries_.clear();
        entries_.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
        cursor_ = 0;
    }
    void release() {
        std::vector<Entry>().swap(entries_);
        cursor_ = 0;
    }
    const std::vector<Entry>& entries() const { return entries_; }

    int count() override { return static_cast<int>(entries_.size()); }
    void rewind() override { cursor_ = 0; }
    PrimitiveElement* next() override {
        return cursor_ < entries_.size() ? &entries_[cursor_++].header : nullptr;
    }
    int kind() const override { return kPrimitiveKindDisplaced; }
    RenderObject* renderObject() const override { return owner_; }

protected:
    // A new entry with its header filled.
    Entry& append(int faceIndex) {
        Entry& e = entries_.emplace_back();
        e.header.data = faceIndex;
        e.header.owner = this;
        return e;
    }

    RenderObject* owner_;
    std::vector<Entry> entries_;
    std::size_t cursor_ = 0;
};

class DisplacedFaceSet final : public DisplacedSetBase<DisplacedFaceEntry> {
public:
    explicit DisplacedFaceSet(RenderObject* owner = nullptr) : DisplacedSetBase(owner) {}

    void add(int faceIndex, const DisplacedFace& face, DisplacementGrid* grid);

    PrimitiveBounds& getBounds(PrimitiveBounds& out, const PrimitiveElement* e) const override;
    void splitBounds(const PrimitiveElement* e, int axis, float position, PrimitiveBounds& below,
                     PrimitiveBounds& above) const override;
    bool intersect(PrimitivePath& path, TreeRay& ray) const override;
    int fillSurfaceHit(const TreeHit& hit, SurfaceHit& out, const Point3& origin,
                       const Point3& direction, float time, int flag) const override;
};

class MovingDisplacedFaceSet final : public DisplacedSetBase<MovingDisplacedFaceEntry> {
public:
    explicit MovingDisplacedFaceSet(RenderObject* owner = nullptr) : DisplacedSetBase(owner) {}

    void add(int faceIndex, float timeStart, float timeEnd, const DisplacedFace& start,
             const DisplacedFace& end, DisplacementGrid* grid);
    // The entry's face at a ray time inside its interval.
    static void faceAtTime(const MovingDisplacedFaceEntry& e, float time, DisplacedFace& out);

    PrimitiveBounds& getBounds(PrimitiveBounds& out, const PrimitiveElement* e) const override;
    void splitBounds(const PrimitiveElement* e, int axis, float position, PrimitiveBounds& below,
                     PrimitiveBounds& above) const override;
    bool intersect(PrimitivePath& path, TreeRay& ray) const override;
    int fillSurfaceHit(const TreeHit& hit, SurfaceHit& out, const Point3& origin,
                       const Point3& direction, float time, int flag) const override;
};

// One displaced face against a tree ray: the shared part of both sets' intersect. Writes the
// tree hit when the face is hit nearer than it holds.
bool intersectDisplacedFace(const DisplacedFace& face, DisplacementGrid& grid,
                            const PrimitiveElement* element, RenderObject* owner,
                            PrimitivePath& path, TreeRay& ray);
