#include "host/core/Animatable.h"

#include "host/core/NameEnumCallback.h"

#include <algorithm>
#include <unordered_set>

namespace {

// Removes one occurrence of `x` from `v`; answers whether there was one.
template <class T> bool eraseOne(std::vector<T>& v, T x) {
    auto it = std::find(v.begin(), v.end(), x);
    if (it == v.end())
        return false;
    v.erase(it);
    return true;
}

bool isDeletionMessage(RefMessage message) {
    return message == REFMSG_TARGET_DELETED || message == REFMSG_REF_DELETED;
}

// Targets whose NotifyDependents is running on this thread: a change that comes back to
// one of them (through a dependent that is its own referent's referent) stops there.
thread_local std::vector<const ReferenceTarget*> notifying;

class NoRemapDir final : public RemapDir {
public:
    RefTargetHandle CloneRef(RefTargetHandle from) override {
        return from ? from->Clone(*this) : nullptr;
    }
    RefTargetHandle FindMapping(RefTargetHandle) override { return nullptr; }
    void AddEntry(RefTargetHandle, RefTargetHandle) override {}
};

}  // namespace

// ---- ReferenceMaker ------------------------------------------------------------------------

RefResult ReferenceMaker::MakeRefByID(Interval, int which, RefTargetHandle target) {
    if (which < 0 || which >= NumRefs())
        return REF_FAIL;
    RefTargetHandle old = GetReference(which);
    if (old == target)
        return REF_SUCCEED;
    if (target && target->reaches(this))
        return REF_FAIL;

    // The new target is set and registered before the old one lets go, so that an old
    // target that deletes itself finds the graph already in its new state.
    SetReference(which, target);
    if (target)
        target->addDependent(this);
    if (old) {
        old->removeDependent(this);
        old->MaybeAutoDelete();
    }
    return REF_SUCCEED;
}

RefResult ReferenceMaker::ReplaceReference(int which, RefTargetHandle target) {
    return MakeRefByID(FOREVER, which, target);
}

RefResult ReferenceMaker::DeleteReference(int which) {
    return MakeRefByID(FOREVER, which, nullptr);
}

RefResult ReferenceMaker::DeleteAllRefsFromMe() {
    RefResult result = REF_SUCCEED;
    for (int i = 0; i < NumRefs(); i++)
        if (DeleteReference(i) != REF_SUCCEED)
            result = REF_FAIL;
    return result;
}

int ReferenceMaker::FindRef(RefTargetHandle target) {
    if (!target)
        return -1;
    for (int i = 0; i < NumRefs(); i++)
        if (GetReference(i) == target)
            return i;
    return -1;
}

ReferenceMaker::~ReferenceMaker() {
    // The subclass's slots are gone; the bookkeeping says which targets to leave.
    while (!targets_.empty()) {
        RefTargetHandle t = targets_.back();
        targets_.pop_back();
        eraseOne(t->dependents_, static_cast<RefMakerHandle>(this));
        t->MaybeAutoDelete();
    }
}

// ---- ReferenceTarget -----------------------------------------------------------------------

void ReferenceTarget::addDependent(RefMakerHandle m) {
    dependents_.push_back(m);
    m->targets_.push_back(this);
}

void ReferenceTarget::removeDependent(RefMakerHandle m) {
    if (eraseOne(dependents_, m))
        eraseOne(m->targets_, static_cast<RefTargetHandle>(this));
}

bool ReferenceTarget::reaches(const ReferenceMaker* m) {
    // Depth-first over the references. The visited set is local: the objects' own visited
    // mark may be in use by a walk of the caller's.
    std::vector<ReferenceMaker*> stack{this};
    std::unordered_set<ReferenceMaker*> seen;
    while (!stack.empty()) {
        ReferenceMaker* cur = stack.back();
        stack.pop_back();
        if (cur == m)
            return true;
        if (!seen.insert(cur).second)
            continue;
        for (int i = 0; i < cur->NumRefs(); i++)
            if (ReferenceMaker* r = cur->GetReference(i))
                stack.push_back(r);
    }
    return false;
}

RefResult ReferenceTarget::NotifyDependents(Interval changeInt, PartID partID,
                                            RefMessage message) {
    if (std::find(notifying.begin(), notifying.end(), this) != notifying.end())
        return REF_SUCCEED;
    notifying.push_back(this);
    // A dependent may drop its reference (or others') while it is told: walk a copy and
    // skip those that stopped depending on this target meanwhile. A maker that holds this
    // target in several slots is told once.
    std::vector<RefMakerHandle> snapshot;
    for (RefMakerHandle d : dependents_)
        if (std::find(snapshot.begin(), snapshot.end(), d) == snapshot.end())
            snapshot.push_back(d);
    for (RefMakerHandle d : snapshot) {
        if (std::find(dependents_.begin(), dependents_.end(), d) == dependents_.end())
            continue;
        PartID part = partID;
        RefResult r = d->NotifyRefChanged(changeInt, this, part, message);
        if (r == REF_STOP || isDeletionMessage(message))
            continue;
        if (auto* dt = dynamic_cast<ReferenceTarget*>(d); dt && !dt->destroying_)
            dt->NotifyDependents(changeInt, part, message);
    }
    notifying.pop_back();
    return REF_SUCCEED;
}

void ReferenceTarget::MaybeAutoDelete() {
    if (autoDelete_ && !destroying_ && dependents_.empty())
        DeleteThis();
}

RefTargetHandle ReferenceTarget::Clone(RemapDir&) { return nullptr; }

bool ReferenceTarget::markForAuxFiles(DWORD flags) {
    if (!(flags & FILE_ENUM_CHECK_AWORK1))
        return true;
    if (TestAFlag(A_WORK1))
        return false;
    SetAFlag(A_WORK1);
    return true;
}

void ReferenceTarget::EnumAuxFiles(NameEnumCallback& cb, DWORD flags) {
    if (!markForAuxFiles(flags))
        return;
    if (flags & FILE_ENUM_DONT_RECURSE)
        return;
    for (int i = 0; i < NumRefs(); i++)
        if (RefTargetHandle r = GetReference(i))
            r->EnumAuxFiles(cb, flags);
}

void ReferenceTarget::BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap) {
    if (!from || !to)
        return;
    // The visited mark belongs to walks over the original, not to the copy.
    uint32_t flags = from->GetAFlags() & ~A_WORK1;
    to->ClearAFlag(0xFFFFFFFFu);
    to->SetAFlag(flags);
    to->autoDelete_ = from->autoDelete_;
    if (!remap.FindMapping(from))
        remap.AddEntry(from, to);
}

ReferenceTarget::~ReferenceTarget() {
    destroying_ = true;
    NotifyDependents(FOREVER, PART_ALL, REFMSG_TARGET_DELETED);
    // Whatever still depends on this object loses its slots holding it.
    while (!dependents_.empty()) {
        RefMakerHandle d = dependents_.back();
        dependents_.pop_back();
        eraseOne(d->targets_, static_cast<RefTargetHandle>(this));
        for (int i = 0; i < d->NumRefs(); i++)
            if (d->GetReference(i) == this)
                d->SetReference(i, nullptr);
    }
}

// ---- RemapDir ------------------------------------------------------------------------------

RefTargetHandle RemapDir::CloneRef(RefTargetHandle from) {
    if (!from)
        return nullptr;
    if (RefTargetHandle to = FindMapping(from))
        return to;
    RefTargetHandle to = from->Clone(*this);
    if (to && !FindMapping(from))
        AddEntry(from, to);
    return to;
}

RefTargetHandle RemapDir::FindMapping(RefTargetHandle from) {
    for (const auto& [f, t] : map_)
        if (f == from)
            return t;
    return nullptr;
}

void RemapDir::AddEntry(RefTargetHandle from, RefTargetHandle to) {
    if (from && to)
        map_.emplace_back(from, to);
}

RemapDir& NoRemap() {
    static NoRemapDir dir;
    return dir;
}
