#pragma once
// A node of the host's scene: one placed instance of an object.
//
// A node has a name, a parent (the scene's root node for top-level nodes) and owns its
// children. Its transform relative to its parent comes from keyframed position, rotation
// and scale tracks (linear interpolation; the rotation is kept as Euler angles in radians
// about x, then y, then z, so a point p maps to p * Rx * Ry * Rz * T); the node transform is
// that local transform followed by the parent's node transform. A node with a target node
// keeps its position and scale but turns so that its -z axis points at the target (world
// z stays up where it can). The object-offset transform (position, rotation, scale) sits
// between the object and the node: the object transform is offset * node transform, or the
// identity after world-space modifiers, whose results are already in world space.
//
// The node references its object (reference 0) and its material (reference 1); both live by
// their references (they are switched to auto-deletion when set and are deleted when the
// last node lets go). Render data is observed, not owned. The user-property text is a buffer of "key = value" lines;
// typed reads leave the caller's value alone when the key is absent or its value does not
// parse as the type. Keys compare without regard to case. The host's thread changes nodes;
// render threads only read them while no one does.

#include <memory>
#include <string>
#include <vector>

#include "host/core/Animatable.h"
#include "host/core/HostTypes.h"
#include "host/core/Matrix3.h"
#include "host/scene/KeyTrack.h"
#include "host/scene/Object.h"

class Mtl;
class RenderData;
class TriObject;

constexpr SClass_ID BASENODE_CLASS_ID = 0x0001;
inline constexpr Class_ID NODE_CLASS_ID{0x0001, 0x0001};

// Releases a node (or any host object) through DeleteThis.
struct INodeDeleter {
    void operator()(Animatable* a) const {
        if (a)
            a->DeleteThis();
    }
};

class INode : public ReferenceTarget {
public:
    INode();
    explicit INode(const std::string& name);
    ~INode() override;

    SClass_ID SuperClassID() override { return BASENODE_CLASS_ID; }
    Class_ID ClassID() override { return NODE_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "Node"; }
    int NumRefs() override { return 2; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle rtarg) override;
    RefResult NotifyRefChanged(Interval changeInt, RefTargetHandle hTarget, PartID& partID,
                               RefMessage message) override;

    // Name and hierarchy.
    const char* GetName() const { return name_.c_str(); }
    const std::string& Name() const { return name_; }
    void SetName(const std::string& n) { name_ = n; }
    bool IsRootNode() const { return isRoot_; }
    INode* GetParentNode() const { return parent_; }
    int NumberOfChildren() const { return int(children_.size()); }
    INode* GetChildNode(int i) const { return children_[size_t(i)].get(); }
    // Makes child a child of this node, taking it from its former parent (or from the
    // caller when it had none: the node then owns it). Refuses (answers false) to attach
    // a node to itself or to one of its own descendants, and to attach the root node.
    bool AttachChild(INode* child);
    // Takes child away from this node and hands it to the caller.
    std::unique_ptr<INode, INodeDeleter> DetachChild(INode* child);
    // True when n is this node or one of its ancestors.
    bool IsAncestorOrSelf(const INode* n) const;

    // Object and evaluation.
    Object* GetObjectRef() const { return obj_; }
    void SetObjectRef(Object* o);
    // The object under all modifiers.
    Object* GetBaseObject() const;
    // The object at the end of the node's pipeline at t, world-space modifiers included.
    // With evalHidden false a hidden node answers an empty state.
    ObjectState EvalWorldState(TimeValue t, BOOL evalHidden = TRUE);

    // Transforms at t; valid, when given, is narrowed to where the answer holds.
    Matrix3 GetNodeTM(TimeValue t, Interval* valid = nullptr);
    Matrix3 GetObjTMBeforeWSM(TimeValue t, Interval* valid = nullptr);
    Matrix3 GetObjTMAfterWSM(TimeValue t, Interval* valid = nullptr);
    Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr) {
        return GetObjTMAfterWSM(t, valid);
    }
    // The keyframed local transform: position, Euler rotation (radians) and scale.
    KeyTrack<Point3>& PositionTrack() { return pos_; }
    KeyTrack<Point3>& RotationTrack() { return rot_; }
    KeyTrack<Point3>& ScaleTrack() { return scale_; }
    // The local transform (relative to the parent) at t.
    Matrix3 GetLocalTM(TimeValue t, Interval* valid = nullptr);
    void SetObjOffsetPos(const Point3& p) { offPos_ = p; }
    void SetObjOffsetRot(const Point3& eulerRadians) { offRot_ = eulerRadians; }
    void SetObjOffsetScale(const Point3& s) { offScale_ = s; }
    Point3 GetObjOffsetPos() const { return offPos_; }
    Point3 GetObjOffsetRot() const { return offRot_; }
    Point3 GetObjOffsetScale() const { return offScale_; }
    Matrix3 GetObjOffsetTM() const;

    // Target node (observed). Refuses the node itself and its descendants.
    INode* GetTarget() const { return target_; }
    bool SetTarget(INode* target);

    // Visibility in [0, 1] at t, times the parent's when inherited.
    float GetVisibility(TimeValue t, Interval* valid = nullptr);
    KeyTrack<float>& VisibilityTrack() { return vis_; }
    void SetVisibility(TimeValue t, float v) { vis_.SetKey(t, v); }
    BOOL GetInheritVisibility() const { return inheritVis_; }
    void SetInheritVisibility(BOOL on) { inheritVis_ = on; }

    // The image motion-blur multiplier at t (1 by default), which renderers keep per node
    // in the G-buffer's node table.
    float GetImageBlurMultiplier(TimeValue t) const { return imageBlur_.Value(t); }
    KeyTrack<float>& ImageBlurMultiplierTrack() { return imageBlur_; }

    // Render flags.
    BOOL Renderable() const { return renderable_; }
    void SetRenderable(BOOL on) { renderable_ = on; }
    BOOL GetPrimaryVisibility() const { return primaryVis_; }
    void SetPrimaryVisibility(BOOL on) { primaryVis_ = on; }
    BOOL GetSecondaryVisibility() const { return secondaryVis_; }
    void SetSecondaryVisibility(BOOL on) { secondaryVis_ = on; }
    BOOL CastShadows() const { return castShadows_; }
    void SetCastShadows(BOOL on) { castShadows_ = on; }
    BOOL RcvShadows() const { return rcvShadows_; }
    void SetRcvShadows(BOOL on) { rcvShadows_ = on; }
    BOOL ApplyAtmospherics() const { return applyAtmos_; }
    void SetApplyAtmospherics(BOOL on) { applyAtmos_ = on; }

    // G-buffer object id (set by the user) and 16-bit render id (set by a renderer).
    ULONG GetGBufID() const { return gbufID_; }
    void SetGBufID(ULONG id) { gbufID_ = id; }
    unsigned short GetRenderID() const { return renderID_; }
    void SetRenderID(unsigned short id) { renderID_ = id; }

    // Wire colour as 0x00BBGGRR.
    DWORD GetWireColor() const { return wireColor_; }
    void SetWireColor(DWORD c) { wireColor_ = c & 0x00FFFFFFu; }

    Mtl* GetMtl() const { return mtl_; }
    void SetMtl(Mtl* m);

    // User properties.
    void GetUserPropBuffer(std::string& buf) const { buf = userProps_; }
    const std::string& UserPropBuffer() const { return userProps_; }
    void SetUserPropBuffer(const std::string& buf) { userProps_ = buf; }
    bool UserPropExists(const std::string& key) const;
    bool GetUserPropString(const std::string& key, std::string& value) const;
    bool GetUserPropInt(const std::string& key, int& value) const;
    bool GetUserPropFloat(const std::string& key, float& value) const;
    bool GetUserPropBool(const std::string& key, bool& value) const;
    bool GetUserPropBool(const std::string& key, BOOL& value) const;
    // Writes replace the key's first line or append "key = value". A key that is empty or
    // holds '=' or a line break is refused (false); line breaks in a string value become
    // spaces, and non-finite floats are refused.
    bool SetUserPropString(const std::string& key, const std::string& value);
    bool SetUserPropInt(const std::string& key, int value);
    bool SetUserPropFloat(const std::string& key, float value);
    bool SetUserPropBool(const std::string& key, bool value);

    // Render data a renderer attaches for a render (observed, not owned).
    RenderData* GetRenderData() const { return renderData_; }
    void SetRenderData(RenderData* rd) { renderData_ = rd; }

    // Selection, display and group state.
    BOOL Selected() const { return selected_; }
    void SetSelected(BOOL on) { selected_ = on; }
    BOOL IsHidden() const { return hidden_; }
    void Hide(BOOL on) { hidden_ = on; }
    BOOL IsFrozen() const { return frozen_; }
    void Freeze(BOOL on) { frozen_ = on; }
    BOOL IsGroupMember() const { return groupMember_; }
    void SetGroupMember(BOOL on) { groupMember_ = on; }
    BOOL IsGroupHead() const { return groupHead_; }
    void SetGroupHead(BOOL on) { groupHead_ = on; }

private:
    friend class Scene;
    struct ObjDeleter {
        void operator()(Object* o) const;
    };
    bool setUserPropText(const std::string& key, const std::string& value);
    Matrix3 lookAt(const Matrix3& tm, TimeValue t, Interval* valid);
    // True when this node's transform depends on n (through parents or targets).
    bool dependsOn(const INode* n) const;
    void applyTargetDistance(TimeValue t);

    std::string name_;
    bool isRoot_ = false;
    INode* parent_ = nullptr;
    std::vector<std::unique_ptr<INode, INodeDeleter>> children_;
    Object* obj_ = nullptr;
    Mtl* mtl_ = nullptr;
    INode* target_ = nullptr;
    RenderData* renderData_ = nullptr;

    KeyTrack<Point3> pos_;
    KeyTrack<Point3> rot_;
    KeyTrack<Point3> scale_{Point3(1, 1, 1)};
    Point3 offPos_;
    Point3 offRot_;
    Point3 offScale_{1, 1, 1};
    KeyTrack<float> vis_{1.0f};
    BOOL inheritVis_ = TRUE;
    KeyTrack<float> imageBlur_{1.0f};

    BOOL renderable_ = TRUE;
    BOOL primaryVis_ = TRUE;
    BOOL secondaryVis_ = TRUE;
    BOOL castShadows_ = TRUE;
    BOOL rcvShadows_ = TRUE;
    BOOL applyAtmos_ = TRUE;
    ULONG gbufID_ = 0;
    unsigned short renderID_ = 0;
    DWORD wireColor_ = 0x00808080;
    std::string userProps_;
    BOOL selected_ = FALSE, hidden_ = FALSE, frozen_ = FALSE;
    BOOL groupMember_ = FALSE, groupHead_ = FALSE;

    // Result of world-space modifiers, owned by the node.
    std::unique_ptr<Object, ObjDeleter> wsResult_;
};
