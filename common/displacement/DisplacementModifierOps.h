#pragma once
// DisplacementModifierOps: the operations of the displacement modifier (OrvoDisplacementMod)
// that the core calls besides the host modifier's own. The core recognises the modifier by
// both words of its Class_ID and reaches this interface through the modifier's
// GetInterface(kInterfaceID), so it never sees the plug-in's classes.
//
// Order of calls: renderBegin at the start of a sequence; per frame prepareMap, then
// sampleMap and compileMap with the sequence's console; getDisplacementGrid, getMapChannel,
// evalFaceTexmap and the grid's evaluator while the frame is set up and rendered; renderEnd
// at the end of the sequence and freeData when the render instance frees its data. All but
// evalFaceTexmap, getDisplacementGrid and getMapChannel run on the host's thread.

#include <cstdint>

#include "common/displacement/DisplacedFace.h"
#include "host/core/ClassID.h"
#include "host/core/Time.h"

class Console;
class DisplacementGrid;

inline constexpr Class_ID kOrvoDisplacementModClassID{0x765f3fe6, 0x15716c20};

class DisplacementModifierOps {
public:
    static constexpr std::uint32_t kInterfaceID = 0x4f44534d; // "ODSM"

    // The 3-D map value on a face (barycentric coordinates b, the face point p).
    virtual float evalFaceTexmap(const DisplacementFacePath* path, const Point3& b,
                                 const Point3& p, TimeValue t) = 0;
    // "Amount" at t; nothing in the system calls it.
    virtual float getAmount(TimeValue t) = 0;
    // The map channel that 2-D mapping and the bump vectors use.
    virtual int getMapChannel() = 0;
    virtual void renderBegin(TimeValue t) = 0;
    // Validity, cached settings, the texmap's preparation; empties the tessellation caches.
    virtual void prepareMap(TimeValue t) = 0;
    virtual void renderEnd(TimeValue t) = 0;
    // Fills the grid's settings and, in 2-D mapping, its samples (unless the grid is current).
    virtual void sampleMap(TimeValue t, Console* console) = 0;
    // Builds the tree (2-D mapping) and records the compile time.
    virtual void compileMap(TimeValue t, Console* console) = 0;
    virtual DisplacementGrid* getDisplacementGrid() = 0;
    virtual void freeData() = 0;
    // The keep-continuity setting: the instance keeps per-vertex normals and face adjacency.
    virtual bool keepContinuity() = 0;

protected:
    ~DisplacementModifierOps() = default;
};
