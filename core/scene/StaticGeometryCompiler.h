#pragma once
// StaticGeometryCompiler: the core's geometry step for the static road. Once per frame, after
// the scene update, it empties the accelerators, stores the faces of every render instance and
// render light, builds the static tree with the frame's raycaster settings (and the other
// trees where their roads are on), computes the scene box and logs the trees' memory. At the
// end of the frame it frees the trees' contents.
//
// The builds take the sequence console as it is; without one they run silently and cannot be
// aborted. Host thread only; the accelerators are shared with the tracer (StaticSceneTracer).

#include <memory>

#include "core/scene/GeometryCompiler.h"

struct SceneAccelerators;
struct SDTreeHit;
struct SurfaceHit;

class StaticGeometryCompiler final : public GeometryCompiler {
public:
    explicit StaticGeometryCompiler(std::shared_ptr<SceneAccelerators> trees);
    ~StaticGeometryCompiler() override;

    void compileGeometry(Orvo& core) override;
    void clearGeometry(Orvo& core) override;

    SceneAccelerators& accelerators() { return *trees_; }

private:
    std::shared_ptr<SceneAccelerators> trees_;
};

// The SurfaceHit of a static-tree hit: the face's owner, unit geometric normal (turned for a
// mirrored owner), the owner's smooth normal, the point and the triangle.
void makeStaticSurfaceHit(const SDTreeHit& hit, SurfaceHit& out);
