#pragma once
// The host's render instance: one renderable node as the renderer holds it for a frame.
// Materials and maps that are handed a shade context ask the current instance for its
// node, lights, material, vertices and normals through this interface.
//
// The renderer derives its own instance from RenderInstance, fills the public data at frame
// begin and answers the queries; all but Execute are the renderer's to answer. The
// instance belongs to the renderer; shading threads only read it during a frame.

#include <cstdint>

#include "host/core/Box.h"
#include "host/core/Matrix3.h"
#include "host/core/Point.h"
#include "host/core/Time.h"

class INode;
class Object;
class Mesh;
class Mtl;
class LightDesc;

class RenderInstance {
public:
    uint32_t flags = 0;
    Mtl* mtl = nullptr;        // material of the instance
    float wireSize = 1.0f;
    Mesh* mesh = nullptr;      // render mesh of the frame, or none
    float vis = 1.0f;          // visibility
    int nodeID = 0;            // index of the instance among the render's instances
    int objMotBlurFrame = -1;
    int objBlurID = 0;
    Matrix3 objToWorld;
    Matrix3 objToCam;
    Matrix3 normalObjToCam;    // objToCam without translation
    Matrix3 camToObj;
    Box3 obBox;                // object-space box of the mesh
    Point3 center;             // centre of obBox in camera space
    float radsq = 0.0f;        // squared camera-space radius around center

    RenderInstance() = default;
    RenderInstance(const RenderInstance&) = delete;
    RenderInstance& operator=(const RenderInstance&) = delete;
    virtual ~RenderInstance() = default;

    // Next instance of a chain the renderer may keep; none when it keeps none.
    virtual RenderInstance* Next() = 0;
    virtual Interval MeshValidity() = 0;
    virtual int NumLights() = 0;
    virtual LightDesc* Light(int n) = 0;
    // Whether the instance casts shadows from the light.
    virtual bool CastsShadowsFrom(LightDesc* light) = 0;
    virtual INode* GetINode() = 0;
    virtual Object* GetEvalObject() = 0;
    // Requirement flags of the material of a face.
    virtual uint32_t MtlRequirements(int mtlNum, int faceNum) = 0;
    // Camera-space face normal, vertex normal of corner `vertNum`, and all three.
    virtual Point3 GetFaceNormal(int faceNum) = 0;
    virtual Point3 GetFaceVertNormal(int faceNum, int vertNum) = 0;
    virtual void GetFaceVertNormals(int faceNum, Point3 n[3]) = 0;
    // Camera-space vertex; object-space and camera-space corners of a face.
    virtual Point3 GetCamVert(int vertNum) = 0;
    virtual void GetObjVerts(int faceNum, Point3 p[3]) = 0;
    virtual void GetCamVerts(int faceNum, Point3 p[3]) = 0;
    // Generic extension hook; answers 0.
    virtual intptr_t Execute(int cmd, uintptr_t arg1 = 0, uintptr_t arg2 = 0) {
        (void)cmd; (void)arg1; (void)arg2;
        return 0;
    }
    virtual Mtl* GetMtl(int faceNum) = 0;
};
