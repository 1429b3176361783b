#pragma once
// OrvoEdgesTex: a texture map that is white near the edges of the triangles it is applied to
// and transparent black elsewhere, a wireframe look without a second geometry. Under this
// renderer the distance is measured in world units to the lines through the hit triangle's
// edges, and only the edges the mesh marks visible count (all of them with "Hidden edges"); a
// triangle edge of zero length is measured to its point. Under any other renderer the
// thickness is taken in barycentric units and all three edges count.
//
// References: 0 the coordinates generator's slot (the generator itself is a value of the
// map, as with the host's bitmap map, so the slot stays empty), 1 the parameter block
// "params", 2 one sub-map slot, kept and saved but never evaluated. Entry 3 of the plug-in's
// class list. Update runs on the host's thread; EvalColor on every render thread at once,
// reading only the cached values.

#include <string>

#include "host/core/ClassDesc.h"
#include "host/core/ParamBlockDesc2.h"
#include "host/mtl/Texmap.h"
#include "host/mtl/UVGen.h"

class IParamBlock2;
class RayContext;

inline constexpr Class_ID ORVO_EDGES_TEX_CLASS_ID{0x275b64b5, 0x10d60363};

// Parameter ids of the block "params".
enum OrvoEdgesTexParam : ParamID {
    kEdgesThickness = 0,
    kEdgesHiddenEdges = 2,
};

inline constexpr BlockID kOrvoEdgesTexBlockID = 0;

class OrvoEdgesTex : public Texmap {
public:
    OrvoEdgesTex();

    Class_ID ClassID() override { return ORVO_EDGES_TEX_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "OrvoEdgesTex"; }

    int NumRefs() override { return 3; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    int NumSubs() override { return 3; }
    Animatable* SubAnim(int i) override;
    std::string SubAnimName(int i) override;
    int NumParamBlocks() { return 1; }
    IParamBlock2* GetParamBlock(int i) { return i == 0 ? pblock_ : nullptr; }
    IParamBlock2* GetParamBlockByID(BlockID id);

    int NumSubTexmaps() override { return 1; }
    Texmap* GetSubTexmap(int i) override { return i == 0 ? subMap_ : nullptr; }
    void SetSubTexmap(int i, Texmap* m) override;

    RefTargetHandle Clone(RemapDir& remap) override;
    RefResult NotifyRefChanged(Interval changeInt, RefTargetHandle hTarget, PartID& partID,
                               RefMessage message) override;

    void Update(TimeValue t, Interval& valid) override;
    // Empty: the host updates the map for every time it evaluates it.
    Interval Validity(TimeValue) override { return NEVER; }

    // (1, 1, 1, 1) on an edge, (0, 0, 0, 0) elsewhere.
    AColor EvalColor(ShadeContext& sc) override;

    UVGen* GetTheUVGen() override { return &uvGen_; }
    void GetUVTransform(Matrix3& uvtrans) override { uvtrans = uvGen_.GetUVTransform(); }
    int GetTextureTiling() override { return uvGen_.GetTextureTiling(); }

    IParamBlock2* pblock() const { return pblock_; }

    // Whether a point of a triangle (A, B, C) lies within thickness of a masked edge:
    // p the point relative to A, e1 = B - A, e2 = C - A; mask bit 0 the edge A-B, bit 1 B-C,
    // bit 2 C-A.
    static bool nearEdge(const Point3& p, const Point3& e1, const Point3& e2, DWORD mask,
                         float thickness);

protected:
    ~OrvoEdgesTex() override;

private:
    // The visibility bits of the hit face in its instance's mesh; all edges without a mesh.
    static DWORD faceEdgeMask(RayContext& rc);

    UVGen uvGen_;
    IParamBlock2* pblock_ = nullptr;
    Texmap* subMap_ = nullptr;

    // Values cached by Update.
    float thickness_ = 0.1f;
    bool hiddenEdges_ = false;
};

class OrvoEdgesTexClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL loading = FALSE) override;
    const char* ClassName() override { return "OrvoEdgesTex"; }
    SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
    Class_ID ClassID() override { return ORVO_EDGES_TEX_CLASS_ID; }
    const char* Category() override { return ""; }
    const char* InternalName() override { return "EdgesTex"; }
    HINSTANCE HInstance() override;
};

OrvoEdgesTexClassDesc& GetOrvoEdgesTexDesc();
