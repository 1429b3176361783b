/*
 * Decides for each shaded point whether it lies near an edge of its triangle and answers one of
 * two fixed colours. The descriptor, built once on first use, declares the parameter block; each
 * map asks it for a block when constructed. Update copies the block's values into plain members,
 * and EvalColor works from those, so Update has to run before shading. EvalColor then either takes
 * an edge mask and measures real distances through nearEdge, or compares barycentric coordinates
 * directly.
 */
#include "plugin/maps/OrvoEdgesTex.h"

#include "core/render/RayContext.h"
#include "core/render/ShadedInstance.h"
#include "host/core/HostDebug.h"
#include "host/core/ParamBlock2.h"
#include "host/render/ShadeContext.h"
#include "host/scene/Mesh.h"
#include "plugin/renderer/PluginClassList.h"
#include "plugin/renderer/PluginStrings.h"

namespace {

// Just d is static: the addParam calls below run each time, so this must be called once. The
// static reference in GetOrvoEdgesTexDesc sees to that.
ParamBlockDesc2& declareBlock(OrvoEdgesTexClassDesc& cd) {
    static ParamBlockDesc2 d(kOrvoEdgesTexBlockID, "params", LocalName(std::string("params")), &cd,
                             P_AUTO_CONSTRUCT | P_AUTO_UI, 1, 0,
                             LocalName(std::string("Parameters")));
    const std::string spin = "Spin";
    d.addParam(ParamDef::Float(kEdgesThickness, "Thickness")
                   .animatable()
                   .def(0.1)
                   .range(0, 1000)
                   .local(spin)
                   .ui(spinner(1101, 1102, 0.01f)))
        .addParam(
            ParamDef::Bool(kEdgesHiddenEdges, "HiddenEdges").def(0).local(spin).ui(checkBox(1103)));
    return d;
}

const PluginClassEntry edgesEntry(kClassOrvoEdgesTex, &GetOrvoEdgesTexDesc());

// Squared distance from p to the line through the origin along e; to the origin itself when
// e has no length.
inline float lineDistance2(const Point3& p, const Point3& e) {
    float l2 = e % e;
    // Written as a negated test so that a NaN length also takes this way out, before the division.
    if (!(l2 > 0.0f))
        return p % p;
    // Subtracts the part of p along e: p = (3, 4, 0) and e = (10, 0, 0) give 30 / 100, leaving (0,
    // 4, 0) and the result 16.
    Point3 d = p - e * ((p % e) / l2);
    return d % d;
}

} // namespace

// ---- class descriptor ----

void* OrvoEdgesTexClassDesc::Create(BOOL) {
    // Converted to Animatable* before it becomes void*, so the receiver has to cast it back to
    // that type and not to the map's class.
    return static_cast<Animatable*>(new OrvoEdgesTex);
}

HINSTANCE OrvoEdgesTexClassDesc::HInstance() {
    return pluginModuleHandle();
}

OrvoEdgesTexClassDesc& GetOrvoEdgesTexDesc() {
    static OrvoEdgesTexClassDesc desc;
    static ParamBlockDesc2& block = declareBlock(desc);
    (void)block;
    return desc;
}

// ---- the map ----

OrvoEdgesTex::OrvoEdgesTex() {
    GetOrvoEdgesTexDesc().MakeAutoParamBlocks(this);
    if (!pblock_)
        assert1(__LINE__, "OrvoEdgesTex");
}

OrvoEdgesTex::~OrvoEdgesTex() {
    DeleteAllRefsFromMe();
}

RefTargetHandle OrvoEdgesTex::GetReference(int i) {
    switch (i) {
    case 1:
        return pblock_;
    case 2:
        return subMap_;
    default:
        return nullptr;
    }
}

// The block is cast unchecked, so slot 1 must get a parameter block or null; in slot 2 a target
// that is no Texmap leaves the slot null.
void OrvoEdgesTex::SetReference(int i, RefTargetHandle target) {
    if (i == 1)
        pblock_ = static_cast<IParamBlock2*>(target);
    else if (i == 2)
        subMap_ = dynamic_cast<Texmap*>(target);
}

Animatable* OrvoEdgesTex::SubAnim(int i) {
    if (i == 1)
        return pblock_;
    return i == 2 ? subMap_ : nullptr;
}

std::string OrvoEdgesTex::SubAnimName(int i) {
    switch (i) {
    case 0:
        return "Coords";
    case 1:
        return "Parameters";
    case 2:
        return GetSubTexmapSlotName(0);
    default:
        return {};
    }
}

IParamBlock2* OrvoEdgesTex::GetParamBlockByID(BlockID id) {
    return pblock_ && pblock_->ID() == id ? pblock_ : nullptr;
}

void OrvoEdgesTex::SetSubTexmap(int i, Texmap* m) {
    if (i == 0)
        ReplaceReference(2, m);
}

RefTargetHandle OrvoEdgesTex::Clone(RemapDir& remap) {
    // The constructor has already asked for a default block; the cloned one replaces it below,
    // after being told its new owner. The cached values are not copied here, so the copy needs its
    // own Update.
    auto* copy = new OrvoEdgesTex;
    copy->CloneBaseFrom(this, remap);
    copy->uvGen_ = uvGen_;
    if (pblock_) {
        RefTargetHandle block = remap.CloneRef(pblock_);
        if (auto* pb = dynamic_cast<IParamBlock2*>(block))
            pb->SetOwner(copy);
        copy->ReplaceReference(1, block);
    }
    if (subMap_)
        copy->ReplaceReference(2, remap.CloneRef(subMap_));
    BaseClone(this, copy, remap);
    return copy;
}

RefResult OrvoEdgesTex::NotifyRefChanged(Interval, RefTargetHandle target, PartID&,
                                         RefMessage message) {
    // Changes of the sub-map pass without a refresh, as it has no part in the block's controls.
    if (message == REFMSG_CHANGE && pblock_ && target == pblock_)
        GetOrvoEdgesTexDesc().InvalidateUI(pblock_->GetDesc());
    return REF_SUCCEED;
}

void OrvoEdgesTex::Update(TimeValue t, Interval& valid) {
    if (pblock_) {
        pblock_->GetValue(kEdgesThickness, t, thickness_, valid);
        int hidden = 0;
        pblock_->GetValue(kEdgesHiddenEdges, t, hidden, valid);
        hiddenEdges_ = hidden != 0;
    }
    // Empties the interval whatever the parameters left of it, in agreement with Validity.
    valid &= NEVER;
}

DWORD OrvoEdgesTex::faceEdgeMask(RayContext& rc) {
    ShadedInstance* inst = rc.hit.instance;
    Mesh* mesh = inst ? inst->mesh : nullptr;
    int face = rc.hit.faceIndex;
    // A face index outside the mesh is treated like a missing mesh, so the array below is not read
    // out of range.
    if (!mesh || face < 0 || face >= mesh->getNumFaces())
        return EDGE_ALL;
    return mesh->faces[size_t(face)].flags & EDGE_ALL;
}

bool OrvoEdgesTex::nearEdge(const Point3& p, const Point3& e1, const Point3& e2, DWORD mask,
                            float thickness) {
    // Squares are compared to spare the roots. The comparison is strict, so a thickness of 0 marks
    // nothing, not even a point exactly on an edge.
    const float t2 = thickness * thickness;
    if ((mask & EDGE_A) && t2 > lineDistance2(p, e1))
        return true;
    if ((mask & EDGE_C) && t2 > lineDistance2(p, e2))
        return true;
    // B-C does not pass through A, so the origin is moved to B first.
    return (mask & EDGE_B) && t2 > lineDistance2(p - e1, e2 - e1);
}

AColor OrvoEdgesTex::EvalColor(ShadeContext& sc) {
    Point3 b = sc.BarycentricCoords();
    bool edge;
    // The class id is what makes the cast to RayContext valid.
    if (sc.globContext && sc.ClassID() == RayContext::kClassID) {
        auto& rc = static_cast<RayContext&>(sc);
        DWORD mask = hiddenEdges_ ? EDGE_ALL : faceEdgeMask(rc);
        const Point3& e1 = rc.hit.faceEdge1;
        const Point3& e2 = rc.hit.faceEdge2;
        // Rebuilds the hit point relative to A: weights (0.2, 0.3, 0.5) give 0.3 e1 + 0.5 e2.
        edge = nearEdge(e1 * b.y + e2 * b.z, e1, e2, mask, thickness_);
    } else {
        // Each weight falls to 0 at the edge opposite its corner. As they sum to 1, a thickness
        // above 1/3 makes the whole face white.
        edge = thickness_ > b.x || thickness_ > b.y || thickness_ > b.z;
    }
    return edge ? AColor(1, 1, 1, 1) : AColor(0, 0, 0, 0);
}
