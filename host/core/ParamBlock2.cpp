/*
 * Stores the parameter values of one block as its descriptor declares them, and reads, writes,
 * animates, saves, loads and clones them. Public calls turn an id into a slot index with a type
 * test, then pass through read or store, where the accessor hooks run. Plain values live in the
 * slot, animatable floats and triples in key tracks, and references in refs_ or with the owner,
 * never in the slot. After a change, announce records the parameter id, notifies the dependents
 * and refreshes the parameter maps. Saving and loading work on the slots directly and bypass the
 * accessors.
 */
#include "host/core/ParamBlock2.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "host/core/ChunkIO.h"
#include "host/core/ClassDesc.h"
#include "host/mtl/Mtl.h"
#include "host/mtl/Texmap.h"
#include "host/scene/INode.h"
#include "host/ui/ParamMap2.h"

namespace {

// One switch for the whole process: it decides for every block whether a set makes a key or moves
// the existing ones.
std::atomic<bool> animateMode{false};

// Saved form of a block, inside the chunk its saver opened for it:
//   kHeaderChunk: uint16 block id
//   kParamChunk, one per saved parameter: uint16 id, uint16 type, uint32 key count, then
//     with no keys the value: int32 (int, bool), float (float, angle, percent), three
//     floats (colour, point) or uint32 length and the bytes (string, file name);
//     with keys, per key int32 time and the value as above.
constexpr unsigned short kHeaderChunk = 0x0001;
constexpr unsigned short kParamChunk = 0x0002;

// The limits are doubles, so the comparison is done in double and only the result is narrowed.
float clampFloat(const ParamDef& d, float v) {
    return d.hasRange ? float(std::clamp(double(v), d.rangeMin, d.rangeMax)) : v;
}

Point3 clampTriple(const ParamDef& d, Point3 p) {
    return {clampFloat(d, p.x), clampFloat(d, p.y), clampFloat(d, p.z)};
}

int clampInt(const ParamDef& d, int v) {
    if (d.hasRange) {
        // Limits that are not whole are rounded inwards, so the result stays inside the range:
        // with 0.5 to 2.5, a 0 becomes 1 and a 9 becomes 2.
        if (double(v) < d.rangeMin)
            v = int(std::ceil(d.rangeMin));
        else if (double(v) > d.rangeMax)
            v = int(std::floor(d.rangeMax));
    }
    // Any nonzero value of a bool parameter becomes 1, so stored bools can be compared directly.
    return d.type == TYPE_BOOL ? (v != 0 ? 1 : 0) : v;
}

// Decides by superclass whether an object may be held by the parameter. Null fits whatever the
// type, since it clears the reference; callers must test isReference themselves.
bool referenceFits(const ParamDef& d, ReferenceTarget* r) {
    if (!r)
        return true;
    switch (d.type) {
    case TYPE_TEXMAP:
        return r->SuperClassID() == TEXMAP_CLASS_ID;
    case TYPE_MTL:
        return r->SuperClassID() == MATERIAL_CLASS_ID;
    case TYPE_INODE:
        return r->SuperClassID() == BASENODE_CLASS_ID;
    default:
        return false;
    }
}

// The kinds of value a parameter is read and written as.
enum class Kind { Int, Float, Color, Point, String, Reference };

// Strict about triples: a colour cannot be read or written as a point, nor the reverse. Loading
// uses the looser sameStorage instead.
bool hasKind(const ParamDef& d, Kind k) {
    switch (k) {
    case Kind::Int:
        return d.isInt();
    case Kind::Float:
        return d.isFloat();
    case Kind::Color:
        return d.type == TYPE_RGBA;
    case Kind::Point:
        return d.type == TYPE_POINT3;
    case Kind::String:
        return d.isString();
    case Kind::Reference:
        return d.isReference();
    }
    return false;
}

// Whether a saved value of `savedType` is stored as the declared parameter is.
bool sameStorage(const ParamDef& d, int savedType) {
    // A scratch definition lets the same type predicates judge the saved type. Types that share a
    // layout are interchangeable, so a saved bool loads into an int and a colour into a point.
    ParamDef saved;
    saved.type = ParamType2(savedType);
    return (d.isInt() && saved.isInt()) || (d.isFloat() && saved.isFloat()) ||
           (d.isTriple() && saved.isTriple()) || (d.isString() && saved.isString());
}

// A set of an animatable value: a key at t while animating; otherwise, with keys, all of
// them move by the change at t (staying in the range); without keys the constant value.
template <class T, class Clamp>
void setAnimated(KeyTrack<T>& keys, TimeValue t, const T& v, Clamp clamp) {
    if (Animating()) {
        keys.SetKey(t, v);
    } else if (keys.NumKeys() > 0) {
        // The change is measured once, before any key moves; measuring it inside the loop would
        // use a curve already shifted. With keys of 10 at time 0 and 20 at time 100 and an upper
        // limit of 25, setting 18 at time 0 gives a delta of 8, and the keys become 18 and 25.
        const T delta = v - keys.Value(t);
        for (int k = 0; k < keys.NumKeys(); k++) {
            const auto& key = keys.GetKey(k);
            // Each key is clamped by itself, so keys that reach a limit lose part of their
            // distance from the others.
            keys.SetKey(key.time, clamp(key.value + delta));
        }
    } else {
        keys.SetConstant(v);
    }
}

IOResult writeTriple(ISave* s, const Point3& p) {
    if (s->WriteFloat(p.x) != IO_OK || s->WriteFloat(p.y) != IO_OK)
        return IO_ERROR;
    return s->WriteFloat(p.z);
}

IOResult readTriple(ILoad* l, Point3& p) {
    if (l->ReadFloat(p.x) != IO_OK || l->ReadFloat(p.y) != IO_OK)
        return IO_ERROR;
    return l->ReadFloat(p.z);
}

}  // namespace

bool Animating() { return animateMode.load(); }
void AnimateOn() { animateMode.store(true); }
void AnimateOff() { animateMode.store(false); }

// ---- construction ----

IParamBlock2::IParamBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner)
    : desc_(desc), owner_(owner), slots_(size_t(desc->Count())),
      refs_(size_t(desc->NumBlockRefs()), nullptr) {
    // The slots start with the declared defaults. The set handlers are not called here, because
    // the owner may still be under construction.
    SetAutoDelete(true);
    for (int i = 0; i < desc_->Count(); i++)
        resetSlot(i, false);
}

IParamBlock2::~IParamBlock2() = default;

IParamBlock2* CreateParameterBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner) {
    return desc ? new IParamBlock2(desc, owner) : nullptr;
}

short ParamBlockDescID(const ParamBlockDesc2* pbd) { return pbd ? pbd->ID() : short(-1); }

void ClassDesc2::MakeAutoParamBlocks(ReferenceMaker* owner) {
    if (!owner)
        return;
    // Only descriptors that ask for automatic construction and name a reference slot of the owner
    // get a block.
    for (int i = 0; i < NumParamBlockDescs(); i++) {
        ParamBlockDesc2* d = GetParamBlockDesc(i);
        if (!d || !(d->Flags() & P_AUTO_CONSTRUCT) || d->RefNo() < 0)
            continue;
        IParamBlock2* block = CreateParameterBlock2(d, owner);
        if (owner->ReplaceReference(d->RefNo(), block) != REF_SUCCEED)
            block->DeleteThis();  // the owner has no such reference: nothing holds it
    }
}

ParamType2 IParamBlock2::GetParameterType(ParamID id) const {
    const ParamDef* d = desc_->GetParamDef(id);
    // An id that is not declared gives -1, which matches none of the types that the typed getters
    // ask for.
    return d ? d->type : ParamType2(-1);
}

// ---- slots ----

template <class Fits> int IParamBlock2::find(ParamID id, Fits fits) const {
    // Returns -1 both for an unknown id and for a parameter of the wrong type, so callers need a
    // single test.
    int i = desc_->IDtoIndex(id);
    return i >= 0 && fits(desc_->ParamByIndex(i)) ? i : -1;
}

ReferenceTarget* IParamBlock2::referenceOf(int index) const {
    // A parameter marked P_OWNERS_REF is only a view of one of the owner's references; without an
    // owner it reads as null.
    const ParamDef& d = desc_->ParamByIndex(index);
    if (d.flags & P_OWNERS_REF)
        return owner_ ? owner_->GetReference(d.ownersRefIndex) : nullptr;
    return refs_[size_t(desc_->BlockRefIndex(index))];
}

void IParamBlock2::setReferenceOf(int index, ReferenceTarget* target) {
    const ParamDef& d = desc_->ParamByIndex(index);
    if (d.flags & P_OWNERS_REF) {
        // Both branches go through ReplaceReference rather than writing a pointer, so the
        // reference graph learns of the change and can refuse it.
        if (owner_)
            owner_->ReplaceReference(d.ownersRefIndex, target);
    } else {
        ReplaceReference(desc_->BlockRefIndex(index), target);
    }
}

// Gives the stored value without the accessor. The interval is passed only to the key tracks; for
// constants and references it stays as the caller supplied it.
PB2Value IParamBlock2::current(int index, TimeValue t, Interval& valid) const {
    const ParamDef& d = desc_->ParamByIndex(index);
    const Slot& s = slots_[size_t(index)];
    PB2Value v = s.value;
    if (d.isReference())
        v.r = referenceOf(index);
    else if ((d.flags & P_ANIMATABLE) && d.isFloat())
        v.f = s.fkeys.Value(t, valid);
    else if ((d.flags & P_ANIMATABLE) && d.isTriple())
        v.p = s.pkeys.Value(t, valid);
    return v;
}

PB2Value IParamBlock2::read(int index, TimeValue t, Interval& valid) {
    PB2Value v = current(index, t, valid);
    const ParamDef& d = desc_->ParamByIndex(index);
    // The accessor runs last, with both the stored value and its interval at hand.
    if (d.accessor)
        d.accessor->Get(v, owner_, d.id, 0, t, valid);
    return v;
}

// Expects a value that is already clamped and a parameter of the right type, which the SetValue
// overloads see to. The accessor runs before anything is stored, and dependents are told only if
// the store succeeded.
bool IParamBlock2::store(int index, TimeValue t, PB2Value v) {
    const ParamDef& d = desc_->ParamByIndex(index);
    if (d.accessor)
        d.accessor->Set(v, owner_, d.id, 0, t);
    Slot& s = slots_[size_t(index)];
    if (d.isReference()) {
        // SetValue made this test too, but the accessor has run since then.
        if (!referenceFits(d, v.r))
            return false;
        if ((d.flags & P_OWNERS_REF) && !owner_)
            return false;
        setReferenceOf(index, v.r);
        // Reading the reference back is how a refusal is noticed.
        if (referenceOf(index) != v.r)
            return false;  // refused by the reference graph (it would make a loop)
    } else if ((d.flags & P_ANIMATABLE) && d.isFloat()) {
        setAnimated(s.fkeys, t, v.f, [&d](float x) { return clampFloat(d, x); });
    } else if ((d.flags & P_ANIMATABLE) && d.isTriple()) {
        setAnimated(s.pkeys, t, v.p, [&d](const Point3& x) { return clampTriple(d, x); });
    } else {
        // Keeps the rule that a slot holds no object pointer; Clone copies the slots whole and
        // relies on it.
        v.r = nullptr;
        s.value = std::move(v);
    }
    announce(d.id);
    return true;
}

// Restores one declared default without announcing it, so that ResetAll can send a single message
// for the whole block.
void IParamBlock2::resetSlot(int index, bool callSetHandler) {
    const ParamDef& d = desc_->ParamByIndex(index);
    PB2Value v = d.defaultValue;
    // Object references have no declared default; resetting one clears it.
    v.r = nullptr;
    if (callSetHandler && d.accessor)
        d.accessor->Set(v, owner_, d.id, 0, 0);
    Slot& s = slots_[size_t(index)];
    if (d.isReference()) {
        // Tested first so that an empty reference causes no graph traffic.
        if (referenceOf(index))
            setReferenceOf(index, nullptr);
        return;
    }
    // Both tracks and the plain value are set whatever the type, so whichever of them current
    // reads for this parameter holds the default.
    s.fkeys.SetConstant(v.f);
    s.pkeys.SetConstant(v.p);
    s.value = std::move(v);
}

void IParamBlock2::announce(ParamID id) {
    // Recorded before the message goes out, so a dependent can ask which parameter changed while
    // it handles the message.
    lastNotifyID_ = id;
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    RefreshParamMaps(this, id);
}

int IParamBlock2::NumKeys(ParamID id) const {
    // Parameters that cannot be animated count as having no keys, the same as unknown ids.
    int i = find(id, [](const ParamDef& d) { return (d.flags & P_ANIMATABLE) != 0; });
    if (i < 0)
        return 0;
    const ParamDef& d = desc_->ParamByIndex(i);
    return d.isFloat() ? slots_[size_t(i)].fkeys.NumKeys() : slots_[size_t(i)].pkeys.NumKeys();
}

BOOL IParamBlock2::GetKey(ParamID id, int k, TimeValue& t, PB2Value& v) const {
    // NumKeys gives 0 for an unknown id, so passing this test also means that the index found
    // below is valid.
    if (k < 0 || k >= NumKeys(id))
        return FALSE;
    const int i = desc_->IDtoIndex(id);
    const Slot& s = slots_[size_t(i)];
    if (desc_->ParamByIndex(i).isFloat()) {
        t = s.fkeys.GetKey(k).time;
        // Only the member that matches the type is written; the rest of v stays as the caller left
        // it.
        v.f = s.fkeys.GetKey(k).value;
    } else {
        t = s.pkeys.GetKey(k).time;
        v.p = s.pkeys.GetKey(k).value;
    }
    return TRUE;
}

// ---- reads ----

template <class Fits>
bool IParamBlock2::readIf(ParamID id, TimeValue t, Interval& valid, Fits fits, PB2Value& out) {
    int i = find(id, fits);
    if (i < 0)
        return false;
    // The output is touched only on success, which is why the GetValue overloads leave the
    // caller's variable unchanged when they return FALSE.
    out = read(i, t, valid);
    return true;
}

namespace {
// The return type is deduced, so this has to stand above its callers.
auto ofKind(Kind k) {
    return [k](const ParamDef& d) { return hasKind(d, k); };
}
}  // namespace

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, int& v, Interval& valid) {
    PB2Value pv;
    return readIf(id, t, valid, ofKind(Kind::Int), pv) ? (v = pv.i, TRUE) : FALSE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, float& v, Interval& valid) {
    PB2Value pv;
    return readIf(id, t, valid, ofKind(Kind::Float), pv) ? (v = pv.f, TRUE) : FALSE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, Color& v, Interval& valid) {
    PB2Value pv;
    return readIf(id, t, valid, ofKind(Kind::Color), pv) ? (v = Color(pv.p), TRUE) : FALSE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, Point3& v, Interval& valid) {
    PB2Value pv;
    return readIf(id, t, valid, ofKind(Kind::Point), pv) ? (v = pv.p, TRUE) : FALSE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, std::string& v, Interval& valid) {
    PB2Value pv;
    return readIf(id, t, valid, ofKind(Kind::String), pv) ? (v = std::move(pv.s), TRUE) : FALSE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, ReferenceTarget*& v, Interval& valid) {
    PB2Value pv;
    return readIf(id, t, valid, ofKind(Kind::Reference), pv) ? (v = pv.r, TRUE) : FALSE;
}

template <class T> T IParamBlock2::valueOr(ParamID id, TimeValue t) {
    T v{};
    Interval valid = FOREVER;
    // An unknown id or a wrong type reads as zero, an empty string or null, which looks the same
    // as a stored value of that kind; a caller that must tell them apart uses GetValue.
    return GetValue(id, t, v, valid) ? v : T{};
}

int IParamBlock2::GetInt(ParamID id, TimeValue t) { return valueOr<int>(id, t); }
float IParamBlock2::GetFloat(ParamID id, TimeValue t) { return valueOr<float>(id, t); }
Color IParamBlock2::GetColor(ParamID id, TimeValue t) { return valueOr<Color>(id, t); }
Point3 IParamBlock2::GetPoint3(ParamID id, TimeValue t) { return valueOr<Point3>(id, t); }
std::string IParamBlock2::GetStr(ParamID id, TimeValue t) { return valueOr<std::string>(id, t); }

// The typed reads check the parameter's type; a set already checked the object's class.
ReferenceTarget* IParamBlock2::referenceAt(ParamID id, TimeValue t, ParamType2 type) {
    // Asking for the exact type first keeps a material parameter from being returned as a texture
    // map.
    ReferenceTarget* r = GetParameterType(id) == type ? valueOr<ReferenceTarget*>(id, t) : nullptr;
    ParamDef d;
    d.type = type;
    // The class is checked again because the accessor's Get runs during the read, and the callers'
    // static_cast depends on the result.
    return r && referenceFits(d, r) ? r : nullptr;
}

Texmap* IParamBlock2::GetTexmap(ParamID id, TimeValue t) {
    return static_cast<Texmap*>(referenceAt(id, t, TYPE_TEXMAP));
}

Mtl* IParamBlock2::GetMtl(ParamID id, TimeValue t) {
    return static_cast<Mtl*>(referenceAt(id, t, TYPE_MTL));
}

INode* IParamBlock2::GetINode(ParamID id, TimeValue t) {
    return static_cast<INode*>(referenceAt(id, t, TYPE_INODE));
}

// ---- writes ----

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, int v) {
    int i = find(id, ofKind(Kind::Int));
    PB2Value pv;
    // There is no definition to clamp against when the lookup failed, so a placeholder is used and
    // the return line rejects the call.
    pv.i = i < 0 ? 0 : clampInt(desc_->ParamByIndex(i), v);
    return i >= 0 && store(i, t, std::move(pv)) ? TRUE : FALSE;
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, float v) {
    int i = find(id, ofKind(Kind::Float));
    PB2Value pv;
    pv.f = i < 0 ? 0.0f : clampFloat(desc_->ParamByIndex(i), v);
    // The raw argument is tested, not the clamped one: with a range, an infinity would otherwise
    // be clamped to a limit and accepted.
    return i >= 0 && std::isfinite(v) && store(i, t, std::move(pv)) ? TRUE : FALSE;
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, const Color& v) {
    return setTriple(find(id, ofKind(Kind::Color)), t, Point3(v.r, v.g, v.b));
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, const Point3& v) {
    return setTriple(find(id, ofKind(Kind::Point)), t, v);
}

BOOL IParamBlock2::setTriple(int index, TimeValue t, const Point3& v) {
    // One component that is NaN or infinite rejects the whole triple, before clamping could hide
    // it.
    if (index < 0 || !v.isFinite())
        return FALSE;
    PB2Value pv;
    pv.p = clampTriple(desc_->ParamByIndex(index), v);
    return store(index, t, std::move(pv)) ? TRUE : FALSE;
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, const std::string& v) {
    int i = find(id, ofKind(Kind::String));
    PB2Value pv;
    pv.s = v;
    return i >= 0 && store(i, t, std::move(pv)) ? TRUE : FALSE;
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, ReferenceTarget* v) {
    // The object's class is part of the lookup, so an unsuitable object is turned away before the
    // accessor sees it.
    int i = find(id, [v](const ParamDef& d) { return d.isReference() && referenceFits(d, v); });
    PB2Value pv;
    pv.r = v;
    return i >= 0 && store(i, t, std::move(pv)) ? TRUE : FALSE;
}

// ---- reset ----

void IParamBlock2::ResetAll(BOOL updateUI, BOOL callSetHandlers) {
    for (int i = 0; i < desc_->Count(); i++)
        resetSlot(i, callSetHandlers != FALSE);
    // -1 stands for the block as a whole, since no single parameter changed.
    lastNotifyID_ = -1;
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    RefreshParamMaps(this, -1);
    if (updateUI && desc_->GetClassDesc())
        desc_->GetClassDesc()->InvalidateUI(desc_);
}

void IParamBlock2::Reset(ParamID id) {
    int i = desc_->IDtoIndex(id);
    if (i < 0)
        return;
    // A single reset always calls the set handler, whereas ResetAll leaves that to its caller.
    resetSlot(i, true);
    announce(id);
}

// ---- references ----

RefTargetHandle IParamBlock2::GetReference(int i) {
    return i >= 0 && i < int(refs_.size()) ? refs_[size_t(i)] : nullptr;
}

void IParamBlock2::SetReference(int i, RefTargetHandle target) {
    // Only stores the pointer. Code in this class that changes a reference calls ReplaceReference
    // instead.
    if (i >= 0 && i < int(refs_.size()))
        refs_[size_t(i)] = target;
}

RefResult IParamBlock2::NotifyRefChanged(Interval, RefTargetHandle hTarget, PartID&,
                                         RefMessage message) {
    // A change of a referenced map, material or node is a change of its parameter; the
    // reference graph passes it on to the owner.
    if (message == REFMSG_TARGET_DELETED || message == REFMSG_REF_DELETED)
        return REF_SUCCEED;
    // If one object fills several block references, the parameter of the lowest one is recorded.
    // References kept by the owner are not in refs_ and so are not matched here.
    for (int r = 0; r < int(refs_.size()); r++)
        if (refs_[size_t(r)] == hTarget && hTarget) {
            lastNotifyID_ = desc_->IndexToID(desc_->ParamIndexOfBlockRef(r));
            break;
        }
    return REF_SUCCEED;
}

// ---- save and load ----

IOResult IParamBlock2::Save(ISave* isave) {
    if (!isave)
        return IO_ERROR;
    isave->BeginChunk(kHeaderChunk);
    if (isave->WriteUInt16(uint16_t(ID())) != IO_OK || isave->EndChunk() != IO_OK)
        return IO_ERROR;
    for (int i = 0; i < desc_->Count(); i++) {
        const ParamDef& d = desc_->ParamByIndex(i);
        // References are not written as parameter chunks, and transient values are left out by
        // declaration; Load skips both kinds as well.
        if ((d.flags & P_TRANSIENT) || d.isReference())
            continue;
        const Slot& s = slots_[size_t(i)];
        const bool animated = (d.flags & P_ANIMATABLE) != 0;
        const uint32_t keys = uint32_t(!animated ? 0
                                       : d.isFloat() ? s.fkeys.NumKeys()
                                                     : s.pkeys.NumKeys());
        isave->BeginChunk(kParamChunk);
        IOResult r = isave->WriteUInt16(uint16_t(d.id));
        if (r == IO_OK)
            r = isave->WriteUInt16(uint16_t(d.type));
        if (r == IO_OK)
            r = isave->WriteUInt32(keys);
        Interval ignored = FOREVER;
        // Uses current rather than read, so the stored value is saved and not what an accessor
        // makes of it. Time 0 is harmless, because the value is used only when there are no keys.
        const PB2Value v = current(i, 0, ignored);
        if (r == IO_OK && keys == 0) {
            if (d.isInt())
                r = isave->WriteInt32(v.i);
            else if (d.isFloat())
                r = isave->WriteFloat(v.f);
            else if (d.isTriple())
                r = writeTriple(isave, v.p);
            else if (d.isString()) {
                // The length goes first and no terminator is written, so an empty string is just a
                // zero length.
                r = isave->WriteUInt32(uint32_t(v.s.size()));
                ULONG n = 0;
                if (r == IO_OK)
                    r = isave->Write(v.s.data(), ULONG(v.s.size()), &n);
            }
        }
        for (uint32_t k = 0; r == IO_OK && k < keys; k++) {
            if (d.isFloat()) {
                const auto& key = s.fkeys.GetKey(int(k));
                r = isave->WriteInt32(key.time);
                if (r == IO_OK)
                    r = isave->WriteFloat(key.value);
            } else {
                const auto& key = s.pkeys.GetKey(int(k));
                r = isave->WriteInt32(key.time);
                if (r == IO_OK)
                    r = writeTriple(isave, key.value);
            }
        }
        // A failure anywhere gives up at once, leaving this chunk unclosed if the write itself
        // failed.
        if (r != IO_OK || isave->EndChunk() != IO_OK)
            return IO_ERROR;
    }
    return IO_OK;
}

IOResult IParamBlock2::Load(ILoad* iload) {
    if (!iload)
        return IO_ERROR;
    // One parameter chunk; IO_ERROR only for a chunk that is cut short.
    auto loadParam = [this, iload]() -> IOResult {
        // Returning IO_OK early leaves the rest of the chunk unread and the parameter as it was;
        // the loop below closes the chunk and goes on with the next one.
        uint16_t id = 0, type = 0;
        uint32_t keys = 0;
        if (iload->ReadUInt16(id) != IO_OK || iload->ReadUInt16(type) != IO_OK ||
            iload->ReadUInt32(keys) != IO_OK)
            return IO_ERROR;
        const int i = desc_->IDtoIndex(ParamID(id));
        if (i < 0)
            return IO_OK;  // a parameter this version does not declare
        const ParamDef& d = desc_->ParamByIndex(i);
        // Keys for a parameter that is no longer animatable are dropped as a whole; no single key
        // is picked as its constant.
        if (!sameStorage(d, type) || (d.flags & P_TRANSIENT) || (keys && !(d.flags & P_ANIMATABLE)))
            return IO_OK;
        Slot& s = slots_[size_t(i)];
        if (keys == 0) {
            // Starts from the slot's value so that members not read from the file keep what they
            // had.
            PB2Value v = s.value;
            if (d.isInt()) {
                int32_t x = 0;
                if (iload->ReadInt32(x) != IO_OK)
                    return IO_ERROR;
                // The range applied is the one declared now, so an older file with a wider range
                // is brought into line.
                v.i = clampInt(d, x);
            } else if (d.isFloat()) {
                if (iload->ReadFloat(v.f) != IO_OK)
                    return IO_ERROR;
                if (!std::isfinite(v.f))
                    return IO_OK;
                v.f = clampFloat(d, v.f);
            } else if (d.isTriple()) {
                if (readTriple(iload, v.p) != IO_OK)
                    return IO_ERROR;
                if (!v.p.isFinite())
                    return IO_OK;
                v.p = clampTriple(d, v.p);
            } else {
                uint32_t n = 0;
                // The length is compared with the chunk before the string is sized, so a damaged
                // length cannot cause a huge allocation.
                if (iload->ReadUInt32(n) != IO_OK || n > iload->CurChunkLength())
                    return IO_ERROR;
                v.s.assign(n, '\0');
                ULONG got = 0;
                if (iload->Read(v.s.data(), n, &got) != IO_OK)
                    return IO_ERROR;
            }
            // Mirrors resetSlot: tracks and value are set together, so an animatable parameter
            // finds its constant in the track.
            s.fkeys.SetConstant(v.f);
            s.pkeys.SetConstant(v.p);
            s.value = std::move(v);
            return IO_OK;
        }
        // Keyed: check the count against the chunk before reading any key.
        const uint64_t keySize = d.isFloat() ? 8 : 16;
        // The product is taken in 64 bits: 0x20000000 keys of 8 bytes would wrap to 0 in 32 bits
        // and pass the test.
        if (uint64_t(keys) * keySize > iload->CurChunkLength())
            return IO_ERROR;
        // Keys are gathered in local tracks and moved into the slot only when all have been read,
        // so a bad key leaves the old animation whole.
        KeyTrack<float> fkeys;
        KeyTrack<Point3> pkeys;
        for (uint32_t k = 0; k < keys; k++) {
            int32_t time = 0;
            if (iload->ReadInt32(time) != IO_OK)
                return IO_ERROR;
            if (d.isFloat()) {
                float x = 0;
                if (iload->ReadFloat(x) != IO_OK)
                    return IO_ERROR;
                if (!std::isfinite(x))
                    return IO_OK;
                fkeys.SetKey(time, clampFloat(d, x));
            } else {
                Point3 p;
                if (readTriple(iload, p) != IO_OK)
                    return IO_ERROR;
                if (!p.isFinite())
                    return IO_OK;
                pkeys.SetKey(time, clampTriple(d, p));
            }
        }
        if (d.isFloat())
            s.fkeys = std::move(fkeys);
        else
            s.pkeys = std::move(pkeys);
        return IO_OK;
    };

    IOResult r;
    // Chunks with other ids are closed without being read, so unfamiliar ones do not stop the
    // load.
    while ((r = iload->OpenChunk()) == IO_OK) {
        IOResult item = IO_OK;
        if (iload->CurChunkID() == kHeaderChunk) {
            uint16_t id = 0;
            if (iload->ReadUInt16(id) != IO_OK || BlockID(id) != ID())
                item = IO_ERROR;  // another block's data
        } else if (iload->CurChunkID() == kParamChunk) {
            item = loadParam();
        }
        // The chunk is closed even when its content failed, which keeps the reader's nesting
        // balanced before the error is returned.
        if (iload->CloseChunk() != IO_OK || item != IO_OK)
            return IO_ERROR;
    }
    // Running out of chunks is the normal end; any other result of OpenChunk is an error.
    return r == IO_END ? IO_OK : IO_ERROR;
}

// ---- clone ----

RefTargetHandle IParamBlock2::Clone(RemapDir& remap) {
    ReferenceMaker* owner = nullptr;
    // The copy belongs to the owner's copy if the remap already knows one. Otherwise its owner
    // stays null until CloneInto sets it.
    if (auto* ownerTarget = dynamic_cast<ReferenceTarget*>(owner_))
        owner = remap.FindMapping(ownerTarget);
    auto* c = new IParamBlock2(desc_, owner);
    // Brings over values and keys alike; the slots hold no object pointers, so nothing is shared
    // by accident.
    c->slots_ = slots_;
    BaseClone(this, c, remap);
    // Only the block's own references are cloned here; those kept by the owner are left to the
    // owner's cloning.
    for (int r = 0; r < int(refs_.size()); r++)
        if (refs_[size_t(r)])
            c->ReplaceReference(r, remap.CloneRef(refs_[size_t(r)]));
    return c;
}

void IParamBlock2::CloneInto(IParamBlock2* pb, ReferenceMaker* copy, int refIndex,
                             RemapDir& remap) {
    if (!pb)
        return;
    RefTargetHandle block = remap.CloneRef(pb);
    // The owner is set before the block is attached, so parameters that look through the owner
    // already reach the copy when the reference is made.
    if (auto* c = dynamic_cast<IParamBlock2*>(block))
        c->SetOwner(copy);
    copy->ReplaceReference(refIndex, block);
}
