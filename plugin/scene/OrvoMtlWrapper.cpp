/*
 * Evaluates a set of override values for a base material and hands them to each ray that shades
 * it. Update reads the parameter block at a time into the properties record; Shade then points the
 * ray context at that record and delegates to the base material. Shade never refreshes the record,
 * so an Update has to come first. A change message, a new base material or a Reset sets the cached
 * validity to NEVER, which makes the next Update rebuild the record. The class descriptor is a
 * lazily built singleton that declares the block once and creates it for new and reset wrappers.
 */
#include "plugin/scene/OrvoMtlWrapper.h"

#include "core/render/RayContext.h"
#include "host/core/ChunkIO.h"
#include "host/core/ParamBlock2.h"
#include "host/ui/ParamMap2.h"
#include "host/ui/Window.h"
#include "plugin/scene/MtlRollouts.h"
#include "plugin/renderer/PluginClassList.h"
#include "plugin/renderer/PluginStrings.h"

namespace {

// Each parameter of this block gets the same local name string, so parameters can be told apart
// only by id and internal name.
ParamDef spin(ParamDef d) { return d.local(kOrvoMtlWrapperSpinString); }

ParamUI stepSpinner(int edit, int spinId) {
    return spinner(edit, spinId, 0.1f, SpinnerType::Float);
}

// The defaults are neutral: with every switch and multiplier untouched, Update yields 1 for both
// GI factors, both caustics factors and alpha, with the matte surface off. BaseMtl is tied to the
// owner's reference 1, so the material lives in the wrapper's own slot and not in a second
// reference of the block. The matte parameters 10 to 16 must keep consecutive ids, because
// enableMatteControls walks them as a range.
void declareParams(ParamBlockDesc2& d) {
    d.addParam(spin(ParamDef::Mtl(kWrapBaseMtl, "BaseMtl")).ownersRef(1).ui(mtlButton(808)))
        .addParam(spin(ParamDef::Bool(kWrapGenerateGI, "GenerateGI")).def(1).ui(checkBox(809)))
        .addParam(spin(ParamDef::Float(kWrapGenerateGIMult, "GenerateGIMult"))
                      .animatable()
                      .def(1.0)
                      .range(0, 1000000)
                      .ui(stepSpinner(811, 813)))
        .addParam(spin(ParamDef::Bool(kWrapReceiveGI, "ReceiveGI")).def(1).ui(checkBox(810)))
        .addParam(spin(ParamDef::Float(kWrapReceiveGIMult, "ReceiveGIMult"))
                      .animatable()
                      .def(1.0)
                      .range(0, 1000000)
                      .ui(stepSpinner(812, 814)))
        .addParam(spin(ParamDef::Bool(kWrapGenerateCaustics, "GenerateCaustics"))
                      .def(1)
                      .ui(checkBox(815)))
        .addParam(spin(ParamDef::Bool(kWrapReceiveCaustics, "ReceiveCaustics"))
                      .def(1)
                      .ui(checkBox(830)))
        .addParam(spin(ParamDef::Float(kWrapCausticsMult, "CausticsMult"))
                      .animatable()
                      .def(1.0)
                      .range(0, 1000000)
                      .ui(stepSpinner(831, 832)))
        .addParam(spin(ParamDef::Bool(kWrapMatteSurface, "MatteSurface")).def(0).ui(checkBox(817)))
        .addParam(spin(ParamDef::Float(kWrapAlphaContribution, "AlphaContribution"))
                      .animatable()
                      .def(1.0)
                      .range(-1, 1)
                      .ui(stepSpinner(816, 818)))
        .addParam(spin(ParamDef::Bool(kWrapMatteShadows, "Matte_Shadows"))
                      .def(0)
                      .range(0, 1)
                      .ui(checkBox(819)))
        .addParam(spin(ParamDef::Bool(kWrapShadowsAffectAlpha, "Matte_ShadowsAffectAlpha"))
                      .def(0)
                      .range(0, 1)
                      .ui(checkBox(820)))
        .addParam(spin(ParamDef::Rgb(kWrapShadowColor, "Matte_ShadowColor"))
                      .animatable()
                      .def(Color(0, 0, 0))
                      .ui(colorSwatch(821)))
        .addParam(spin(ParamDef::Float(kWrapShadowBrightness, "Matte_ShadowBrightness"))
                      .animatable()
                      .def(1.0)
                      .range(0, 1)
                      .ui(stepSpinner(822, 823)))
        .addParam(spin(ParamDef::Float(kWrapReflectionMultiplier, "Matte_ReflectionMultiplier"))
                      .animatable()
                      .def(1.0)
                      .range(0, 1)
                      .ui(stepSpinner(824, 825)))
        .addParam(spin(ParamDef::Float(kWrapRefractionMultiplier, "Matte_RefractionMultiplier"))
                      .animatable()
                      .def(1.0)
                      .range(0, 1)
                      .ui(stepSpinner(826, 827)))
        .addParam(spin(ParamDef::Float(kWrapGIMultiplier, "Matte_GIMultiplier"))
                      .animatable()
                      .def(1.0)
                      .range(0, 1)
                      .ui(stepSpinner(828, 829)));
}

// Must run only once: the description is static, but declareParams runs on each call and would
// append all the parameters again. The static in GetOrvoMtlWrapperDesc guards this.
ParamBlockDesc2& declareBlock(OrvoMtlWrapperClassDesc& cd) {
    static ParamBlockDesc2 d(kOrvoMtlWrapperBlockID, "OrvoMtlWrapper parameters",
                             LocalName(kOrvoMtlWrapperTitleString), &cd,
                             P_AUTO_CONSTRUCT | P_AUTO_UI, 0, kOrvoMtlWrapperDialogID,
                             LocalName(kOrvoMtlWrapperTitleString));
    declareParams(d);
    return d;
}

// Entry 4 of the plug-in's class list.
const PluginClassEntry wrapperEntry(kClassOrvoMtlWrapper, &GetOrvoMtlWrapperDesc());

// The open rollout of a block, if any.
IParamMap2* openMap(IParamBlock2* pb) { return pb ? pb->GetMap() : nullptr; }

} // namespace

void enableMatteControls(IParamMap2* map, bool on) {
    if (!map)
        return;
    // Walks the ids from 10 to 16, so a parameter added to the enum between those two ends is
    // switched along with the rest.
    for (ParamID id = kWrapMatteShadows; id <= kWrapGIMultiplier; id++)
        map->Enable(id, on);
    // The labels are plain dialog controls without a parameter id, so the map cannot switch them
    // and they are reached through the window. A label that is not in the dialog is passed over.
    if (HWND h = map->GetHWnd())
        for (int label : kMatteLabels)
            if (HWND c = GetDlgItem(h, label))
                EnableWindow(c, on);
}

// ---- class descriptor ----

void* OrvoMtlWrapperClassDesc::Create(BOOL loading) {
    // The cast fixes which base the untyped pointer refers to. A caller turning the void pointer
    // back into an Animatable would get a wrong address if the two differed.
    return static_cast<Animatable*>(new OrvoMtlWrapper(loading));
}

HINSTANCE OrvoMtlWrapperClassDesc::HInstance() { return pluginModuleHandle(); }

// The class list entry above calls this during static initialization, so both objects are
// function-local statics, built on first use. The descriptor comes first because the block
// description takes its address.
OrvoMtlWrapperClassDesc& GetOrvoMtlWrapperDesc() {
    static OrvoMtlWrapperClassDesc desc;
    static ParamBlockDesc2& block = declareBlock(desc);
    (void)block;
    return desc;
}

ParamBlockDesc2& GetOrvoMtlWrapperParamBlockDesc() {
    // Going through the getter ensures that the block has been declared before it is looked up.
    return *GetOrvoMtlWrapperDesc().GetParamBlockDescByID(kOrvoMtlWrapperBlockID);
}

// ---- the wrapper ----

OrvoMtlWrapper::OrvoMtlWrapper(BOOL loading) {
    // NEVER contains no time, so the first Update cannot take its early return.
    valid_ = NEVER;
    // An object made for loading gets no block here: pblock_ stays null until reference 0 is set,
    // which is why other methods test it before use.
    if (!loading) {
        DeleteReference(1);
        GetOrvoMtlWrapperDesc().MakeAutoParamBlocks(this);
    }
}

OrvoMtlWrapper::~OrvoMtlWrapper() { DeleteAllRefsFromMe(); }

RefTargetHandle OrvoMtlWrapper::GetReference(int i) {
    return i == 0 ? static_cast<RefTargetHandle>(pblock_) : i == 1 ? base_ : nullptr;
}

// A null target empties the slot. In slot 1 a target that is not a material also ends up as null,
// because the dynamic cast fails.
void OrvoMtlWrapper::SetReference(int i, RefTargetHandle target) {
    if (i == 0)
        pblock_ = static_cast<IParamBlock2*>(target);
    else if (i == 1)
        base_ = dynamic_cast<Mtl*>(target);
}

std::string OrvoMtlWrapper::SubAnimName(int i) {
    return i == 0 ? "OrvoMtlWrapper parameters" : i == 1 ? "BaseMtl" : "";
}

void OrvoMtlWrapper::SetSubMtl(int i, Mtl* m) {
    ReplaceReference(1, m);
    if (i == 0) {
        if (IParamMap2* map = openMap(pblock_))
            map->Invalidate(kWrapBaseMtl);
        // The record and the cached requirements still describe the previous material until Update
        // runs again.
        valid_ = NEVER;
    }
}

IParamBlock2* OrvoMtlWrapper::GetParamBlockByID(BlockID id) {
    return pblock_ && pblock_->ID() == id ? pblock_ : nullptr;
}

// The constructor gives the copy a validity of NEVER, so the properties record is not carried over
// but rebuilt by the copy's first Update. The base material goes through the remap directory, so
// that a material shared within one cloning operation maps to one clone.
RefTargetHandle OrvoMtlWrapper::Clone(RemapDir& remap) {
    auto* copy = new OrvoMtlWrapper(FALSE);
    copy->CloneBaseFrom(this, remap);
    IParamBlock2::CloneInto(pblock_, copy, 0, remap);
    copy->ReplaceReference(1, base_ ? remap.CloneRef(base_) : nullptr);
    return copy;
}

RefResult OrvoMtlWrapper::NotifyRefChanged(Interval, RefTargetHandle target, PartID&,
                                           RefMessage message) {
    if (message != REFMSG_CHANGE)
        return REF_SUCCEED;
    // Either reference may have sent the change, and both feed the record, so it is dropped before
    // the sender is looked at.
    valid_ = NEVER;
    if (pblock_ && target == pblock_) {
        const ParamID id = pblock_->LastNotifyParamID();
        if (IParamMap2* map = openMap(pblock_)) {
            map->Invalidate(id);
            // The matte controls depend on this one switch. Clearing it greys out parameters 10 to
            // 16 and their labels at once, without reopening the rollout.
            if (id == kWrapMatteSurface)
                enableMatteControls(map, pblock_->GetInt(kWrapMatteSurface, 0) != 0);
        }
    }
    return REF_SUCCEED;
}

// Only the material base's own data goes into the chunk; the parameter block and the base material
// are references and are not written here.
IOResult OrvoMtlWrapper::Save(ISave* isave) {
    isave->BeginChunk(kWrapperBaseChunk);
    if (SaveBaseData(isave) != IO_OK)
        return IO_ERROR;
    return isave->EndChunk();
}

IOResult OrvoMtlWrapper::Load(ILoad* iload) {
    IOResult res;
    // Chunks with another id are opened and closed unread, so unknown data does not stop the load.
    // IO_END is the normal way out of the loop and is turned into IO_OK below; any other code is
    // passed on as a failure.
    while ((res = iload->OpenChunk()) == IO_OK) {
        if (iload->CurChunkID() == kWrapperBaseChunk && (res = LoadBaseData(iload)) != IO_OK)
            return res;
        if ((res = iload->CloseChunk()) != IO_OK)
            return res;
    }
    return res == IO_END ? IO_OK : res;
}

void OrvoMtlWrapper::Update(TimeValue t, Interval& valid) {
    if (valid_.InInterval(t))
        return;
    // Starts as wide as possible, since the base material's update and the block reads below can
    // only narrow it.
    valid_ = FOREVER;
    if (base_)
        base_->Update(t, valid_);
    valid &= valid_;
    baseRequirements_ = base_ ? base_->Requirements(-1) : 0;
    if (!pblock_)
        return;
    IParamBlock2& b = *pblock_;
    // Each read narrows the interval it is given. The value starts at 0, so a read that writes
    // nothing counts as switched off.
    auto flag = [&](ParamID id, Interval& iv) {
        int v = 0;
        b.GetValue(id, t, v, iv);
        return v != 0;
    };
    auto number = [&](ParamID id, Interval& iv) {
        float v = 0.0f;
        b.GetValue(id, t, v, iv);
        return v;
    };
    Interval ignored = FOREVER;
    ObjectProperties& p = props_;
    // Switch and multiplier are both read before they are combined, so valid_ accounts for the
    // multiplier even while its switch is off.
    const bool generateGI = flag(kWrapGenerateGI, valid_);
    const float generateMult = number(kWrapGenerateGIMult, valid_);
    const bool receiveGI = flag(kWrapReceiveGI, valid_);
    const float receiveMult = number(kWrapReceiveGIMult, valid_);
    // A cleared switch becomes a factor of 0, so readers of the record need no separate flag. With
    // a multiplier of 2.5, the result is 2.5 when switched on and 0 when off.
    p.giGenerate = generateGI ? generateMult : 0.0f;
    p.giReceive = receiveGI ? receiveMult : 0.0f;
    // Generating caustics has no multiplier of its own and is 1 or 0; CausticsMult scales only the
    // received side.
    p.causticsGenerate = flag(kWrapGenerateCaustics, valid_) ? 1.0f : 0.0f;
    const bool receiveCaustics = flag(kWrapReceiveCaustics, valid_);
    const float causticsMult = number(kWrapCausticsMult, valid_);
    p.causticsReceive = receiveCaustics ? causticsMult : 0.0f;
    p.alphaContribution = number(kWrapAlphaContribution, ignored);
    p.matteSurface = flag(kWrapMatteSurface, ignored) ? 1 : 0;
    p.matteShadows = flag(kWrapMatteShadows, ignored) ? 1 : 0;
    p.shadowsAffectAlpha = flag(kWrapShadowsAffectAlpha, ignored) ? 1 : 0;
    b.GetValue(kWrapShadowColor, t, p.shadowColor, ignored);
    p.shadowBrightness = number(kWrapShadowBrightness, ignored);
    p.reflectionAmount = number(kWrapReflectionMultiplier, ignored);
    p.refractionAmount = number(kWrapRefractionMultiplier, ignored);
    p.giAmount = number(kWrapGIMultiplier, ignored);
    // No parameter drives this field; it is fixed at 1.
    p.giOnOtherMattes = 1;
    p.material = base_;
}

IAutoMParamDlg* OrvoMtlWrapper::CreateParamDlg(IMtlParams* imp) {
    return createMtlParamDlgs(this, imp, true);
}

Interval OrvoMtlWrapper::Validity(TimeValue t) {
    Interval iv = FOREVER;
    if (base_)
        iv &= base_->Validity(t);
    return iv;
}

void OrvoMtlWrapper::Reset() {
    valid_ = NEVER;
    // The base material sits in the wrapper's own reference, so it is dropped separately from the
    // block, which is then made anew with its defaults.
    DeleteReference(1);
    GetOrvoMtlWrapperDesc().MakeAutoParamBlocks(this);
}

ULONG OrvoMtlWrapper::Requirements(int) {
    // Transparency is reported even over an opaque base. Shade must therefore test
    // baseRequirements_, which lacks the forced flag: an opaque base with requirements 0 gives
    // MTLREQ_TRANSP here but still blocks shadow rays there.
    return (base_ ? base_->Requirements(-1) : 0) | MTLREQ_TRANSP;
}

Color OrvoMtlWrapper::GetAmbient(int n, BOOL b) {
    return base_ ? base_->GetAmbient(n, b) : Color(0, 0, 0);
}
Color OrvoMtlWrapper::GetDiffuse(int n, BOOL b) {
    return base_ ? base_->GetDiffuse(n, b) : Color(0, 0, 0);
}
Color OrvoMtlWrapper::GetSpecular(int n, BOOL b) {
    return base_ ? base_->GetSpecular(n, b) : Color(0, 0, 0);
}
float OrvoMtlWrapper::GetShininess(int n, BOOL b) {
    return base_ ? base_->GetShininess(n, b) : 0.0f;
}
float OrvoMtlWrapper::GetShinStr(int n, BOOL b) { return base_ ? base_->GetShinStr(n, b) : 0.0f; }
float OrvoMtlWrapper::GetXParency(int n, BOOL b) {
    return base_ ? base_->GetXParency(n, b) : 0.0f;
}
float OrvoMtlWrapper::WireSize(int n, BOOL b) { return base_ ? base_->WireSize(n, b) : 0.0f; }
float OrvoMtlWrapper::EvalDisplacement(ShadeContext& sc) {
    return base_ ? base_->EvalDisplacement(sc) : 0.0f;
}
Interval OrvoMtlWrapper::DisplacementValidity(TimeValue t) {
    // Without a base the displacement is a constant 0, so it holds for all time.
    return base_ ? base_->DisplacementValidity(t) : FOREVER;
}

void OrvoMtlWrapper::Shade(ShadeContext& sc) {
    // The class id check is what makes the cast below valid; a context of another class, or one
    // without a global context, is left with its output untouched.
    if (!base_ || !sc.globContext || sc.ClassID() != RayContext::kClassID)
        return;
    auto& rc = static_cast<RayContext&>(sc);
    // Set before any return below, so shadow rays and mattes carry the record too. The context
    // keeps a pointer, not a copy, so the wrapper must outlive its use.
    rc.objectProperties = &props_;
    // An opaque base blocks the light completely, so the answer is black transparency without
    // calling the base at all.
    if (sc.mode == SCMODE_SHADOW && !(baseRequirements_ & MTLREQ_TRANSP)) {
        sc.out.c = Color(0, 0, 0);
        sc.out.t = Color(0, 0, 0);
        return;
    }
    // Only camera rays take this branch; at ray level 1 or deeper, as in a reflection, a matte
    // object shades like an ordinary one. An opaque base is still called here, because the
    // shortcut above tested the mode before it was switched.
    if (sc.rayLevel == 0 && props_.matteSurface && sc.mode == SCMODE_NORMAL) {
        // A matte seen by the camera: only what the base lets through counts.
        sc.mode = SCMODE_SHADOW;
        base_->Shade(sc);
        // The caller goes on using this context, so the mode has to be put back or its later steps
        // would take the camera ray for a shadow ray.
        sc.mode = SCMODE_NORMAL;
        return;
    }
    base_->Shade(sc);
}
