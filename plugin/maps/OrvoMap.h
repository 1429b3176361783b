#pragma once
// OrvoMap: a texture map for a host material's reflection or refraction slot that traces the
// reflected or refracted ray through this renderer and answers what it sees. It computes no
// direction of its own: it traces along the shade context's view, which the calling material
// turns into the reflected or refracted direction before it evaluates the map (the Standard
// material does), and for reflection it mirrors the ray differentials about the shading
// normal. Under any other renderer it answers (0, 0, 0, 0).
//
// Reflection and refraction each have a filter colour (or map), a glossiness as a Phong
// exponent with its subdivisions, a maximum depth, a cut-off on the path weight and an exit
// colour; refraction has a fog. The core recognises the map by its Class_ID: in the photon
// pass a photon goes on through a Standard material only when its reflection or refraction
// map is an active OrvoMap.
//
// One parameter block "params" (reference 0); references 2, 3 and 4 are the reflection filter
// map, the refraction filter map and the environment override (sub-maps 0 to 2); reference 1
// is always empty. Entry 1 of the plug-in's class list. Update runs on the host's thread and
// caches every value shading needs; EvalColor runs on every render thread at once and reads
// only those values, the context and the core.

#include <string>

#include "host/core/ClassDesc.h"
#include "host/core/ParamBlockDesc2.h"
#include "host/mtl/Texmap.h"
#include "host/ui/ParamMap2.h"

class IParamBlock2;
class RayContext;

inline constexpr Class_ID ORVO_MAP_CLASS_ID{0x3c8dd69c, 0x050b00b5};

// Parameter ids of the block "params" (the "notUsed" ones are stored and have no effect,
// except 13, 14, 34, 35 and 39, which drive translucency).
enum OrvoMapParam : ParamID {
    kMapSpin = 0,
    kMapType = 1,
    kMapReflectBackSide = 2,
    kMapNotUsed3 = 3,
    kMapFogColor = 4,
    kMapReflectGlossy = 5,
    kMapNotUsed6 = 6,
    kMapReflectGlossiness = 7,
    kMapReflectSubdivs = 8,
    kMapNotUsed9 = 9,
    kMapNotUsed10 = 10,
    kMapReflectColor = 11,
    kMapReflectMaxDepth = 12,
    kMapTranslucent = 13,
    kMapThickness = 14,
    kMapFogMultiplier = 15,
    kMapRefractGlossy = 16,
    kMapRefractGlossiness = 17,
    kMapRefractSubdivs = 18,
    kMapNotUsed19 = 19,
    kMapRefractColor = 20,
    kMapRefractMaxDepth = 21,
    kMapNotUsed22 = 22,
    kMapReflectExitColor = 23,
    kMapRefractExitColor = 24,
    kMapReflectCutOff = 25,
    kMapRefractCutOff = 26,
    kMapReflectFilterMap = 27,
    kMapReflectFilterMapOn = 28,
    kMapRefractFilterMap = 29,
    kMapRefractFilterMapOn = 30,
    kMapNotUsed31 = 31,
    kMapReflectDegrade = 32,
    kMapRefractDegrade = 33,
    kMapScatterCoeff = 34,
    kMapBackwardScatter = 35,
    kMapEnvironmentMap = 36,
    kMapEnvironmentMapOn = 37,
    kMapTranslucencyMultiplier = 39,
};

// Values of "Type".
enum OrvoMapType : int { kMapReflect = 0, kMapRefract = 1 };

inline constexpr BlockID kOrvoMapBlockID = 0;
inline constexpr int kOrvoMapDialogID = 109;
inline constexpr int kOrvoMapTitleString = 5;

// The values shading reads, as Update caches them.
struct OrvoMapSettings {
    int type = kMapReflect;
    bool reflectBackSide = false;
    bool reflectGlossy = false;
    float reflectGlossiness = 100.0f;
    int reflectSubdivs = 50;
    int reflectMaxDepth = 5;
    Color reflectColor{1, 1, 1};
    Color reflectExitColor{0, 0, 0};
    float reflectCutOff2 = 0.01f;
    bool refractGlossy = false;
    float refractGlossiness = 100.0f;
    int refractSubdivs = 50;
    int refractMaxDepth = 5;
    Color refractColor{1, 1, 1};
    Color refractExitColor{0, 0, 0};
    float refractCutOff2 = 0.01f;
    bool fogOn = false;
    Color fog{1, 1, 1};
    bool translucent = false;
    float thickness = 2.0f;
    float scatterExponent = 0.0f;
    float backwardScatter = 0.5f;
    float translucencyMultiplier = 1.0f;
    Texmap* reflectFilterMap = nullptr; // null when absent or switched off
    Texmap* refractFilterMap = nullptr;
    Texmap* environmentMap = nullptr;
};

class OrvoMap : public Texmap {
public:
    OrvoMap();

    Class_ID ClassID() override { return ORVO_MAP_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "OrvoMap"; }

    int NumRefs() override { return 5; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    int NumSubs() override { return 4; }
    Animatable* SubAnim(int i) override;
    std::string SubAnimName(int i) override;
    int NumParamBlocks() { return 1; }
    IParamBlock2* GetParamBlock(int i) { return i == 0 ? pblock_ : nullptr; }
    IParamBlock2* GetParamBlockByID(BlockID id);

    int NumSubTexmaps() override { return 3; }
    Texmap* GetSubTexmap(int i) override;
    void SetSubTexmap(int i, Texmap* m) override;
    int SubTexmapOn(int i) override;

    RefTargetHandle Clone(RemapDir& remap) override;
    // A change of the block refreshes the open rollout, and a change of "Type" its enabling.
    RefResult NotifyRefChanged(Interval changeInt, RefTargetHandle hTarget, PartID& partID,
                               RefMessage message) override;
    IOResult Save(ISave* isave) override;
    IOResult Load(ILoad* iload) override;

    // Caches the parameters at t and updates the sub-maps in use; with the renderer's depth
    // limit on, both maximum depths become the renderer's.
    void Update(TimeValue t, Interval& valid) override;
    void Reset() override { validity_ = NEVER; }
    Interval Validity(TimeValue) override { return validity_; }

    AColor EvalColor(ShadeContext& sc) override;

    const OrvoMapSettings& settings() const { return s_; }
    IParamBlock2* pblock() const { return pblock_; }

    // Enables the rollout's reflection or refraction group by "Type".
    void enableByType(IParamMap2* map);

protected:
    ~OrvoMap() override;

private:
    AColor reflect(RayContext& rc);
    AColor refract(RayContext& rc);
    Color mirrorReflection(RayContext& rc, const Color& filter);
    Color clearRefraction(RayContext& rc, RayContext& child);
    Color glossyReflection(RayContext& rc, const Color& filter, int budget);
    Color glossyRefraction(RayContext& rc, RayContext& child, int budget);
    Color refractionHighlight(RayContext& rc);

    IParamBlock2* pblock_ = nullptr;
    Texmap* maps_[3] = {nullptr, nullptr, nullptr}; // references 2, 3, 4
    Interval validity_ = NEVER;
    OrvoMapSettings s_;
};

// The rollout's dialog procedure: enabling by "Type" when the rollout opens.
class OrvoMapDlgProc final : public ParamMap2UserDlgProc {
public:
    explicit OrvoMapDlgProc(OrvoMap* map) : map_(map) {}
    INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                    LPARAM lParam) override;
    void DeleteThis() override { delete this; }
    void SetThing(ReferenceTarget* m) override { map_ = dynamic_cast<OrvoMap*>(m); }

private:
    OrvoMap* map_;
};

class OrvoMapClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL loading = FALSE) override;
    const char* ClassName() override { return "OrvoMap"; }
    SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
    Class_ID ClassID() override { return ORVO_MAP_CLASS_ID; }
    const char* Category() override { return ""; }
    const char* InternalName() override { return "OrvoMap"; }
    HINSTANCE HInstance() override;
};

OrvoMapClassDesc& GetOrvoMapDesc();
