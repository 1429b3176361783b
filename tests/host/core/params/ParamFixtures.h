#pragma once
// Small host objects for the parameter-block tests: a class descriptor, an owner that
// records what it is told, and stand-ins for a map and a material that only answer their
// superclass.

#include <string>
#include <vector>

#include "host/core/Animatable.h"
#include "host/core/ClassDesc.h"
#include "host/core/ParamBlock2.h"

class TestClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL) override { return nullptr; }
    const char* ClassName() override { return "TestObject"; }
    SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(0x1234, 0x5678); }
    const char* Category() override { return ""; }
};

// A target that only says what it is; clones are counted.
class FakeTarget : public ReferenceTarget {
public:
    explicit FakeTarget(SClass_ID sc, int tag = 0) : tag(tag), sc_(sc) {}
    SClass_ID SuperClassID() override { return sc_; }
    RefTargetHandle Clone(RemapDir& remap) override {
        auto* c = new FakeTarget(sc_, tag + 1000);
        BaseClone(this, c, remap);
        return c;
    }
    void changed() { NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE); }
    void destroy() { DeleteThis(); }

    int tag;

private:
    SClass_ID sc_;
};

inline FakeTarget* newMap(int tag = 0) { return new FakeTarget(TEXMAP_CLASS_ID, tag); }
inline FakeTarget* newMtl(int tag = 0) { return new FakeTarget(MATERIAL_CLASS_ID, tag); }

// An owner with `n` reference slots that records every change it is told about together
// with the block's last changed id at that moment.
class RecordingOwner : public ReferenceTarget {
public:
    explicit RecordingOwner(int n = 2) : refs_(size_t(n), nullptr) {}
    ~RecordingOwner() override { DeleteAllRefsFromMe(); }

    int NumRefs() override { return int(refs_.size()); }
    RefTargetHandle GetReference(int i) override {
        return i >= 0 && i < NumRefs() ? refs_[size_t(i)] : nullptr;
    }
    void SetReference(int i, RefTargetHandle t) override {
        if (i >= 0 && i < NumRefs())
            refs_[size_t(i)] = t;
    }
    RefResult NotifyRefChanged(Interval, RefTargetHandle target, PartID&,
                               RefMessage message) override {
        if (message == REFMSG_CHANGE) {
            auto* pb = dynamic_cast<IParamBlock2*>(target);
            changes.push_back(pb ? pb->LastNotifyParamID() : ParamID(-100));
        }
        return REF_SUCCEED;
    }
    RefTargetHandle Clone(RemapDir& remap) override {
        auto* c = new RecordingOwner(NumRefs());
        BaseClone(this, c, remap);
        for (int i = 0; i < NumRefs(); i++)
            c->ReplaceReference(i, remap.CloneRef(refs_[size_t(i)]));
        return c;
    }
    void destroy() { DeleteThis(); }

    IParamBlock2* block(int i = 0) { return dynamic_cast<IParamBlock2*>(GetReference(i)); }

    std::vector<ParamID> changes;

private:
    std::vector<RefTargetHandle> refs_;
};
