#pragma once
// The render-global context: what the renderer tells every host object that shades during
// a render (materials, maps, lights, shadow generators, atmospherics, render effects).
//
// The renderer owns it and fills its public fields once per sequence and frame; shading
// code on any render thread only reads it while regions render. The virtual operations
// answer the renderer's filter kernel, its render instances, the global environment and
// ray queries; the answers here are the host's defaults for a context that has none.

#include <cstdint>

#include "host/core/Color.h"
#include "host/core/Matrix3.h"
#include "host/core/Point.h"
#include "host/core/Time.h"
#include "host/render/Ray.h"

class Renderer;
class Texmap;
class Atmospheric;
class FilterKernel;
class RenderInstance;
class ViewParams;
class IRenderElement;

class RenderGlobalContext {
public:
    Renderer* renderer = nullptr;
    int projType = 0;                 // PROJ_PERSPECTIVE or PROJ_PARALLEL
    int devWidth = 0, devHeight = 0;  // output size in pixels
    float xscale = 0.0f, yscale = 0.0f;  // camera-space to screen scale
    float xc = 0.0f, yc = 0.0f;          // screen centre
    bool antialias = false;
    Matrix3 camToWorld;
    Matrix3 worldToCam;
    float nearRange = 0.0f, farRange = 0.0f;
    float devAspect = 1.0f;           // pixel aspect
    float frameDur = 1.0f;            // motion-blur duration in frames
    Texmap* envMap = nullptr;
    Color globalLightLevel{1, 1, 1};
    Atmospheric* atmos = nullptr;
    TimeValue time = 0;
    bool wireMode = false;
    float wire_thick = 1.0f;
    bool force2Side = false;
    bool inMtlEdit = false;
    bool fieldRender = false;
    bool first_field = true;
    bool field_order = false;
    bool objMotBlur = false;
    int nBlurFrames = 0;

    RenderGlobalContext() = default;
    RenderGlobalContext(const RenderGlobalContext&) = default;
    RenderGlobalContext& operator=(const RenderGlobalContext&) = default;
    virtual ~RenderGlobalContext() = default;

    // Extension interfaces of the context; none by default.
    virtual void* GetInterface(uint32_t) { return nullptr; }
    virtual int NumInterfaces() { return 0; }
    virtual void* GetInterfaceAt(int) { return nullptr; }

    // The antialiasing filter kernel and its size (the larger of its x and y sizes, 0
    // without a kernel).
    virtual FilterKernel* GetAAFilterKernel() { return nullptr; }
    virtual float GetAAFilterSize();

    virtual int NumRenderInstances() { return 0; }
    // Render instance i; null out of range.
    virtual RenderInstance* GetRenderInstance(int) { return nullptr; }

    // The environment along a camera-space direction; black with alpha 1 by default.
    virtual AColor EvalGlobalEnvironMap(const Point3& dir);

    // Intersects a ray with one instance; the default leaves `isct` untouched.
    virtual void IntersectRay(RenderInstance* inst, Ray& ray, ISect& isct);
    // Nearest hit in the scene, not counting instance `skipID`; false (no hit) by default.
    virtual bool IntersectWorld(Ray& ray, int skipID, ISect& hit);

    virtual ViewParams* GetViewParams() { return nullptr; }

    // Render elements of the render; none by default.
    virtual int NumRenderElements() { return 0; }
    virtual IRenderElement* GetRenderElement(int) { return nullptr; }
};
