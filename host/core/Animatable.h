#pragma once
// The host's object model: animatables, reference makers and reference targets.
//
// Every scene object of the host (nodes, objects, modifiers, materials, maps, lights,
// parameter blocks, renderers, ...) is an Animatable. A ReferenceMaker holds numbered
// references to ReferenceTargets; a target keeps the list of makers that depend on it and
// notifies them of changes (NotifyDependents -> NotifyRefChanged). Objects are released
// through DeleteThis, never through delete. These objects are touched by the host's thread;
// during a render the renderer's threads only read them.
//
// The graph keeps itself consistent: a maker that goes away unregisters from its targets,
// and a target that goes away tells its dependents (REFMSG_TARGET_DELETED) and clears the
// slots that still hold it, so no slot is ever left pointing at a deleted object. A
// reference that would close a loop is refused. Ownership by references is opt-in: a target
// switched to auto-deletion (SetAutoDelete) is deleted when its last dependent lets go;
// every other object is owned by whoever made it.

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/ClassID.h"
#include "host/core/HostTypes.h"
#include "host/core/Time.h"

class ISave;
class ILoad;
class ReferenceTarget;
class ReferenceMaker;
class RemapDir;
class NameEnumCallback;
using RefTargetHandle = ReferenceTarget*;
using RefMakerHandle = ReferenceMaker*;
using PartID = uint32_t;
using RefMessage = int;

enum RefResult { REF_FAIL = 0, REF_SUCCEED = 1, REF_DONTCARE = 2, REF_STOP = 3 };
enum IOResult { IO_OK = 0, IO_END = 1, IO_ERROR = 2 };

// Change messages the host sends to dependents.
constexpr RefMessage REFMSG_TARGET_DELETED = 0x20;
constexpr RefMessage REFMSG_CHANGE = 0x50;
constexpr RefMessage REFMSG_SUBANIM_STRUCTURE_CHANGED = 0x107;
constexpr RefMessage REFMSG_REF_DELETED = 0x10A;

// Parts of an object a change concerns.
constexpr PartID PART_TOPO = 1u << 0;
constexpr PartID PART_GEOM = 1u << 1;
constexpr PartID PART_TEXMAP = 1u << 2;
constexpr PartID PART_MTL = 1u << 3;
constexpr PartID PART_SELECT = 1u << 4;
constexpr PartID PART_DISPLAY = 1u << 7;
constexpr PartID PART_TM = 1u << 9;
constexpr PartID PART_ALL = 0xFFFFFFFFu;

// Flag bits of the per-object flag word.
constexpr uint32_t A_WORK1 = 0x00400000;  // the visited mark of graph walks

class Animatable {
public:
    Animatable() = default;
    Animatable(const Animatable&) = delete;
    Animatable& operator=(const Animatable&) = delete;

    virtual Class_ID ClassID() { return Class_ID(0, 0); }
    virtual SClass_ID SuperClassID() { return 0; }
    virtual void GetClassName(std::string& s) { s.clear(); }

    virtual int NumSubs() { return 0; }
    virtual Animatable* SubAnim(int) { return nullptr; }
    virtual std::string SubAnimName(int) { return {}; }

    // Called before and after a render of every object that takes part in it.
    virtual int RenderBegin(TimeValue, uint32_t /*flags*/ = 0) { return 0; }
    virtual int RenderEnd(TimeValue) { return 0; }

    // Interfaces beyond the base class, by id; none by default.
    virtual void* GetInterface(uint32_t) { return nullptr; }

    // Releases the object. The default deletes it; the host never deletes objects itself.
    virtual void DeleteThis() { delete this; }

    void SetAFlag(uint32_t f) { aflag_ |= f; }
    void ClearAFlag(uint32_t f) { aflag_ &= ~f; }
    bool TestAFlag(uint32_t f) const { return (aflag_ & f) != 0; }
    uint32_t GetAFlags() const { return aflag_; }

protected:
    virtual ~Animatable() = default;

private:
    uint32_t aflag_ = 0;
};

class ReferenceMaker : public Animatable {
public:
    // References are numbered slots; a subclass stores them and answers these two.
    virtual int NumRefs() { return 0; }
    virtual RefTargetHandle GetReference(int) { return nullptr; }

    // A target this object references changed. Unless the answer is REF_STOP, a change
    // (any message but the two deletion messages) travels on to this object's own
    // dependents when it is a target too. The default answers REF_SUCCEED.
    virtual RefResult NotifyRefChanged(Interval changeInt, RefTargetHandle hTarget,
                                       PartID& partID, RefMessage message) {
        (void)changeInt; (void)hTarget; (void)partID; (void)message;
        return REF_SUCCEED;
    }

    virtual IOResult Save(ISave*) { return IO_OK; }
    virtual IOResult Load(ILoad*) { return IO_OK; }

    // Sets reference slot `which` to `target` (null clears it) and registers this maker as
    // the target's dependent; the slot's previous target loses this dependent. REF_FAIL for
    // a slot out of range or a reference that would make a loop (the target depends on this
    // object, or is this object).
    RefResult MakeRefByID(Interval refInterval, int which, RefTargetHandle target);
    RefResult ReplaceReference(int which, RefTargetHandle target);
    // Clears slot `which`; the old target may delete itself (MaybeAutoDelete).
    RefResult DeleteReference(int which);
    RefResult DeleteAllRefsFromMe();
    // The first slot that holds `target`, or -1.
    int FindRef(RefTargetHandle target);

    // Storage of a slot; called by MakeRefByID and friends.
    virtual void SetReference(int, RefTargetHandle) {}

protected:
    // Unregisters from every target this maker still references.
    ~ReferenceMaker() override;

private:
    friend class ReferenceTarget;
    // The targets this maker is registered with, once per slot that holds them. Kept apart
    // from the slots so that the destructor can unregister after the subclass is gone.
    std::vector<RefTargetHandle> targets_;
};

class ReferenceTarget : public ReferenceMaker {
public:
    // A copy of this object; references it holds are mapped through remap so that shared
    // targets are cloned once. The default answers null: a class that can be copied says how.
    virtual RefTargetHandle Clone(RemapDir& remap);

    // Reports the files the object needs to cb (flags FILE_ENUM_*, NameEnumCallback.h). The
    // default has no files of its own and, unless flags hold FILE_ENUM_DONT_RECURSE, asks the
    // targets of its references. With FILE_ENUM_CHECK_AWORK1 an object already carrying
    // A_WORK1 reports nothing, and every object that reports gets the mark (the caller clears
    // it afterwards).
    virtual void EnumAuxFiles(NameEnumCallback& cb, DWORD flags);

    // Tells every dependent of a change, in the order they started to depend on this
    // object; answers REF_SUCCEED.
    RefResult NotifyDependents(Interval changeInt, PartID partID, RefMessage message);

    const std::vector<RefMakerHandle>& Dependents() const { return dependents_; }
    bool HasDependents() const { return !dependents_.empty(); }

    // Called when a reference to the object is removed; the default deletes the object
    // (DeleteThis) when auto-deletion is on and nothing depends on it any more.
    virtual void MaybeAutoDelete();
    // Auto-deletion is off by default: objects owned elsewhere (by a unique_ptr, the host's
    // scene, a static of a plug-in) must not die with their last reference. Objects that
    // live by their references (parameter blocks, maps in slots) switch it on.
    void SetAutoDelete(bool on) { autoDelete_ = on; }
    bool IsAutoDelete() const { return autoDelete_; }

protected:
    // Tells the dependents that the object is deleted (REFMSG_TARGET_DELETED) and clears
    // their slots holding it. The subclass part is gone by then: a dependent may compare
    // the target pointer it is handed, but not call it.
    ~ReferenceTarget() override;
    // Copies the base-class state (flags) of an original into a clone and enters the pair
    // in the remap directory.
    void BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap);
    // The visited mark of EnumAuxFiles: false when flags hold FILE_ENUM_CHECK_AWORK1 and the
    // object carries A_WORK1 already (it reports nothing); else sets the mark if asked to.
    bool markForAuxFiles(DWORD flags);

private:
    friend class ReferenceMaker;
    void addDependent(RefMakerHandle m);
    void removeDependent(RefMakerHandle m);
    // Whether this target can reach `m` by following references (a reference from `m` to
    // this target would close a loop).
    bool reaches(const ReferenceMaker* m);
    std::vector<RefMakerHandle> dependents_;
    bool autoDelete_ = false;
    bool destroying_ = false;
};

// Maps originals to their clones while a graph is cloned, so a target shared by several
// makers is cloned once. A directory lives for one clone operation; it owns nothing.
class RemapDir {
public:
    virtual ~RemapDir() = default;
    // The clone of `from`, made through its Clone on first use; null for null.
    virtual RefTargetHandle CloneRef(RefTargetHandle from);
    // The clone already made of `from`, or null.
    virtual RefTargetHandle FindMapping(RefTargetHandle from);
    virtual void AddEntry(RefTargetHandle from, RefTargetHandle to);

private:
    std::vector<std::pair<RefTargetHandle, RefTargetHandle>> map_;
};

// The directory that maps nothing: every CloneRef makes a fresh copy.
RemapDir& NoRemap();
