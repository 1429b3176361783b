/*
 * Presents the area light to the host as a scene object whose settings live in one parameter
 * block. The class descriptor and the block's description are built together on first use, and
 * each new light asks the descriptor for its block. Edits come back through NotifyRefChanged,
 * which refreshes the cached type and sizes that the bounding boxes are computed from. On/off,
 * colour and multiplier are not cached but read from the block when asked for. For rendering,
 * CreateLightDesc hands the node and this light to a separate description object.
 */
#include "plugin/light/OrvoLight.h"

#include <cmath>

#include "host/core/HostDebug.h"
#include "host/core/ParamBlock2.h"
#include "host/scene/INode.h"
#include "host/ui/ParamMap2.h"
#include "plugin/light/OrvoLightObjLightDesc.h"
#include "plugin/renderer/PluginClassList.h"
#include "plugin/renderer/PluginStrings.h"

namespace {

// Source name under which the light reports failed checks.
constexpr const char* kSource = "AreaLight";

// Adds the parameters to a description that is still empty, so it must run once per description.
// The two "notUsed" entries share a name and differ only by id. The `portal` tag marks settings
// such as colour and multiplier: a portal's samples take what the shadow ray brings in, not the
// light's own colour.
void declareParams(ParamBlockDesc2& d) {
    constexpr int portal = kPortalDisabledTag;
    d.addParam(ParamDef::Bool(kLightOn, "on").def(1).local(123).ui(checkBox(415)))
        .addParam(ParamDef::Int(kLightType, "type")
                      .def(kLightPlane)
                      .local(125)
                      .ui(radio({419, 422, 425}, {kLightPlane, kLightBox, kLightSphere})))
        .addParam(ParamDef::Float(kLightSize0, "size0")
                      .animatable()
                      .def(10.0)
                      .range(0, 1e9)
                      .local(127)
                      .ui(spinner(787, 795, kSpinnerAutoScale, SpinnerType::Float)))
        .addParam(ParamDef::Float(kLightSize1, "size1")
                      .animatable()
                      .def(10.0)
                      .range(0, 1e9)
                      .local(129)
                      .ui(spinner(788, 796, kSpinnerAutoScale, SpinnerType::Float)))
        .addParam(ParamDef::Float(kLightSize2, "size2")
                      .animatable()
                      .def(10.0)
                      .range(0, 1e9)
                      .local(131)
                      .ui(spinner(789, 797, kSpinnerAutoScale, SpinnerType::Float)))
        .addParam(ParamDef::Int(kLightNotUsed1, "notUsed")
                      .def(1)
                      .range(1, 1000)
                      .local(kOrvoLightNotUsedString))
        // The host keys only float, colour and point parameters.
        .addParam(ParamDef::Int(kLightSubdivs, "subdivs")
                      .def(10)
                      .range(1, 1000)
                      .local(133)
                      .ui(spinner(790, 798, 1.0f, SpinnerType::Int)))
        .addParam(ParamDef::Rgb(kLightColor, "color")
                      .animatable()
                      .def(Color(1, 1, 1))
                      .local(135)
                      .ui(colorSwatch(437))
                      .tag(portal, 1))
        .addParam(ParamDef::Float(kLightMultiplier, "multiplier")
                      .animatable()
                      .def(30.0)
                      .range(-1e9, 1e9)
                      .local(137)
                      .ui(spinner(792, 800, 1.0f, SpinnerType::Float))
                      .tag(portal, 1))
        .addParam(ParamDef::Bool(kLightDoubleSided, "doubleSided")
                      .def(0)
                      .local(139)
                      .ui(checkBox(428)))
        .addParam(ParamDef::Bool(kLightInvisible, "invisible")
                      .def(0)
                      .local(141)
                      .ui(checkBox(430))
                      .tag(portal, 1))
        .addParam(ParamDef::Bool(kLightIgnoreNormals, "ignoreNormals")
                      .def(1)
                      .local(143)
                      .ui(checkBox(442))
                      .tag(portal, 1))
        .addParam(ParamDef::Bool(kLightNormalizeColor, "normalizeColor")
                      .def(0)
                      .local(146)
                      .ui(checkBox(445))
                      .tag(portal, 1))
        .addParam(ParamDef::Bool(kLightNoDecay, "noDecay")
                      .def(0)
                      .local(148)
                      .ui(checkBox(448))
                      .tag(portal, 1))
        .addParam(ParamDef::Bool(kLightStoreWithIrradMap, "storeWithIrradMap")
                      .def(0)
                      .local(150)
                      .ui(checkBox(453)))
        .addParam(ParamDef::Int(kLightNotUsed2, "notUsed")
                      .def(10)
                      .range(1, 1000)
                      .local(kOrvoLightNotUsedString))
        .addParam(ParamDef::Bool(kLightSkylightPortal, "skylightPortal")
                      .def(0)
                      .local(167)
                      .ui(checkBox(901)))
        .addParam(ParamDef::Bool(kLightSmoothSurfaceShadows, "smoothSurfaceShadows")
                      .def(0)
                      .local(257)
                      .ui(checkBox(962)));
}

// Entry 7 of the plug-in's class list.
const PluginClassEntry lightEntry(kClassOrvoLight, &GetOrvoLightDesc());

// Takes the descriptor as an argument because GetOrvoLightDesc is still initialising its statics
// when it calls this; calling it again from here would re-enter that initialisation. `d` is built
// once, but declareParams would run again on a second call, so the static in GetOrvoLightDesc must
// stay the only caller.
ParamBlockDesc2& declareBlock(OrvoLightClassDesc& cd) {
    static ParamBlockDesc2 d(kOrvoLightBlockID, "params", LocalName(kOrvoLightTitleString), &cd,
                             P_AUTO_CONSTRUCT | P_AUTO_UI, 0, kOrvoLightDialogID,
                             LocalName(kOrvoLightTitleString));
    declareParams(d);
    return d;
}

} // namespace

// ---- class descriptor ----

void* OrvoLightClassDesc::Create(BOOL) {
    // The void pointer drops the type, so it has to hold the address of the Animatable part, which
    // need not equal that of the whole object. A caller must cast it back to Animatable*.
    return static_cast<Animatable*>(new OrvoLight);
}

HINSTANCE OrvoLightClassDesc::HInstance() {
    return pluginModuleHandle();
}

OrvoLightClassDesc& GetOrvoLightDesc() {
    // `desc` comes first because the block's constructor receives its address. As function statics
    // both are ready even when the class-list entry above asks for them during start-up, whatever
    // order other globals are initialised in.
    static OrvoLightClassDesc desc;
    static ParamBlockDesc2& block = declareBlock(desc);
    (void)block;
    return desc;
}

ParamBlockDesc2& GetOrvoLightParamBlockDesc() {
    // Going through GetOrvoLightDesc makes sure the block has been declared before it is looked
    // up.
    return *GetOrvoLightDesc().GetParamBlockDescByID(kOrvoLightBlockID);
}

// ---- the light object ----

OrvoLight::OrvoLight() {
    // Relies on the block being declared with P_AUTO_CONSTRUCT. `pblock_` is checked afterwards,
    // and the other methods test it too, so a light without a block still answers its calls.
    GetOrvoLightDesc().MakeAutoParamBlocks(this);
    if (!pblock_)
        assert1(156, kSource);
    GetExclusionList().SetFlags(6);
}

OrvoLight::~OrvoLight() {
    // EndEditParams normally clears `rollout_`; this covers a light deleted while being edited.
    // The rollout shows the block, so it goes before the reference to the block is dropped.
    if (rollout_)
        DestroyCPParamMap2(rollout_);
    DeleteAllRefsFromMe();
}

RefTargetHandle OrvoLight::GetReference(int i) {
    return i == 0 ? pblock_ : nullptr;
}

void OrvoLight::SetReference(int i, RefTargetHandle target) {
    // The block is the only reference, at index 0. A null target clears the pointer, which is why
    // methods here test `pblock_` before use.
    if (i == 0)
        pblock_ = static_cast<IParamBlock2*>(target);
}

Animatable* OrvoLight::SubAnim(int i) {
    return i == 0 ? pblock_ : nullptr;
}

std::string OrvoLight::SubAnimName(int i) {
    return i == 0 ? "OrvoLight params" : std::string();
}

IParamBlock2* OrvoLight::GetParamBlockByID(BlockID id) {
    return pblock_ && pblock_->ID() == id ? pblock_ : nullptr;
}

void OrvoLight::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
    GetOrvoLightDesc().BeginEditParams(ip, this, flags, prev);
    // A second call while the rollout is open still reaches the descriptor but makes no second
    // rollout.
    if (rollout_ || !pblock_)
        return;
    // The static's initialiser runs once per process, so the template is registered before the
    // first rollout needs it and not again for later lights.
    static const bool registered = [] {
        registerOrvoLightTemplate(pluginModuleHandle());
        return true;
    }();
    (void)registered;
    rollout_ = CreateCPParamMap2(0, pblock_, ip, pluginModuleHandle(), kOrvoLightDialogID,
                                 "Parameters", 0, newOrvoLightDlgProc());
}

void OrvoLight::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
    if (rollout_) {
        DestroyCPParamMap2(rollout_);
        // Cleared so that the next BeginEditParams builds a new rollout and the destructor does
        // not destroy this one twice.
        rollout_ = nullptr;
    }
    GetOrvoLightDesc().EndEditParams(ip, this, flags, next);
}

RefResult OrvoLight::NotifyRefChanged(Interval, RefTargetHandle target, PartID&,
                                      RefMessage message) {
    if (message != REFMSG_CHANGE || !pblock_ || target != pblock_)
        return REF_SUCCEED;
    // Only type and sizes have cached copies, so only they need a refresh. Colour, multiplier and
    // on/off are read afresh by EvalLightState and fall to the default case; a new parameter needs
    // a case only if something is derived from it. The UI is invalidated after the switch for
    // every parameter.
    switch (pblock_->LastNotifyParamID()) {
    case kLightType:
    case kLightSize0:
    case kLightSize1:
    case kLightSize2:
        refreshCache(0);
        break;
    case kLightSkylightPortal:
        applyPortalRule(pblock_);
        break;
    default:
        break;
    }
    GetOrvoLightDesc().InvalidateUI(pblock_->GetDesc());
    return REF_SUCCEED;
}

IOResult OrvoLight::Load(ILoad*) {
    refreshCache(0);
    return IO_OK;
}

RefTargetHandle OrvoLight::Clone(RemapDir& remap) {
    auto* copy = new OrvoLight;
    BaseClone(this, copy, remap);
    IParamBlock2::CloneInto(pblock_, copy, 0, remap);
    // The cached type and sizes are not copied by this method, so they are read again, and only
    // after CloneInto has dealt with the block.
    copy->refreshCache(0);
    return copy;
}

// GetLocalBoundBox sees only these copies, so any new path that changes the type or a size must
// end here, as loading, cloning and change messages do. Without a block the earlier values stay.
void OrvoLight::refreshCache(TimeValue t) {
    if (!pblock_)
        return;
    Interval valid = FOREVER;
    pblock_->GetValue(kLightType, t, type_, valid);
    pblock_->GetValue(kLightSize0, t, size_[0], valid);
    pblock_->GetValue(kLightSize1, t, size_[1], valid);
    pblock_->GetValue(kLightSize2, t, size_[2], valid);
}

// ---- the light ----

RefResult OrvoLight::EvalLightState(TimeValue t, Interval&, LightState* ls) {
    if (!ls)
        return REF_SUCCEED;
    // These stand in when there is no block and equal the defaults in declareParams (on, white,
    // 30); change both together.
    int on = 1;
    Color colour(1, 1, 1);
    float multiplier = 30.0f;
    if (pblock_) {
        Interval valid = FOREVER;
        pblock_->GetValue(kLightOn, t, on, valid);
        pblock_->GetValue(kLightColor, t, colour, valid);
        pblock_->GetValue(kLightMultiplier, t, multiplier, valid);
    }
    ls->type = OMNI_LGT;
    ls->tm = Matrix3();
    ls->on = on != 0;
    // A light that is off also reports black and zero intensity, so a reader that ignores `on`
    // still gets no light from it.
    ls->color = on ? colour : Color(0, 0, 0);
    ls->intens = on ? multiplier : 0.0f;
    ls->hotsize = ls->fallsize = 0.0f;
    ls->useNearAtten = ls->useAtten = FALSE;
    ls->nearAttenStart = ls->nearAttenEnd = ls->attenStart = ls->attenEnd = 0.0f;
    ls->shape = 1;
    ls->overshoot = FALSE;
    ls->shadow = TRUE;
    ls->affectDiffuse = ls->affectSpecular = TRUE;
    ls->ambientOnly = FALSE;
    return REF_SUCCEED;
}

ObjLightDesc* OrvoLight::CreateLightDesc(INode* n, BOOL) {
    return new OrvoLightObjLightDesc(n, this);
}

void OrvoLight::SetUseLight(BOOL on) {
    if (pblock_)
        pblock_->SetValue(kLightOn, 0, on ? 1 : 0);
}

BOOL OrvoLight::GetUseLight() {
    int on = 0;
    // The switch is not animatable, so time 0 serves for any time. Without a block the light reads
    // as off.
    Interval valid = FOREVER;
    if (pblock_)
        pblock_->GetValue(kLightOn, 0, on, valid);
    return on != 0;
}

void OrvoLight::GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) {
    // Sizes are half extents: a size0 of 10 gives a box 20 wide.
    const float s0 = size_[0], s1 = size_[1], s2 = size_[2];
    box.Init();
    switch (type_) {
    case kLightPlane:
        box += Point3(-s0, -s1, 0.0f);
        box += Point3(s0, s1, 0.0f);
        // The plane itself is flat, and this point gives its box height on the positive z side,
        // half the distance from centre to corner. With sizes 30 and 40 that distance is 50, so
        // the box spans -30 to 30, -40 to 40 and 0 to 25.
        box += Point3(0.0f, 0.0f, 0.5f * std::sqrt(s0 * s0 + s1 * s1));
        break;
    case kLightBox:
        box = Box3(Point3(-s0, -s1, -s2), Point3(s0, s1, s2));
        break;
    case kLightSphere:
        // A sphere uses size0 alone, as its radius; an unknown type keeps the box as Init left it.
        box = Box3(Point3(-s0, -s0, -s0), Point3(s0, s0, s0));
        break;
    default:
        break;
    }
}

void OrvoLight::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
    Box3 local;
    GetLocalBoundBox(t, inode, vpt, local);
    // Without a node there is no transform to apply, so the local box is returned as it is.
    box = inode ? local * inode->GetObjectTM(t) : local;
}
