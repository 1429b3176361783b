#pragma once
// The host's editable triangle object: a geometric object that holds one Mesh. It is also
// the type modifiers work on: a derived object converts its base object to a TriObject and
// lets each modifier change that mesh. The validity narrows as modifiers are applied.

#include "host/scene/Mesh.h"
#include "host/scene/Object.h"

class TriObject : public GeomObject {
public:
    TriObject() = default;
    explicit TriObject(const Mesh& m) : mesh(m) {}

    Class_ID ClassID() override { return triObjectClassID; }
    void GetClassName(std::string& s) override { s = "Editable Mesh"; }
    Interval ObjectValidity(TimeValue t) override { (void)t; return validity; }
    int HasUVW() override;
    Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override;
    void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr) override;
    RefTargetHandle Clone(RemapDir& remap) override;

    Mesh& GetMesh() { return mesh; }
    // Narrows the validity of the object (modifiers call it with their local validity).
    void UpdateValidity(const Interval& iv) { validity &= iv; }
    void SetValidity(const Interval& iv) { validity = iv; }

    Mesh mesh;
    Interval validity = FOREVER;
};
