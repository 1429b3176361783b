/*
 * Serves rendering, bounds and cloning of a triangle object directly from the one mesh it holds.
 */
#include "host/scene/TriObject.h"

int TriObject::HasUVW() { return mesh.mapSupport(1) ? 1 : 0; }

Mesh* TriObject::GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) {
    (void)t; (void)inode; (void)view;
    // The mesh is a member of this object, so the caller must not delete it.
    needDelete = FALSE;
    return &mesh;
}

void TriObject::GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm) {
    (void)t;
    box = mesh.getBoundingBox(tm);
}

RefTargetHandle TriObject::Clone(RemapDir& remap) {
    auto* copy = new TriObject(mesh);
    copy->validity = validity;
    BaseClone(this, copy, remap);
    return copy;
}
