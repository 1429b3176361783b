#include "host/scene/DerivedObject.h"

#include <algorithm>

#include "host/scene/TriObject.h"

void IDerivedObject::DeleteThisDeleter::operator()(Object* o) const {
    if (o)
        o->DeleteThis();
}

IDerivedObject::IDerivedObject() = default;

IDerivedObject::IDerivedObject(Object* base) { SetObject(base); }

IDerivedObject::~IDerivedObject() { DeleteAllRefsFromMe(); }

RefTargetHandle IDerivedObject::GetReference(int i) {
    if (i == 0)
        return base_;
    if (i >= 1 && i <= NumModifiers())
        return mods_[size_t(i - 1)];
    return nullptr;
}

void IDerivedObject::SetReference(int i, RefTargetHandle rtarg) {
    if (i == 0)
        base_ = static_cast<Object*>(rtarg);
    else if (i >= 1 && i <= NumModifiers())
        mods_[size_t(i - 1)] = static_cast<Modifier*>(rtarg);
    invalidate();
}

RefResult IDerivedObject::NotifyRefChanged(Interval, RefTargetHandle, PartID&, RefMessage) {
    invalidate();
    return REF_SUCCEED;
}

void IDerivedObject::invalidate() {
    result_.reset();
    resultObj_ = nullptr;
    resultValid_ = NEVER;
}

void IDerivedObject::SetObject(Object* base) {
    if (base)
        base->SetAutoDelete(true);
    MakeRefByID(FOREVER, 0, base);
    invalidate();
}

void IDerivedObject::AddModifier(Modifier* mod, int before) {
    if (!mod)
        return;
    before = std::clamp(before, 0, NumModifiers());
    // The stack grows by one slot holding nothing yet; the new modifier is referenced into
    // its place after the slots below it have moved down.
    mods_.insert(mods_.begin() + before, nullptr);
    mod->SetAutoDelete(true);
    if (MakeRefByID(FOREVER, before + 1, mod) != REF_SUCCEED)
        mods_.erase(mods_.begin() + before);
    invalidate();
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void IDerivedObject::DeleteModifier(int i) {
    if (i < 0 || i >= NumModifiers())
        return;
    Modifier* mod = mods_[size_t(i)];
    // Take the slot out of the stack first so that the remaining slots keep their
    // references; then let the modifier go.
    mods_.erase(mods_.begin() + i);
    if (mod) {
        mods_.push_back(mod);
        DeleteReference(NumModifiers());
        mods_.pop_back();
    }
    invalidate();
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

bool IDerivedObject::HasWorldSpaceModifiers() {
    for (Modifier* m : mods_)
        if (m && m->IsEnabled() && m->SuperClassID() == WSM_CLASS_ID)
            return true;
    return false;
}

Object* IDerivedObject::FindBaseObject() { return base_ ? base_->FindBaseObject() : nullptr; }

int IDerivedObject::IsRenderable() { return base_ ? base_->IsRenderable() : 0; }

Interval IDerivedObject::ObjectValidity(TimeValue t) {
    if (resultObj_ && resultValid_.InInterval(t))
        return resultValid_;
    ObjectState os = Eval(t);
    return os.obj ? resultValid_ : NEVER;
}

ObjectState IDerivedObject::Eval(TimeValue t) {
    if (resultObj_ && resultValid_.InInterval(t))
        return ObjectState(resultObj_);
    invalidate();
    if (!base_)
        return ObjectState();

    ObjectState base = base_->Eval(t);
    if (!base.obj)
        return ObjectState();
    Interval valid = base.obj->ObjectValidity(t);

    // The enabled object-space modifiers, bottom (highest index) first.
    std::vector<Modifier*> active;
    for (int i = NumModifiers() - 1; i >= 0; i--) {
        Modifier* m = mods_[size_t(i)];
        if (m && m->IsEnabled() && m->SuperClassID() == OSM_CLASS_ID)
            active.push_back(m);
    }

    if (active.empty()) {
        resultObj_ = base.obj;
        resultValid_ = valid;
        return base;
    }

    // Modifiers work on a copy of the base object converted to their input type, so the
    // base object itself is never changed by them.
    Object* work = nullptr;  // owned here until it becomes the cached result
    for (Modifier* m : active) {
        Object* current = work ? work : base.obj;
        Object* converted = current->ConvertToType(t, m->InputType());
        if (!converted)
            continue;  // this modifier cannot work on what the stack has produced
        if (converted == current) {
            if (!work) {
                converted = static_cast<Object*>(current->Clone(NoRemap()));
                if (!converted)
                    continue;
                work = converted;
            }
        } else {
            if (work)
                work->DeleteThis();
            work = converted;
        }
        ModContext mc;
        ObjectState os(work);
        m->ModifyObject(t, mc, &os, nullptr);
        valid &= m->LocalValidity(t);
    }
    if (!work) {
        resultObj_ = base.obj;
        resultValid_ = valid;
        return base;
    }
    if (work->ClassID() == triObjectClassID)
        static_cast<TriObject*>(work)->SetValidity(valid);
    result_.reset(work);
    resultObj_ = work;
    resultValid_ = valid;
    return ObjectState(work);
}
