#pragma once
// The host's standard material: Blinn shading with ambient, diffuse and specular colours,
// glossiness and specular level, opacity with a filter colour, self-illumination, and twelve
// map slots, each with an amount and an on-state.
//
// Shading (normal mode), with the slot values already mixed with their maps:
//   for every light i < sc.nLights that Illuminate answers for, with N·L > 0:
//     ambient-only light:          A += colour
//     light affecting diffuse:     D += colour · diffuse coefficient
//     light affecting specular:    S += colour · level · (N·H)^e,  H = normalize(L − V),
//                                  e = 2^(10 · glossiness), only where N·H > 0
//   lit = (1 − si) · (ambient · (sc.ambientLight + A) + diffuse · D) + si · diffuse
//   c   = opacity · lit + specular · S + Σ amount · map colour of slots 9 and 10
//   t   = (1 − opacity) · (filter colour for filter transparency, else white), then
//         t · (1 − refraction amount) when the refraction map is in use
// where si is the self-illumination amount. A light's diffuse coefficient is used as the
// light reports it (the renderer's GI light answers N·L 0.999999 and coefficient 1, and
// affects no specular). The refraction map is evaluated after sc.SetIOR(ior), and
// sc.out.ior takes the material's index of refraction.
//
// A slot's value with its map m and amount a: (1 − a) · base + a · m, with m the map's
// colour (colour slots) or its mono value (glossiness, specular level, self-illumination,
// opacity). The bump slot perturbs the shading normal by a · EvalNormalPerturb for the
// call. Slots 9 (reflection) and 10 (refraction) have no base value: the map's colour times
// the amount is added. Slot 11 drives EvalDisplacement (amount · mono value). A slot counts
// only in map state MAPSTATE_ON (a map that is switched on), and maps are skipped when
// sc.doMaps is off.
//
// In shadow mode only the transparency is computed (c stays black).

#include <array>

#include "host/mtl/Mtl.h"

class ClassDesc2;

// Standard map slots.
constexpr int ID_AM = 0;   // ambient
constexpr int ID_DI = 1;   // diffuse
constexpr int ID_SP = 2;   // specular
constexpr int ID_SH = 3;   // glossiness
constexpr int ID_SS = 4;   // specular level
constexpr int ID_SI = 5;   // self-illumination
constexpr int ID_OP = 6;   // opacity
constexpr int ID_FI = 7;   // filter colour
constexpr int ID_BU = 8;   // bump
constexpr int ID_RL = 9;   // reflection
constexpr int ID_RR = 10;  // refraction
constexpr int ID_DP = 11;  // displacement
constexpr int STD_NUM_MAPS = 12;

// Transparency types.
constexpr int TRANSP_FILTER = 0;       // transmits the filter colour
constexpr int TRANSP_SUBTRACTIVE = 1;  // transmits white
constexpr int TRANSP_ADDITIVE = 2;     // transmits white; the colour adds to what is behind

class StdMat : public Mtl {
public:
    StdMat();

    Class_ID ClassID() override { return DMTL_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "Standard"; }
    RefTargetHandle Clone(RemapDir& remap) override;
    void Reset() override;

    void Shade(ShadeContext& sc) override;
    float EvalDisplacement(ShadeContext& sc) override;
    Interval DisplacementValidity(TimeValue t) override;
    ULONG LocalRequirements(int subMtlNum) override;
    // The bump map's channel needs bump vectors.
    void LocalMappingsRequired(int subMtlNum, BitArray& mapreq, BitArray& bumpreq) override;

    // --- base values ------------------------------------------------------------------
    Color GetAmbient(int mtlNum = 0, BOOL backFace = FALSE) override { (void)mtlNum; (void)backFace; return ambient_; }
    Color GetDiffuse(int mtlNum = 0, BOOL backFace = FALSE) override { (void)mtlNum; (void)backFace; return diffuse_; }
    Color GetSpecular(int mtlNum = 0, BOOL backFace = FALSE) override { (void)mtlNum; (void)backFace; return specular_; }
    Color GetSelfIllumColor(int mtlNum = 0, BOOL backFace = FALSE) override;
    float GetShininess(int mtlNum = 0, BOOL backFace = FALSE) override { (void)mtlNum; (void)backFace; return glossiness_; }
    float GetShinStr(int mtlNum = 0, BOOL backFace = FALSE) override { (void)mtlNum; (void)backFace; return specLevel_; }
    float GetXParency(int mtlNum = 0, BOOL backFace = FALSE) override { (void)mtlNum; (void)backFace; return 1.0f - opacity_; }
    float GetSelfIllum(int mtlNum = 0, BOOL backFace = FALSE) override { (void)mtlNum; (void)backFace; return selfIllum_; }

    void SetAmbient(Color c, TimeValue t) override { (void)t; ambient_ = c; }
    void SetDiffuse(Color c, TimeValue t) override { (void)t; diffuse_ = c; }
    void SetSpecular(Color c, TimeValue t) override { (void)t; specular_ = c; }
    // Glossiness, clamped to 0..1.
    void SetShininess(float v, TimeValue t) override;
    // Specular level, clamped to 0..9.99.
    void SetShinStr(float v, TimeValue t);
    // Opacity, clamped to 0..1.
    void SetOpacity(float v, TimeValue t);
    float GetOpacity(TimeValue t) const { (void)t; return opacity_; }
    // Self-illumination amount, clamped to 0..1.
    void SetSelfIllum(float v, TimeValue t);
    void SetFilter(Color c, TimeValue t) { (void)t; filter_ = c; }
    Color GetFilter(TimeValue t) const { (void)t; return filter_; }
    // Index of refraction, clamped to 0.001..100.
    void SetIOR(float v, TimeValue t);
    float GetIOR(TimeValue t) const { (void)t; return ior_; }
    // TRANSP_FILTER, TRANSP_SUBTRACTIVE or TRANSP_ADDITIVE; other values are ignored.
    void SetTransparencyType(int type);
    int GetTransparencyType() const { return transpType_; }
    void SetTwoSided(bool on) { twoSided_ = on; }
    bool GetTwoSided() const { return twoSided_; }
    void SetFaceMap(bool on) { faceMap_ = on; }
    bool GetFaceMap() const { return faceMap_; }

    // --- map slots (ID_AM .. ID_DP) -----------------------------------------------------
    int NumSubTexmaps() override { return STD_NUM_MAPS; }
    Texmap* GetSubTexmap(int id) override;
    void SetSubTexmap(int id, Texmap* m) override;
    int SubTexmapOn(int id) override { return MapEnabled(id) ? 1 : 0; }
    std::string GetSubTexmapSlotName(int id) override;
    // Amount 0..1 (clamped); the bump slot starts at 0.3, the others at 1.
    void SetTexmapAmt(int id, float amt, TimeValue t);
    float GetTexmapAmt(int id, TimeValue t) const;
    void EnableMap(int id, bool on);
    bool MapEnabled(int id) const;
    // MAPSTATE_NONE, MAPSTATE_OFF or MAPSTATE_ON.
    int MapState(int id) const;
    // The map channel (slot index) of a standard map id; the two are the same here.
    int StdIDToChannel(int id) const { return id >= 0 && id < STD_NUM_MAPS ? id : -1; }

    // --- references: the twelve map slots ---------------------------------------------
    int NumRefs() override { return STD_NUM_MAPS; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;

protected:
    ~StdMat() override;

private:
    struct Slot {
        Texmap* map = nullptr;
        float amount = 1.0f;
        bool on = true;
    };
    // The map of slot id when it counts for this call, else null.
    Texmap* activeMap(int id, const ShadeContext& sc) const;

    Color ambient_, diffuse_, specular_, filter_;
    float glossiness_ = 0.0f, specLevel_ = 0.0f, opacity_ = 1.0f, selfIllum_ = 0.0f;
    float ior_ = 1.5f;
    int transpType_ = TRANSP_FILTER;
    bool twoSided_ = false, faceMap_ = false;
    std::array<Slot, STD_NUM_MAPS> slots_;
};

// The class descriptor of the standard material (public, category "Materials").
ClassDesc2* GetStdMatDesc();
