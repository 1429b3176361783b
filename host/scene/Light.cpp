/*
 * Keeps one light's parameters in a single LightState and hands out copies of it. Sizes and
 * distances are bounded as they are set, so EvalLightState copies the block and fills in just the
 * type and the on flag. The kind, fixed at construction, decides the state type, the class id and
 * whether cone sizes are capped.
 */
#include "host/scene/Light.h"

#include <algorithm>
#include <cmath>

#include "host/scene/ShadowType.h"
#include "host/scene/StdLightDesc.h"

namespace {
// Widest spot cone the light accepts, in degrees.
constexpr float kMaxSpotAngle = 179.5f;

// A hotspot or falloff size kept in range: not negative, and a cone below 180 degrees.
float coneSize(float f, bool spot) {
    f = std::max(f, 0.0f);
    return spot ? std::min(f, kMaxSpotAngle) : f;
}
}  // namespace

// An unknown kind is clamped, not refused: 9 becomes TDIR_LIGHT and -1 becomes OMNI_LIGHT.
// GetClassName indexes its table with kind_ and relies on this.
GenLight::GenLight(int kind) : kind_(std::clamp(kind, OMNI_LIGHT, TDIR_LIGHT)) {
    state_.type = Type();
}

// Done here because virtual calls made from a base destructor would no longer reach this class's
// GetReference and SetReference.
GenLight::~GenLight() { DeleteAllRefsFromMe(); }

int GenLight::Type() const {
    switch (kind_) {
    case TSPOT_LIGHT:
    case FSPOT_LIGHT:
        return SPOT_LGT;
    case DIR_LIGHT:
    case TDIR_LIGHT:
        return DIRECT_LGT;
    default:
        return OMNI_LGT;
    }
}

Class_ID GenLight::ClassID() {
    switch (kind_) {
    case TSPOT_LIGHT: return SPOT_LIGHT_CLASS_ID;
    case FSPOT_LIGHT: return FSPOT_LIGHT_CLASS_ID;
    case DIR_LIGHT: return DIR_LIGHT_CLASS_ID;
    case TDIR_LIGHT: return TDIR_LIGHT_CLASS_ID;
    default: return OMNI_LIGHT_CLASS_ID;
    }
}

void GenLight::GetClassName(std::string& s) {
    static const char* const names[] = {"Omni", "Target Spot", "Directional", "Free Spot",
                                        "Target Direct"};
    s = names[kind_];
}

RefResult GenLight::EvalLightState(TimeValue t, Interval& valid, LightState* ls) {
    (void)t;
    (void)valid;  // the parameters are constant over time
    if (!ls)
        return REF_FAIL;
    *ls = state_;
    ls->type = Type();
    // The on switch lives in LightObject, not in state_, so the copied flag is overwritten.
    ls->on = GetUseLight();
    return REF_SUCCEED;
}

ObjLightDesc* GenLight::CreateLightDesc(INode* n, BOOL forceShadowBuffer) {
    (void)forceShadowBuffer;
    return new StdLightDesc(n, this);
}

RefTargetHandle GenLight::Clone(RemapDir& remap) {
    auto* l = new GenLight(kind_);
    l->state_ = state_;
    l->tdist_ = tdist_;
    l->SetExclusionList(GetExclusionList());
    l->SetUseLight(GetUseLight());
    if (shadowType_)
        l->SetShadowGenerator(static_cast<ShadowType*>(remap.CloneRef(shadowType_)));
    BaseClone(this, l, remap);
    return l;
}

RefTargetHandle GenLight::GetReference(int i) { return i == 0 ? shadowType_ : nullptr; }

void GenLight::SetReference(int i, RefTargetHandle rtarg) {
    if (i == 0)
        shadowType_ = static_cast<ShadowType*>(rtarg);
}

void GenLight::SetShadowGenerator(ShadowType* s) {
    if (s)
        s->SetAutoDelete(true);
    // shadowType_ is not assigned here; its one assignment is in SetReference.
    MakeRefByID(FOREVER, 0, s);
}

void GenLight::SetHotspot(TimeValue t, float f) {
    (void)t;
    // Clamped against the current falloff, so order matters when both grow: from the default
    // falloff of 45, hotspot 60 followed by falloff 70 leaves the hotspot at 45.
    if (std::isfinite(f))
        state_.hotsize = std::min(coneSize(f, IsSpot()), state_.fallsize);
}

void GenLight::SetFallsize(TimeValue t, float f) {
    (void)t;
    if (!std::isfinite(f))
        return;
    // The falloff is stored first because the hotspot is then cut to it: 43 under a new falloff of
    // 30 becomes 30, and raising the falloff later does not bring 43 back.
    state_.fallsize = coneSize(f, IsSpot());
    state_.hotsize = std::min(state_.hotsize, state_.fallsize);
}

void GenLight::SetAtten(TimeValue t, int which, float d) {
    (void)t;
    if (!std::isfinite(d))
        return;
    d = std::max(d, 0.0f);
    switch (which) {
    case 0: state_.nearAttenStart = d; break;
    case 1: state_.nearAttenEnd = d; break;
    case 2: state_.attenStart = d; break;
    case 3: state_.attenEnd = d; break;
    default: break;
    }
}

float GenLight::GetAtten(TimeValue t, int which) const {
    (void)t;
    switch (which) {
    case 0: return state_.nearAttenStart;
    case 1: return state_.nearAttenEnd;
    case 2: return state_.attenStart;
    case 3: return state_.attenEnd;
    default: return 0.0f;
    }
}

void GenLight::SetDecayType(int d) {
    if (d >= DECAY_NONE && d <= DECAY_INVSQ)
        state_.decayType = d;
}

void GenLight::SetDecayRadius(TimeValue t, float r) {
    (void)t;
    if (std::isfinite(r))
        state_.decayRadius = std::max(r, 0.0f);
}
