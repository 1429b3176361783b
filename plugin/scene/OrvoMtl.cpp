/*
 * Builds the material's parameter block and its description once, at load, and gives the host
 * access to the block, the texture slots and the surface values. A table of slots drives the
 * parameter ids, the reference numbers and the slot names, so all three follow from a slot's
 * index. Update is the bridge to rendering: it reads the block at one time into cached values,
 * updates the maps in use and derives the fog and scatter terms. The slot queries read that cache
 * and so describe the last Update, while the diffuse colour and shininess queries go to the block
 * itself.
 */
#include "plugin/scene/OrvoMtl.h"

#include <algorithm>
#include <cmath>

#include "host/core/Interface.h"
#include "host/core/ParamBlock2.h"
#include "host/mtl/Texmap.h"
#include "plugin/renderer/PluginClassList.h"
#include "plugin/renderer/PluginStrings.h"
#include "plugin/scene/MtlRollouts.h"

namespace {

// One texture slot's row. The row's index is the slot number, from which addSlot derives the
// parameter ids and the reference, so rows can't be reordered without changing what existing ids
// mean.
struct SlotDecl {
    const char* name;    // the texmap parameter's name
    const char* subAnim; // the slot's sub-anim and slot name
    double multDefault;
    double multMin, multMax; // no multiplier when multMin > multMax
    int button, onCheck, multEdit, multSpin;
};

// Bump and displacement accept negative multipliers, which invert the effect's sign. The
// environment row has minimum 1 above maximum 0, the mark for a slot without a multiplier.
constexpr SlotDecl kSlots[kOrvoMtlSlots] = {
    {"texmap_diffuse", "Diffuse map", 100, 0, 100, 662, 649, 366, 369},
    {"texmap_reflection", "Reflect map", 100, 0, 100, 675, 670, 372, 375},
    {"texmap_refraction", "Refract map", 100, 0, 100, 681, 678, 379, 383},
    {"texmap_bump", "Bump map", 30, -1000, 1000, 698, 694, 399, 403},
    {"texmap_reflectionGlossiness", "Refl. gloss.", 100, 0, 100, 688, 684, 388, 392},
    {"texmap_refractionGlossiness", "Refr. gloss.", 100, 0, 100, 692, 690, 394, 396},
    {"texmap_displacement", "Displacement", 100, -1000, 1000, 719, 715, 406, 408},
    {"texmap_environment", "Environment", 0, 1, 0, 737, 734, 0, 0},
    {"texmap_translucent", "Translucency", 100, 0, 100, 700, 696, 401, 405},
};

// Leaves the spinner's step to kSpinnerAutoScale. Parameters that need a fixed step call spinner
// directly, as refraction_ior does with 0.1.
ParamUI autoSpinner(int edit, int spin, SpinnerType type = SpinnerType::Float) {
    return spinner(edit, spin, kSpinnerAutoScale, type);
}

ParamUI intSpinner(int edit, int spin) { return spinner(edit, spin, 1.0f, SpinnerType::Int); }

// Takes the display name from a lookup keyed by the internal name. A parameter whose key differs
// sets its local name itself: refraction_fogMult uses "refraction_fogMultiplier" and
// translucency_color uses "translucent_color".
ParamDef named(ParamDef d) {
    d.localName = LocalName(d.internalName);
    return d;
}

// Declares two or three parameters for slot i, each id being a base plus i. Row 3 gives
// "texmap_bump", "texmap_bump_on" and "texmap_bump_multiplier", the last with default 30 and range
// -1000 to 1000.
void addSlot(ParamBlockDesc2& d, int i) {
    const SlotDecl& s = kSlots[i];
    // The map lives in the material's own reference i + 1, because reference 0 is the block. This
    // number must agree with GetReference and SetReference, or the map button would show another
    // slot's map.
    d.addParam(named(ParamDef::Texmap(ParamID(kMtlTexmap + i), s.name))
                   .ownersRef(i + 1)
                   .ui(mapButton(s.button)));
    d.addParam(named(ParamDef::Bool(ParamID(kMtlTexmapOn + i), std::string(s.name) + "_on"))
                   .def(1)
                   .ui(checkBox(s.onCheck)));
    // Skips the multiplier for the environment row (1 > 0). Update has to leave out the same id,
    // since the block has no such parameter.
    if (s.multMin <= s.multMax)
        d.addParam(named(ParamDef::Percent(ParamID(kMtlTexmapMult + i),
                                           std::string(s.name) + "_multiplier"))
                       .animatable()
                       .def(s.multDefault)
                       .range(s.multMin, s.multMax)
                       .ui(spinner(s.multEdit, s.multSpin, 1.0f, SpinnerType::Float)));
}

// Declares the block's contents. brdf_type and preservationMode get no control here because combo
// boxes drive them through kOrvoMtlCombos. Ranges matter beyond the dialog: Update's arithmetic
// receives these values.
void declareParams(ParamBlockDesc2& d) {
    const Color grey(0.5f, 0.5f, 0.5f), black(0, 0, 0), white(1, 1, 1);
    d.addParam(named(ParamDef::Rgb(kMtlDiffuse, "diffuse")).animatable().def(grey).ui(colorSwatch(631)))
        .addParam(named(ParamDef::Rgb(kMtlReflection, "reflection"))
                      .animatable()
                      .def(black)
                      .ui(colorSwatch(635)))
        .addParam(named(ParamDef::Float(kMtlReflectionGlossiness, "reflection_glossiness"))
                      .animatable()
                      .def(1.0)
                      .range(0, 1)
                      .ui(autoSpinner(333, 335)))
        .addParam(named(ParamDef::Int(kMtlReflectionSubdivs, "reflection_subdivs"))
                      .def(50)
                      .range(1, 1000)
                      .ui(intSpinner(292, 308)))
        .addParam(named(ParamDef::Bool(kMtlReflectionFresnel, "reflection_fresnel"))
                      .def(0)
                      .ui(checkBox(703)))
        .addParam(named(ParamDef::Int(kMtlReflectionMaxDepth, "reflection_maxDepth"))
                      .def(5)
                      .range(1, 1000)
                      .ui(intSpinner(338, 340)))
        .addParam(named(ParamDef::Rgb(kMtlRefraction, "refraction"))
                      .animatable()
                      .def(black)
                      .ui(colorSwatch(639)))
        .addParam(named(ParamDef::Float(kMtlRefractionGlossiness, "refraction_glossiness"))
                      .animatable()
                      .def(1.0)
                      .range(0, 1)
                      .ui(autoSpinner(353, 355)))
        .addParam(named(ParamDef::Int(kMtlRefractionSubdivs, "refraction_subdivs"))
                      .def(50)
                      .range(1, 1000)
                      .ui(intSpinner(297, 314)))
        .addParam(named(ParamDef::Float(kMtlRefractionIOR, "refraction_ior"))
                      .animatable()
                      .def(1.6)
                      .range(0.000001, 100)
                      .ui(spinner(299, 318, 0.1f, SpinnerType::Float)))
        .addParam(named(ParamDef::Rgb(kMtlFogColor, "refraction_fogColor"))
                      .animatable()
                      .def(white)
                      .ui(colorSwatch(262)))
        .addParam(ParamDef::Float(kMtlFogMult, "refraction_fogMult")
                      .animatable()
                      .def(1.0)
                      .local(std::string("refraction_fogMultiplier"))
                      .ui(autoSpinner(348, 351)))
        .addParam(named(ParamDef::Bool(kMtlAffectShadows, "refraction_affectShadows"))
                      .def(0)
                      .ui(checkBox(806)))
        .addParam(named(ParamDef::Int(kMtlRefractionMaxDepth, "refraction_maxDepth"))
                      .def(5)
                      .range(1, 1000)
                      .ui(intSpinner(358, 361)))
        .addParam(named(ParamDef::Int(kMtlBRDFType, "brdf_type")).def(0).range(0, 2))
        .addParam(named(ParamDef::Bool(kMtlTraceDiffuse, "option_traceDiffuse"))
                      .def(0)
                      .ui(checkBox(725)))
        .addParam(named(ParamDef::Bool(kMtlTraceReflection, "option_traceReflection"))
                      .def(1)
                      .ui(checkBox(707)))
        .addParam(named(ParamDef::Bool(kMtlTraceRefraction, "option_traceRefraction"))
                      .def(1)
                      .ui(checkBox(711)))
        .addParam(named(ParamDef::Bool(kMtlDoubleSided, "option_doubleSided"))
                      .def(1)
                      .ui(checkBox(428)))
        .addParam(named(ParamDef::Bool(kMtlReflectOnBack, "option_reflectOnBack"))
                      .def(0)
                      .ui(checkBox(432)))
        .addParam(named(ParamDef::Bool(kMtlUseIrradMap, "option_useIrradMap"))
                      .def(1)
                      .ui(checkBox(722)))
        .addParam(named(ParamDef::Bool(kMtlTraceDiffuseAndGlossy, "option_traceDiffuseAndGlossy"))
                      .def(1)
                      .ui(checkBox(728)))
        .addParam(named(ParamDef::Float(kMtlCutOff, "option_cutOff"))
                      .def(0.01)
                      .range(0, 1)
                      .ui(spinner(410, 412, 1.0f, SpinnerType::Float)))
        .addParam(named(ParamDef::Bool(kMtlUseInterpolation, "useInterpolation"))
                      .def(0)
                      .ui(checkBox(741)))
        .addParam(named(ParamDef::Int(kMtlInterpSamples, "interpSamples"))
                      .def(20)
                      .range(1, 1000)
                      .ui(intSpinner(436, 439)))
        .addParam(named(ParamDef::Float(kMtlColorThreshold, "colorThreshold"))
                      .def(0.3)
                      .range(0, 1)
                      .ui(spinner(449, 451, 0.1f, SpinnerType::Float)))
        .addParam(named(ParamDef::Int(kMtlPreservationMode, "preservationMode")).def(0).range(0, 1))
        .addParam(named(ParamDef::Bool(kMtlTranslucencyOn, "translucency_on"))
                      .def(0)
                      .range(0, 1)
                      .ui(checkBox(278)))
        .addParam(named(ParamDef::Float(kMtlTranslucencyThickness, "translucency_thickness"))
                      .def(2.0)
                      .range(0, 1000000)
                      .ui(autoSpinner(342, 345)))
        .addParam(named(ParamDef::Float(kMtlScatterCoeff, "translucency_scatterCoeff"))
                      .def(0.0)
                      .range(0, 0.99999)
                      .ui(autoSpinner(421, 424)))
        .addParam(named(ParamDef::Float(kMtlFBCoeff, "translucency_fbCoeff"))
                      .def(0.5)
                      .range(0, 1)
                      .ui(autoSpinner(427, 434)))
        .addParam(named(ParamDef::Float(kMtlTranslucencyMultiplier, "translucency_multiplier"))
                      .animatable()
                      .def(1.0)
                      .range(0, 1000000)
                      .ui(spinner(414, 417, 0.1f, SpinnerType::Float)))
        .addParam(ParamDef::Rgb(kMtlTranslucencyColor, "translucency_color")
                      .animatable()
                      .def(white)
                      .local(std::string("translucent_color"))
                      .ui(colorSwatch(641)));
    // The environment slot is declared after the others although its index lies among them. Ids
    // come from the index, not from the order of declaration, so they are unaffected.
    for (int i = 0; i < kOrvoMtlSlots; i++)
        if (i != kSlotEnvironment)
            addSlot(d, i);
    addSlot(d, kSlotEnvironment);
    // These five share one internal name, so only the id tells them apart. Update still reads
    // kMtlNotUsed16 and kMtlNotUsed19, so those two ids must stay declared.
    d.addParam(named(ParamDef::Float(kMtlNotUsedSpin, "notUsed"))
                   .animatable()
                   .def(0.1)
                   .range(0, 1000)
                   .ui(spinner(786, 794, 0.01f, SpinnerType::Float)))
        .addParam(named(ParamDef::Int(kMtlNotUsed27, "notUsed")).def(5).range(1, 1000))
        .addParam(named(ParamDef::Rgb(kMtlNotUsed28, "notUsed")).def(white))
        .addParam(named(ParamDef::Bool(kMtlNotUsed19, "notUsed")).def(1))
        .addParam(named(ParamDef::Int(kMtlNotUsed16, "notUsed")).def(11).range(1, 1000));
}

// Must run only once: the static block survives between calls, but declareParams would add every
// parameter to it again. The static in GetOrvoMtlDesc ensures the single call.
ParamBlockDesc2& declareBlock(OrvoMtlClassDesc& cd) {
    static ParamBlockDesc2 d(kOrvoMtlBlockID, "Params", LocalName(kOrvoMtlTitleString), &cd,
                             P_AUTO_CONSTRUCT | P_AUTO_UI, 0, kOrvoMtlDialogID,
                             LocalName(kOrvoMtlTitleString));
    declareParams(d);
    return d;
}

// Entry 5 of the plug-in's class list.
const PluginClassEntry mtlEntry(kClassOrvoMtl, &GetOrvoMtlDesc());

} // namespace

// The list position is the stored value, so the entry counts 3 and 2 must match the ranges 0 to 2
// and 0 to 1 in declareParams. The null only fills the unused third place.
const RolloutCombo kOrvoMtlCombos[2] = {
    {kBRDFCombo, kMtlBRDFType, {"Phong", "Blinn", "Ward"}, 3},
    {kPreservationCombo, kMtlPreservationMode, {"RGB", "Monochrome", nullptr}, 2},
};

// No parameter declared above names these control ids, so the parameter map doesn't drive them.
const RolloutControl kOrvoMtlUnboundControls[3] = {
    {731, 0, "Trace backward caustics"},
    {294, 310, "Subdivs"},
    {20098, 0, "Affect alpha"},
};

// ---- class descriptor ----

void* OrvoMtlClassDesc::Create(BOOL) { return static_cast<Animatable*>(new OrvoMtl); }

HINSTANCE OrvoMtlClassDesc::HInstance() { return pluginModuleHandle(); }

// Initialising mtlEntry calls this while the module loads, so everything the declaration uses must
// work that early; kSlots does, being constexpr.
OrvoMtlClassDesc& GetOrvoMtlDesc() {
    static OrvoMtlClassDesc desc;
    // Comes after desc because the block keeps a pointer to it. Code run by declareBlock must use
    // the descriptor it is passed: calling GetOrvoMtlDesc from there would re-enter this static's
    // initialisation, which is undefined behaviour.
    static ParamBlockDesc2& block = declareBlock(desc);
    (void)block;
    return desc;
}

ParamBlockDesc2& GetOrvoMtlParamBlockDesc() {
    return *GetOrvoMtlDesc().GetParamBlockDescByID(kOrvoMtlBlockID);
}

// ---- the material ----

OrvoMtl::OrvoMtl() {
    // Creates the block from the description; it arrives through SetReference(0), which fills
    // pblock_.
    GetOrvoMtlDesc().MakeAutoParamBlocks(this);
    valid_ = FOREVER;
}

// Has to happen in this destructor. Dropping references goes through the virtual reference
// methods, and in a base class destructor those would no longer reach OrvoMtl's versions.
OrvoMtl::~OrvoMtl() { DeleteAllRefsFromMe(); }

void* OrvoMtl::GetInterface(uint32_t id) {
    if (id == ReflRefrMaterial::kInterfaceID)
        return static_cast<ReflRefrMaterial*>(this);
    return Mtl::GetInterface(id);
}

// Reference 0 is the block and reference i from 1 upward is slot i - 1; reference 4, for example,
// is the bump map in maps_[3]. SetReference, SetSubTexmap and Clone depend on the same shift.
RefTargetHandle OrvoMtl::GetReference(int i) {
    if (i == 0)
        return pblock_;
    if (i >= 1 && i <= kOrvoMtlSlots)
        return maps_[i - 1];
    return nullptr;
}

// Only stores the pointer, as the host's reference system expects. Other code should call
// ReplaceReference, which also registers the dependency; calling this directly would lose change
// messages.
void OrvoMtl::SetReference(int i, RefTargetHandle target) {
    if (i == 0) {
        pblock_ = static_cast<IParamBlock2*>(target);
    } else if (i >= 1 && i <= kOrvoMtlSlots) {
        // A target that is not a Texmap is stored as null, so maps_ never holds a pointer of the
        // wrong type.
        maps_[i - 1] = dynamic_cast<Texmap*>(target);
        // A slot may be set while there is no block, and then there is no rollout to refresh.
        if (pblock_)
            GetOrvoMtlDesc().InvalidateUI(pblock_->GetDesc());
    }
}

Animatable* OrvoMtl::SubAnim(int i) { return GetReference(i); }

std::string OrvoMtl::SubAnimName(int i) {
    if (i == 0)
        return "Params";
    if (i >= 1 && i <= kOrvoMtlSlots)
        return kSlots[i - 1].subAnim;
    return "<?}";
}

Texmap* OrvoMtl::GetSubTexmap(int i) {
    return i >= 0 && i < kOrvoMtlSlots ? maps_[i] : nullptr;
}

// Goes through ReplaceReference so that the old map is released and the new one registered; maps_
// itself changes in SetReference. A null map empties the slot, and an index out of range is
// ignored.
void OrvoMtl::SetSubTexmap(int i, Texmap* m) {
    if (i >= 0 && i < kOrvoMtlSlots)
        ReplaceReference(i + 1, m);
}

// Returns the switch as the last Update read it, so a change in the block shows here only after
// the next Update.
int OrvoMtl::SubTexmapOn(int i) {
    return i >= 0 && i < kOrvoMtlSlots ? mapOn_[i] : 0;
}

// Slot i is sub-anim i + 1, so slot 3 yields "Bump map".
std::string OrvoMtl::GetSubTexmapSlotName(int i) { return SubAnimName(i + 1); }

IParamBlock2* OrvoMtl::GetParamBlockByID(BlockID id) {
    return pblock_ && pblock_->ID() == id ? pblock_ : nullptr;
}

// The new material starts with a block of its own, and CloneInto puts a copy of this one's block
// in reference 0. The maps are cloned through remap, so a map used in several slots stays shared
// in the copy.
RefTargetHandle OrvoMtl::Clone(RemapDir& remap) {
    auto* copy = new OrvoMtl;
    copy->CloneBaseFrom(this, remap);
    IParamBlock2::CloneInto(pblock_, copy, 0, remap);
    for (int i = 0; i < kOrvoMtlSlots; i++)
        copy->ReplaceReference(i + 1, maps_[i] ? remap.CloneRef(maps_[i]) : nullptr);
    return copy;
}

// Acts only on changes of the block; a change message from a map needs nothing from this method.
RefResult OrvoMtl::NotifyRefChanged(Interval, RefTargetHandle target, PartID&,
                                    RefMessage message) {
    if (message == REFMSG_CHANGE && pblock_ && target == pblock_) {
        // The rollout shows the block's values again; brdf_type drives a combo box that no
        // parameter map knows.
        GetOrvoMtlDesc().InvalidateUI(pblock_->GetDesc());
        if (pblock_->LastNotifyParamID() == kMtlBRDFType)
            selectBRDFCombo(pblock_->GetMap());
    }
    return REF_SUCCEED;
}

IAutoMParamDlg* OrvoMtl::CreateParamDlg(IMtlParams* imp) {
    return createMtlParamDlgs(this, imp, false);
}

// Combines the needs of all assigned maps, including those switched off. MTLREQ_TRANSP is added
// whatever the refraction colour is.
ULONG OrvoMtl::Requirements(int subMtlNum) {
    ULONG req = 0;
    for (Texmap* m : maps_)
        if (m)
            req |= m->Requirements(subMtlNum);
    // Displacement is requested only when the slot has an effect, the same test as slotActive,
    // using the switch and multiplier from the last Update.
    if (maps_[kSlotDisplacement] && mapOn_[kSlotDisplacement] &&
        mapMult_[kSlotDisplacement] != 0.0f)
        req |= MTLREQ_DISPLACEMAP;
    return req | MTLREQ_TRANSP;
}

// Reads the block at the interface's current time, so the viewport follows edits without an
// Update. The cached colour serves only when there is no block.
Color OrvoMtl::GetDiffuse(int, BOOL) {
    return pblock_ ? pblock_->GetColor(kMtlDiffuse, GetCOREInterface()->GetTime()) : v_.diffuse;
}

float OrvoMtl::GetShininess(int, BOOL) {
    return pblock_ ? pblock_->GetFloat(kMtlReflectionGlossiness, GetCOREInterface()->GetTime())
                   : v_.reflectionGlossiness;
}

// The strength is the mean of the reflection colour's components: (0.6, 0.3, 0) gives 0.3.
float OrvoMtl::GetShinStr(int, BOOL) {
    const Color r = pblock_ ? pblock_->GetColor(kMtlReflection, 0) : v_.reflection;
    return (r.r + r.g + r.b) * (1.0f / 3.0f);
}

// Compares with exact zero, so a negative multiplier counts as active.
bool OrvoMtl::slotActive(int slot) const {
    return maps_[slot] && mapOn_[slot] && mapMult_[slot] != 0.0f;
}

// Starts from FOREVER and lets each read cut the interval down to where its value holds: a colour
// constant over 0 to 100 and a glossiness constant over 50 to 200 leave 50 to 100. Without a block
// the cached values stay as they are, and the fog and scatter terms are still derived from them.
void OrvoMtl::Update(TimeValue t, Interval& valid) {
    Interval iv = FOREVER;
    if (pblock_) {
        IParamBlock2& b = *pblock_;
        // Captures iv by reference, so reading a parameter through this helper is what makes its
        // animation count in the validity.
        auto get = [&](ParamID id, auto& out) { b.GetValue(id, t, out, iv); };
        OrvoMtlValues& v = v_;
        get(kMtlDiffuse, v.diffuse);
        get(kMtlReflection, v.reflection);
        get(kMtlRefraction, v.refraction);
        get(kMtlReflectionGlossiness, v.reflectionGlossiness);
        get(kMtlRefractionGlossiness, v.refractionGlossiness);
        get(kMtlReflectionSubdivs, v.reflectionSubdivs);
        get(kMtlRefractionSubdivs, v.refractionSubdivs);
        get(kMtlReflectionFresnel, v.fresnel);
        get(kMtlReflectionMaxDepth, v.reflectionMaxDepth);
        get(kMtlRefractionMaxDepth, v.refractionMaxDepth);
        get(kMtlRefractionIOR, v.ior);
        get(kMtlTraceReflection, v.traceReflection);
        get(kMtlTraceRefraction, v.traceRefraction);
        get(kMtlBRDFType, v.brdfType);
        get(kMtlDoubleSided, v.doubleSided);
        get(kMtlReflectOnBack, v.reflectOnBack);
        get(kMtlCutOff, v.cutOff);
        get(kMtlUseIrradMap, v.useIrradMap);
        get(kMtlTraceDiffuseAndGlossy, v.traceDiffuseAndGlossy);
        get(kMtlTraceDiffuse, v.traceDiffuse);
        get(kMtlNotUsed16, v.notUsed16);
        get(kMtlNotUsed19, v.notUsed19);
        get(kMtlFogColor, v.fogColorParam);
        get(kMtlFogMult, v.fogMult);
        get(kMtlAffectShadows, v.affectShadows);
        get(kMtlTranslucencyOn, v.translucencyOn);
        get(kMtlTranslucencyThickness, v.thickness);
        get(kMtlScatterCoeff, v.scatterCoeff);
        get(kMtlFBCoeff, v.fbCoeff);
        get(kMtlTranslucencyMultiplier, v.translucencyMultiplier);
        get(kMtlTranslucencyColor, v.translucencyColor);
        get(kMtlUseInterpolation, v.useInterpolation);
        get(kMtlInterpSamples, v.interpSamples);
        get(kMtlColorThreshold, v.colorThreshold);
        get(kMtlPreservationMode, v.preservationMode);

        // The switch and multiplier are read first because the decision to update the map uses
        // them.
        for (int i = 0; i < kOrvoMtlSlots; i++) {
            get(ParamID(kMtlTexmapOn + i), mapOn_[i]);
            // The environment slot has no multiplier to read, so its mapMult_ entry keeps its
            // earlier value.
            if (i != kSlotEnvironment)
                get(ParamID(kMtlTexmapMult + i), mapMult_[i]);
            // A map that is off or has a multiplier near zero is not updated, so its animation
            // doesn't shorten the material's validity. The absolute value lets negative
            // multipliers through, and the environment map needs only its switch.
            if (maps_[i] && mapOn_[i] &&
                (i == kSlotEnvironment || std::fabs(mapMult_[i]) > 0.000001f))
                maps_[i]->Update(t, iv);
        }
    }
    // Stored before the caller's interval is applied, so valid_ describes this material alone.
    valid_ = iv;
    valid &= iv;

    // Fog: absorption per unit distance, only when the colour is not white.
    OrvoMtlValues& v = v_;
    const Color& fc = v.fogColorParam;
    // White raised to any power stays white, meaning no absorption, so an exact comparison is
    // enough to skip the work.
    v.fogActive = fc.r != 1.0f || fc.g != 1.0f || fc.b != 1.0f;
    if (v.fogActive) {
        // Component 0.5 with multiplier 2 gives 0.25, a denser fog, and multiplier 0 gives 1. The
        // multiplier has no declared range, so it can be negative: 0.5 with -1 gives 2, which the
        // clamp brings back to 1.
        for (int c = 0; c < 3; c++)
            v.fogColor[c] = std::clamp(std::pow(fc[c], v.fogMult), 0.0f, 1.0f);
    } else {
        // Clears the colour an earlier Update may have left.
        v.fogColor = Color(1, 1, 1);
    }
    // Keeps 1 - s above zero, so the division below stays finite; at the limit the result is about
    // 3e17, which a float can hold.
    const float s = std::min(v.scatterCoeff, 0.99999f);
    // Maps the coefficient to a value that starts at 0 and rises steeply: 0 gives 0, and 0.5 gives
    // about 10.3.
    v.scatter = 1.0f / std::pow(1.0f - s, 3.5f) - 1.0f;
    // Caches built from the old values must be prepared again. The store comes last and with
    // release order, so a thread that reads this false with acquire order also sees the values
    // written above.
    cachesPrepared_.store(false, std::memory_order_release);
}
