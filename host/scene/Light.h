#pragma once
// Lights of the host: the light state a light answers at a time, the LightObject interface
// (super class 0x30) and GenLight, the host's own omni, spot and directional lights (free
// or targeted). A light shines along the -z axis of its node's transform.
//
// Spot hotspot and falloff are full cone angles in degrees; for a directional light they
// are the radii of the beam in world units. The hotspot never exceeds the falloff. Decay
// (none, inverse, inverse square) starts at the decay radius; near attenuation fades the
// light in between its start and end distance, far attenuation fades it out. A GenLight
// holds its shadow type (reference 0) and its exclusion list. Parameters are constant over
// time. Host's thread only.

#include <memory>

#include "host/core/Color.h"
#include "host/core/HostTypes.h"
#include "host/core/Matrix3.h"
#include "host/scene/ExclList.h"
#include "host/scene/Object.h"

class ObjLightDesc;
class ShadowType;

// Light-state types.
constexpr int OMNI_LGT = 0;
constexpr int SPOT_LGT = 1;
constexpr int DIRECT_LGT = 2;

// GenLight kinds.
constexpr int OMNI_LIGHT = 0;
constexpr int TSPOT_LIGHT = 1;
constexpr int DIR_LIGHT = 2;
constexpr int FSPOT_LIGHT = 3;
constexpr int TDIR_LIGHT = 4;

// Decay types.
constexpr int DECAY_NONE = 0;
constexpr int DECAY_INV = 1;
constexpr int DECAY_INVSQ = 2;

// Spot shapes.
constexpr int CIRCLE_LIGHT = 0;
constexpr int RECT_LIGHT = 1;

inline constexpr Class_ID OMNI_LIGHT_CLASS_ID{0x1011, 0x0301};
inline constexpr Class_ID SPOT_LIGHT_CLASS_ID{0x1012, 0x0301};
inline constexpr Class_ID DIR_LIGHT_CLASS_ID{0x1013, 0x0301};
inline constexpr Class_ID FSPOT_LIGHT_CLASS_ID{0x1014, 0x0301};
inline constexpr Class_ID TDIR_LIGHT_CLASS_ID{0x1015, 0x0301};

struct LightState {
    int type = OMNI_LGT;
    Matrix3 tm;
    Color color{1, 1, 1};
    float intens = 1.0f;
    float hotsize = 43.0f;
    float fallsize = 45.0f;
    BOOL useNearAtten = FALSE;
    float nearAttenStart = 0.0f, nearAttenEnd = 40.0f;
    BOOL useAtten = FALSE;
    float attenStart = 80.0f, attenEnd = 200.0f;
    int decayType = DECAY_NONE;
    float decayRadius = 40.0f;
    int shape = CIRCLE_LIGHT;
    float aspect = 1.0f;
    BOOL overshoot = FALSE;
    BOOL shadow = FALSE;
    BOOL on = TRUE;
    BOOL affectDiffuse = TRUE;
    BOOL affectSpecular = TRUE;
    BOOL ambientOnly = FALSE;
};

class LightObject : public Object {
public:
    SClass_ID SuperClassID() override { return LIGHT_CLASS_ID; }
    virtual RefResult EvalLightState(TimeValue t, Interval& valid, LightState* ls) = 0;
    // A new descriptor for the light on node n (owned by the caller, released with
    // DeleteThis), or nullptr.
    virtual ObjLightDesc* CreateLightDesc(INode* n, BOOL forceShadowBuffer = FALSE) {
        (void)n; (void)forceShadowBuffer;
        return nullptr;
    }
    virtual ExclList& GetExclusionList() { return exclList_; }
    virtual void SetExclusionList(const ExclList& l) { exclList_ = l; }
    virtual BOOL GetUseLight() { return useLight_; }
    virtual void SetUseLight(BOOL on) { useLight_ = on; }
    // Cone and attenuation settings; lights without them ignore the setters and answer 0.
    virtual void SetHotspot(TimeValue t, float f) { (void)t; (void)f; }
    virtual float GetHotspot(TimeValue t) const { (void)t; return 0.0f; }
    virtual void SetFallsize(TimeValue t, float f) { (void)t; (void)f; }
    virtual float GetFallsize(TimeValue t) const { (void)t; return 0.0f; }
    virtual void SetAtten(TimeValue t, int which, float d) { (void)t; (void)which; (void)d; }
    virtual float GetAtten(TimeValue t, int which) const { (void)t; (void)which; return 0.0f; }
    virtual void SetTDist(TimeValue t, float d) { (void)t; (void)d; }
    virtual float GetTDist(TimeValue t) const { (void)t; return 0.0f; }
    virtual void SetConeDisplay(int s) { (void)s; }
    virtual BOOL GetConeDisplay() { return FALSE; }

private:
    ExclList exclList_;
    BOOL useLight_ = TRUE;
};

class GenLight : public LightObject {
public:
    explicit GenLight(int kind = OMNI_LIGHT);
    ~GenLight() override;

    Class_ID ClassID() override;
    void GetClassName(std::string& s) override;
    RefResult EvalLightState(TimeValue t, Interval& valid, LightState* ls) override;
    ObjLightDesc* CreateLightDesc(INode* n, BOOL forceShadowBuffer = FALSE) override;
    RefTargetHandle Clone(RemapDir& remap) override;
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle rtarg) override;

    int Kind() const { return kind_; }
    // The light-state type of the kind: OMNI_LGT, SPOT_LGT or DIRECT_LGT.
    int Type() const;
    bool IsSpot() const { return Type() == SPOT_LGT; }
    bool IsDir() const { return Type() == DIRECT_LGT; }
    bool IsTargeted() const { return kind_ == TSPOT_LIGHT || kind_ == TDIR_LIGHT; }

    void SetRGBColor(TimeValue t, const Color& c) { (void)t; state_.color = c; }
    Color GetRGBColor(TimeValue t) const { (void)t; return state_.color; }
    void SetIntensity(TimeValue t, float f) { (void)t; state_.intens = f; }
    float GetIntensity(TimeValue t) const { (void)t; return state_.intens; }
    // Hotspot and falloff; a negative value becomes 0, the hotspot is kept <= the falloff
    // (lowering the falloff lowers the hotspot with it).
    void SetHotspot(TimeValue t, float f) override;
    float GetHotspot(TimeValue t) const override { (void)t; return state_.hotsize; }
    void SetFallsize(TimeValue t, float f) override;
    float GetFallsize(TimeValue t) const override { (void)t; return state_.fallsize; }
    void SetOvershoot(BOOL on) { state_.overshoot = on; }
    void SetSpotShape(int s) { state_.shape = s; }
    void SetAspect(TimeValue t, float a) { (void)t; state_.aspect = a > 0 ? a : 1.0f; }
    void SetTDist(TimeValue t, float d) override { (void)t; tdist_ = d; }
    float GetTDist(TimeValue t) const override { (void)t; return tdist_; }

    // Attenuation: which = 0 near start, 1 near end, 2 far start, 3 far end. Distances are
    // kept >= 0.
    void SetAtten(TimeValue t, int which, float d) override;
    float GetAtten(TimeValue t, int which) const override;
    void SetUseAtten(BOOL on) { state_.useAtten = on; }
    void SetUseAttenNear(BOOL on) { state_.useNearAtten = on; }
    // Decay type DECAY_NONE, DECAY_INV or DECAY_INVSQ (others are refused) and its start.
    void SetDecayType(int d);
    int GetDecayType() const { return state_.decayType; }
    void SetDecayRadius(TimeValue t, float r);
    float GetDecayRadius(TimeValue t) const { (void)t; return state_.decayRadius; }

    void SetShadow(BOOL on) { state_.shadow = on; }
    BOOL GetShadow() const { return state_.shadow; }
    void SetAffectDiffuse(BOOL on) { state_.affectDiffuse = on; }
    void SetAffectSpecular(BOOL on) { state_.affectSpecular = on; }
    void SetAmbientOnly(BOOL on) { state_.ambientOnly = on; }

    // The shadow-type slot (referenced; nullptr for none).
    void SetShadowGenerator(ShadowType* s);
    ShadowType* GetShadowGenerator() { return shadowType_; }

private:
    int kind_;
    LightState state_;
    float tdist_ = 240.0f;
    ShadowType* shadowType_ = nullptr;
};
