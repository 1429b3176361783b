#pragma once
// The host's geometric primitives: box, sphere, plane and cylinder. Each builds its mesh
// from its parameters (lazily, when a parameter changed) and hands it out as its render
// mesh without transferring ownership. Meshes are centred on the object's origin in x and
// y, with z up; box and cylinder stand on z = 0, the plane lies in z = 0.
//
// Smoothing groups and material ids:
// - box: each of the six sides has its own smoothing group (1 << side) and material id
//   (bottom 1, top 2, front 3, right 4, back 5, left 6: ids 0..5 stored);
// - sphere: smoothing group 1 on every face when smooth, else 0; material id 1 (stored 0);
// - plane: smoothing group 1, material id 1 (stored 0);
// - cylinder: caps groups 2 (bottom) and 4 (top), sides group 1 when smooth; material ids
//   bottom 1, top 2, sides 3 (stored 0, 1, 2).
// With generated coordinates (the default) map channel 1 holds texture coordinates in
// [0, 1]: per box side, over the plane, around the sphere and cylinder (u around, v up)
// and planar on the caps. Segment counts are clamped to sane ranges (see each setter).

#include "host/scene/Mesh.h"
#include "host/scene/Object.h"

inline constexpr Class_ID BOXOBJ_CLASS_ID{0x0010, 0};
inline constexpr Class_ID SPHERE_CLASS_ID{0x0011, 0};
inline constexpr Class_ID PLANE_CLASS_ID{0x0081, 0x0077};
inline constexpr Class_ID CYLINDER_CLASS_ID{0x0012, 0};

// Common part of the primitives: the cached mesh and generated coordinates.
class SimpleObject : public GeomObject {
public:
    Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override;
    int HasUVW() override { return genUVW_; }
    void SetGenUVW(BOOL sw) override;
    BOOL GetGenUVW() override { return genUVW_; }
    int CanConvertToType(Class_ID type) override;
    Object* ConvertToType(TimeValue t, Class_ID type) override;
    void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr) override;

    // The mesh at t, built if a parameter changed since the last build.
    Mesh& GetMesh(TimeValue t);

protected:
    virtual void BuildMesh(TimeValue t, Mesh& mesh) = 0;
    void paramsChanged();
    bool genUVW_ = true;

private:
    Mesh mesh_;
    bool built_ = false;
};

class BoxObject : public SimpleObject {
public:
    Class_ID ClassID() override { return BOXOBJ_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "Box"; }
    RefTargetHandle Clone(RemapDir& remap) override;

    // Sizes along y (length), x (width) and z (height); negative sizes mirror the box.
    void SetSize(float length, float width, float height);
    // Segments per axis, clamped to 1..200.
    void SetSegments(int lengthSegs, int widthSegs, int heightSegs);

    float length = 25.0f, width = 25.0f, height = 25.0f;
    int lsegs = 1, wsegs = 1, hsegs = 1;

protected:
    void BuildMesh(TimeValue t, Mesh& mesh) override;
};

class SphereObject : public SimpleObject {
public:
    Class_ID ClassID() override { return SPHERE_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "Sphere"; }
    RefTargetHandle Clone(RemapDir& remap) override;

    void SetRadius(float r);
    // Segments around, clamped to 4..200 (rows from pole to pole are segments / 2).
    void SetSegments(int segs);
    void SetSmooth(bool on);

    float radius = 25.0f;
    int segments = 32;
    bool smooth = true;

protected:
    void BuildMesh(TimeValue t, Mesh& mesh) override;
};

class PlaneObject : public SimpleObject {
public:
    Class_ID ClassID() override { return PLANE_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "Plane"; }
    RefTargetHandle Clone(RemapDir& remap) override;

    void SetSize(float length, float width);
    // Segments along y and x, clamped to 1..1000.
    void SetSegments(int lengthSegs, int widthSegs);

    float length = 100.0f, width = 100.0f;
    int lsegs = 4, wsegs = 4;

protected:
    void BuildMesh(TimeValue t, Mesh& mesh) override;
};

class CylinderObject : public SimpleObject {
public:
    Class_ID ClassID() override { return CYLINDER_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "Cylinder"; }
    RefTargetHandle Clone(RemapDir& remap) override;

    void SetRadius(float r);
    void SetHeight(float h);
    // Sides clamped to 3..200, height segments to 1..200.
    void SetSegments(int sides, int heightSegs);
    void SetSmooth(bool on);

    float radius = 15.0f, height = 25.0f;
    int sides = 18, hsegs = 1;
    bool smooth = true;

protected:
    void BuildMesh(TimeValue t, Mesh& mesh) override;
};
