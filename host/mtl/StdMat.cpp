/*
 * Shades a surface from base colours and amounts, most of which can be blended with the map in
 * their slot. Shade settles transparency first, which is all a shadow call needs, then bends the
 * normal, evaluates the other slots, sums the lights and adds the reflection and refraction maps.
 * While it runs, it changes the normal and view of the shade context for the maps to read, and
 * puts both back. Setters clamp the stored amounts, and Shade clamps again after blending because
 * a map can bring in other values. A slot's index is also its reference index.
 */
#include "host/mtl/StdMat.h"

#include <algorithm>
#include <cmath>

#include "host/mtl/BuiltinClassDesc.h"
#include "host/mtl/Texmap.h"
#include "host/render/ShadeContext.h"
#include "host/scene/LightDesc.h"

namespace {

const char* const kSlotNames[STD_NUM_MAPS] = {
    "Ambient Color", "Diffuse Color", "Specular Color", "Glossiness",
    "Specular Level", "Self-Illumination", "Opacity", "Filter Color",
    "Bump", "Reflection", "Refraction", "Displacement"};

constexpr float kDefaultBumpAmount = 0.3f;

bool validSlot(int id) { return id >= 0 && id < STD_NUM_MAPS; }

// Alpha is dropped: how strongly a map counts is decided by its slot's amount alone.
Color rgb(const AColor& c) { return Color(c.r, c.g, c.b); }

}  // namespace

StdMat::StdMat() { Reset(); }

StdMat::~StdMat() = default;

void StdMat::Reset() {
    ambient_ = Color(0.588f, 0.588f, 0.588f);
    diffuse_ = Color(0.588f, 0.588f, 0.588f);
    specular_ = Color(0.9f, 0.9f, 0.9f);
    filter_ = Color(0.5f, 0.5f, 0.5f);
    glossiness_ = 0.1f;
    // Level 0 means no highlight, however bright the specular colour is, until the level is raised
    // or a map supplies one.
    specLevel_ = 0.0f;
    opacity_ = 1.0f;
    selfIllum_ = 0.0f;
    ior_ = 1.5f;
    transpType_ = TRANSP_FILTER;
    twoSided_ = faceMap_ = false;
    for (int i = 0; i < STD_NUM_MAPS; i++) {
        ReplaceReference(i, nullptr);
        // At amount 1 a colour or mono map replaces its base value outright; bump starts weaker,
        // at 0.3.
        slots_[size_t(i)].amount = i == ID_BU ? kDefaultBumpAmount : 1.0f;
        slots_[size_t(i)].on = true;
    }
}

RefTargetHandle StdMat::Clone(RemapDir& remap) {
    // The new material starts with the defaults from Reset, so a member left out of the copies
    // below would silently fall back to its default in the clone.
    auto* m = new StdMat();
    m->ambient_ = ambient_;
    m->diffuse_ = diffuse_;
    m->specular_ = specular_;
    m->filter_ = filter_;
    m->glossiness_ = glossiness_;
    m->specLevel_ = specLevel_;
    m->opacity_ = opacity_;
    m->selfIllum_ = selfIllum_;
    m->ior_ = ior_;
    m->transpType_ = transpType_;
    m->twoSided_ = twoSided_;
    m->faceMap_ = faceMap_;
    for (int i = 0; i < STD_NUM_MAPS; i++) {
        const Slot& s = slots_[size_t(i)];
        m->slots_[size_t(i)].amount = s.amount;
        m->slots_[size_t(i)].on = s.on;
        m->ReplaceReference(i, remap.CloneRef(s.map));
    }
    m->CloneBaseFrom(this, remap);
    return m;
}

// --- values ------------------------------------------------------------------------------

Color StdMat::GetSelfIllumColor(int, BOOL) { return diffuse_ * selfIllum_; }

void StdMat::SetShininess(float v, TimeValue) { glossiness_ = std::clamp(v, 0.0f, 1.0f); }
void StdMat::SetShinStr(float v, TimeValue) { specLevel_ = std::clamp(v, 0.0f, 9.99f); }
void StdMat::SetOpacity(float v, TimeValue) { opacity_ = std::clamp(v, 0.0f, 1.0f); }
void StdMat::SetSelfIllum(float v, TimeValue) { selfIllum_ = std::clamp(v, 0.0f, 1.0f); }
// The lower limit keeps the index of refraction above zero.
void StdMat::SetIOR(float v, TimeValue) { ior_ = std::clamp(v, 0.001f, 100.0f); }

void StdMat::SetTransparencyType(int type) {
    // An unknown type is ignored and the current one stays.
    if (type == TRANSP_FILTER || type == TRANSP_SUBTRACTIVE || type == TRANSP_ADDITIVE)
        transpType_ = type;
}

// --- map slots ---------------------------------------------------------------------------

Texmap* StdMat::GetSubTexmap(int id) { return validSlot(id) ? slots_[size_t(id)].map : nullptr; }

void StdMat::SetSubTexmap(int id, Texmap* m) {
    if (validSlot(id))
        ReplaceReference(id, m);
}

std::string StdMat::GetSubTexmapSlotName(int id) {
    return validSlot(id) ? kSlotNames[id] : std::string();
}

void StdMat::SetTexmapAmt(int id, float amt, TimeValue) {
    if (validSlot(id))
        slots_[size_t(id)].amount = std::clamp(amt, 0.0f, 1.0f);
}

float StdMat::GetTexmapAmt(int id, TimeValue) const {
    return validSlot(id) ? slots_[size_t(id)].amount : 0.0f;
}

void StdMat::EnableMap(int id, bool on) {
    if (validSlot(id))
        slots_[size_t(id)].on = on;
}

bool StdMat::MapEnabled(int id) const { return validSlot(id) && slots_[size_t(id)].on; }

int StdMat::MapState(int id) const {
    if (!validSlot(id) || !slots_[size_t(id)].map)
        return MAPSTATE_NONE;
    return slots_[size_t(id)].on ? MAPSTATE_ON : MAPSTATE_OFF;
}

RefTargetHandle StdMat::GetReference(int i) { return GetSubTexmap(i); }

void StdMat::SetReference(int i, RefTargetHandle target) {
    // A target that is not a map fails the cast and leaves the slot empty.
    if (validSlot(i))
        slots_[size_t(i)].map = dynamic_cast<Texmap*>(target);
}

// The id is not range-checked here, so callers must pass a valid slot. Null covers three cases at
// once: maps disabled in the context, slot switched off, slot empty.
Texmap* StdMat::activeMap(int id, const ShadeContext& sc) const {
    const Slot& s = slots_[size_t(id)];
    return sc.doMaps && s.on ? s.map : nullptr;
}

// --- requirements ------------------------------------------------------------------------

ULONG StdMat::LocalRequirements(int) {
    ULONG req = 0;
    if (twoSided_)
        req |= MTLREQ_2SIDE;
    if (faceMap_)
        req |= MTLREQ_FACEMAP;
    // The filter colour does not matter here: at opacity 1 without an opacity map, Shade
    // multiplies it by 1 - 1 = 0. No context is at hand, so MapState decides instead of activeMap.
    bool transparent = opacity_ < 1.0f || MapState(ID_OP) == MAPSTATE_ON ||
                       MapState(ID_RR) == MAPSTATE_ON;
    if (transparent)
        req |= MTLREQ_TRANSP;
    if (transparent && transpType_ == TRANSP_ADDITIVE)
        req |= MTLREQ_ADDITIVE_TRANSP;
    if (MapState(ID_DP) == MAPSTATE_ON)
        req |= MTLREQ_DISPLACEMAP;
    return req;
}

void StdMat::LocalMappingsRequired(int, BitArray&, BitArray& bumpreq) {
    // Only the bump slot needs bump vectors. The channels that the maps themselves read are added
    // by MappingsRequired, which asks each enabled sub-map. A map may have no UVGen, hence the
    // null test.
    if (MapState(ID_BU) == MAPSTATE_ON)
        if (UVGen* uv = slots_[ID_BU].map->GetTheUVGen())
            bumpreq.Set(size_t(uv->GetMapChannel()));
}

// --- shading -----------------------------------------------------------------------------

void StdMat::Shade(ShadeContext& sc) {
    // A slot's value mixed with its map by the slot's amount.
    auto mixColor = [&](int id, Color base) {
        Texmap* m = activeMap(id, sc);
        if (!m)
            return base;
        float a = slots_[size_t(id)].amount;
        // With amount 0.25, a base of 0.8 and a map value of 0.4 give 0.8 * 0.75 + 0.4 * 0.25 =
        // 0.7.
        return base * (1.0f - a) + rgb(m->EvalColor(sc)) * a;
    };
    auto mixMono = [&](int id, float base) {
        Texmap* m = activeMap(id, sc);
        if (!m)
            return base;
        float a = slots_[size_t(id)].amount;
        return base * (1.0f - a) + m->EvalMono(sc) * a;
    };

    // Transparency, needed in both modes.
    float opacity = std::clamp(mixMono(ID_OP, opacity_), 0.0f, 1.0f);
    // Only the filter type tints the transmitted light; for the other types the filter colour and
    // its map have no effect.
    Color transmit = transpType_ == TRANSP_FILTER ? mixColor(ID_FI, filter_) : Color(1, 1, 1);
    Color transp = transmit * (1.0f - opacity);
    Texmap* refrMap = activeMap(ID_RR, sc);
    float refrAmt = refrMap ? slots_[ID_RR].amount : 0.0f;
    // The refraction map's share is taken from the plain transmission, so the two do not both
    // count in full. Opacity 0.6 with filter 0.5 transmits 0.5 * 0.4 = 0.2; a refraction amount of
    // 0.25 leaves 0.15.
    transp *= 1.0f - refrAmt;

    sc.out.t = transp;
    sc.out.ior = ior_;
    sc.SetGBufferID(GetGBufID());
    // Transparency, index of refraction and G-buffer id must be written before this exit. Normal
    // and view are still untouched here, so there is nothing to put back.
    if (sc.mode == SCMODE_SHADOW) {
        sc.out.c = Color(0, 0, 0);
        return;
    }

    // Bump: the perturbed normal serves the whole call, maps included.
    Point3 origNormal = sc.Normal();
    Point3 N = origNormal;
    if (Texmap* bump = activeMap(ID_BU, sc)) {
        // The amount scales the offset before normalising, so it sets how far the normal tips
        // while its length stays 1.
        N = Normalize(origNormal + bump->EvalNormalPerturb(sc) * slots_[ID_BU].amount);
        sc.SetNormal(N);
    }

    Color ambient = mixColor(ID_AM, ambient_);
    Color diffuse = mixColor(ID_DI, diffuse_);
    Color specular = mixColor(ID_SP, specular_);
    float gloss = std::clamp(mixMono(ID_SH, glossiness_), 0.0f, 1.0f);
    // There is no upper clamp, unlike for glossiness: SetShinStr allows levels up to 9.99.
    float level = std::max(0.0f, mixMono(ID_SS, specLevel_));
    float selfIllum = std::clamp(mixMono(ID_SI, selfIllum_), 0.0f, 1.0f);
    // Glossiness maps to the highlight's exponent on a power-of-two scale: 0 gives 1 (widest), 0.1
    // gives 2, 0.5 gives 32 and 1 gives 1024 (tightest).
    float exponent = std::exp2(10.0f * gloss);

    // Lights.
    Point3 V = sc.V();
    Color ambLight = sc.ambientLight, diffLight(0, 0, 0), specLight(0, 0, 0);
    for (int i = 0; i < sc.nLights; i++) {
        LightDesc* light = sc.Light(i);
        if (!light)
            continue;
        Color col(0, 0, 0);
        Point3 L(0, 0, 0);
        float dotNL = 0.0f, diffCoef = 0.0f;
        if (!light->Illuminate(sc, N, col, L, dotNL, diffCoef))
            continue;
        // Tested before dotNL, so that an ambient light counts whichever way the surface faces.
        if (light->ambientOnly) {
            ambLight += col;
            continue;
        }
        // A light behind the bent normal adds neither diffuse light nor a highlight.
        if (dotNL <= 0.0f)
            continue;
        if (light->affectDiffuse)
            diffLight += col * diffCoef;
        if (light->affectSpecular && level > 0.0f) {
            // V points towards the surface, so L - V adds the directions to the light and to the
            // viewer, and normalising gives the half vector; % is the dot product.
            float dotNH = N % Normalize(L - V);
            if (dotNH > 0.0f)
                specLight += col * std::pow(dotNH, exponent);
        }
    }

    // Self-illumination fades from lit to plain diffuse colour: at 0.25 the result is 75% lit and
    // 25% diffuse, at 1 the lights no longer affect this part.
    Color lit = (ambient * ambLight + diffuse * diffLight) * (1.0f - selfIllum) +
                diffuse * selfIllum;
    // Opacity scales the body colour but not the highlight, so a fully transparent surface still
    // shows its highlights.
    Color c = lit * opacity + specular * specLight * level;

    // Reflection and refraction are maps whose colour is added. Each sees the view turned
    // into its direction (a raytracing map traces along it), and the view is put back after.
    if (Texmap* refl = activeMap(ID_RL, sc)) {
        sc.SetView(sc.ReflectVector());
        c += rgb(refl->EvalColor(sc)) * slots_[ID_RL].amount;
        sc.SetView(V);
    }
    if (refrMap) {
        sc.SetIOR(ior_);
        sc.SetView(sc.RefractVector(ior_));
        c += rgb(refrMap->EvalColor(sc)) * refrAmt;
        sc.SetView(V);
    }

    // The caller goes on using the same context, so it must get its own normal back.
    if (N != origNormal)
        sc.SetNormal(origNormal);
    sc.out.c = c;
}

float StdMat::EvalDisplacement(ShadeContext& sc) {
    // Asks MapState rather than activeMap, so the context's doMaps switch does not turn
    // displacement off.
    if (MapState(ID_DP) != MAPSTATE_ON)
        return 0.0f;
    return slots_[ID_DP].amount * slots_[ID_DP].map->EvalMono(sc);
}

Interval StdMat::DisplacementValidity(TimeValue t) {
    if (MapState(ID_DP) != MAPSTATE_ON)
        return FOREVER;
    Interval valid = FOREVER;
    // The interval comes from updating the map, so this query also brings the map to time t and,
    // like Update itself, belongs on the host thread. The slot's amount does not vary with time
    // and narrows nothing.
    slots_[ID_DP].map->Update(t, valid);
    return valid;
}

ClassDesc2* GetStdMatDesc() {
    // Being static, the descriptor outlives the call, so the returned pointer stays valid and is
    // the same each time.
    static BuiltinClassDesc<StdMat> desc("Standard", MATERIAL_CLASS_ID, DMTL_CLASS_ID,
                                         "Materials");
    return &desc;
}
