/*
 * Prepares a light's state and transforms for shading in two steps. Update must come first, since
 * UpdateViewDepParams builds on the lightToWorld it leaves behind.
 */
#include "host/scene/LightDesc.h"

#include <cmath>

#include "host/scene/INode.h"

int ObjLightDesc::Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc,
                         BOOL shadows, BOOL shadowGeomChanged) {
    (void)rc; (void)rgc; (void)shadows; (void)shadowGeomChanged;
    if (inode) {
        Interval valid = FOREVER;
        ObjectState os = inode->EvalWorldState(t);
        if (os.obj && os.obj->SuperClassID() == LIGHT_CLASS_ID)
            static_cast<LightObject*>(os.obj)->EvalLightState(t, valid, &ls);
        Matrix3 tm = inode->GetObjectTM(t);
        // The light keeps the placement and orientation of its node, not its scale.
        Point3 s(tm.GetRow(0).Length(), tm.GetRow(1).Length(), tm.GetRow(2).Length());
        // Measured before NoScale removes the lengths. The tolerance is relative to the x scale:
        // at scale 2 the axes may differ by less than 0.00002.
        uniformScale = std::fabs(s.x - s.y) < 1e-5f * s.x && std::fabs(s.x - s.z) < 1e-5f * s.x;
        tm.NoScale();
        lightToWorld = tm;
    }
    ls.tm = lightToWorld;
    worldToLight = Inverse(lightToWorld);
    lightToCam = lightToWorld;
    camToLight = worldToLight;
    lightPos = lightToWorld.GetTrans();
    affectDiffuse = ls.affectDiffuse;
    affectSpecular = ls.affectSpecular;
    ambientOnly = ls.ambientOnly;
    return 1;
}

int ObjLightDesc::UpdateViewDepParams(const Matrix3& worldToCam) {
    // Starts from lightToWorld, not from the previous lightToCam, so repeated calls with new
    // cameras do not accumulate.
    lightToCam = lightToWorld * worldToCam;
    camToLight = Inverse(lightToCam);
    lightPos = lightToCam.GetTrans();
    return 1;
}
