/*
 * Builds the surface record for a moving face at one moment. Both entry points place the triangle
 * at that time, set distance and barycentrics, and leave normals, owner and hit point to a shared
 * helper. One takes these values from a finished tree hit, the other intersects the ray with the
 * face's plane itself.
 */
#include "core/render/MotionSurfaceHit.h"

#include <cmath>

#include "core/geometry/FaceOwner.h"
#include "core/geometry/RenderObject.h"
#include "core/motion/FaceTree.h"
#include "core/render/SurfaceHit.h"

namespace {

Point3 toPoint(const double v[3]) {
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

// What both hits share: the owner, the triangle at the time, the normals and the point.
void fillFromFace(const MovingFace& f, const FaceAtTime& at, SurfaceHit& s, float time, float u,
                  float v) {
    // Only a pointer is stored, so the face must outlive the hit record.
    s.element = &f;
    s.faceIndex = f.faceIndex;
    s.object = f.owner ? f.owner->getRenderObject() : nullptr;
    s.uvwSource = nullptr;
    s.vertex0 = toPoint(at.a);
    s.edge1 = toPoint(at.e1);
    s.edge2 = toPoint(at.e2);
    const Point3 n = toPoint(at.n);
    const float length = n.Length();
    // A degenerate triangle has a normal of length zero, which is kept as it is to avoid dividing
    // by zero.
    s.geometricNormal = length > 0.0f ? n / length : n;
    // Reads s.barycentrics, so callers must set them before this helper runs.
    if (s.object)
        s.object->smoothNormalAtTime(s.shadingNormal, s.faceIndex, s.barycentrics,
                                     s.geometricNormal, time);
    else
        s.shadingNormal = s.geometricNormal;
    s.point = s.vertex0 + s.edge1 * u + s.edge2 * v;
    // Flipped last, because smoothNormalAtTime is given the unflipped normal.
    if (s.object && s.object->getParity())
        s.geometricNormal = -s.geometricNormal;
}

} // namespace

void makeMovingSurfaceHit(const FaceTreeHit& h, SurfaceHit& s, float time) {
    const MovingFace& f = *h.face;
    FaceAtTime at;
    faceAtTime(f, time, at);
    s.distance = static_cast<float>(h.t);
    s.barycentrics = Point3(h.w, h.u, h.v);
    fillFromFace(f, at, s, time, h.u, h.v);
}

void makeMotionSurfaceHit(const Point3& origin, const Point3& direction, const MBTreeFace& face,
                          SurfaceHit& s, float time) {
    FaceAtTime at;
    faceAtTime(face, time, at);
    const double o[3] = {origin.x, origin.y, origin.z};
    const double d[3] = {direction.x, direction.y, direction.z};
    double t = 0.0, u = 0.0, v = 0.0;
    if (planeHit(at, o, d, t, u, v)) {
        s.barycentrics = Point3(static_cast<float>(1.0 - u - v), static_cast<float>(u),
                                static_cast<float>(v));
    } else {
        u = v = 0.0;
        s.barycentrics = Point3(0, 0, 0);
        const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        // Projects the first vertex onto the ray: from origin 0 with direction (0, 0, 2), the
        // vertex (1, 0, 6) gives w = 12, dd = 4 and t = 3. A zero direction gives t = 0.
        const double w = (at.a[0] - o[0]) * d[0] + (at.a[1] - o[1]) * d[1] + (at.a[2] - o[2]) * d[2];
        t = dd > 0.0 ? w / dd : 0.0;
    }
    s.distance = static_cast<float>(t);
    fillFromFace(face, at, s, time, static_cast<float>(u), static_cast<float>(v));
}
