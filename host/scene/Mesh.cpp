/*
 * Stores an indexed triangle mesh and derives its normals on demand. The setters for vertices and
 * faces empty the cached normals, and the has... tests compare array sizes to see whether a
 * rebuild is due. Render normals are built from face normals, and getFaceVertexNormal picks among
 * them by smoothing group. Since the arrays are public, code that edits them directly must
 * invalidate the caches itself; validate checks that indices and channel sizes still agree.
 */
#include "host/scene/Mesh.h"

#include <algorithm>
#include <cmath>

namespace {

// Indices are unsigned, so a negative number stored in one wraps to a huge value and fails the
// same upper-bound test.
bool faceIndexesOk(const Face& f, size_t numVerts) {
    return f.v[0] < numVerts && f.v[1] < numVerts && f.v[2] < numVerts;
}

// Unnormalised normal (twice the area) of a face, zero when an index is out of range.
Point3 areaNormal(const Mesh& m, const Face& f) {
    if (!faceIndexesOk(f, m.verts.size()))
        return {0, 0, 0};
    const Point3& a = m.verts[f.v[0]];
    return (m.verts[f.v[1]] - a) ^ (m.verts[f.v[2]] - a);
}

}  // namespace

void Mesh::setNumVerts(int n) {
    verts.resize(size_t(std::max(n, 0)));
    InvalidateGeomCache();
}

void Mesh::setNumFaces(int n) {
    faces.resize(size_t(std::max(n, 0)));
    // Supported channels must keep one map face per mesh face. The added ones are all zero and so
    // point at map vertex 0.
    for (MeshMap& m : maps)
        if (m.supported)
            m.tf.resize(faces.size());
    InvalidateTopologyCache();
}

void Mesh::setVert(int i, const Point3& p) {
    verts[size_t(i)] = p;
    InvalidateGeomCache();
}

void Mesh::InvalidateGeomCache() {
    // Both go together because render normals are sums of face normals. An emptied array no longer
    // matches the face or vertex count, which is what triggers the rebuild.
    faceNormals.clear();
    rVerts.clear();
}

void Mesh::InvalidateTopologyCache() { InvalidateGeomCache(); }

void Mesh::Clear() {
    verts.clear();
    faces.clear();
    maps.clear();
    InvalidateTopologyCache();
}

void Mesh::setNumMaps(int n) {
    maps.resize(size_t(std::clamp(n, 0, MAX_MESHMAPS)));
}

bool Mesh::mapSupport(int mp) const {
    return mp >= 0 && mp < getNumMaps() && maps[size_t(mp)].supported;
}

void Mesh::setMapSupport(int mp, bool support) {
    if (mp < 0 || mp >= MAX_MESHMAPS)
        return;
    // Growing comes before the reference below is taken, as a resize may move the channels. Asking
    // for channel 3 on a mesh with one channel also creates 1 and 2, left unsupported.
    if (mp >= getNumMaps())
        setNumMaps(mp + 1);
    MeshMap& m = maps[size_t(mp)];
    m.supported = support;
    if (support) {
        m.tf.resize(faces.size());
    } else {
        // Switching a channel off discards its data; switching it on again starts with no map
        // vertices and zeroed faces.
        m.tv.clear();
        m.tf.clear();
    }
}

void Mesh::setNumMapVerts(int mp, int n) {
    if (!mapSupport(mp))
        setMapSupport(mp, true);
    // Tested again because setMapSupport ignores a channel number out of range, and then there is
    // nothing to resize.
    if (mapSupport(mp))
        maps[size_t(mp)].tv.resize(size_t(std::max(n, 0)));
}

int Mesh::getNumMapVerts(int mp) const {
    return mapSupport(mp) ? int(maps[size_t(mp)].tv.size()) : 0;
}

UVVert* Mesh::mapVerts(int mp) {
    // The pointer lasts only until the channel's vertices are resized or the channel list is
    // reallocated.
    return mapSupport(mp) ? maps[size_t(mp)].tv.data() : nullptr;
}

const UVVert* Mesh::mapVerts(int mp) const {
    return mapSupport(mp) ? maps[size_t(mp)].tv.data() : nullptr;
}

TVFace* Mesh::mapFaces(int mp) {
    return mapSupport(mp) ? maps[size_t(mp)].tf.data() : nullptr;
}

const TVFace* Mesh::mapFaces(int mp) const {
    return mapSupport(mp) ? maps[size_t(mp)].tf.data() : nullptr;
}

void Mesh::buildNormals() {
    faceNormals.resize(faces.size());
    for (size_t i = 0; i < faces.size(); i++)
        faceNormals[i] = Normalize(areaNormal(*this, faces[i]));
}

void Mesh::buildRenderNormals() {
    // Face normals already present are kept, so values given through setFaceNormal feed into the
    // sums below.
    if (!hasFaceNormals())
        buildNormals();
    rVerts.assign(verts.size(), RVertex());

    // The faces around each vertex, with the corner of the face that sits there.
    std::vector<std::vector<std::pair<int, int>>> around(verts.size());
    for (size_t f = 0; f < faces.size(); f++) {
        if (!faceIndexesOk(faces[f], verts.size()))
            continue;
        for (int k = 0; k < 3; k++)
            around[faces[f].v[k]].emplace_back(int(f), k);
    }

    // Per vertex: merge the smoothing groups of its faces into clusters of faces whose
    // groups share bits (transitively), and give each cluster the normalised sum of its
    // face normals, each weighted by the angle of the face's corner at the vertex (so the
    // result does not depend on how polygons were split into triangles). Faces of group 0
    // stay faceted (no render normal).
    struct Cluster {
        DWORD groups;
        Point3 sum;
    };
    // Clusters of one vertex never share a group bit. Faces with groups 1, 2 and then 3 first give
    // two clusters, and the third face absorbs both into one with mask 3.
    std::vector<Cluster> clusters;
    for (size_t v = 0; v < verts.size(); v++) {
        clusters.clear();
        for (auto [f, k] : around[v]) {
            const Face& face = faces[size_t(f)];
            DWORD g = face.smGroup;
            if (g == 0)
                continue;
            const Point3& p = verts[face.v[k]];
            Point3 e1 = Normalize(verts[face.v[(k + 1) % 3]] - p);
            Point3 e2 = Normalize(verts[face.v[(k + 2) % 3]] - p);
            // Rounding can push the dot product of two unit vectors slightly past 1, where acos
            // would give NaN. As for the weights, a 90 degree corner split into two of 45 adds up
            // to the same total.
            float angle = std::acos(std::clamp(e1 % e2, -1.0f, 1.0f));
            Cluster merged{g, faceNormals[size_t(f)] * angle};
            for (size_t c = 0; c < clusters.size();) {
                if (clusters[c].groups & merged.groups) {
                    merged.groups |= clusters[c].groups;
                    merged.sum += clusters[c].sum;
                    // The last cluster fills the gap, so removal is cheap and the order of
                    // clusters is not kept.
                    clusters[c] = clusters.back();
                    clusters.pop_back();
                    c = 0;  // the widened mask may now touch a cluster checked before
                } else {
                    c++;
                }
            }
            clusters.push_back(merged);
        }
        RVertex& rv = rVerts[v];
        for (const Cluster& c : clusters)
            rv.normals.push_back(RNormal{Normalize(c.sum), c.groups});
    }
}

Point3 Mesh::getFaceVertexNormal(int f, int corner) {
    if (!hasRenderNormals())
        buildRenderNormals();
    const Face& face = faces[size_t(f)];
    if (face.smGroup == 0 || !faceIndexesOk(face, verts.size()))
        return faceNormals[size_t(f)];
    // The first match is enough, because a face's groups all ended up in a single cluster at this
    // vertex.
    for (const RNormal& n : rVerts[face.v[corner]].normals)
        if (n.smGroup & face.smGroup)
            return n.normal;
    // Reached when smGroup was changed after the normals were built and no longer matches a
    // cluster.
    return faceNormals[size_t(f)];
}

Box3 Mesh::getBoundingBox(const Matrix3* tm) const {
    Box3 box;
    // Each vertex is transformed, not the corners of an untransformed box, so the result stays
    // tight under rotation.
    for (const Point3& p : verts)
        box += tm ? tm->PointTransform(p) : p;
    return box;
}

std::string Mesh::validate() const {
    for (size_t f = 0; f < faces.size(); f++)
        if (!faceIndexesOk(faces[f], verts.size()))
            return "face " + std::to_string(f) + " uses a vertex beyond the " +
                   std::to_string(verts.size()) + " vertices of the mesh";
    for (size_t mp = 0; mp < maps.size(); mp++) {
        const MeshMap& m = maps[mp];
        if (!m.supported)
            continue;
        if (m.tf.size() != faces.size())
            return "map channel " + std::to_string(mp) + " has " + std::to_string(m.tf.size()) +
                   " faces for " + std::to_string(faces.size()) + " mesh faces";
        // A channel switched on without map vertices is reported here when the mesh has faces: its
        // zeroed faces use index 0, which is already beyond a count of 0.
        for (size_t f = 0; f < m.tf.size(); f++)
            for (DWORD t : m.tf[f].t)
                if (t >= m.tv.size())
                    return "map channel " + std::to_string(mp) + " face " + std::to_string(f) +
                           " uses a map vertex beyond its " + std::to_string(m.tv.size()) +
                           " vertices";
    }
    for (const Point3& p : verts)
        if (!p.isFinite())
            return "the mesh has a vertex that is not finite";
    return {};
}
