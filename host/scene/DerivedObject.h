#pragma once
// A derived object: a base object with an ordered stack of modifiers. Index 0 is the top of
// the stack (applied last); evaluation starts from the base object and applies the enabled
// object-space modifiers from the bottom (the highest index) up. World-space modifiers in
// the stack are left to the node (INode::EvalWorldState), which applies them in world space.
//
// The derived object holds references to the base object (reference 0) and to each
// modifier (references 1..n in stack order). Base object and modifiers live by these
// references: they are switched to auto-deletion when added and are deleted when the last
// reference to them goes. The derived object owns the evaluated result (a copy; the base
// object is never changed by modifiers) and keeps it for the validity of the last
// evaluation. Host's thread only.

#include <memory>
#include <vector>

#include "host/scene/Modifier.h"
#include "host/scene/Object.h"

class TriObject;

inline constexpr Class_ID derivObjClassID{0x0001, 0};

class IDerivedObject : public Object {
public:
    IDerivedObject();
    explicit IDerivedObject(Object* base);
    ~IDerivedObject() override;

    SClass_ID SuperClassID() override { return GEN_DERIVOB_CLASS_ID; }
    Class_ID ClassID() override { return derivObjClassID; }
    void GetClassName(std::string& s) override { s = "Derived Object"; }

    ObjectState Eval(TimeValue t) override;
    Object* FindBaseObject() override;
    int IsRenderable() override;
    Interval ObjectValidity(TimeValue t) override;

    void SetObject(Object* base);
    Object* GetObjRef() { return base_; }

    int NumModifiers() const { return int(mods_.size()); }
    Modifier* GetModifier(int i) { return mods_[size_t(i)]; }
    // Inserts mod before stack position `before` (0 = on top; past the end = at the bottom).
    void AddModifier(Modifier* mod, int before = 0);
    void DeleteModifier(int i);
    // True when an enabled world-space modifier is in the stack.
    bool HasWorldSpaceModifiers();

    int NumRefs() override { return 1 + int(mods_.size()); }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle rtarg) override;
    RefResult NotifyRefChanged(Interval changeInt, RefTargetHandle hTarget, PartID& partID,
                               RefMessage message) override;

private:
    struct DeleteThisDeleter {
        void operator()(Object* o) const;
    };
    void invalidate();

    Object* base_ = nullptr;
    std::vector<Modifier*> mods_;
    std::unique_ptr<Object, DeleteThisDeleter> result_;
    Object* resultObj_ = nullptr;  // result_ or the base object's own evaluation
    Interval resultValid_;
};
