#pragma once
// The parameters the host hands a renderer: render parameters for a sequence (Open), frame
// parameters for one frame (Render) and the view parameters of a viewport render.
//
// Copy rules: all three are copied by value with their copy assignment. Every data field is
// copied; host objects they name (environment map, atmospheric, effect) are references and
// are shared, never cloned, and must outlive the render. The polymorphic identity of the
// target is kept (assigning a derived record into a base one copies the base's data only).
// ViewParams' interface list is duplicated element by element, so the copy and the original
// never share storage.

#include "host/core/Box.h"
#include "host/core/Color.h"
#include "host/core/Matrix3.h"
#include "host/core/Tab.h"
#include "host/core/Time.h"

class Texmap;
class Atmospheric;
class Effect;
class BaseInterface;

// Render types.
constexpr int RENDTYPE_NORMAL = 0;
constexpr int RENDTYPE_REGION = 1;
constexpr int RENDTYPE_BLOWUP = 2;
constexpr int RENDTYPE_REGIONCROP = 4;

class RendParams {
public:
    int rendType = RENDTYPE_NORMAL;
    int width = 640, height = 480;    // output size in pixels; 0 means the bitmap's size
    float devAspect = 1.0f;           // pixel aspect
    bool fieldRender = false;
    int fieldOrder = 0;               // 0 even field first, 1 odd field first
    TimeValue frameDur = 160;         // ticks per frame
    Texmap* envMap = nullptr;
    Atmospheric* atmos = nullptr;
    Effect* effect = nullptr;
    bool force2Side = false;
    bool rendHidden = false;
    bool useDisplacement = true;
    bool inMtlEdit = false;           // the render is for the material editor
    bool mtlEditAA = false;           // the material editor asks for antialiasing
    bool mtlEditTile = false;         // the material editor shows maps tiled

    RendParams() = default;
    RendParams(const RendParams&) = default;
    RendParams& operator=(const RendParams&) = default;
    virtual ~RendParams() = default;
};

class FrameRendParams {
public:
    Color ambient;
    Color background;
    Color globalLightLevel{1, 1, 1};
    // Region of a region, crop or blow-up render, in output pixels (inclusive minimum,
    // exclusive maximum).
    int regxmin = 0, regxmax = 0, regymin = 0, regymax = 0;

    FrameRendParams() = default;
    FrameRendParams(const FrameRendParams&) = default;
    FrameRendParams& operator=(const FrameRendParams&) = default;
    virtual ~FrameRendParams() = default;
};

class ViewParams {
public:
    Matrix3 prevAffineTM;   // world to view at the previous time step (motion blur)
    Matrix3 affineTM;       // world to view
    int projType = 0;       // PROJ_PERSPECTIVE or PROJ_PARALLEL
    float hither = 0.1f, yon = 1000.0f;
    float distance = 1.0f;  // distance to the view's target
    float zoom = 1.0f;      // parallel projections: the view's zoom
    float fov = 0.7853982f; // perspective: horizontal field of view in radians
    float nearRange = 0.0f, farRange = 1000.0f;
    Tab<BaseInterface*> interfaces;  // extension interfaces of the view, not owned

    ViewParams() = default;
    ViewParams(const ViewParams&) = default;
    ViewParams& operator=(const ViewParams&) = default;
    virtual ~ViewParams() = default;
};
