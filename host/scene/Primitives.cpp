/*
 * Generates the meshes of four parametric shapes on demand and caches them. A setter limits its
 * input, stores it and calls paramsChanged, which marks the cache stale and notifies dependents.
 * The next GetMesh, reached through rendering, conversion or box queries, clears the mesh, runs
 * the shape's BuildMesh and then builds normals. Builders put vertices into the mesh before
 * handing their indices to FaceBuilder, which settles the winding and keeps map faces in step with
 * mesh faces. Writing a size or segment field directly leaves an already built mesh in use until
 * paramsChanged runs.
 */
#include "host/scene/Primitives.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "host/scene/TriObject.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// Filters out NaN and infinities; setters pass the current value as fallback, so bad input leaves
// it as it was.
float finiteOr(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// Builds faces of a primitive: each triangle is turned so that its normal points away from
// the primitive's centre (or along a given direction), and its map face is turned with it.
class FaceBuilder {
public:
    // Faces and map faces start empty here, but vertices are left alone, so a builder may create
    // this before or after placing them.
    FaceBuilder(Mesh& m, bool uvw) : m_(m), uvw_(uvw) {
        m_.faces.clear();
        if (uvw_) {
            m_.setMapSupport(1, true);
            m_.Map(1).tf.clear();
        } else {
            m_.setMapSupport(1, false);
        }
    }

    // Triangle (a, b, c) with map vertices (ta, tb, tc) and the visibility of its edges
    // ab, bc, ca; outward is the direction its normal should face.
    void tri(DWORD a, DWORD b, DWORD c, DWORD ta, DWORD tb, DWORD tc, bool ab, bool bc,
             bool ca, const Point3& outward, DWORD smGroup, unsigned short matID) {
        const Point3& pa = m_.verts[a];
        // All three vertices must already be in the mesh. Only the sign of the dot product with
        // outward counts, so outward needs no unit length; a zero-area triangle gives 0 and keeps
        // the order it came in.
        Point3 n = (m_.verts[b] - pa) ^ (m_.verts[c] - pa);
        if (n % outward < 0) {
            std::swap(b, c);
            std::swap(tb, tc);
            std::swap(ab, ca);  // (a, c, b): edges ac (was ca), cb, ba (was ab)
        }
        Face f;
        f.setVerts(a, b, c);
        f.setEdgeVisFlags(ab, bc, ca);
        f.setSmGroup(smGroup);
        f.setMatID(matID);
        m_.faces.push_back(f);
        // One map face per mesh face, pushed in the same order, so a face and its map face share
        // an index.
        if (uvw_)
            m_.Map(1).tf.emplace_back(ta, tb, tc);
    }

    // Quad a-b-c-d (in order around it) as two triangles with the diagonal a-c hidden.
    void quad(DWORD a, DWORD b, DWORD c, DWORD d, DWORD ta, DWORD tb, DWORD tc, DWORD td,
              const Point3& outward, DWORD smGroup, unsigned short matID) {
        // Each half passes the diagonal as its third edge. Corners 0, 1, 4, 3 become (0, 1, 4) and
        // (4, 3, 0), and the hidden flag follows the diagonal if tri turns a half round.
        tri(a, b, c, ta, tb, tc, true, true, false, outward, smGroup, matID);
        tri(c, d, a, tc, td, ta, true, true, false, outward, smGroup, matID);
    }

    // Without generated coordinates nothing is stored and the 0 is a dummy, which tri never puts
    // into a map face.
    DWORD mapVert(float u, float v) {
        if (!uvw_)
            return 0;
        m_.Map(1).tv.emplace_back(u, v, 0.0f);
        return DWORD(m_.Map(1).tv.size() - 1);
    }

private:
    Mesh& m_;
    bool uvw_;
};

Point3 centroid(const Mesh& m, DWORD a, DWORD b, DWORD c) {
    return (m.verts[a] + m.verts[b] + m.verts[c]) / 3.0f;
}

}  // namespace

// ---- SimpleObject --------------------------------------------------------------------------

Mesh& SimpleObject::GetMesh(TimeValue t) {
    // The builders ignore t because the parameters do not vary with time, so one cached mesh
    // serves every time.
    if (!built_) {
        mesh_.Clear();
        BuildMesh(t, mesh_);
        mesh_.buildNormals();
        built_ = true;
    }
    return mesh_;
}

void SimpleObject::paramsChanged() {
    built_ = false;
    NotifyDependents(FOREVER, PART_GEOM | PART_TOPO, REFMSG_CHANGE);
}

Mesh* SimpleObject::GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) {
    (void)inode; (void)view;
    // The caller gets the cached mesh itself and must not delete it; the next rebuild overwrites
    // its contents in place.
    needDelete = FALSE;
    return &GetMesh(t);
}

void SimpleObject::SetGenUVW(BOOL sw) {
    // Compared as bool, so a nonzero value other than 1 does not force a rebuild when coordinates
    // are already on.
    if (bool(sw) != genUVW_) {
        genUVW_ = sw;
        paramsChanged();
    }
}

int SimpleObject::CanConvertToType(Class_ID type) {
    return type == triObjectClassID || type == ClassID();
}

Object* SimpleObject::ConvertToType(TimeValue t, Class_ID type) {
    // The caller owns the result only if it is a different object, so it has to compare the
    // pointer with this one before deleting.
    if (type == ClassID())
        return this;
    if (type == triObjectClassID)
        return new TriObject(GetMesh(t));
    return nullptr;
}

void SimpleObject::GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm) {
    box = GetMesh(t).getBoundingBox(tm);
}

// ---- Box -----------------------------------------------------------------------------------

void BoxObject::SetSize(float l, float w, float h) {
    // Each size falls back separately: SetSize(10, NaN, 5) changes length and height and keeps the
    // width. Signs are kept, since BuildMesh handles mirrored boxes.
    length = finiteOr(l, length);
    width = finiteOr(w, width);
    height = finiteOr(h, height);
    paramsChanged();
}

void BoxObject::SetSegments(int l, int w, int h) {
    lsegs = std::clamp(l, 1, 200);
    wsegs = std::clamp(w, 1, 200);
    hsegs = std::clamp(h, 1, 200);
    paramsChanged();
}

RefTargetHandle BoxObject::Clone(RemapDir& remap) {
    // The cached mesh is not copied. The new object starts with built_ false and builds its own on
    // first use; the other clones here work the same way.
    auto* b = new BoxObject;
    b->length = length; b->width = width; b->height = height;
    b->lsegs = lsegs; b->wsegs = wsegs; b->hsegs = hsegs;
    b->genUVW_ = genUVW_;
    BaseClone(this, b, remap);
    return b;
}

void BoxObject::BuildMesh(TimeValue, Mesh& mesh) {
    const int segs[3] = {wsegs, lsegs, hsegs};  // along x, y, z
    // The box stands on z = 0, so its middle is at half the height. Outward directions are
    // measured from this point, which keeps them right for negative sizes too.
    const Point3 centre(0, 0, height * 0.5f);
    // Surface vertices are shared between sides: they are keyed by their lattice point.
    std::map<std::tuple<int, int, int>, DWORD> index;
    auto vert = [&](int ix, int iy, int iz) {
        // The candidate index is the current vertex count, and an existing entry is left
        // untouched. A corner met by three sides thus gets one vertex: 8 in all with one segment
        // per axis, not 24.
        auto [it, added] = index.try_emplace({ix, iy, iz}, DWORD(mesh.verts.size()));
        if (added)
            mesh.verts.emplace_back(width * (float(ix) / float(segs[0]) - 0.5f),
                                    length * (float(iy) / float(segs[1]) - 0.5f),
                                    height * float(iz) / float(segs[2]));
        return it->second;
    };

    // Sides: bottom, top, front, right, back, left; each spans two lattice axes (a, b)
    // with the third fixed at 0 or at its segment count.
    struct Side {
        int fixedAxis, fixedAtMax, a, b;
    };
    // The row number s is both the material id and the smoothing group's bit, so reordering rows
    // changes both. Row 2, {1, 0, 0, 2}, fixes y at 0 and spans x and z: the front, with id 2 and
    // group 4.
    const Side sides[6] = {{2, 0, 0, 1}, {2, 1, 0, 1}, {1, 0, 0, 2},
                           {0, 1, 1, 2}, {1, 1, 0, 2}, {0, 0, 1, 2}};
    FaceBuilder fb(mesh, genUVW_);
    for (int s = 0; s < 6; s++) {
        const Side& side = sides[s];
        int na = segs[side.a], nb = segs[side.b];
        std::vector<DWORD> grid, tgrid;
        for (int j = 0; j <= nb; j++)
            for (int i = 0; i <= na; i++) {
                int c[3];
                c[side.fixedAxis] = side.fixedAtMax ? segs[side.fixedAxis] : 0;
                c[side.a] = i;
                c[side.b] = j;
                grid.push_back(vert(c[0], c[1], c[2]));
                // Map vertices are not shared between sides, so each side covers the full 0 to 1
                // range even where its border vertices are shared.
                tgrid.push_back(fb.mapVert(float(i) / float(na), float(j) / float(nb)));
            }
        for (int j = 0; j < nb; j++)
            for (int i = 0; i < na; i++) {
                // Points are stored row by row, na + 1 to a row. With na = 2, i = 1, j = 0 the
                // corners go to quad as 1, 2, 5, 4.
                size_t k00 = size_t(j * (na + 1) + i), k10 = k00 + 1;
                size_t k01 = k00 + size_t(na + 1), k11 = k01 + 1;
                Point3 out = centroid(mesh, grid[k00], grid[k10], grid[k11]) - centre;
                fb.quad(grid[k00], grid[k10], grid[k11], grid[k01], tgrid[k00], tgrid[k10],
                        tgrid[k11], tgrid[k01], out, DWORD(1) << s, (unsigned short)s);
            }
    }
}

// ---- Sphere --------------------------------------------------------------------------------

void SphereObject::SetRadius(float r) {
    // A NaN or infinity survives fabs and is then replaced by the old radius.
    radius = finiteOr(std::fabs(r), radius);
    paramsChanged();
}

void SphereObject::SetSegments(int s) {
    // Four segments give two rows and so one ring between the poles. Three would give a single row
    // and no ring for the pole fans to join.
    segments = std::clamp(s, 4, 200);
    paramsChanged();
}

void SphereObject::SetSmooth(bool on) {
    smooth = on;
    paramsChanged();
}

RefTargetHandle SphereObject::Clone(RemapDir& remap) {
    auto* s = new SphereObject;
    s->radius = radius; s->segments = segments; s->smooth = smooth;
    s->genUVW_ = genUVW_;
    BaseClone(this, s, remap);
    return s;
}

void SphereObject::BuildMesh(TimeValue, Mesh& mesh) {
    // Integer division: 4 and 5 segments both give 2 rows. The default 32 gives 16 rows, hence 15
    // rings and 15 * 32 + 2 = 482 vertices.
    const int s = segments, rows = segments / 2;
    // Top pole, rows-1 rings from top to bottom, bottom pole.
    mesh.verts.emplace_back(0.0f, 0.0f, radius);
    for (int r = 1; r < rows; r++) {
        float theta = kPi * float(r) / float(rows);
        float z = radius * std::cos(theta), rr = radius * std::sin(theta);
        for (int j = 0; j < s; j++) {
            float phi = 2.0f * kPi * float(j) / float(s);
            mesh.verts.emplace_back(rr * std::cos(phi), rr * std::sin(phi), z);
        }
    }
    mesh.verts.emplace_back(0.0f, 0.0f, -radius);
    const DWORD top = 0, bottom = DWORD(mesh.verts.size() - 1);
    // Ring 1 starts at vertex 1, just after the top pole, and column s wraps to column 0: with s =
    // 32, ring(2, 32) is 33.
    auto ring = [&](int r, int j) { return DWORD(1 + (r - 1) * s + (j % s)); };

    // Map vertices: a (s+1) x (rows+1) grid, u around, v from the bottom (0) up (1); the
    // seam column is doubled so that u runs to 1.
    FaceBuilder fb(mesh, genUVW_);
    std::vector<DWORD> tv;
    for (int r = 0; r <= rows; r++)
        for (int j = 0; j <= s; j++)
            tv.push_back(fb.mapVert(float(j) / float(s), 1.0f - float(r) / float(rows)));
    // Here j is not wrapped, unlike in ring: column s is the seam's second copy with u = 1.
    // Wrapping it would squeeze the whole texture backwards into the last column.
    auto t = [&](int r, int j) { return genUVW_ ? tv[size_t(r * (s + 1) + j)] : 0; };

    const DWORD sg = smooth ? 1 : 0;
    const Point3 centre(0, 0, 0);
    for (int j = 0; j < s; j++) {
        DWORD a = ring(1, j), b = ring(1, j + 1);
        // The pole is one vertex but has a map vertex per column, so each fan triangle takes the
        // one at its own u.
        fb.tri(top, a, b, t(0, j), t(1, j), t(1, j + 1), true, true, true,
               centroid(mesh, top, a, b) - centre, sg, 0);
    }
    // Bands between neighbouring rings; with 2 rows there is only one ring and nothing to do here.
    for (int r = 1; r < rows - 1; r++)
        for (int j = 0; j < s; j++) {
            DWORD a = ring(r, j), b = ring(r, j + 1), c = ring(r + 1, j + 1), d = ring(r + 1, j);
            fb.quad(a, b, c, d, t(r, j), t(r, j + 1), t(r + 1, j + 1), t(r + 1, j),
                    centroid(mesh, a, b, c) - centre, sg, 0);
        }
    for (int j = 0; j < s; j++) {
        DWORD a = ring(rows - 1, j), b = ring(rows - 1, j + 1);
        fb.tri(bottom, b, a, t(rows, j), t(rows - 1, j + 1), t(rows - 1, j), true, true, true,
               centroid(mesh, bottom, a, b) - centre, sg, 0);
    }
}

// ---- Plane ---------------------------------------------------------------------------------

void PlaneObject::SetSize(float l, float w) {
    length = finiteOr(l, length);
    width = finiteOr(w, width);
    paramsChanged();
}

void PlaneObject::SetSegments(int l, int w) {
    lsegs = std::clamp(l, 1, 1000);
    wsegs = std::clamp(w, 1, 1000);
    paramsChanged();
}

RefTargetHandle PlaneObject::Clone(RemapDir& remap) {
    auto* p = new PlaneObject;
    p->length = length; p->width = width; p->lsegs = lsegs; p->wsegs = wsegs;
    p->genUVW_ = genUVW_;
    BaseClone(this, p, remap);
    return p;
}

void PlaneObject::BuildMesh(TimeValue, Mesh& mesh) {
    FaceBuilder fb(mesh, genUVW_);
    for (int j = 0; j <= lsegs; j++)
        for (int i = 0; i <= wsegs; i++) {
            float u = float(i) / float(wsegs), v = float(j) / float(lsegs);
            mesh.verts.emplace_back(width * (u - 0.5f), length * (v - 0.5f), 0.0f);
            // Called once per vertex, so both lists grow in step and the faces below can pass the
            // same four indices for vertices and map vertices.
            fb.mapVert(u, v);
        }
    const Point3 up(0, 0, 1);
    for (int j = 0; j < lsegs; j++)
        for (int i = 0; i < wsegs; i++) {
            // With 4 segments across, the cell i = 1, j = 2 has a = 11, b = 12, c = 17 and d = 16.
            DWORD a = DWORD(j * (wsegs + 1) + i), b = a + 1;
            DWORD d = a + DWORD(wsegs + 1), c = d + 1;
            fb.quad(a, b, c, d, a, b, c, d, up, 1, 0);
        }
}

// ---- Cylinder ------------------------------------------------------------------------------

void CylinderObject::SetRadius(float r) {
    radius = finiteOr(std::fabs(r), radius);
    paramsChanged();
}

void CylinderObject::SetHeight(float h) {
    height = finiteOr(h, height);
    paramsChanged();
}

void CylinderObject::SetSegments(int s, int h) {
    // Three sides are the fewest that enclose an area.
    sides = std::clamp(s, 3, 200);
    hsegs = std::clamp(h, 1, 200);
    paramsChanged();
}

void CylinderObject::SetSmooth(bool on) {
    smooth = on;
    paramsChanged();
}

RefTargetHandle CylinderObject::Clone(RemapDir& remap) {
    auto* c = new CylinderObject;
    c->radius = radius; c->height = height; c->sides = sides; c->hsegs = hsegs;
    c->smooth = smooth;
    c->genUVW_ = genUVW_;
    BaseClone(this, c, remap);
    return c;
}

void CylinderObject::BuildMesh(TimeValue, Mesh& mesh) {
    const int n = sides, h = hsegs;
    // Rings from the bottom (k = 0) to the top (k = h), then the two cap centres.
    for (int k = 0; k <= h; k++)
        for (int j = 0; j < n; j++) {
            float phi = 2.0f * kPi * float(j) / float(n);
            mesh.verts.emplace_back(radius * std::cos(phi), radius * std::sin(phi),
                                    height * float(k) / float(h));
        }
    const DWORD bottomCentre = DWORD(mesh.verts.size());
    mesh.verts.emplace_back(0.0f, 0.0f, 0.0f);
    const DWORD topCentre = DWORD(mesh.verts.size());
    mesh.verts.emplace_back(0.0f, 0.0f, height);
    // Column n wraps to column 0, which closes the ring without doubling vertices; the map grid
    // below does double that column.
    auto ring = [&](int k, int j) { return DWORD(k * n + (j % n)); };

    FaceBuilder fb(mesh, genUVW_);
    std::vector<DWORD> side, capB, capT;
    for (int k = 0; k <= h; k++)
        for (int j = 0; j <= n; j++)
            side.push_back(fb.mapVert(float(j) / float(n), float(k) / float(h)));
    for (std::vector<DWORD>* cap : {&capB, &capT}) {
        for (int j = 0; j <= n; j++) {
            float phi = 2.0f * kPi * float(j) / float(n);
            // The rim becomes a circle inscribed in the unit square, starting at (1, 0.5) for phi
            // = 0.
            cap->push_back(fb.mapVert(0.5f + 0.5f * std::cos(phi), 0.5f + 0.5f * std::sin(phi)));
        }
        // Lands at index n + 1, behind the n + 1 rim entries, where the cap fans look it up.
        cap->push_back(fb.mapVert(0.5f, 0.5f));  // centre
    }
    auto ts = [&](int k, int j) { return genUVW_ ? side[size_t(k * (n + 1) + j)] : 0; };
    auto tc = [&](const std::vector<DWORD>& cap, int j) { return genUVW_ ? cap[size_t(j)] : 0; };

    // A negative height puts the top ring below z = 0, so the caps exchange directions: at height
    // -10 the bottom cap, still at 0, faces up.
    const Point3 down(0, 0, height >= 0 ? -1.0f : 1.0f);
    // Caps: fans around their centres; only the rim edges are visible.
    for (int j = 0; j < n; j++)
        fb.tri(bottomCentre, ring(0, j), ring(0, j + 1), tc(capB, n + 1), tc(capB, j),
               tc(capB, j + 1), false, true, false, down, 2, 0);
    for (int j = 0; j < n; j++)
        fb.tri(topCentre, ring(h, j), ring(h, j + 1), tc(capT, n + 1), tc(capT, j),
               tc(capT, j + 1), false, true, false, -down, 4, 1);
    // The sides reuse the caps' rim vertices but share no smoothing group with them, so the rim
    // stays a sharp edge.
    const DWORD sg = smooth ? 1 : 0;
    for (int k = 0; k < h; k++)
        for (int j = 0; j < n; j++) {
            DWORD a = ring(k, j), b = ring(k, j + 1), c = ring(k + 1, j + 1), d = ring(k + 1, j);
            // The edge's midpoint with z dropped points straight out from the axis, whatever the
            // sign of the height.
            Point3 mid = (mesh.verts[a] + mesh.verts[b]) * 0.5f;
            fb.quad(a, b, c, d, ts(k, j), ts(k, j + 1), ts(k + 1, j + 1), ts(k + 1, j),
                    Point3(mid.x, mid.y, 0.0f), sg, 2);
        }
}
