#pragma once
// IrradianceMap: the irradiance cache of the first diffuse bounce, a point tree of
// IrradianceSamples that answers "what is the irradiance here" for a shading point.
// - A pass lookup (context of a prepass job) checks whether the samples around the point cover
//   it well enough (enough front-facing neighbours, colour variation, height above the
//   tangent plane, hit distance, the neighbours' centroid) and, when not, has a SampleComputer
//   compute a new sample there and stores it.
// - A render lookup never adds: it selects neighbours (nearest, nearest by quadrant, or the
//   samples whose precomputed radius covers the point), rejects those not valid for the point
//   (orientation, one behind the other's surface, optionally occluded) and interpolates them.
// The map reaches the shading context only through IrradianceLookupContext, which the core
// fills from its RayContext (tests fill their own).
//
// Threads: lookups run on every prepass or render thread at once. passLock serialises the
// pass switch (a rebuild); new samples go in through the tree's store (writer lock, reader
// gate) or, without insertImmediately, only into the record pool. applySettings, setPass by
// its owner and clear run between passes, when no lookup runs.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <system_error>

#include "common/gi/IrradianceMapFile.h"
#include "common/gi/IrradianceSample.h"
#include "common/gi/Interpolation.h"
#include "common/gi/PointTree.h"
#include "common/gi/SampleComputer.h"
#include "host/core/Color.h"
#include "host/core/Point.h"

class RayContext;

// What a lookup reads of its shading context, filled by the context's owner per lookup.
class IrradianceLookupContext {
public:
    RayContext* rayContext = nullptr; // handed to the sample computer unread
    int rayFlags = 0;
    int passKind = 0;  // 3 for a prepass job's context
    int passIndex = 0; // the prepass, 0-based
    int giDepth = 0;
    int rayLevel = 0;
    int nodeID = 0;
    Point3 rayDirection{0, 0, 1}; // unit
    float screenX = 0, screenY = 0;
    Point3 dPdx, dPdy;
    Color pathWeight{1, 1, 1};
    bool hasInstance = false;
    // The GI point and normals: the instance's (first time sample) or the hit's.
    Point3 surfacePoint;
    Point3 faceNormal{0, 0, 1};
    Point3 shadingNormal{0, 0, 1};
    // Settings read at every lookup.
    int giOn = 1;
    int firstDiffuseType = 0;
    int checkSampleVisibility = 0;
    // Of the builder the context's pool names: pixels between first-pass points.
    float firstPassSpacing = 1.0f;

    // Whether the segment from a to b is free (a shadow ray's transparency).
    virtual bool segmentClear(const Point3& a, const Point3& b) = 0;
    // Writes the context's ray flags.
    virtual void setRayFlags(int flags) = 0;

protected:
    ~IrradianceLookupContext() = default;
};

// The user's values of the map settings.
struct IrradianceMapSettings {
    float colorThreshold = 0.16f;
    float normalThreshold = 0.5f;
    float distThreshold = 0.1f;
    int showSamples = 0;
    int interpSamples = 20;
    int calcInterpSamples = 15;
    int insertImmediately = 1;
    int multithreaded = 1;
    int screenSpace = 1;
    int lookupMode = 2;
    int interpolationType = 1;
    // Render lookups (outside the prepasses) add a sample where the map does not cover the
    // point, instead of interpolating whatever is there: for caches filled while rendering.
    int addWhileRendering = 0;
};

// Filters of the searches.
struct SampleFilter {
    float direction[3];
    float normal[3];
    int level;
    float normalMin;
    float directionMin;
    bool acceptNormal(const float* n) const;
    bool accept(const IrradianceSample& s) const;
};
struct ScreenSampleFilter {
    float direction[3];
    float normal[3];
    int level;
    float normalMin;
    bool acceptNormal(const float* n) const;
    bool accept(const IrradianceSample& s) const;
};

class IrradianceMap : public PointTree<IrradianceSample> {
public:
    static constexpr int kRenderPass = 32767;
    static constexpr int kPassKindPrepass = 3;
    static constexpr int kInSampleComputation = 0x800;

    IrradianceMap();

    // The lookup; result2 (may be null) gets the second colour.
    Color& getIrradiance(Color& result, IrradianceLookupContext& ctx, SampleComputer& computer,
                         float directionMatch, const Color& colourWeight, Color* result2);
    // Rebuilds the tree for a pass; with refreshRadii in lookup mode 2 every sample gets the
    // squared distance of its interpSamples-th nearest as its radius (1e18 with fewer).
    void setPass(int pass, bool refreshRadii);
    void addSample(const IrradianceSample& s) { store(s); }
    // Stores the thresholds transformed; currentPass back to -1; lockReads from the switches.
    void applySettings(const IrradianceMapSettings& s);
    void clear() {
        PointTree::clear();
        currentPass_ = -1;
    }

    // The map file (IrradianceMapFile.h). save replaces the file atomically (a failure leaves
    // the old file and answers why; a null or empty path writes nothing); load replaces the
    // samples by the file's and organises the map for rendering, or leaves it as it was when
    // the file cannot be opened, is shorter than its header or of another version. Only while
    // no lookup runs.
    std::error_code save(const char* path) const;
    IrradianceMapLoadReport load(const char* path);
    // Samples in the record pool, and the bytes of the pools as the memory figures count them:
    // 148 per record slot and 40 per node slot of every block, plus 20 per block.
    int count() const { return recordCount(); }
    unsigned bytes() const { return static_cast<unsigned>(memoryUsed(IrradianceSample::kByteSize)); }

    // The k nearest by quadrant of the tangent plane (k raised to a multiple of 4, written
    // back); see the search's notes in the source.
    template <class Filter> void findNearestByQuadrant(Query& q, const Filter* filter);

    int currentPass() const { return currentPass_; }
    float colorThreshold() const { return colorThreshold_; }
    float normalThreshold() const { return normalThreshold_; }
    float distThreshold() const { return distThreshold_; }
    const IrradianceMapSettings& settings() const { return settings_; }

private:
    // Steps 3 on of a lookup, as a pass (coverage test, new sample) or a render lookup
    // (interpolation). With coverageOnly a covered point writes nothing and answers false.
    bool lookupAt(Color& result, IrradianceLookupContext& ctx, SampleComputer& computer,
                  float directionMatch, const Color& colourWeight, Color* result2,
                  bool passLookup, int passIndex, bool coverageOnly);
    // Appends to q every sample whose own radius covers q's point (lookup mode 2).
    void collectOverlapping(Query& q, int level);
    bool visibleFrom(IrradianceLookupContext& ctx, const Point3& P, const Point3& N,
                     const IrradianceSample& s, float a, float b);

    std::mutex passLock_;
    // Written under passLock_, read first without it: a lookup of the running pass takes no
    // lock.
    std::atomic<int> currentPass_{-1};
    float colorThreshold_ = 0;
    float normalThreshold_ = 0;
    float distThreshold_ = 0;
    IrradianceMapSettings settings_;
};
