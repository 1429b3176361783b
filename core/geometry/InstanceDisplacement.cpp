// Render-time displacement of a render instance: the bump vectors of the displacement map
// channel, the displaced faces the instance hands to the primitive tree each frame, and the
// normals and points of the displaced surface at hits and point queries.

#include <cmath>

#include "common/displacement/DisplacementEvaluator.h"
#include "common/displacement/DisplacementGrid.h"
#include "common/displacement/DisplacementModifierOps.h"
#include "core/displacement/DisplacedFaceSets.h"
#include "core/geometry/ORenderInstance.h"
#include "core/primitives/TreeRay.h"
#include "core/render/Orvo.h"
#include "core/render/SurfaceHit.h"
#include "host/scene/Mesh.h"

namespace {

// dP/du and dP/dv of a triangle from its corners and map coordinates.
void triangleBumpVectors(const Point3 p[3], const Point2 uv[3], Point3& du, Point3& dv) {
    const Point3 d1 = p[1] - p[0], d2 = p[2] - p[0];
    const float a1 = uv[1].x - uv[0].x, b1 = uv[1].y - uv[0].y;
    const float a2 = uv[2].x - uv[0].x, b2 = uv[2].y - uv[0].y;
    const float det = a1 * b2 - a2 * b1;
    if (std::fabs(det) >= 1e-12f) {
        du = (d1 * b2 - d2 * b1) * (1.0f / det);
        dv = (d2 * a1 - d1 * a2) * (1.0f / det);
        return;
    }
    du = std::fabs(a1) > 1e-6f ? d1 * (1.0f / a1)
         : std::fabs(a2) > 1e-6f ? d2 * (1.0f / a2)
                                 : Point3(0, 0, 0);
    dv = std::fabs(b1) > 1e-6f ? d1 * (1.0f / b1)
         : std::fabs(b2) > 1e-6f ? d2 * (1.0f / b2)
                                 : Point3(0, 0, 0);
}

// The map channel's vertices and faces; null without the channel or with fewer map faces than
// faces.
const MeshMap* mapChannel(const Mesh* m, int channel) {
    if (!m || channel < 0 || channel >= m->getNumMaps() || !m->mapSupport(channel))
        return nullptr;
    const MeshMap& map = m->Map(channel);
    if (map.tv.empty() || map.tf.size() < static_cast<std::size_t>(m->getNumFaces()))
        return nullptr;
    return &map;
}

} // namespace

void ORenderInstance::buildBumpVectors(int channel, const Matrix3& tm) {
    bumpU_.clear();
    bumpV_.clear();
    bumpChannel_ = channel;
    const MeshMap* map = mapChannel(mesh, channel);
    if (!map)
        return;
    const UVVert* tv = map->tv.data();
    const TVFace* tf = map->tf.data();
    const int nt = static_cast<int>(map->tv.size());
    bumpU_.assign(static_cast<std::size_t>(nt), Point3(0, 0, 0));
    bumpV_.assign(static_cast<std::size_t>(nt), Point3(0, 0, 0));
    std::vector<int> uses(static_cast<std::size_t>(nt), 0);
    const int nv = mesh->getNumVerts();
    for (int f = 0; f < mesh->getNumFaces(); f++) {
        const Face& face = mesh->faces[static_cast<std::size_t>(f)];
        Point3 p[3];
        Point2 uv[3];
        bool valid = true;
        for (int k = 0; k < 3; k++) {
            const DWORD vi = face.v[k], ti = tf[f].t[k];
            if (static_cast<int>(vi) >= nv || static_cast<int>(ti) >= nt) {
                valid = false;
                break;
            }
            p[k] = tm.VectorTransform(mesh->verts[vi]);
            uv[k] = Point2(tv[ti].x, tv[ti].y);
        }
        if (!valid)
            continue;
        Point3 du, dv;
        triangleBumpVectors(p, uv, du, dv);
        for (int k = 0; k < 3; k++) {
            const std::size_t ti = tf[f].t[k];
            bumpU_[ti] = bumpU_[ti] + du;
            bumpV_[ti] = bumpV_[ti] + dv;
            uses[ti]++;
        }
    }
    for (std::size_t i = 0; i < uses.size(); i++)
        if (uses[i] > 0) {
            const float inv = 1.0f / static_cast<float>(uses[i]);
            bumpU_[i] = bumpU_[i] * inv;
            bumpV_[i] = bumpV_[i] * inv;
        }
}

bool ORenderInstance::setupDisplacedFace(DisplacedFace& out, int face, const Matrix3& pointTM,
                                         const Matrix3& normalTM) const {
    DisplacementModifierOps* ops = displacementOps();
    DisplacementGrid* grid = ops ? ops->getDisplacementGrid() : nullptr;
    if (!grid || !mesh || face < 0 || face >= mesh->getNumFaces())
        return false;
    const int channel = ops->getMapChannel();
    const MeshMap* map = mapChannel(mesh, channel);
    // 2-D mapping needs the map channel and a grid with cells.
    if (grid->is2D() && (!map || grid->gridSize <= 0))
        return false;
    const Face& f = mesh->faces[static_cast<std::size_t>(face)];
    if (f.Hidden())
        return false;
    const int nv = mesh->getNumVerts();
    // The normals and bump vectors in use: this sample's own or its master's.
    const ORenderInstance& src = *normalSource_;
    for (int k = 0; k < 3; k++) {
        if (static_cast<int>(f.v[k]) >= nv)
            return false;
        out.p[k] = mesh->verts[f.v[k]] * pointTM;
        Point3 n(0, 0, 1);
        if (f.v[k] < src.vertexNormals_.size())
            n = src.vertexNormals_[f.v[k]];
        else if (static_cast<std::size_t>(face) < src.cornerNormals_.size()) {
            const int ni =
                src.cornerNormals_[static_cast<std::size_t>(face)][static_cast<std::size_t>(k)];
            if (ni >= 0 && ni < static_cast<int>(src.renderNormals_.size()))
                n = src.renderNormals_[static_cast<std::size_t>(ni)];
        }
        out.n[k] = normalTM.VectorTransform(n);
    }
    if (((out.p[1] - out.p[0]) ^ (out.p[2] - out.p[0])).Length() < 1e-12f)
        return false;
    if (grid->is2D()) {
        const float r = static_cast<float>(grid->gridSize);
        const std::size_t nt = map->tv.size();
        for (int k = 0; k < 3; k++) {
            const DWORD ti = map->tf[static_cast<std::size_t>(face)].t[k];
            if (ti >= nt)
                return false;
            out.uv[k] = Point3(map->tv[ti].x * r, map->tv[ti].y * r, 0.0f);
            const bool bumps = src.bumpChannel_ == channel && ti < src.bumpU_.size() &&
                               ti < src.bumpV_.size();
            out.dpdu[k] =
                bumps ? normalTM.VectorTransform(src.bumpU_[ti]) * (1.0f / r) : Point3(0, 0, 0);
            out.dpdv[k] =
                bumps ? normalTM.VectorTransform(src.bumpV_[ti]) * (1.0f / r) : Point3(0, 0, 0);
        }
        if (((out.uv[1] - out.uv[0]) ^ (out.uv[2] - out.uv[0])).Length() < 1e-12f)
            return false;
    }
    return true;
}

DisplacedFaceSet& ORenderInstance::buildDisplacedFaces(const Matrix3& pointTM,
                                                       const Matrix3& normalTM) {
    DisplacedFaceSet& set = displacedSet_;
    set.setOwner(this);
    const int nf = mesh ? mesh->getNumFaces() : 0;
    set.reset(nf);
    DisplacementModifierOps* ops = displacementOps();
    DisplacementGrid* grid = ops ? ops->getDisplacementGrid() : nullptr;
    if (!grid)
        return set;
    for (int f = 0; f < nf; f++) {
        DisplacedFace face;
        if (!setupDisplacedFace(face, f, pointTM, normalTM))
            continue;
        grid->computeFaceBounds(face);
        set.add(f, face, grid);
    }
    set.rewind();
    return set;
}

MovingDisplacedFaceSet* ORenderInstance::buildMovingDisplacedFaces(
    ORenderInstance* nextSource, const Matrix3& startTM, const Matrix3& endTM,
    const Matrix3& startNormalTM, const Matrix3& endNormalTM, float timeStart, float timeEnd) {
    MovingDisplacedFaceSet& set = movingDisplacedSet_;
    set.setOwner(this);
    const int nf = mesh ? mesh->getNumFaces() : 0;
    set.reset(nf);
    DisplacementModifierOps* ops = displacementOps();
    DisplacementGrid* grid = ops ? ops->getDisplacementGrid() : nullptr;
    if (!grid || !nextSource || !nextSource->mesh)
        return nullptr;
    const Mesh* endMesh = nextSource->mesh;
    const bool sameTopology = endMesh->getNumFaces() == nf &&
                              endMesh->getNumVerts() == mesh->getNumVerts();
    for (int f = 0; f < nf; f++) {
        DisplacedFace start, end;
        if (!setupDisplacedFace(start, f, startTM, startNormalTM))
            continue;
        if (!sameTopology || !nextSource->setupDisplacedFace(end, f, endTM, endNormalTM))
            end = start; // no motion known for the face: it stays
        grid->computeFaceBounds(start);
        grid->computeFaceBounds(end);
        set.add(f, timeStart, timeEnd, start, end, grid);
    }
    set.rewind();
    return &set;
}

int ORenderInstance::getSurfacePoint(PrimitiveSet* set, void* element, const TreeHit& treeHit,
                                     SurfaceHit& hit, float time) {
    const DisplacedFace* face = nullptr;
    DisplacedFace blended;
    if (set == &displacedSet_) {
        face = &static_cast<DisplacedFaceEntry*>(element)->face;
    } else if (set == &movingDisplacedSet_) {
        MovingDisplacedFaceSet::faceAtTime(*static_cast<MovingDisplacedFaceEntry*>(element), time,
                                           blended);
        face = &blended;
    } else {
        return 0;
    }
    DisplacementModifierOps* ops = displacementOps();
    DisplacementGrid* grid = ops ? ops->getDisplacementGrid() : nullptr;
    if (!grid)
        return 0;
    const DisplacementFacePath path{this, static_cast<PrimitiveElement*>(element)->data,
                                    treeHit.path.depth};
    if (grid->is2D()) {
        const float x = treeHit.localData.x, y = treeHit.localData.y;
        const int i = static_cast<int>(treeHit.cellData.x), j = static_cast<int>(treeHit.cellData.y);
        auto G = [&](int a, int b) { return grid->gridPoint2D(*face, a, b); };
        if (treeHit.cellData.z == 0.0f) {
            hit.shadingNormal = grid->gridNormal2D(*face, float(i) + x, float(j) + y);
            hit.geometricNormal = (G(i + 1, j) - G(i, j)) ^ (G(i, j + 1) - G(i, j));
        } else {
            hit.shadingNormal = grid->gridNormal2D(*face, float(i + 1) - x, float(j + 1) - y);
            hit.geometricNormal =
                (G(i, j + 1) - G(i + 1, j + 1)) ^ (G(i + 1, j) - G(i + 1, j + 1));
        }
    } else {
        const int n = grid->faceSubdivs;
        const int I = static_cast<int>(treeHit.localData.x);
        const int J = static_cast<int>(treeHit.localData.y);
        const int K = static_cast<int>(treeHit.localData.z);
        auto G = [&](int a, int b) { return grid->gridPoint3D(*face, &path, a, b, time); };
        const Point3 v0 = G(I, J), v1 = G(n - J - K, J), v2 = G(I, n - K - I);
        hit.geometricNormal = (v1 - v0) ^ (v2 - v0);
        hit.shadingNormal = grid->gridNormal3D(*face, &path, treeHit.barycentrics, time);
    }
    // Both normals are cross products of surface tangents, so a mirrored transform turns them
    // inward with the winding of the faces in world space: outward again. A face of an
    // object's own tree lies in object space, where nothing is mirrored; the instance that
    // reached it carries its normals into world space (and keeps their side).
    bool flip = parity_ && treeHit.path.depth <= 1;
    // In 2-D mapping they follow the map's u and v: a face whose map runs the other way round
    // than its corners turns them inward too.
    if (grid->is2D() && ((face->uv[1] - face->uv[0]) ^ (face->uv[2] - face->uv[0])).z < 0.0f)
        flip = !flip;
    if (flip) {
        hit.geometricNormal = -hit.geometricNormal;
        hit.shadingNormal = -hit.shadingNormal;
    }
    return 0;
}

bool ORenderInstance::displacedSurfacePoint(Point3& out, int face, const Point3& bary) const {
    DisplacementModifierOps* ops = displacementOps();
    DisplacementGrid* grid = ops ? ops->getDisplacementGrid() : nullptr;
    DisplacedFace f;
    // The whole query in render space, whatever space the caller asks for. The normals and
    // bump vectors of an instanced object are in object space, where its displacement is
    // measured: they are carried along with the points.
    if (!grid || !setupDisplacedFace(f, face, objToWorldRender_,
                                     instanced_ ? objToWorldRender_ : Matrix3()))
        return false;
    const Point3 p = f.p[0] * bary.x + f.p[1] * bary.y + f.p[2] * bary.z;
    const Point3 d = f.n[0] * bary.x + f.n[1] * bary.y + f.n[2] * bary.z;
    float h = 0.0f;
    if (grid->is2D()) {
        const Point3 uv = f.uv[0] * bary.x + f.uv[1] * bary.y + f.uv[2] * bary.z;
        h = grid->height2D(uv.x, uv.y);
    } else if (grid->evaluator) {
        const DisplacementFacePath path{const_cast<ORenderInstance*>(this), face, 1};
        h = grid->evaluator->evalAtBary(f, &path, bary, relativeTime_) * grid->amount + grid->shift;
    }
    out = p + d * h;
    return true;
}
