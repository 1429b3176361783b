/*
 * Traces reflected or refracted rays from the shaded point along the context's view and returns
 * what they see, tinted by a filter colour or map. Update evaluates the parameter block at one
 * time into the settings s_, which the shading methods only read, so it has to run before
 * EvalColor. EvalColor picks reflect or refract by the type; both test whether the path should
 * end, then set up a child context that carries either a single ray or the samples of the QMC
 * integrator. The first half describes the block and its rollout to the host; parameter ids and
 * control ids tie the declarations, the dialog template and the enabling lists together.
 */
#include "plugin/maps/OrvoMap.h"

#include <algorithm>
#include <cmath>

#include "common/records/OrvoParams.h"
#include "core/geometry/ObjectProperties.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "core/render/RenderApi.h"
#include "host/core/HostDebug.h"
#include "host/core/ParamBlock2.h"
#include "host/render/ShadeContext.h"
#include "host/scene/LightDesc.h"
#include "host/ui/DialogTemplate.h"
#include "host/ui/Window.h"
#include "plugin/maps/MapBaseChunk.h"
#include "plugin/scene/GlossySamplers.h"
#include "plugin/scene/OrvoBRDF.h"
#include "plugin/scene/SecondaryRays.h"
#include "plugin/renderer/PluginClassList.h"
#include "plugin/renderer/PluginStrings.h"

namespace {

// Seeds of the map's sampling loops.
constexpr int kMapReflectSeed = 2303062;
constexpr int kMapRefractSeed = 480305;
constexpr int kMapTranslucencySeed = 8733475;

constexpr int kSpinString = 6;     // "Spin"
constexpr int kNotUsedString = 60; // "notUsed"

// The control ids in the ui() calls have to match those rolloutTemplate creates, and the ownersRef
// numbers have to match the slots of GetReference. Being named "notUsed" does not mean a parameter
// is ignored: the translucency, thickness, scatter and translucency multiplier values have no
// control, yet Update reads them and refract acts on them.
void declareParams(ParamBlockDesc2& d) {
    const int spin = kSpinString, unused = kNotUsedString;
    d.addParam(ParamDef::Float(kMapSpin, "spin").animatable().def(0.1).range(0, 1000).local(spin))
        .addParam(ParamDef::Int(kMapType, "Type")
                      .def(kMapReflect)
                      .range(0, 2)
                      .local(spin)
                      .ui(radio({188, 192}, {kMapReflect, kMapRefract})))
        .addParam(ParamDef::Bool(kMapReflectBackSide, "reflect_backSide")
                      .def(0)
                      .local(spin)
                      .ui(checkBox(246)))
        .addParam(ParamDef::Bool(kMapNotUsed3, "notUsed").def(1).local(unused))
        .addParam(ParamDef::Rgb(kMapFogColor, "fog_color")
                      .animatable()
                      .def(Color(1, 1, 1))
                      .local(spin)
                      .ui(colorSwatch(262)))
        .addParam(ParamDef::Bool(kMapReflectGlossy, "reflect_glossy")
                      .def(0)
                      .local(spin)
                      .ui(checkBox(329)))
        .addParam(ParamDef::Bool(kMapNotUsed6, "notUsed").def(0).local(unused))
        .addParam(ParamDef::Float(kMapReflectGlossiness, "reflect_glossiness")
                      .animatable()
                      .def(100.0)
                      .range(0, 100000)
                      .local(spin)
                      .ui(spinner(333, 335)))
        .addParam(ParamDef::Int(kMapReflectSubdivs, "reflect_subdivs")
                      .def(50)
                      .range(1, 1000)
                      .local(spin)
                      .ui(spinner(292, 308)))
        .addParam(ParamDef::Int(kMapNotUsed9, "notUsed").def(1).range(1, 1000).local(unused))
        .addParam(ParamDef::Int(kMapNotUsed10, "notUsed").def(20).range(1, 1000).local(unused))
        .addParam(ParamDef::Rgb(kMapReflectColor, "reflect_color")
                      .animatable()
                      .def(Color(1, 1, 1))
                      .local(spin)
                      .ui(colorSwatch(270)))
        .addParam(ParamDef::Int(kMapReflectMaxDepth, "reflect_maxDepth")
                      .def(5)
                      .range(1, 1000)
                      .local(spin)
                      .ui(spinner(338, 340)))
        .addParam(ParamDef::Bool(kMapTranslucent, "notUsed").def(0).range(0, 1).local(unused))
        .addParam(ParamDef::Float(kMapThickness, "notUsed")
                      .animatable()
                      .def(2.0)
                      .range(0, 100000)
                      .local(unused))
        .addParam(ParamDef::Float(kMapFogMultiplier, "fogMultiplier")
                      .animatable()
                      .def(1.0)
                      .local(spin)
                      .ui(spinner(348, 351)))
        .addParam(ParamDef::Bool(kMapRefractGlossy, "refract_glossy")
                      .def(0)
                      .local(spin)
                      .ui(checkBox(331)))
        .addParam(ParamDef::Float(kMapRefractGlossiness, "refract_glossiness")
                      .animatable()
                      .def(100.0)
                      .range(0, 100000)
                      .local(spin)
                      .ui(spinner(353, 355)))
        .addParam(ParamDef::Int(kMapRefractSubdivs, "refract_subdivs")
                      .def(50)
                      .range(0, 1000)
                      .local(spin)
                      .ui(spinner(297, 314)))
        .addParam(ParamDef::Int(kMapNotUsed19, "notUsed").def(1).range(0, 1000).local(unused))
        .addParam(ParamDef::Rgb(kMapRefractColor, "refract_color")
                      .animatable()
                      .def(Color(1, 1, 1))
                      .local(spin)
                      .ui(colorSwatch(281)))
        .addParam(ParamDef::Int(kMapRefractMaxDepth, "refract_maxDepth")
                      .def(5)
                      .range(1, 1000)
                      .local(spin)
                      .ui(spinner(358, 361)))
        .addParam(ParamDef::Int(kMapNotUsed22, "notUsed").def(5).range(1, 1000).local(unused))
        .addParam(ParamDef::Float(kMapScatterCoeff, "notUsed")
                      .animatable()
                      .def(0.0)
                      .range(0, 0.99999)
                      .local(unused))
        .addParam(ParamDef::Float(kMapBackwardScatter, "notUsed")
                      .animatable()
                      .def(0.5)
                      .range(0, 1)
                      .local(unused))
        .addParam(ParamDef::Rgb(kMapReflectExitColor, "reflect_exitColor")
                      .animatable()
                      .def(Color(0, 0, 0))
                      .local(spin)
                      .ui(colorSwatch(285)))
        .addParam(ParamDef::Rgb(kMapRefractExitColor, "refract_exitColor")
                      .animatable()
                      .def(Color(0, 0, 0))
                      .local(spin)
                      .ui(colorSwatch(287)))
        .addParam(ParamDef::Float(kMapReflectCutOff, "reflect_cutOff")
                      .animatable()
                      .def(0.1)
                      .range(0, 1)
                      .local(spin)
                      .ui(spinner(371, 374)))
        .addParam(ParamDef::Float(kMapRefractCutOff, "refract_cutOff")
                      .animatable()
                      .def(0.1)
                      .range(0, 1)
                      .local(spin)
                      .ui(spinner(377, 381)))
        .addParam(ParamDef::Texmap(kMapReflectFilterMap, "reflect_filterMap")
                      .ownersRef(2)
                      .local(spin)
                      .ui(mapButton(486)))
        .addParam(ParamDef::Bool(kMapReflectFilterMapOn, "reflect_filterMapOn")
                      .def(1)
                      .local(spin)
                      .ui(checkBox(490)))
        .addParam(ParamDef::Texmap(kMapRefractFilterMap, "refract_filterMap")
                      .ownersRef(3)
                      .local(spin)
                      .ui(mapButton(488)))
        .addParam(ParamDef::Bool(kMapRefractFilterMapOn, "refract_filterMapOn")
                      .def(1)
                      .local(spin)
                      .ui(checkBox(492)))
        .addParam(
            ParamDef::Rgb(kMapNotUsed31, "notUsed").animatable().def(Color(1, 1, 1)).local(unused))
        .addParam(
            ParamDef::Int(kMapReflectDegrade, "ReflectDegrade").def(10).range(1, 1000).local(spin))
        .addParam(
            ParamDef::Int(kMapRefractDegrade, "RefractDegrade").def(10).range(1, 1000).local(spin))
        .addParam(ParamDef::Texmap(kMapEnvironmentMap, "EnvironmentMap")
                      .ownersRef(4)
                      .local(spin)
                      .ui(mapButton(495)))
        .addParam(ParamDef::Bool(kMapEnvironmentMapOn, "EnvironmentMapOn")
                      .def(1)
                      .local(spin)
                      .ui(checkBox(498)))
        .addParam(ParamDef::Float(kMapTranslucencyMultiplier, "notUsed")
                      .animatable()
                      .def(1.0)
                      .range(0, 1e6)
                      .local(unused));
}

// Must run once: the description is a local static, so a second call would declare the parameters
// again on the same object. GetOrvoMapDesc ensures this by keeping the result in a static of its
// own.
ParamBlockDesc2& declareBlock(OrvoMapClassDesc& cd) {
    static ParamBlockDesc2 d(kOrvoMapBlockID, "params", LocalName(kOrvoMapTitleString), &cd,
                             P_AUTO_CONSTRUCT | P_AUTO_UI, 0, kOrvoMapDialogID,
                             LocalName(kOrvoMapTitleString));
    declareParams(d);
    return d;
}

// The rollout "Parameters": the type buttons, then the reflection group and the refraction
// group, each under its labels.
DialogTemplate rolloutTemplate() {
    // The layout is a running cursor y, so moving a line of code moves its control, and the
    // controls after it, in the dialog.
    DialogTemplate t;
    t.id = kOrvoMapDialogID;
    t.caption = "Parameters";
    t.width = 220;
    t.height = 300;
    int y = 4;
    auto row = [&](ControlKind kind, int id, const char* text) {
        t.add(kind, id, text, {4, y, 100, 10});
        y += 12;
    };
    // Has to follow the row it belongs to: row has already advanced y by 12, so y - 12 puts the
    // edit field and spinner beside that label. A label placed at 100 leaves y at 112, and its
    // spinner lands at 100 again.
    auto spin = [&](int edit, int spinner) {
        t.add(ControlKind::Edit, edit, "", {110, y - 12, 40, 10});
        t.add(ControlKind::Spinner, spinner, "", {152, y - 12, 8, 10});
    };
    t.add(ControlKind::RadioButton, 188, "Reflect", {4, y, 60, 10}).group = 1;
    t.add(ControlKind::RadioButton, 192, "Refract", {70, y, 60, 10}).group = 1;
    y += 14;
    // Reflection.
    row(ControlKind::GroupBox, 946, "Reflection");
    row(ControlKind::Label, 945, "Filter color:");
    row(ControlKind::ColorSwatch, 270, "");
    row(ControlKind::Button, 486, "None");
    row(ControlKind::CheckBox, 490, "");
    row(ControlKind::CheckBox, 246, "Reflect on back side");
    row(ControlKind::CheckBox, 329, "Glossy");
    row(ControlKind::Label, 955, "Glossiness");
    spin(333, 335);
    row(ControlKind::Label, 941, "Subdivs");
    spin(292, 308);
    row(ControlKind::Label, 943, "Max depth");
    spin(338, 340);
    row(ControlKind::Label, 942, "Cutoff thresh");
    spin(371, 374);
    row(ControlKind::Label, 944, "Exit color");
    row(ControlKind::ColorSwatch, 285, "");
    // Refraction.
    row(ControlKind::GroupBox, 956, "Refraction");
    row(ControlKind::Label, 947, "Filter color:");
    row(ControlKind::ColorSwatch, 281, "");
    row(ControlKind::Button, 488, "None");
    row(ControlKind::CheckBox, 492, "");
    row(ControlKind::CheckBox, 331, "Glossy");
    row(ControlKind::Label, 948, "Glossiness");
    spin(353, 355);
    row(ControlKind::Label, 949, "Subdivs");
    spin(297, 314);
    row(ControlKind::Label, 952, "Max depth");
    spin(358, 361);
    row(ControlKind::Label, 953, "Cutoff thresh");
    spin(377, 381);
    row(ControlKind::Label, 954, "Exit color");
    row(ControlKind::ColorSwatch, 287, "");
    row(ControlKind::Label, 950, "Fog color");
    row(ControlKind::ColorSwatch, 262, "");
    row(ControlKind::Label, 951, "Fog multiplier");
    spin(348, 351);
    // Both.
    row(ControlKind::Label, 0, "Environment map:");
    row(ControlKind::Button, 495, "None");
    row(ControlKind::CheckBox, 498, "");
    // Replaces the provisional 300 with the height the rows really took plus a margin of 4.
    t.height = y + 4;
    return t;
}

// Calls GetOrvoMapDesc while this file's statics are initialised, which builds the descriptor and
// its block. They are local statics, so it does not matter which file's initialisers ask for them
// first.
const PluginClassEntry mapEntry(kClassOrvoMap, &GetOrvoMapDesc());

// The controls and parameters of the rollout's two groups.
constexpr int kReflectControls[] = {946, 945, 955, 941, 943, 942, 944};
// Plain numbers of the block's parameter ids, so a renumbering of the parameters has to be carried
// over to both lists. The environment map is in neither list and stays usable for both types.
constexpr ParamID kReflectParams[] = {11, 2, 27, 28, 5, 7, 8, 12, 25, 23};
constexpr int kRefractControls[] = {956, 947, 948, 949, 952, 953, 954, 950, 951};
constexpr ParamID kRefractParams[] = {20, 29, 30, 16, 17, 18, 21, 26, 24, 4, 15};

// Labels and group boxes belong to no parameter, so they are switched through their windows, and
// an id the dialog lacks is skipped. The controls bound to parameters are switched through the map
// by parameter id.
template <size_t NC, size_t NP>
void enableGroup(HWND hWnd, IParamMap2* map, BOOL on, const int (&controls)[NC],
                 const ParamID (&params)[NP]) {
    for (int id : controls)
        if (HWND c = GetDlgItem(hWnd, id))
            EnableWindow(c, on);
    for (ParamID id : params)
        map->Enable(id, on);
}

// Used for absorption: the fog colour is what one unit of length lets through, so the colour to
// the power of the distance is what the whole way lets through. A channel of 0.5 over a distance
// of 3 leaves 0.125.
inline Color powColour(const Color& c, float e) {
    return Color(std::pow(c.r, e), std::pow(c.g, e), std::pow(c.b, e));
}

// Left squared to save the root; compare it with the squared thresholds Update stores, not with
// the raw cutoff parameters.
inline float lengthSquared(const Color& c) {
    return c.r * c.r + c.g * c.g + c.b * c.b;
}

// Negative channels count as black too, since the test has no lower bound.
inline bool isBlack(const Color& c) {
    return c.r < 1e-12f && c.g < 1e-12f && c.b < 1e-12f;
}

// n has to be of unit length. For d = (0.6, -0.8, 0) and n = (0, 1, 0) the dot product is -0.8,
// and the result is (0.6, 0.8, 0).
inline Point3 mirrored(const Point3& d, const Point3& n) {
    return d - n * (2.0f * (d % n));
}

// A child of rc for this map: the QMC dimension advanced by `dimensions`, `flags` added, one
// ray level deeper, lobe weight w multiplied into the path weight, no window offset, the
// ray differentials off and the map's environment override.
RayContext* newChild(RayContext& rc, int dimensions, int flags, const Color& w, Texmap* env) {
    // The path weight is the product of the lobe weights along the path, and it is what reflect
    // and refract later hold against their cutoff. The weight does not tint the result, so the
    // callers still multiply the traced colour by the filter.
    RayContext* k = rc.pool->newChildContext(&rc, dimensions);
    k->ray.rayFlags |= flags;
    k->rayLevel = wrappingAdd(k->rayLevel, 1);
    k->ray.qmc.rayWeight = w;
    k->ray.qmc.pathWeight = k->ray.qmc.pathWeight * w;
    k->ray.qmc.windowOffset = Color(0, 0, 0);
    k->ray.hasDifferentials = 0;
    // Without a map of its own the child keeps the override it was created with.
    if (env)
        k->ray.environmentOverride = env;
    return k;
}

// Traces the child from rc's hit point along d (rc's face skipped), with the environment
// behind its transparency added. Answers whether it hit something.
bool traceFromHit(RayContext& rc, RayContext& k, const Point3& d) {
    // The view is normalised while the direction stays as passed, so hit distances along the ray
    // are in units of d's length.
    k.ray.view = d.Normalize();
    k.ray.origin = rc.hit.point;
    k.ray.direction = d;
    k.ray.rayStart = rc.hit.point;
    // The ray starts exactly on the surface with tMin 0, so skipping the face it leaves is what
    // keeps it from hitting that face at once.
    k.ray.skipFace = rc.hit.faceRecord;
    k.ray.skipCopy = rc.hit.faceCopy;
    k.ray.tMin = 0.0f;
    k.ray.tMax = 1e18f;
    // Cleared because the return value is read from it: a pointer left from an earlier trace with
    // this context would turn a miss into a hit.
    k.hit.hitObject = nullptr;
    rc.core->traceSceneRay(k);
    const Color& t = k.out.t;
    // out.t is the share of light still passing after the trace. A transparency of 0.25 adds a
    // quarter of the background; at zero the background is not evaluated.
    if (Intens(t) > 0.0f) {
        Color bg;
        rc.core->getOrvoBgColor(bg, Ray{k.ray.origin, k.ray.direction}, k);
        k.out.c += t * bg;
    }
    return k.hit.hitObject != nullptr;
}

bool photonPass(const RayContext& rc) {
    return (rc.ray.rayFlags & kRayPhoton) != 0;
}

// The sample count is the square of the subdivisions, so the default of 50 asks for 2500 samples
// and doubling it costs four times as much. Photons and the GI prepass get a single sample.
int budget(const RayContext& rc, int subdivs) {
    return photonPass(rc) || rc.ray.contextKind == kContextGIPrepass ? 1 : subdivs * subdivs;
}

} // namespace

// ---- class descriptor ----

void* OrvoMapClassDesc::Create(BOOL) {
    // A void pointer loses its type, so it is fixed to the Animatable base here; the receiver has
    // to cast it back to that same type.
    return static_cast<Animatable*>(new OrvoMap);
}

// The module, with the rollout's template registered under it (at the first call that
// knows the module; the host's thread only).
HINSTANCE OrvoMapClassDesc::HInstance() {
    static HINSTANCE registered = nullptr;
    HINSTANCE module = pluginModuleHandle();
    // While the module is still unknown nothing is registered and nothing remembered, so a later
    // call tries again.
    if (module && module != registered) {
        RegisterDialogTemplate(module, rolloutTemplate());
        registered = module;
    }
    return module;
}

OrvoMapClassDesc& GetOrvoMapDesc() {
    static OrvoMapClassDesc desc;
    // The order matters: declareBlock receives a reference to desc, which has to be constructed by
    // then. Nothing that runs inside declareBlock may call GetOrvoMapDesc, because re-entering the
    // initialisation of a local static is undefined.
    static ParamBlockDesc2& block = declareBlock(desc);
    (void)block;
    return desc;
}

// ---- the map ----

OrvoMap::OrvoMap() {
    // The host creates the block and hands it over through SetReference(0), which is why pblock_
    // can be tested right after.
    GetOrvoMapDesc().MakeAutoParamBlocks(this);
    if (!pblock_)
        assert1(__LINE__, "OrvoMap");
}

OrvoMap::~OrvoMap() {
    // Has to happen here and not in a base destructor, where virtual calls would no longer reach
    // this class's SetReference.
    DeleteAllRefsFromMe();
}

RefTargetHandle OrvoMap::GetReference(int i) {
    // Slot 0 is the block, slot 1 stays empty, and slots 2 to 4 are the reflection filter, the
    // refraction filter and the environment map.
    if (i == 0)
        return pblock_;
    return i >= 2 && i <= 4 ? maps_[i - 2] : nullptr;
}

// Only stores the pointer; the reference itself is made and dropped by the host's
// ReplaceReference, through which changes have to go. A target that is not a texture map is stored
// as null.
void OrvoMap::SetReference(int i, RefTargetHandle target) {
    if (i == 0)
        pblock_ = static_cast<IParamBlock2*>(target);
    else if (i >= 2 && i <= 4)
        maps_[i - 2] = dynamic_cast<Texmap*>(target);
}

// Numbered without the gap of the references: the first map is sub-animation 1 but reference 2.
Animatable* OrvoMap::SubAnim(int i) {
    if (i == 0)
        return pblock_;
    return i >= 1 && i <= 3 ? maps_[i - 1] : nullptr;
}

std::string OrvoMap::SubAnimName(int i) {
    return i == 0 ? "Parameters" : std::string();
}

IParamBlock2* OrvoMap::GetParamBlockByID(BlockID id) {
    return pblock_ && pblock_->ID() == id ? pblock_ : nullptr;
}

Texmap* OrvoMap::GetSubTexmap(int i) {
    return i >= 0 && i < 3 ? maps_[i] : nullptr;
}

// Goes through ReplaceReference so that the old map is released and the new one registered; i + 2
// converts the sub-map number to its reference slot.
void OrvoMap::SetSubTexmap(int i, Texmap* m) {
    if (i >= 0 && i < 3)
        ReplaceReference(i + 2, m);
}

int OrvoMap::SubTexmapOn(int i) {
    // In the order of maps_; a new map needs its switch at the same index.
    static constexpr ParamID kOn[3] = {kMapReflectFilterMapOn, kMapRefractFilterMapOn,
                                       kMapEnvironmentMapOn};
    return i >= 0 && i < 3 && pblock_ ? pblock_->GetInt(kOn[i]) : 0;
}

RefTargetHandle OrvoMap::Clone(RemapDir& remap) {
    // The constructor has already given the copy a default block, which ReplaceReference below
    // exchanges for the clone.
    auto* copy = new OrvoMap;
    copy->CloneBaseFrom(this, remap);
    if (pblock_) {
        RefTargetHandle block = remap.CloneRef(pblock_);
        // The cloned block has to name the copy as its owner.
        if (auto* pb = dynamic_cast<IParamBlock2*>(block))
            pb->SetOwner(copy);
        copy->ReplaceReference(0, block);
    }
    // Cloned through the same remap directory, so a map that is used in several places is not
    // duplicated for each of them.
    for (int i = 0; i < 3; ++i)
        if (maps_[i])
            copy->ReplaceReference(i + 2, remap.CloneRef(maps_[i]));
    BaseClone(this, copy, remap);
    return copy;
}

RefResult OrvoMap::NotifyRefChanged(Interval, RefTargetHandle target, PartID&, RefMessage message) {
    if (message == REFMSG_CHANGE && pblock_ && target == pblock_) {
        GetOrvoMapDesc().InvalidateUI(pblock_->GetDesc());
        // A change of type swaps the usable group. There is no parameter map while the rollout is
        // closed, and then nothing has to be done: DlgProc sets the state when the dialog opens.
        if (pblock_->LastNotifyParamID() == kMapType)
            if (IParamMap2* map = pblock_->GetMap())
                enableByType(map);
    }
    return REF_SUCCEED;
}

IOResult OrvoMap::Save(ISave* isave) {
    return saveMapBase(isave, *this);
}

IOResult OrvoMap::Load(ILoad* iload) {
    return loadMapBase(iload, *this);
}

// Any type other than reflect enables the refraction group, so exactly one of the two is active.
void OrvoMap::enableByType(IParamMap2* map) {
    if (!map || !pblock_)
        return;
    HWND hWnd = map->GetHWnd();
    BOOL reflect = pblock_->GetInt(kMapType) == kMapReflect;
    enableGroup(hWnd, map, reflect, kReflectControls, kReflectParams);
    enableGroup(hWnd, map, !reflect, kRefractControls, kRefractParams);
}

INT_PTR OrvoMapDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) {
        if (map_)
            map_->enableByType(map);
        return TRUE;
    }
    return msg == WM_COMMAND ? TRUE : FALSE;
}

// Builds the settings in a local and stores them in one go at the end. Each read passes valid
// along, which narrows it to the time the values hold, so an animated parameter makes the host
// update again.
void OrvoMap::Update(TimeValue t, Interval& valid) {
    if (!pblock_)
        return;
    IParamBlock2& pb = *pblock_;
    auto i = [&](ParamID id) {
        int v = 0;
        pb.GetValue(id, t, v, valid);
        return v;
    };
    auto f = [&](ParamID id) {
        float v = 0.0f;
        pb.GetValue(id, t, v, valid);
        return v;
    };
    auto c = [&](ParamID id) {
        Color v;
        pb.GetValue(id, t, v, valid);
        return v;
    };
    // A map that is switched off becomes null here, so shading needs no switch of its own: a null
    // filter map means the plain colour, a null environment map means no override.
    auto m = [&](ParamID map, ParamID on) {
        ReferenceTarget* r = nullptr;
        pb.GetValue(map, t, r, valid);
        auto* tex = dynamic_cast<Texmap*>(r);
        return tex && i(on) ? tex : nullptr;
    };

    OrvoMapSettings s;
    s.type = i(kMapType);
    s.reflectBackSide = i(kMapReflectBackSide) != 0;
    s.reflectGlossy = i(kMapReflectGlossy) != 0;
    s.reflectGlossiness = f(kMapReflectGlossiness);
    s.reflectSubdivs = i(kMapReflectSubdivs);
    s.reflectMaxDepth = i(kMapReflectMaxDepth);
    s.reflectColor = c(kMapReflectColor);
    s.reflectExitColor = c(kMapReflectExitColor);
    float cut = f(kMapReflectCutOff);
    s.reflectCutOff2 = cut * cut;
    s.refractGlossy = i(kMapRefractGlossy) != 0;
    s.refractGlossiness = f(kMapRefractGlossiness);
    s.refractSubdivs = i(kMapRefractSubdivs);
    s.refractMaxDepth = i(kMapRefractMaxDepth);
    s.refractColor = c(kMapRefractColor);
    s.refractExitColor = c(kMapRefractExitColor);
    cut = f(kMapRefractCutOff);
    s.refractCutOff2 = cut * cut;
    Color fog = c(kMapFogColor);
    float fogMultiplier = f(kMapFogMultiplier);
    // White absorbs nothing at any distance, as 1 to any power is 1, so the powers are skipped for
    // it.
    s.fogOn = !(fog.r == 1.0f && fog.g == 1.0f && fog.b == 1.0f);
    s.fog = fog;
    if (s.fogOn) {
        // Folding the multiplier in here leaves one power per ray, since (fog^m)^d equals
        // fog^(m*d): fog 0.5 with multiplier 2 is stored as 0.25, and over a distance of 1.5 gives
        // 0.125, the same as 0.5^3. The multiplier has no declared range; a negative one would
        // push channels above 1 and make light grow with distance, hence the clamp.
        Color p = powColour(fog, fogMultiplier);
        s.fog = Color(std::clamp(p.r, 0.0f, 1.0f), std::clamp(p.g, 0.0f, 1.0f),
                      std::clamp(p.b, 0.0f, 1.0f));
    }
    s.translucent = i(kMapTranslucent) != 0;
    s.thickness = f(kMapThickness);
    // Kept below 1 because the next line divides by a power of 1 - scatter. A coefficient of 0
    // gives the exponent 0, and 0.5 gives about 10.3.
    float scatter = std::min(f(kMapScatterCoeff), 0.99999f);
    s.scatterExponent = 1.0f / std::pow(1.0f - scatter, 3.5f) - 1.0f;
    s.backwardScatter = f(kMapBackwardScatter);
    s.translucencyMultiplier = f(kMapTranslucencyMultiplier);
    s.reflectFilterMap = m(kMapReflectFilterMap, kMapReflectFilterMapOn);
    s.refractFilterMap = m(kMapRefractFilterMap, kMapRefractFilterMapOn);
    s.environmentMap = m(kMapEnvironmentMap, kMapEnvironmentMapOn);

    // The sub-maps cache values of their own, so they need their update before shading evaluates
    // them, and they narrow valid further.
    for (Texmap* sub : {s.reflectFilterMap, s.refractFilterMap, s.environmentMap})
        if (sub)
            sub->Update(t, valid);

    // The renderer's depth limit replaces both maximum depths.
    if (auto* core = dynamic_cast<Orvo*>(getRenderGlobalContext()))
        if (core->params().options_limitDepth) {
            // Assigned, not combined as a minimum: a map set to 3 under a limit of 10 goes to 10.
            s.reflectMaxDepth = core->params().options_maxDepth;
            s.refractMaxDepth = core->params().options_maxDepth;
        }
    s_ = s;
    valid &= validity_;
}

// ---- shading ----

AColor OrvoMap::EvalColor(ShadeContext& sc) {
    // The class id has to be checked before the cast: only this renderer's context is a
    // RayContext. Any other one gets black with alpha 0.
    if (!sc.globContext || sc.ClassID() != RayContext::kClassID)
        return AColor(0, 0, 0, 0);
    auto& rc = static_cast<RayContext&>(sc);
    if (!rc.core || !rc.core->params().options_reflectionRefraction)
        return AColor(0, 0, 0, 0);
    if (photonPass(rc) && rc.objectProperties &&
        std::fabs(rc.objectProperties->causticsGenerate) < 1e-6f)
        return AColor(0, 0, 0, 0);
    switch (s_.type) {
    case kMapReflect:
        return reflect(rc);
    case kMapRefract:
        return refract(rc);
    default:
        return AColor(0, 0, 0, 1);
    }
}

AColor OrvoMap::reflect(RayContext& rc) {
    // Behind a diffuse bounce a reflection is a caustic seen by global illumination, so the
    // renderer's caustics option decides whether it counts.
    if (rc.ray.diffuseDepth > 0 && !rc.core->params().gi_reflectCaustics)
        return AColor(0, 0, 0, 0);
    if (rc.hit.backFacing && !s_.reflectBackSide)
        return AColor(0, 0, 0, 1);
    // Ends the path by weight or by depth. With a grey filter of 0.5 and a cutoff of 0.1 (squared
    // 0.01), a starting weight of 1 falls to 0.0625 after four bounces, whose squared length of
    // 0.0117 still passes; the fifth gives 0.0029 and stops. Photons are exempt from both tests.
    if (!photonPass(rc) && (lengthSquared(rc.ray.qmc.pathWeight) < s_.reflectCutOff2 ||
                            rc.rayLevel >= s_.reflectMaxDepth)) {
        const Color& e = s_.reflectExitColor;
        return AColor(e.r, e.g, e.b, 1);
    }
    // Evaluated after the tests above, so an ended path does not pay for the filter map.
    Color filter =
        s_.reflectFilterMap ? Color(s_.reflectFilterMap->EvalColor(rc)) : s_.reflectColor;
    Color c = s_.reflectGlossy ? glossyReflection(rc, filter, budget(rc, s_.reflectSubdivs))
                               : mirrorReflection(rc, filter);
    return AColor(c.r, c.g, c.b, 1);
}

Color OrvoMap::mirrorReflection(RayContext& rc, const Color& filter) {
    // The result is multiplied by the filter, so tracing for a black one would be wasted.
    if (isBlack(filter))
        return Color(0, 0, 0);
    // One fixed direction needs no sample numbers, hence no QMC dimensions; the sampled lobes
    // advance by two.
    ContextLease k(*rc.pool, newChild(rc, 0, 0x2, filter, s_.environmentMap));
    const Point3& n = rc.hit.normal;
    k->ray.differentials.dDdx = mirrored(k->ray.differentials.dDdx, n);
    k->ray.differentials.dDdy = mirrored(k->ray.differentials.dDdy, n);
    // The view is used as the direction to trace, here as in the other lobes, so it has to point
    // along the outgoing ray when the map is evaluated.
    traceFromHit(rc, *k, rc.ray.view);
    return k->out.c * filter;
}

Color OrvoMap::glossyReflection(RayContext& rc, const Color& filter, int n) {
    if (isBlack(filter))
        return Color(0, 0, 0);
    ContextLease k(*rc.pool, newChild(rc, 2, 0x1002, filter, s_.environmentMap));
    k->filterMaps = false;
    k->ray.differentials.dDdx = Point3(0, 0, 0);
    k->ray.differentials.dDdy = Point3(0, 0, 0);
    // A Phong lobe of the map's exponent around the view.
    GlossyReflectionSampler<BRDFModel::Phong> sampler;
    sampler.setup.lobeParameter = s_.reflectGlossiness;
    sampler.setup.frame = makeSamplingFrame(rc.ray.view);
    // The one child context serves the whole loop; the sampler gathers the results in sum and
    // count.
    rc.core->qmcIntegrator().integrate(&rc, rc.ray.qmc, k.get(), k->ray.qmc, n, sampler,
                                       kMapReflectSeed);
    Color c;
    // Uses the sampler's own count, not the requested n.
    sampleMean(c, sampler.sum, sampler.count, nullptr);
    return c * filter;
}

AColor OrvoMap::refract(RayContext& rc) {
    if (rc.ray.diffuseDepth > 0 && !rc.core->params().gi_refractCaustics)
        return AColor(0, 0, 0, 0);
    Color filter =
        s_.refractFilterMap ? Color(s_.refractFilterMap->EvalColor(rc)) : s_.refractColor;

    // Handled before the cutoff and depth tests, so a shadow ray gets its answer without tracing a
    // child. Without translucency the map adds nothing to it.
    if (rc.mode == SCMODE_SHADOW) {
        if (!s_.translucent)
            return AColor(0, 0, 0, 0);
        Color c = filter;
        // Meeting a back face means the ray has just crossed the inside, so the fog applies over
        // the stretch from its start: fog 0.5 over a length of 2 leaves 0.25.
        if (s_.fogOn && rc.hit.backFacing)
            c *= powColour(s_.fog, (rc.hit.point - rc.ray.rayStart).Length());
        return AColor(c.r, c.g, c.b, 1);
    }
    if (isBlack(filter))
        return AColor(0, 0, 0, 1);

    Color c;
    if (!photonPass(rc) && (lengthSquared(rc.ray.qmc.pathWeight) < s_.refractCutOff2 ||
                            rc.rayLevel >= s_.refractMaxDepth)) {
        // Unlike the exit colour of reflect, this one is still multiplied by the filter below: 0.8
        // with a filter of 0.5 returns 0.4.
        c = s_.refractExitColor;
    } else {
        ContextLease k(*rc.pool, newChild(rc, 2, 0x44, filter, s_.environmentMap));
        // A photon carries its energy in the weights, so absorption inside the object is charged
        // when it reaches the back face. With a filter of 0.5, a fog share of 0.25 and a parent
        // weight of 1, the ray weight becomes 0.25 and the path weight 0.125.
        if (photonPass(rc) && s_.fogOn && rc.backFace) {
            Color w = powColour(s_.fog, (rc.hit.point - rc.ray.rayStart).Length());
            k->ray.qmc.rayWeight = w;
            k->ray.qmc.pathWeight *= w;
        }
        c = s_.refractGlossy ? glossyRefraction(rc, *k, budget(rc, s_.refractSubdivs))
                             : clearRefraction(rc, *k);
    }
    c *= filter;
    return AColor(c.r, c.g, c.b, 1);
}

Color OrvoMap::clearRefraction(RayContext& rc, RayContext& k) {
    bool hit = traceFromHit(rc, k, rc.ray.view);
    Color c = k.out.c;
    // Entering through a front face, the child's ray runs inside the object, so the distance to
    // its hit is the length to absorb over. From a back face it runs outside, and a miss has no
    // length, so neither is dimmed.
    if (hit && s_.fogOn && !rc.backFace)
        c *= powColour(s_.fog, (k.hit.point - rc.hit.point).Length());
    return c;
}

Color OrvoMap::refractionHighlight(RayContext& rc) {
    // Lights seen through the surface from inside: a Phong lobe around the view.
    Color h(0, 0, 0);
    if (!rc.backFace)
        return h;
    const Point3 D = rc.ray.view;
    // Undoes the flip towards the viewer, so that the lights are tested against the surface's own
    // side.
    Point3 n = rc.hit.normalFlipped ? -rc.hit.normal : rc.hit.normal;
    for (int i = 0; i < rc.nLights; ++i) {
        LightDesc* light = rc.Light(i);
        if (!light)
            continue;
        Point3 normal = rc.VectorFrom(n, REF_WORLD);
        Color colour;
        Point3 dir;
        float dotNL = 0.0f, diffCoef = 0.0f;
        // Written as a negated comparison so that a NaN is skipped as well.
        if (!light->Illuminate(rc, normal, colour, dir, dotNL, diffCoef) || !(dotNL > 0.0f))
            continue;
        // The light's direction is brought to world space because the view it is compared with is
        // in world space.
        float c = D % rc.VectorTo(dir, REF_WORLD);
        // A negative cosine to a fractional power would be NaN. The extra factor raises the peak
        // as the exponent narrows the lobe: at 100, a light straight ahead counts 100 times its
        // colour, one at cosine 0.99 about 37 times.
        if (c > 0.0f)
            h += colour * (std::pow(c, s_.refractGlossiness) * s_.refractGlossiness);
    }
    return h;
}

Color OrvoMap::glossyRefraction(RayContext& rc, RayContext& k, int n) {
    k.ray.rayFlags |= 0x1000;
    // Computed once outside the sampling and added to the mean at the end, so it does not depend
    // on the number of samples.
    const Color h = refractionHighlight(rc);
    const Point3 t = rc.ray.view;
    Color c;
    if (!s_.translucent) {
        // The fog goes into the sampler and is not applied to the mean here, as clearRefraction
        // does for its single ray; when it is off, the colour passed is white.
        GlossyRefractionSampler sampler(rc, t, s_.refractGlossiness, s_.fog);
        rc.core->qmcIntegrator().integrate(&rc, rc.ray.qmc, &k, k.ray.qmc, n, sampler,
                                           kMapRefractSeed);
        sampleMean(c, sampler.sum, sampler.count, nullptr);
    } else {
        // Four more dimensions on top of the two newChild has taken, six in all, for the
        // six-dimensional integration below; too small an advance would let deeper rays reuse the
        // same sample numbers.
        k.ray.qmc.qmcDimension = wrappingAdd(k.ray.qmc.qmcDimension, 4);
        BRDFParams p;
        p.normal = rc.hit.normalFlipped ? -rc.hit.normal : rc.hit.normal;
        // The blend between the refraction lobe and diffuse transmission: 1 / exponent, at
        // most 1 (an exponent of 0 would make it infinite).
        p.refractionGlossiness = s_.refractGlossiness > 1.0f ? 1.0f / s_.refractGlossiness : 1.0f;
        p.thickness = s_.thickness;
        p.fogColor = s_.fog;
        p.translucencyMultiplier = s_.translucencyMultiplier;
        p.scatterExponent = s_.scatterExponent;
        p.fbCoeff = s_.backwardScatter;
        TranslucencySampler sampler(rc, p, t, true, s_.refractGlossiness);
        rc.core->qmcIntegrator().integrate6(&rc, rc.ray.qmc, &k, k.ray.qmc, n, sampler,
                                            kMapTranslucencySeed);
        sampleMean(c, sampler.sum, sampler.count, nullptr);
    }
    return c + h;
}
