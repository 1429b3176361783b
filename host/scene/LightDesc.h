#pragma once
// Light descriptors: what a renderer asks a light during shading.
//
// RenderData is anything a renderer hangs on a node for the time of a render (the node only
// observes it). LightDesc is the shading interface: Illuminate answers, for the shade point
// of a context, the light's colour arriving there (shadows included when the context asks
// for them), the unit direction towards the light, N·L and the diffuse coefficient, all in
// the context's internal space. ObjLightDesc is the descriptor of a scene light: it holds
// the light's state and transforms for the frame; Update evaluates them at a time (in world
// space), UpdateViewDepParams moves the descriptor into the renderer's camera space.
// Update and UpdateViewDepParams run on the host's thread before rendering; Illuminate runs
// on all render threads at once and only reads the descriptor.

#include "host/core/Color.h"
#include "host/core/HostTypes.h"
#include "host/core/Matrix3.h"
#include "host/core/Point.h"
#include "host/scene/RendContext.h"
#include "host/scene/Light.h"

class ExclList;
class INode;
class RenderGlobalContext;
class ShadeContext;

class RenderData {
public:
    virtual ~RenderData() = default;
    virtual void* GetInterface(ULONG id) { (void)id; return nullptr; }
    virtual void DeleteThis() { delete this; }
    virtual int Reserved() { return 0; }
};

class LightDesc : public RenderData {
public:
    // The light reaching the shade point of sc with shading normal `normal`: colour, unit
    // direction from the point towards the light, dot_nl = normal · dir and the diffuse
    // coefficient. Answers FALSE when no light reaches the point.
    virtual BOOL Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir,
                            float& dot_nl, float& diffuseCoef) {
        (void)sc; (void)normal; (void)color; (void)dir; (void)dot_nl; (void)diffuseCoef;
        return FALSE;
    }
    // The light's position in the descriptor's current space.
    virtual Point3 LightPosition() { return Point3(0, 0, 0); }

    BOOL affectDiffuse = TRUE;
    BOOL affectSpecular = TRUE;
    BOOL ambientOnly = FALSE;
    DWORD extra = 0;
};

class ObjLightDesc : public LightDesc {
public:
    explicit ObjLightDesc(INode* n) : inode(n) {}

    // The light's exclusion list, or nullptr when it has none.
    virtual ExclList* GetExclList() { return nullptr; }
    // Evaluates the light at t: light state, light-to-world (the node's object transform
    // without scale) and its inverse, light position and the affect flags; the descriptor
    // is left in world space (lightToCam = lightToWorld). Answers 1.
    virtual int Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc,
                       BOOL shadows, BOOL shadowGeomChanged);
    // Scales the light by the global light level of the render.
    virtual void UpdateGlobalLightLevel(Color globLightLevel) { globalLightLevel = globLightLevel; }
    // Moves the descriptor into the space that worldToCam maps world space to. Answers 1.
    virtual int UpdateViewDepParams(const Matrix3& worldToCam);
    virtual void Reserved2() {}

    Point3 LightPosition() override { return lightPos; }

    LightState ls;
    INode* inode = nullptr;
    BOOL uniformScale = TRUE;
    Point3 lightPos;         // in the current space
    Matrix3 lightToWorld;
    Matrix3 worldToLight;
    Matrix3 lightToCam;      // light to the current space
    Matrix3 camToLight;
    Color globalLightLevel{1, 1, 1};
    int renderNumber = 0;
};
