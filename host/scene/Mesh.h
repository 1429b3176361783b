#pragma once
// The host's triangle mesh: vertices, faces, map channels and normals.
//
// A Face holds three vertex indices, a 32-bit smoothing-group mask and a flag word: the edge
// visibility bits EDGE_A (vertex 0 to 1), EDGE_B (1 to 2), EDGE_C (2 to 0), FACE_HIDDEN, and
// the material id in the high 16 bits. Map channel 0 is the vertex-colour channel, channels
// 1 to MAX_MESHMAPS-1 are texture channels; each channel that is supported has its own
// vertices and one TVFace per geometric face. Face normals and render normals (per vertex,
// one normal per smoothing group that meets there) are computed on request and dropped when
// the topology or the positions change through the setters. A value type: copies are deep.
// One thread edits a mesh; render threads only read it once its normals are built.

#include <string>
#include <vector>

#include "host/core/Box.h"
#include "host/core/HostTypes.h"
#include "host/core/Matrix3.h"
#include "host/core/Point.h"

constexpr DWORD EDGE_A = 1;
constexpr DWORD EDGE_B = 2;
constexpr DWORD EDGE_C = 4;
constexpr DWORD EDGE_ALL = EDGE_A | EDGE_B | EDGE_C;
constexpr DWORD FACE_HIDDEN = 8;
constexpr int FACE_MATID_SHIFT = 16;
constexpr DWORD FACE_MATID_MASK = 0xFFFF;
constexpr int MAX_MESHMAPS = 100;

using UVVert = Point3;

class Face {
public:
    DWORD v[3] = {0, 0, 0};
    DWORD smGroup = 0;
    DWORD flags = EDGE_ALL;

    void setVerts(DWORD a, DWORD b, DWORD c) { v[0] = a; v[1] = b; v[2] = c; }
    DWORD getVert(int i) const { return v[i]; }
    void setSmGroup(DWORD g) { smGroup = g; }
    DWORD getSmGroup() const { return smGroup; }
    void setMatID(unsigned short id) {
        flags = (flags & 0xFFFFu) | (DWORD(id) << FACE_MATID_SHIFT);
    }
    unsigned short getMatID() const { return (unsigned short)(flags >> FACE_MATID_SHIFT); }
    // Edge visibility: bit i of the mask is the edge from vertex i to vertex (i+1)%3.
    void setEdgeVisFlags(int va, int vb, int vc) {
        flags = (flags & ~EDGE_ALL) | (va ? EDGE_A : 0) | (vb ? EDGE_B : 0) | (vc ? EDGE_C : 0);
    }
    void setEdgeVis(int edge, bool visible) {
        DWORD bit = DWORD(1) << edge;
        flags = visible ? (flags | bit) : (flags & ~bit);
    }
    bool getEdgeVis(int edge) const { return (flags & (DWORD(1) << edge)) != 0; }
    void Hide() { flags |= FACE_HIDDEN; }
    void Show() { flags &= ~FACE_HIDDEN; }
    bool Hidden() const { return (flags & FACE_HIDDEN) != 0; }
};

// A face of a map channel: three indices into the channel's vertices.
class TVFace {
public:
    DWORD t[3] = {0, 0, 0};
    TVFace() = default;
    TVFace(DWORD a, DWORD b, DWORD c) : t{a, b, c} {}
    void setTVerts(DWORD a, DWORD b, DWORD c) { t[0] = a; t[1] = b; t[2] = c; }
    DWORD getTVert(int i) const { return t[i]; }
};

// One map channel: its vertices and faces.
struct MeshMap {
    std::vector<UVVert> tv;
    std::vector<TVFace> tf;
    bool supported = false;
};

// A render normal: the normal of the faces around one vertex that share a smoothing group.
struct RNormal {
    Point3 normal;
    DWORD smGroup = 0;
};

// The render normals of one vertex, one per smoothing-group cluster of its faces.
class RVertex {
public:
    int NumNormals() const { return int(normals.size()); }
    const RNormal& GetNormal(int i) const { return normals[size_t(i)]; }
    std::vector<RNormal> normals;
};

class Mesh {
public:
    Mesh() = default;
    Mesh(const Mesh&) = default;
    Mesh& operator=(const Mesh&) = default;
    Mesh(Mesh&&) = default;
    Mesh& operator=(Mesh&&) = default;
    virtual ~Mesh() = default;
    // Releases a mesh handed out with needDelete set (GetRenderMesh).
    virtual void DeleteThis() { delete this; }

    // Geometry. Counts below 0 become 0; new entries are zero.
    void setNumVerts(int n);
    void setNumFaces(int n);
    int getNumVerts() const { return int(verts.size()); }
    int getNumFaces() const { return int(faces.size()); }
    void setVert(int i, const Point3& p);
    void setVert(int i, float x, float y, float z) { setVert(i, Point3(x, y, z)); }
    Point3& getVert(int i) { return verts[size_t(i)]; }
    const Point3& getVert(int i) const { return verts[size_t(i)]; }
    // Vertex positions changed in place through getVert or verts: drop derived normals.
    void InvalidateGeomCache();
    void InvalidateTopologyCache();
    void Clear();

    // Map channels 0 .. MAX_MESHMAPS-1. A channel switched on gets one TVFace per face.
    int getNumMaps() const { return int(maps.size()); }
    void setNumMaps(int n);
    bool mapSupport(int mp) const;
    void setMapSupport(int mp, bool support = true);
    void setNumMapVerts(int mp, int n);
    int getNumMapVerts(int mp) const;
    UVVert* mapVerts(int mp);
    const UVVert* mapVerts(int mp) const;
    TVFace* mapFaces(int mp);
    const TVFace* mapFaces(int mp) const;
    MeshMap& Map(int mp) { return maps[size_t(mp)]; }
    const MeshMap& Map(int mp) const { return maps[size_t(mp)]; }

    // Unit face normals (zero for a degenerate face or one with an index out of range).
    void buildNormals();
    const Point3& getFaceNormal(int f) const { return faceNormals[size_t(f)]; }
    void setFaceNormal(int f, const Point3& n) { faceNormals[size_t(f)] = n; }
    bool hasFaceNormals() const { return faceNormals.size() == faces.size(); }

    // Render normals: per vertex the normalised sum of the normals of the faces that share
    // a smoothing group with each other there, each weighted by its corner angle at the
    // vertex; faces whose groups meet through a chain of shared bits form one cluster. A
    // face of group 0 is faceted.
    void buildRenderNormals();
    bool hasRenderNormals() const { return rVerts.size() == verts.size() && !rVerts.empty(); }
    void checkNormals(bool illum) {
        if (!hasRenderNormals() && illum)
            buildRenderNormals();
    }
    RVertex& getRVert(int i) { return rVerts[size_t(i)]; }
    const RVertex& getRVert(int i) const { return rVerts[size_t(i)]; }
    // The render normal of corner `corner` of face f; builds the render normals if needed.
    Point3 getFaceVertexNormal(int f, int corner);

    // The box of the vertices, transformed by tm when given.
    Box3 getBoundingBox(const Matrix3* tm = nullptr) const;

    // Empty when every face and map face indexes existing vertices; otherwise a message
    // naming the first bad face.
    std::string validate() const;

    std::vector<Point3> verts;
    std::vector<Face> faces;
    std::vector<MeshMap> maps;
    std::vector<Point3> faceNormals;
    std::vector<RVertex> rVerts;
};
