#pragma once
// Parameter blocks: the values of one object's parameters, as its ParamBlockDesc2 declares
// them.
//
// A block belongs to one owner (the object whose parameters it holds), which references it;
// the block deletes itself when its last reference goes (auto-deletion). Values are read and
// written by parameter id at a time:
// - A set clamps to the declared range (floats that are not finite are refused), passes the
//   value through the parameter's accessor, stores it, records the id as the last changed
//   one and tells the dependents (REFMSG_CHANGE); the owner asks LastNotifyParamID.
// - An animatable parameter keeps keys (time, value) read with linear interpolation and held
//   constant outside them. With animation on (AnimateOn), a set makes or replaces the key at
//   t; with it off, a set on a parameter that has keys moves all of them by the change at t,
//   so the animation keeps its shape, and a set on one without keys sets its constant value.
// - A read narrows the caller's validity interval to the span over which the value stays
//   (only keyed parameters narrow it) and passes the value through the accessor.
// - Maps, materials and nodes are references of the block, in declaration order (or, for
//   P_OWNERS_REF parameters, the owner's reference at the declared index). A change of a
//   referenced object reaches the owner with the parameter as the last changed id.
// - Save writes every value that is not transient and not a reference (references are
//   saved as the block's references by whoever saves the scene). Load reads what it knows:
//   parameters the descriptor does not declare are skipped, and a stored value of another
//   kind than declared leaves the current value.
//
// Blocks are changed on the host's thread; render threads read them while nobody writes.

#include <string>
#include <vector>

#include "host/core/Animatable.h"
#include "host/core/HostTypes.h"
#include "host/core/ParamBlockDesc2.h"
#include "host/scene/KeyTrack.h"

class IParamMap2;
class INode;
class Mtl;
class Texmap;

// The host's animation switch: while it is on, sets on animatable parameters make keys.
bool Animating();
void AnimateOn();
void AnimateOff();

// The block's class identity.
constexpr SClass_ID PARAMETER_BLOCK2_CLASS_ID = 0x0910;
inline constexpr Class_ID PARAMBLOCK2_CLASS_ID{0x0910, 0x0002};

class IParamBlock2 : public ReferenceTarget {
public:
    // `desc` must not be null (CreateParameterBlock2 checks it).
    IParamBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner);

    SClass_ID SuperClassID() override { return PARAMETER_BLOCK2_CLASS_ID; }
    Class_ID ClassID() override { return PARAMBLOCK2_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "ParamBlock2"; }

    ParamBlockDesc2* GetDesc() const { return desc_; }
    BlockID ID() const { return desc_->ID(); }
    const LocalName& GetLocalName() const { return desc_->GetLocalName(); }
    int NumParams() const { return desc_->Count(); }
    // The declared type of a parameter; -1 (as ParamType2) when the block has no such id.
    ParamType2 GetParameterType(ParamID id) const;

    ReferenceMaker* GetOwner() const { return owner_; }
    void SetOwner(ReferenceMaker* owner) { owner_ = owner; }

    // The dialogs' parameter map of the block while its rollout is open; not owned.
    IParamMap2* GetMap() const { return map_; }
    void SetMap(IParamMap2* m) { map_ = m; }

    // The id of the parameter whose change was announced last; -1 after a change of all.
    ParamID LastNotifyParamID() const { return lastNotifyID_; }

    // Reads; FALSE (and nothing changed) when the id is unknown or of another kind. Ints
    // read int and bool parameters; floats read float, angle and percent parameters.
    BOOL GetValue(ParamID id, TimeValue t, int& v, Interval& valid);
    BOOL GetValue(ParamID id, TimeValue t, float& v, Interval& valid);
    BOOL GetValue(ParamID id, TimeValue t, Color& v, Interval& valid);
    BOOL GetValue(ParamID id, TimeValue t, Point3& v, Interval& valid);
    BOOL GetValue(ParamID id, TimeValue t, std::string& v, Interval& valid);
    BOOL GetValue(ParamID id, TimeValue t, ReferenceTarget*& v, Interval& valid);

    // Writes; FALSE (and nothing changed) when the id is unknown or of another kind, a float
    // is not finite, or a reference is of the wrong class.
    BOOL SetValue(ParamID id, TimeValue t, int v);
    BOOL SetValue(ParamID id, TimeValue t, float v);
    BOOL SetValue(ParamID id, TimeValue t, double v) { return SetValue(id, t, float(v)); }
    BOOL SetValue(ParamID id, TimeValue t, const Color& v);
    BOOL SetValue(ParamID id, TimeValue t, const Point3& v);
    BOOL SetValue(ParamID id, TimeValue t, const std::string& v);
    BOOL SetValue(ParamID id, TimeValue t, const char* v) {
        return SetValue(id, t, std::string(v ? v : ""));
    }
    BOOL SetValue(ParamID id, TimeValue t, ReferenceTarget* v);

    // Reads that answer the value (the type's zero when the read fails).
    int GetInt(ParamID id, TimeValue t = 0);
    float GetFloat(ParamID id, TimeValue t = 0);
    Color GetColor(ParamID id, TimeValue t = 0);
    Point3 GetPoint3(ParamID id, TimeValue t = 0);
    std::string GetStr(ParamID id, TimeValue t = 0);
    Texmap* GetTexmap(ParamID id, TimeValue t = 0);
    Mtl* GetMtl(ParamID id, TimeValue t = 0);
    INode* GetINode(ParamID id, TimeValue t = 0);

    // Number of keys of a parameter (0 for one that is not keyed or unknown).
    int NumKeys(ParamID id) const;
    // Key k (0 <= k < NumKeys(id)) of a keyed parameter: its time, and its value in v.f
    // (floats) or v.p (colours, points), as stored (before the accessor). FALSE, and nothing
    // changed, for an unknown id or a key out of range.
    BOOL GetKey(ParamID id, int k, TimeValue& t, PB2Value& v) const;

    // Back to the declared defaults, keys and references removed. With callSetHandlers the
    // accessors see the defaults as sets; with updateUI the class's rollouts are refreshed.
    // One change is announced, with -1 as the last changed id.
    void ResetAll(BOOL updateUI = TRUE, BOOL callSetHandlers = TRUE);
    // One parameter back to its default; announced as a change of that parameter.
    void Reset(ParamID id);

    // References: the block's map, material and node parameters in declaration order.
    int NumRefs() override { return desc_->NumBlockRefs(); }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    RefResult NotifyRefChanged(Interval changeInt, RefTargetHandle hTarget, PartID& partID,
                               RefMessage message) override;

    IOResult Save(ISave* isave) override;
    IOResult Load(ILoad* iload) override;

    // A block of the same descriptor with the same values and keys; referenced maps,
    // materials and nodes are cloned through `remap`. Its owner is the owner's clone when
    // the directory knows it (the owner entered itself with BaseClone), else none: the
    // owner's Clone then sets it with SetOwner.
    RefTargetHandle Clone(RemapDir& remap) override;

    // An owner's Clone: sets reference `refIndex` of `copy` to remap's clone of `pb` (nothing
    // for a null block) owned by `copy`.
    static void CloneInto(IParamBlock2* pb, ReferenceMaker* copy, int refIndex, RemapDir& remap);

protected:
    ~IParamBlock2() override;

private:
    struct Slot {
        PB2Value value;            // the value of a parameter without keys
        KeyTrack<float> fkeys;     // keys of an animatable float
        KeyTrack<Point3> pkeys;    // keys of an animatable colour or point
    };

    // The index of a parameter whose declaration `fits` accepts; -1 when the id is unknown
    // or of another kind.
    template <class Fits> int find(ParamID id, Fits fits) const;
    template <class Fits>
    bool readIf(ParamID id, TimeValue t, Interval& valid, Fits fits, PB2Value& out);
    // The value, or the type's zero when the read fails.
    template <class T> T valueOr(ParamID id, TimeValue t);
    // The object of a reference parameter of `type`; null for another type or class.
    ReferenceTarget* referenceAt(ParamID id, TimeValue t, ParamType2 type);
    BOOL setTriple(int index, TimeValue t, const Point3& v);
    // Passes a checked and clamped value through the accessor, stores and announces it;
    // false when a reference cannot be set.
    bool store(int index, TimeValue t, PB2Value v);
    // The stored value at t, before the accessor.
    PB2Value current(int index, TimeValue t, Interval& valid) const;
    PB2Value read(int index, TimeValue t, Interval& valid);
    void resetSlot(int index, bool callSetHandler);
    void announce(ParamID id);
    ReferenceTarget* referenceOf(int index) const;
    void setReferenceOf(int index, ReferenceTarget* target);

    ParamBlockDesc2* desc_;
    ReferenceMaker* owner_;
    IParamMap2* map_ = nullptr;
    ParamID lastNotifyID_ = -1;
    std::vector<Slot> slots_;
    std::vector<ReferenceTarget*> refs_;
};

// A new block of `desc` for `owner`, at its defaults; null without a descriptor.
IParamBlock2* CreateParameterBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner);
