#pragma once
// Scene objects of the host: the base Object with world-state evaluation, the evaluated
// ObjectState, geometric objects that hand out render meshes, and the View through which a
// renderer tells an object how it will be seen.
//
// Objects are reference targets referenced by nodes (and by derived objects). Evaluation
// (Eval) answers the object at the end of its pipeline at a time: a plain object answers
// itself, a derived object the result of its modifiers (owned and cached by it). The
// evaluated object of an ObjectState is only observed and stays valid until the next
// evaluation of the same pipeline. Evaluation runs on the host's thread.

#include <cstdint>
#include <string>

#include "host/core/Animatable.h"
#include "host/core/Box.h"
#include "host/core/HostTypes.h"
#include "host/core/Matrix3.h"
#include "host/core/Point.h"
#include "host/render/ShadeContext.h"

class INode;
class IObjParam;
class Mesh;
class Object;
class ViewExp;
class CreateMouseCallBack;
struct IPoint2;

// Class_ID of the host's editable triangle object (TriObject).
inline constexpr Class_ID triObjectClassID{0x0009, 0};

// Projection types of a View: PROJ_PERSPECTIVE and PROJ_PARALLEL (ShadeContext.h).
// View flag: the render mesh is being built for render-time displacement.
constexpr DWORD RENDER_MESH_DISPLACEMENT_MAP = 1;

// How a renderer will see an object; handed to GetRenderMesh. Screen coordinates have their
// origin at the top-left corner, x to the right and y down.
class View {
public:
    virtual ~View() = default;
    // The screen position of a point given in view space (world * worldToView). The default
    // is the centred projection: perspective with the horizontal field of view fov looking
    // along -z, or parallel with pixelSize world units per pixel. Renderers override it.
    virtual Point2 ViewToScreen(Point3 p);

    float screenW = 640.0f, screenH = 480.0f;
    Matrix3 worldToView;
    Matrix3 affineTM;
    int projType = PROJ_PERSPECTIVE;
    float fov = 0.785398f;
    float pixelSize = 1.0f;
    DWORD flags = 0;
};

// The result of evaluating an object at a time.
class ObjectState {
public:
    ObjectState() = default;
    explicit ObjectState(Object* o) : obj(o) {}
    // The validity of the evaluated object at t (empty without an object).
    Interval Validity(TimeValue t) const;

    Object* obj = nullptr;
};

class Object : public ReferenceTarget {
public:
    // The object at the end of its pipeline at t. A plain object answers itself.
    virtual ObjectState Eval(TimeValue t) { (void)t; return ObjectState(this); }
    // The object under all modifiers (itself for a plain object).
    virtual Object* FindBaseObject() { return this; }
    virtual int IsRenderable() { return 0; }
    // The interval around t over which Eval(t) stays the same.
    virtual Interval ObjectValidity(TimeValue t) { (void)t; return FOREVER; }
    virtual BOOL IsParticleSystem() { return FALSE; }
    // Texture coordinates: whether the object has them and whether it generates them.
    virtual int HasUVW() { return 0; }
    virtual void SetGenUVW(BOOL sw) { (void)sw; }
    virtual BOOL GetGenUVW() { return FALSE; }
    // Conversion for modifiers that take another input type. ConvertToType answers a new
    // object owned by the caller, or this object itself when it already has that type, or
    // nullptr when it cannot convert.
    virtual int CanConvertToType(Class_ID type) { return ClassID() == type; }
    virtual Object* ConvertToType(TimeValue t, Class_ID type) {
        (void)t;
        return ClassID() == type ? this : nullptr;
    }
    // The object's box in its own space at t.
    virtual void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr) {
        (void)t; (void)tm;
        box.Init();
    }
    // The object's bounds in its own space and in world space at t, for its node inode (the
    // viewport may be absent). Objects without extent answer the empty box.
    virtual void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
        (void)t; (void)inode; (void)vpt;
        box.Init();
    }
    virtual void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
        (void)t; (void)inode; (void)vpt;
        box.Init();
    }
    // The name the host gives the object in its lists, and the name of a new node of it.
    virtual std::string GetObjectName() {
        std::string s;
        GetClassName(s);
        return s;
    }
    virtual std::string DefaultNodeName() { return GetObjectName(); }
    // The object starts (ends) being edited in the host's command panel.
    virtual void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
        (void)ip; (void)flags; (void)prev;
    }
    virtual void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
        (void)ip; (void)flags; (void)next;
    }
    // The object in a viewport: drawn (the answer is not used), and hit-tested with a region
    // of `type` at `p` (1 when it was hit; the hit is logged with the viewport).
    virtual int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) {
        (void)t; (void)inode; (void)vpt; (void)flags;
        return 0;
    }
    virtual int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
                        ViewExp* vpt) {
        (void)t; (void)inode; (void)type; (void)crossing; (void)flags; (void)p; (void)vpt;
        return 0;
    }
    // What makes the object with the mouse in a viewport; none for objects made otherwise.
    virtual CreateMouseCallBack* GetCreateMouseCallBack() { return nullptr; }
};

// Objects with renderable geometry (super class 0x10).
class GeomObject : public Object {
public:
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    int IsRenderable() override { return 1; }
    // The mesh to render at t as seen through view. With needDelete set the caller owns
    // the mesh and releases it with Mesh::DeleteThis; otherwise the object keeps it and it
    // stays valid until the object is evaluated or changed again. nullptr when there is
    // nothing to render.
    virtual Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) {
        (void)t; (void)inode; (void)view;
        needDelete = FALSE;
        return nullptr;
    }
};
