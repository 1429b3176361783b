/*
 * Routes per-face queries to one sub-material: activeSub wraps the face's id onto a slot and gives
 * that slot's material, or null when the slot is empty or off. Shading, displacement, requirements
 * and the base values go through it, each with its own answer for null. Queries that are not about
 * one id combine the slots in use instead. A slot's index is also its reference index, so
 * materials are put in and taken out with ReplaceReference.
 */
#include "host/mtl/MultiMtl.h"

#include <algorithm>

#include "host/mtl/BuiltinClassDesc.h"
#include "host/render/ShadeContext.h"

MultiMtl::MultiMtl(int n) { SetNumSubMtls(n); }

MultiMtl::~MultiMtl() = default;

RefTargetHandle MultiMtl::Clone(RemapDir& remap) {
    // Building the clone with the same slot count lets the loop use one index for both lists.
    auto* m = new MultiMtl(NumSubMtls());
    for (int i = 0; i < NumSubMtls(); i++) {
        const Slot& s = slots_[size_t(i)];
        m->slots_[size_t(i)].on = s.on;
        m->slots_[size_t(i)].name = s.name;
        m->ReplaceReference(i, remap.CloneRef(s.mtl));
    }
    m->CloneBaseFrom(this, remap);
    return m;
}

// --- slots -------------------------------------------------------------------------------

void MultiMtl::SetNumSubMtls(int n) {
    // At least one slot must exist, because SlotForId divides by the slot count; a request for 0
    // gives 1.
    n = std::clamp(n, 1, kMaxSlots);
    // Release the dropped slots' materials while they are still references.
    for (int i = n; i < NumSubMtls(); i++)
        ReplaceReference(i, nullptr);
    // Slots added here start empty, unnamed and switched on; those below the old count keep their
    // contents.
    slots_.resize(size_t(n));
}

Mtl* MultiMtl::GetSubMtl(int i) {
    return i >= 0 && i < NumSubMtls() ? slots_[size_t(i)].mtl : nullptr;
}

void MultiMtl::SetSubMtl(int i, Mtl* m) {
    if (i >= 0 && i < NumSubMtls())
        ReplaceReference(i, m);
}

std::string MultiMtl::GetSubMtlSlotName(int i) {
    return i >= 0 && i < NumSubMtls() ? slots_[size_t(i)].name : std::string();
}

void MultiMtl::SetSubMtlName(int i, std::string name) {
    if (i >= 0 && i < NumSubMtls())
        slots_[size_t(i)].name = std::move(name);
}

void MultiMtl::EnableSubMtl(int i, bool on) {
    if (i >= 0 && i < NumSubMtls())
        slots_[size_t(i)].on = on;
}

bool MultiMtl::SubMtlEnabled(int i) const {
    return i >= 0 && i < int(slots_.size()) && slots_[size_t(i)].on;
}

int MultiMtl::SlotForId(int mtlNum) const {
    int n = int(slots_.size());
    // The remainder of a negative id is negative in C++, so the count is added and the remainder
    // taken again. With 10 slots, id 23 gives 3, then 13, then 3; id -3 gives -3, then 7, then 7.
    return ((mtlNum % n) + n) % n;
}

Mtl* MultiMtl::activeSub(int mtlNum) const {
    const Slot& s = slots_[size_t(SlotForId(mtlNum))];
    return s.on ? s.mtl : nullptr;
}

RefTargetHandle MultiMtl::GetReference(int i) { return GetSubMtl(i); }

void MultiMtl::SetReference(int i, RefTargetHandle target) {
    // A target that is not a material fails the cast and leaves the slot empty.
    if (i >= 0 && i < NumSubMtls())
        slots_[size_t(i)].mtl = dynamic_cast<Mtl*>(target);
}

// --- shading -----------------------------------------------------------------------------

void MultiMtl::Shade(ShadeContext& sc) {
    if (Mtl* sub = activeSub(sc.mtlNum)) {
        // The sub-material sees the face's id unwrapped, so a nested multi material applies its
        // own modulo to it: id 13 picks slot 3 of 10 here and slot 1 of 4 in the nested one.
        sub->Shade(sc);
        return;
    }
    sc.out.c = Color(0, 0, 0);
    sc.out.t = Color(0, 0, 0);
}

float MultiMtl::EvalDisplacement(ShadeContext& sc) {
    Mtl* sub = activeSub(sc.mtlNum);
    return sub ? sub->EvalDisplacement(sc) : 0.0f;
}

Interval MultiMtl::DisplacementValidity(TimeValue t) {
    // Each slot in use may serve some face, so the result is the overlap of their intervals; with
    // no slot in use it stays FOREVER.
    Interval valid = FOREVER;
    for (const Slot& s : slots_)
        if (s.mtl && s.on)
            valid &= s.mtl->DisplacementValidity(t);
    return valid;
}

ULONG MultiMtl::Requirements(int subMtlNum) {
    ULONG req = LocalRequirements(subMtlNum);
    // An id picks one slot, as in Shade; a negative number stands for faces of any id and takes
    // the loop below.
    if (subMtlNum >= 0) {
        Mtl* sub = activeSub(subMtlNum);
        return sub ? req | sub->Requirements(subMtlNum) : req;
    }
    // Passing -1 down makes a nested multi material answer for all its slots in use as well.
    for (const Slot& s : slots_)
        if (s.mtl && s.on)
            req |= s.mtl->Requirements(-1);
    return req;
}

void MultiMtl::MappingsRequired(int subMtlNum, BitArray& mapreq, BitArray& bumpreq) {
    LocalMappingsRequired(subMtlNum, mapreq, bumpreq);
    // The same split as in Requirements, so that both describe the same set of sub-materials.
    if (subMtlNum >= 0) {
        if (Mtl* sub = activeSub(subMtlNum))
            sub->MappingsRequired(subMtlNum, mapreq, bumpreq);
        return;
    }
    for (const Slot& s : slots_)
        if (s.mtl && s.on)
            s.mtl->MappingsRequired(-1, mapreq, bumpreq);
}

// --- base values of the chosen sub-material ------------------------------------------------

namespace {

// The value of `query` of the sub-material that serves mtlNum; black or 0 without one.
template <class R>
R forward(Mtl* sub, R (Mtl::*query)(int, BOOL), int mtlNum, BOOL backFace) {
    // A call through a pointer to a virtual member still dispatches virtually, so &Mtl::GetDiffuse
    // reaches the sub-material's override.
    return sub ? (sub->*query)(mtlNum, backFace) : R{};
}

}  // namespace

Color MultiMtl::GetAmbient(int n, BOOL bf) { return forward(activeSub(n), &Mtl::GetAmbient, n, bf); }
Color MultiMtl::GetDiffuse(int n, BOOL bf) { return forward(activeSub(n), &Mtl::GetDiffuse, n, bf); }
Color MultiMtl::GetSpecular(int n, BOOL bf) { return forward(activeSub(n), &Mtl::GetSpecular, n, bf); }
Color MultiMtl::GetSelfIllumColor(int n, BOOL bf) { return forward(activeSub(n), &Mtl::GetSelfIllumColor, n, bf); }
float MultiMtl::GetShininess(int n, BOOL bf) { return forward(activeSub(n), &Mtl::GetShininess, n, bf); }
float MultiMtl::GetShinStr(int n, BOOL bf) { return forward(activeSub(n), &Mtl::GetShinStr, n, bf); }
float MultiMtl::GetXParency(int n, BOOL bf) { return forward(activeSub(n), &Mtl::GetXParency, n, bf); }
float MultiMtl::GetSelfIllum(int n, BOOL bf) { return forward(activeSub(n), &Mtl::GetSelfIllum, n, bf); }

ClassDesc2* GetMultiMtlDesc() {
    static BuiltinClassDesc<MultiMtl> desc("Multi/Sub-Object", MATERIAL_CLASS_ID,
                                           MULTI_CLASS_ID, "Materials");
    return &desc;
}
