/*
 * Presents the shadow type to the host and keeps its settings, while the tracing itself is left to
 * the generators it creates. The descriptor singleton declares the parameter block, and each
 * shadow has its block made in the constructor, whether it is new, loaded or a clone. A generator
 * keeps a pointer to its shadow and reads the block in its own Update, so the block is the path by
 * which dialog values reach a render. Shadow and dialog hold plain pointers to each other, and
 * each destructor clears the other side's pointer.
 */
#include "plugin/scene/OrvoShadow.h"

#include "host/core/HostDebug.h"
#include "host/core/ParamBlock2.h"
#include "plugin/renderer/PluginClassList.h"
#include "plugin/renderer/PluginStrings.h"
#include "plugin/scene/OrvoShadowGen.h"

namespace {

// Source name under which the shadow type reports failed checks.
constexpr const char* kSource = "ShadowGen";

// The two "notUsed" entries have no dialog control and keep ids 6 and 10 occupied, so that the ids
// run unbroken from 0 to 11. For the area type, 2 lies within the range but has no radio button;
// the generator's Sample answers 1, meaning unshadowed, for it.
void declareParams(ParamBlockDesc2& d) {
    constexpr int spin = kOrvoShadowSpinString;
    // How the generator uses the sizes depends on the type: a box takes usize, vsize and wsize as
    // full edge lengths, while a sphere takes usize alone as its radius. The subdivisions are
    // squared, so the default of 8 requests 64 samples, and doubling it to 16 requests 256.
    d.addParam(
         ParamDef::Float(kShadowSpin, "spin").animatable().def(0.1).range(0, 1000).local(spin))
        .addParam(
            ParamDef::Bool(kShadowAreaShadow, "areaShadow").def(0).local(spin).ui(checkBox(305)))
        .addParam(ParamDef::Int(kShadowAreaShadowType, "areaShadowType")
                      .def(kAreaShadowSphere)
                      .range(0, 2)
                      .local(spin)
                      .ui(radio({422, 425}, {kAreaShadowBox, kAreaShadowSphere})))
        .addParam(ParamDef::Float(kShadowUSize, "usize")
                      .def(10.0)
                      .range(0, 1e9)
                      .local(spin)
                      .ui(spinner(787, 795, 1.0f, SpinnerType::Float)))
        .addParam(ParamDef::Float(kShadowVSize, "vsize")
                      .def(10.0)
                      .range(0, 1e9)
                      .local(spin)
                      .ui(spinner(788, 796, 1.0f, SpinnerType::Float)))
        .addParam(ParamDef::Float(kShadowWSize, "wsize")
                      .def(10.0)
                      .range(0, 1e9)
                      .local(spin)
                      .ui(spinner(789, 797, 1.0f, SpinnerType::Float)))
        .addParam(ParamDef::Int(kShadowNotUsed1, "notUsed")
                      .def(1)
                      .range(1, 10000)
                      .local(kOrvoShadowNotUsedString))
        .addParam(ParamDef::Int(kShadowSubdivs, "subdivs")
                      .def(8)
                      .range(1, 10000)
                      .local(spin)
                      .ui(spinner(791, 799, 1.0f, SpinnerType::Int)))
        .addParam(ParamDef::Bool(kShadowTransparentShadows, "transparentShadows")
                      .def(1)
                      .local(spin)
                      .ui(checkBox(484)))
        .addParam(ParamDef::Float(kShadowBias, "bias")
                      .def(0.01)
                      .range(-1e6, 1e6)
                      .local(spin)
                      .ui(spinner(793, 801, 0.01f, SpinnerType::Float)))
        .addParam(ParamDef::Int(kShadowNotUsed2, "notUsed")
                      .def(10)
                      .range(1, 1000)
                      .local(kOrvoShadowNotUsedString))
        .addParam(ParamDef::Bool(kShadowSmoothShadows, "smoothShadows")
                      .def(0)
                      .local(spin)
                      .ui(checkBox(963)));
}

// Entry 2 of the plug-in's class list.
const PluginClassEntry shadowEntry(kClassOrvoShadow, &GetOrvoShadowDesc());

} // namespace

// ---- class descriptor ----

void* OrvoShadowClassDesc::Create(BOOL) {
    // The loading flag is not needed, because the constructor makes the block in either case.
    return static_cast<Animatable*>(new OrvoShadow);
}

HINSTANCE OrvoShadowClassDesc::HInstance() {
    return pluginModuleHandle();
}

namespace {

ParamBlockDesc2& declareBlock(OrvoShadowClassDesc& cd) {
    static ParamBlockDesc2 d(kOrvoShadowBlockID, "params", LocalName(kOrvoShadowTitleString), &cd,
                             P_AUTO_CONSTRUCT | P_AUTO_UI, 0, kOrvoShadowDialogID,
                             LocalName(kOrvoShadowTitleString));
    // Adds to a static description, so a second call would declare the parameters twice; the
    // static reference in GetOrvoShadowDesc keeps it to one.
    declareParams(d);
    return d;
}

} // namespace

OrvoShadowClassDesc& GetOrvoShadowDesc() {
    // The descriptor has to exist before the block description that stores its address, hence the
    // order of the two statics.
    static OrvoShadowClassDesc desc;
    static ParamBlockDesc2& block = declareBlock(desc);
    (void)block;
    return desc;
}

ParamBlockDesc2& GetOrvoShadowParamBlockDesc() {
    return *GetOrvoShadowDesc().GetParamBlockDescByID(kOrvoShadowBlockID);
}

// ---- the shadow type ----

OrvoShadow::OrvoShadow() {
    GetOrvoShadowDesc().MakeAutoParamBlocks(this);
    // A missing block is reported but does not stop construction, so the methods below that use
    // the block test for null.
    if (!pblock_)
        assert1(128, kSource);
}

OrvoShadow::~OrvoShadow() {
    // The host owns the dialog and may keep it after the shadow is gone. Clearing its link first
    // keeps the dialog's destructor from calling into a destroyed shadow.
    if (dialog_)
        dialog_->shadowDeleted();
    DeleteAllRefsFromMe();
}

RefTargetHandle OrvoShadow::GetReference(int i) {
    return i == 0 ? pblock_ : nullptr;
}

void OrvoShadow::SetReference(int i, RefTargetHandle target) {
    if (i == 0)
        pblock_ = static_cast<IParamBlock2*>(target);
}

Animatable* OrvoShadow::SubAnim(int i) {
    return i == 0 ? pblock_ : nullptr;
}

std::string OrvoShadow::SubAnimName(int i) {
    return i == 0 ? "OrvoShadows" : std::string();
}

IParamBlock2* OrvoShadow::GetParamBlockByID(BlockID id) {
    return pblock_ && pblock_->ID() == id ? pblock_ : nullptr;
}

RefTargetHandle OrvoShadow::Clone(RemapDir& remap) {
    // The constructor has already given the copy a default block; ReplaceReference below swaps it
    // for the clone, or it stays if this shadow has none.
    auto* copy = new OrvoShadow;
    BaseClone(this, copy, remap);
    if (pblock_) {
        RefTargetHandle block = remap.CloneRef(pblock_);
        // The remap directory returns a general reference handle, so the type is checked before
        // the owner is set. The cloned block must name the copy as its owner, not the shadow it
        // was cloned from.
        if (auto* pb = dynamic_cast<IParamBlock2*>(block))
            pb->SetOwner(copy);
        copy->ReplaceReference(0, block);
    }
    return copy;
}

RefResult OrvoShadow::NotifyRefChanged(Interval, RefTargetHandle, PartID&, RefMessage message) {
    // The sender need not be checked, since the block is the only reference this object holds.
    if (message == REFMSG_CHANGE && pblock_)
        GetOrvoShadowDesc().InvalidateUI(pblock_->GetDesc());
    return REF_SUCCEED;
}

ShadowParamDlg* OrvoShadow::CreateShadowParamDlg(Interface* ip) {
    return new OrvoShadowParamDlg(this, ip);
}

ShadowGenerator* OrvoShadow::CreateShadowGenerator(LightObject* l, ObjLightDesc* ld, ULONG flags) {
    // The generator stores the pointers it is given, so shadow, light and light description must
    // outlive it. The flag word is reduced to a bool, as only its parallel bit matters here.
    return new OrvoShadowGen(this, l, ld, (flags & SHAD_PARALLEL) != 0);
}

// ---- parameter dialog ----

OrvoShadowParamDlg::OrvoShadowParamDlg(OrvoShadow* shadow, Interface* ip)
    : shadow_(shadow), ip_(ip) {
    // A shadow has room for one dialog, so a newer dialog takes the link over from an older one.
    if (shadow_)
        shadow_->setParamDialog(this);
}

OrvoShadowParamDlg::~OrvoShadowParamDlg() {
    // The comparison protects a successor: if dialog B was opened on the same shadow before dialog
    // A closes, A's destructor finds B registered and leaves that link alone. A null shadow_ means
    // that the shadow went first.
    if (shadow_ && shadow_->paramDialog() == this)
        shadow_->setParamDialog(nullptr);
}
