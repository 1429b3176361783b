/*
 * Supplies displacement values from a texture map, the object's own material or built-in noise,
 * and manages the sampled grid built from them. For a 2-D map, prepareMap copies the settings that
 * evaluation reads and sets the validity, sampleMap then fills the grid on several threads through
 * evalUV, and compileMap builds the tree over it. Values on a face take another path, from
 * evalAtBary or normalAtBary through evalFaceTexmap to faceValue. compiled_, compileTime_ and
 * mapValidity_ together decide whether earlier samples can be reused. The remaining code declares
 * the parameters, ties the modifier to its references and rollout, and works out which controls
 * are enabled.
 */
#include "plugin/scene/OrvoDisplacementMod.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "common/Console.h"
#include "common/ConsoleRef.h"
#include "common/MultithreadJob.h"
#include "common/RunMultithreaded.h"
#include "core/geometry/ORenderInstance.h"
#include "host/core/HostDebug.h"
#include "host/core/ParamBlock2.h"
#include "host/mtl/Mtl.h"
#include "host/mtl/Texmap.h"
#include "host/render/ShadeContext.h"
#include "host/scene/Mesh.h"
#include "host/ui/ParamMap2.h"
#include "platform/Processors.h"
#include "plugin/renderer/PluginClassList.h"
#include "plugin/renderer/PluginStrings.h"

namespace {

// ---- parameters ----

ParamDef spin(ParamDef d) { return d.local(kOrvoDisplacementModSpinString); }

ParamUI floatSpinner(int edit, int spinId) {
    return spinner(edit, spinId, 0.1f, SpinnerType::Float);
}
ParamUI intSpinner(int edit, int spinId) { return spinner(edit, spinId, 1.0f, SpinnerType::Int); }

// Amount, Shift and WaterLevelValue are the animatable parameters, and LocalValidity intersects
// exactly these. Another parameter made animatable has to be added there, or a change over time
// would not shorten the validity. The texmap is kept in the modifier's reference 1, the index
// GetReference and SetReference use.
void declareParams(ParamBlockDesc2& d) {
    d.addParam(spin(ParamDef::Float(kDispAmount, "Amount"))
                   .animatable()
                   .def(1.0)
                   .range(-1000000, 1000000)
                   .ui(floatSpinner(204, 218)))
        .addParam(spin(ParamDef::Int(kDispResolution, "Resolution"))
                      .def(512)
                      .range(1, 16384)
                      .ui(intSpinner(210, 226)))
        .addParam(spin(ParamDef::Texmap(kDispTexmap, "Texmap")).ownersRef(1).ui(mapButton(766)))
        .addParam(spin(ParamDef::Int(kDispPrecision, "Precision"))
                      .def(8)
                      .range(1, 100)
                      .ui(intSpinner(234, 242)))
        .addParam(spin(ParamDef::Bool(kDispTightBounds, "TightBounds")).def(0).ui(checkBox(768)))
        .addParam(spin(ParamDef::Float(kDispShift, "Shift"))
                      .animatable()
                      .def(0.0)
                      .range(-1000000, 1000000)
                      .ui(floatSpinner(250, 256)))
        .addParam(spin(ParamDef::Bool(kDispUseAverage, "UseAverage")).def(0).ui(checkBox(769)))
        .addParam(spin(ParamDef::Int(kDispTexmapChannel, "TexmapChannel"))
                      .def(1)
                      .range(1, 100)
                      .ui(intSpinner(264, 272)))
        .addParam(spin(ParamDef::Bool(kDispWaterLevelOn, "WaterLevelOn")).def(0).ui(checkBox(771)))
        .addParam(spin(ParamDef::Float(kDispWaterLevelValue, "WaterLevelValue"))
                      .animatable()
                      .def(0.0)
                      .range(-1000000, 1000000)
                      .ui(floatSpinner(279, 282)))
        .addParam(spin(ParamDef::Bool(kDispFilterMap, "FilterMap")).def(1).ui(checkBox(807)))
        .addParam(spin(ParamDef::Int(kDispFaceSubdivs, "faceSubdivs"))
                      .def(32)
                      .range(1, 16384)
                      .ui(intSpinner(214, 230)))
        .addParam(spin(ParamDef::Bool(kDispUseObjectMtl, "useObjectMtl")).def(0).ui(checkBox(969)))
        .addParam(spin(ParamDef::Int(kDispAcceleration, "acceleration"))
                      .def(2)
                      .range(0, 2)
                      .ui(radio({970, 971, 972})))
        .addParam(spin(ParamDef::Int(kDispCacheSize, "cacheSize"))
                      .def(5000)
                      .range(100, 1000000000)
                      .ui(spinner(217, 233, kSpinnerAutoScale, SpinnerType::Int)))
        .addParam(spin(ParamDef::Int(kDispPrecalcLevel, "precalcLevel"))
                      .def(3)
                      .range(0, 16384)
                      .ui(intSpinner(222, 238)))
        .addParam(spin(ParamDef::Int(kDispMapType, "mapType"))
                      .def(0)
                      .range(0, 1)
                      .ui(radio({964, 965})))
        .addParam(spin(ParamDef::Bool(kDispKeepContinuity, "keepContinuity"))
                      .def(0)
                      .ui(checkBox(981)))
        .addParam(spin(ParamDef::Float(kDispEdgeThresh, "edgeThresh"))
                      .def(0.05)
                      .range(0.001, 0.5)
                      .ui(floatSpinner(225, 241)));
}

ParamBlockDesc2& declareBlock(OrvoDisplacementModClassDesc& cd) {
    // The rollout (template 163) is not bound yet: the block is made without an automatic UI.
    static ParamBlockDesc2 d(kOrvoDisplacementModBlockID, "OrvoDisplacementMod",
                             LocalName(kOrvoDisplacementModTitleString), &cd, P_AUTO_CONSTRUCT, 0);
    // The descriptor is static but this call is not guarded, so a second call of the function
    // would declare the parameters again. The static reference in GetOrvoDisplacementModDesc makes
    // it run once.
    declareParams(d);
    return d;
}

// Entry 6 of the plug-in's class list.
const PluginClassEntry modEntry(kClassOrvoDisplacementMod, &GetOrvoDisplacementModDesc());

// ---- texmap tree walks (each map before its sub-maps) ----

template <class Visit> void walkMaps(Texmap* map, const Visit& visit, int depth = 0) {
    // A map tree is finite; the depth cap keeps a malformed cycle from recursing forever.
    if (!map || depth > 64)
        return;
    // A map reached through two parents is visited once for each, so a visitor has to tolerate
    // repeats. Empty sub-map slots end in the null test above.
    visit(map);
    for (int i = 0; i < map->NumSubTexmaps(); i++)
        walkMaps(map->GetSubTexmap(i), visit, depth + 1);
}

// ---- the built-in noise ----

constexpr int kNoiseSize = 512;

// One gradient per lattice point, normalised to unit length, with its two components in separate
// tables.
struct NoiseTables {
    float gx[kNoiseSize][kNoiseSize];
    float gy[kNoiseSize][kNoiseSize];
};

// The tables' own 15-bit generator (not the C library's, whose range differs between systems):
// x = x·214013 + 2531011, value (x >> 16) & 0x7FFF, seeded with 123.
const NoiseTables& noiseTables() {
    // A function-local static is built once even when threads arrive together. The tables are
    // never freed and stay valid until the process ends.
    static const NoiseTables* tables = [] {
        auto* t = new NoiseTables;
        std::uint32_t x = 123;
        auto next = [&x] {
            x = x * 214013u + 2531011u;
            return static_cast<int>((x >> 16) & 0x7FFFu);
        };
        for (int r = 0; r < kNoiseSize; r++)
            for (int c = 0; c < kNoiseSize; c++) {
                // The draw order, x before y and row by row, fixes the pattern; changing it would
                // alter the noise for the same seed. Values 0 to 32767 map to -1 to 1.
                float gx = (static_cast<float>(next()) / 32767.0f - 0.5f) * 2.0f;
                float gy = (static_cast<float>(next()) / 32767.0f - 0.5f) * 2.0f;
                const float len = std::sqrt(gx * gx + gy * gy);
                if (len > 0.0f) {
                    gx /= len;
                    gy /= len;
                }
                t->gx[r][c] = gx;
                t->gy[r][c] = gy;
            }
        return t;
    }();
    return *tables;
}

// Gradient noise: each of the four surrounding lattice points contributes its gradient's dot
// product with the offset to the sample, faded by distance along both axes. At a lattice point the
// result is 0, since the near offset is zero and the far weights vanish.
float noiseOctave(const NoiseTables& t, float x, float y) {
    const float X = std::floor(x), Y = std::floor(y);
    const float fx = x - X, fy = y - Y;
    auto wrap = [](float c) {
        // fmod keeps the sign of its argument, so -1 stays -1 and is moved to 511. The pattern
        // therefore repeats every 512 cells in both directions.
        int m = static_cast<int>(std::fmod(c, float(kNoiseSize)));
        return m < 0 ? m + kNoiseSize : m;
    };
    auto weight = [](float d) {
        // Falls from 1 at the lattice point to 0 one cell away, so a point's influence has ended
        // before the next cell stops counting it and no seam shows.
        const float s = 1.0f - d * d;
        return s * s * s;
    };
    float sum = 0.0f;
    for (int a = 0; a < 2; a++)
        for (int b = 0; b < 2; b++) {
            const int r = wrap(X + float(a)), c = wrap(Y + float(b));
            const float dx = fx - float(a), dy = fy - float(b);
            sum += (t.gx[r][c] * dx + t.gy[r][c] * dy) * weight(dx) * weight(dy);
        }
    return sum;
}

// ---- shade contexts of the map evaluation ----

// At a texture coordinate: the map sees the flat unit square.
class UVShadeContext final : public ShadeContext {
public:
    UVShadeContext(float u, float v, bool filter) : u_(u), v_(v) {
        filterMaps = filter;
        doMaps = true;
        mode = SCMODE_NORMAL;
    }
    Point3 UVW(int) override { return {u_, v_, 0.0f}; }
    Point3 DUVW(int) override { return {0.001f, 0.001f, 0.001f}; }
    Point3 Normal() override { return {0, 0, 1}; }
    Point3 GNormal() override { return {0, 0, 1}; }
    Point3 V() override { return {0, 0, -1}; }
    Box3 ObjectBox() override { return Box3(Point3(0, 0, 0), Point3(1, 1, 1)); }
    void ScreenUV(Point2& uv, Point2& duv) override {
        uv = Point2(u_, v_);
        duv = Point2(0.001f, 0.001f);
    }
    TimeValue CurTime() override { return 0; }
    AColor EvalEnvironMap(Texmap*, const Point3&) override { return AColor(0, 0, 0, 1); }

private:
    float u_, v_;
};

// At a point of a face of a render instance.
class FaceShadeContext final : public ShadeContext {
public:
    // faceValue fills these fields before a map sees the context. The instance may be null; the
    // node is then null and the texture coordinates are zero.
    ORenderInstance* instance = nullptr;
    int face = 0;
    Point3 bary;
    Point3 point;
    Point3 objectPoint;
    float duvw = 0.001f;
    TimeValue time = 0;

    int FaceNumber() override { return face; }
    Point3 BarycentricCoords() override { return bary; }
    Point3 P() override { return point; }
    Point3 PObj() override { return objectPoint; }
    Point3 Normal() override { return {0, 0, 1}; }
    Point3 GNormal() override { return {0, 0, 1}; }
    Point3 V() override { return {0, 0, -1}; }
    TimeValue CurTime() override { return time; }
    INode* Node() override { return instance ? instance->node() : nullptr; }
    Point3 UVW(int channel) override {
        Point3 m[3];
        // An instance without coordinates on this channel gives the origin, so the map is read at
        // one constant place instead of failing.
        if (!instance || !instance->faceMapCoords(m, channel, face))
            return {0, 0, 0};
        return m[0] * bary.x + m[1] * bary.y + m[2] * bary.z;
    }
    Point3 DUVW(int) override { return {duvw, duvw, duvw}; }
    void ScreenUV(Point2& uv, Point2& duv) override {
        // A face has no screen position here, so screen-mapped textures read channel 1 instead.
        const Point3 m = UVW(1);
        uv = Point2(m.x, m.y);
        duv = Point2(0.001f, 0.001f);
    }
    AColor EvalEnvironMap(Texmap*, const Point3&) override { return AColor(0, 0, 0, 1); }
};

// Gives null both for a missing path and for an object of another type; the evaluators test for
// that and fall back to time 0, material id 0 and the geometric normal.
ORenderInstance* instanceOf(const DisplacementFacePath* path) {
    return path ? dynamic_cast<ORenderInstance*>(path->object) : nullptr;
}

int faceMtlID(ORenderInstance* inst, int face) {
    if (!inst || !inst->mesh || face < 0 || face >= inst->mesh->getNumFaces())
        return 0;
    return inst->mesh->faces[face].getMatID();
}

// ---- 2-D sampling ----

class SampleRowsJob final : public MultithreadJob {
public:
    SampleRowsJob(float* samples, int n, float amount, DisplacementEvaluator* ev)
        : samples_(samples), n_(n), amount_(amount), ev_(ev) {}

    void run(std::atomic<int>& abort, std::atomic<int>& progress, int) override {
        // Coordinates run from 0 to (n - 1) / n. The position 1 is left out because evalUV wraps
        // it to 0 for a map, which would sample the first row or column twice.
        const float inv = 1.0f / static_cast<float>(n_);
        while (!abort.load(std::memory_order_relaxed)) {
            // The shared counter gives each row to one thread, so the threads write to separate
            // parts of the array without a lock. An abort takes effect between rows.
            const int row = nextRow_.fetch_add(1);
            if (row >= n_)
                return;
            float* out = samples_ + static_cast<std::size_t>(row) * static_cast<std::size_t>(n_);
            for (int j = 0; j < n_; j++)
                out[j] = amount_ * ev_->evalUV(static_cast<float>(j) * inv,
                                               static_cast<float>(row) * inv);
            progress.fetch_add(1);
        }
    }

private:
    float* samples_;
    int n_;
    float amount_;
    DisplacementEvaluator* ev_;
    std::atomic<int> nextRow_{0};
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Enable rules

bool DisplacementEnables::control(int id) const {
    // An id no rule mentions counts as enabled, and the last matching entry wins. The rules depend
    // on this: they enable a whole group first and append exceptions later.
    bool on = true;
    for (const auto& [c, v] : controls)
        if (c == id)
            on = v;
    return on;
}

bool DisplacementEnables::param(ParamID id) const {
    bool on = true;
    for (const auto& [p, v] : params)
        if (p == id)
            on = v;
    return on;
}

// Control ids and parameter ids are listed separately but follow the same conditions, so a changed
// rule has to be changed in both lists. The group entries must stay ahead of the refinements,
// since later entries override earlier ones.
DisplacementEnables displacementEnableRules(const DisplacementEnableInputs& in) {
    DisplacementEnables e;
    auto controls = [&e](std::initializer_list<int> ids, bool on) {
        for (int id : ids)
            e.controls.emplace_back(id, on);
    };
    auto params = [&e](std::initializer_list<ParamID> ids, bool on) {
        for (ParamID id : ids)
            e.params.emplace_back(id, on);
    };
    const bool threeD = in.mapType != 0;
    controls({968, 973}, !threeD);
    params({kDispUseAverage, kDispTightBounds, kDispResolution}, !threeD);
    controls({967, 974, 966, 975, 976, 982}, threeD);
    params({kDispFaceSubdivs, kDispUseObjectMtl, kDispAcceleration, kDispCacheSize,
            kDispPrecalcLevel, kDispKeepContinuity, kDispEdgeThresh},
           threeD);
    if (threeD) {
        // With the object's material as the source, the modifier's own map button and its related
        // settings have no effect on face values and are switched off.
        controls({979, 980, 766}, !in.useObjectMtl);
        params({kDispTexmapChannel, kDispFilterMap}, !in.useObjectMtl);
        controls({978}, true);
        params({kDispShift}, true);
        // Overrides the group entry above: in 3-D mode with continuity off, 982 is first entered
        // as on and then as off, and the lookup returns off.
        controls({982}, in.keepContinuity);
        params({kDispEdgeThresh}, in.keepContinuity);
    } else {
        // In 2-D mode the shift is entered by hand just when the average is not used.
        controls({978}, !in.useAverage);
        params({kDispShift}, !in.useAverage);
        controls({979, 980, 766}, true);
        params({kDispTexmapChannel, kDispFilterMap}, true);
    }
    controls({977}, in.waterLevelOn);
    params({kDispWaterLevelValue}, in.waterLevelOn);
    return e;
}

float displacementNoise(float u, float v) {
    const NoiseTables& t = noiseTables();
    // Four octaves are added at frequencies 4, 8, 16 and 32 with weights 1, 0.5, 0.25 and 0.125,
    // so finer detail counts for less.
    float sum = 0.0f, weight = 1.0f, freq = 4.0f;
    for (int k = 0; k < 4; k++) {
        sum += weight * noiseOctave(t, freq * u, freq * v);
        weight *= 0.5f;
        freq *= 2.0f;
    }
    return sum;
}

// ---------------------------------------------------------------------------------------------
// Class descriptor

void* OrvoDisplacementModClassDesc::Create(BOOL) {
    // The object has several base classes at different addresses and a void pointer cannot be
    // adjusted later, so the conversion to Animatable happens here. The receiver has to cast back
    // to that same type.
    return static_cast<Animatable*>(static_cast<OSModifier*>(new OrvoDisplacementMod()));
}

HINSTANCE OrvoDisplacementModClassDesc::HInstance() { return pluginModuleHandle(); }

OrvoDisplacementModClassDesc& GetOrvoDisplacementModDesc() {
    // Function-local statics are built on first use, which matters because the class list entry
    // above calls this during static initialisation. desc comes first, as the block stores its
    // address.
    static OrvoDisplacementModClassDesc desc;
    static ParamBlockDesc2& block = declareBlock(desc);
    (void)block;
    return desc;
}

ParamBlockDesc2& GetOrvoDisplacementModParamBlockDesc() {
    return *GetOrvoDisplacementModDesc().GetParamBlockDescByID(kOrvoDisplacementModBlockID);
}

// ---------------------------------------------------------------------------------------------
// The modifier

OrvoDisplacementMod::OrvoDisplacementMod() {
    // An empty interval contains no time, so a new modifier does not report itself valid before
    // prepareMap has run.
    mapValidity_.SetEmpty();
    grid_.evaluator = this;
    // The descriptor is expected to create the block and hand it over as reference 0; a pointer
    // that is still null afterwards is reported.
    GetOrvoDisplacementModDesc().MakeAutoParamBlocks(this);
    if (!pblock_)
        assert1(kOrvoDisplacementModAssertLine, kOrvoDisplacementModAssertFile);
}

OrvoDisplacementMod::~OrvoDisplacementMod() {
    // The rollout works on the parameter block, so it has to go before the references are dropped.
    if (rollout_)
        DestroyCPParamMap2(rollout_);
    grid_.clear();
    DeleteAllRefsFromMe();
}

RefTargetHandle OrvoDisplacementMod::GetReference(int i) {
    return i == 0 ? static_cast<RefTargetHandle>(pblock_)
                  : i == 1 ? static_cast<RefTargetHandle>(texmap_) : nullptr;
}

// Stores the pointer and nothing more; changes that need reference bookkeeping go through
// ReplaceReference, as in Clone. A target in slot 1 that is not a texmap becomes null.
void OrvoDisplacementMod::SetReference(int i, RefTargetHandle target) {
    if (i == 0)
        pblock_ = static_cast<IParamBlock2*>(target);
    else if (i == 1)
        texmap_ = dynamic_cast<Texmap*>(target);
}

std::string OrvoDisplacementMod::SubAnimName(int i) {
    return i == 0 ? "Parameters" : i == 1 ? "Texmap" : "";
}

IParamBlock2* OrvoDisplacementMod::GetParamBlockByID(BlockID id) {
    return pblock_ && pblock_->ID() == id ? pblock_ : nullptr;
}

void* OrvoDisplacementMod::GetInterface(uint32_t id) {
    // The cast selects the address of that base within the object. Returning a bare this would
    // hand out a wrong pointer through void.
    if (id == DisplacementModifierOps::kInterfaceID)
        return static_cast<DisplacementModifierOps*>(this);
    return OSModifier::GetInterface(id);
}

Interval OrvoDisplacementMod::LocalValidity(TimeValue t) {
    Interval iv = FOREVER;
    if (pblock_) {
        float f;
        int on = 0;
        pblock_->GetValue(kDispAmount, t, f, iv);
        pblock_->GetValue(kDispShift, t, f, iv);
        // The water level narrows the result just while it is switched on. The switch is not
        // animatable, so its own interval is thrown away.
        Interval ignore = FOREVER;
        pblock_->GetValue(kDispWaterLevelOn, t, on, ignore);
        if (on)
            pblock_->GetValue(kDispWaterLevelValue, t, f, iv);
    }
    // Before prepareMap has run, or after the map has changed, mapValidity_ is empty and so is the
    // result.
    return iv & mapValidity_;
}

RefTargetHandle OrvoDisplacementMod::Clone(RemapDir& remap) {
    auto* copy = new OrvoDisplacementMod();
    if (pblock_)
        IParamBlock2::CloneInto(pblock_, copy, 0, remap);
    // The texmap is shared with the source, not cloned.
    copy->ReplaceReference(1, texmap_);
    BaseClone(this, copy, remap);
    return static_cast<OSModifier*>(copy);
}

RefResult OrvoDisplacementMod::NotifyRefChanged(Interval, RefTargetHandle target, PartID&,
                                                RefMessage message) {
    if (message != REFMSG_CHANGE)
        return REF_SUCCEED;
    if (target && target == pblock_) {
        const ParamID id = pblock_->LastNotifyParamID();
        // These five parameters are the inputs of the enable rules, so a change to another one
        // needs no new enable state.
        if (rollout_ && (id == kDispUseAverage || id == kDispWaterLevelOn || id == kDispMapType ||
                         id == kDispUseObjectMtl || id == kDispKeepContinuity))
            applyDisplacementEnables(rollout_, 0);
        GetOrvoDisplacementModDesc().InvalidateUI();
    } else if (target && target == texmap_) {
        // A changed map makes the existing samples stale. Clearing the compiled state makes the
        // next sampleMap and compileMap do their work again instead of returning early.
        mapValidity_.SetEmpty();
        compiled_ = false;
        compileTime_ = TIME_NegInfinity;
    }
    return REF_SUCCEED;
}

void OrvoDisplacementMod::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
    editIp_ = ip;
    GetOrvoDisplacementModDesc().BeginEditParams(ip, this, flags, prev);
    // The block has no automatic interface, so its rollout is created by hand, and the test keeps
    // a second call from opening another. The template has to be registered first because the map
    // refers to it by id.
    if (!rollout_ && pblock_) {
        registerDisplacementRolloutTemplate();
        rollout_ = CreateCPParamMap2(0, pblock_, ip, pluginModuleHandle(),
                                     kOrvoDisplacementModDialogID, "Parameters", 0,
                                     newOrvoDisplacementModDlgProc());
    }
}

void OrvoDisplacementMod::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
    // Undoes BeginEditParams in reverse order. Setting the pointer to null lets the next edit
    // session create the rollout again and keeps the destructor from destroying it twice.
    if (rollout_) {
        DestroyCPParamMap2(rollout_);
        rollout_ = nullptr;
    }
    GetOrvoDisplacementModDesc().EndEditParams(ip, this, flags, next);
    editIp_ = nullptr;
}

DisplacementEnableInputs displacementEnableInputs(IParamBlock2* pb, TimeValue t) {
    DisplacementEnableInputs in;
    if (!pb)
        return in;
    in.mapType = pb->GetInt(kDispMapType, t);
    in.useObjectMtl = pb->GetInt(kDispUseObjectMtl, t) != 0;
    in.keepContinuity = pb->GetInt(kDispKeepContinuity, t) != 0;
    in.useAverage = pb->GetInt(kDispUseAverage, t) != 0;
    in.waterLevelOn = pb->GetInt(kDispWaterLevelOn, t) != 0;
    return in;
}

DisplacementEnableInputs OrvoDisplacementMod::enableInputs(TimeValue t) {
    return displacementEnableInputs(pblock_, t);
}

const char* OrvoDisplacementMod::mapName() const {
    return texmap_ ? texmap_->GetName().c_str() : "default";
}

// ---- evaluation ----

float OrvoDisplacementMod::evalUV(float u, float v) {
    // The noise takes the coordinates as they are, while a map receives their fractional part:
    // -0.25 becomes 0.75 and 1 becomes 0, so the map tiles.
    if (!texmap_)
        return displacementNoise(u, v);
    UVShadeContext sc(u - std::floor(u), v - std::floor(v), filterMap_);
    return texmap_->EvalMono(sc);
}

void OrvoDisplacementMod::gradient(float u, float v, float delta, float scale, float& du,
                                   float& dv) {
    // Central differences from four evaluations. The division by 2 * delta is not done here, so
    // the caller has to include it in scale.
    du = (evalUV(u + delta, v) - evalUV(u - delta, v)) * scale;
    dv = (evalUV(u, v + delta) - evalUV(u, v - delta)) * scale;
}

float OrvoDisplacementMod::evalAtBary(const DisplacedFace& face, const DisplacementFacePath* path,
                                      const Point3& b, float time) {
    // The weights b have to add up to 1 for this to be a point in the face's plane. The time
    // argument is ignored in favour of the instance's sample time.
    const Point3 p = face.p[0] * b.x + face.p[1] * b.y + face.p[2] * b.z;
    ORenderInstance* inst = instanceOf(path);
    (void)time;
    return evalFaceTexmap(path, b, p, inst ? inst->sampleTime() : 0);
}

Point3 OrvoDisplacementMod::normalAtBary(const DisplacedFace& face,
                                         const DisplacementFacePath* path, const Point3& b,
                                         float delta, float scale, float time) {
    const Point3 e1g = face.p[1] - face.p[0], e2g = face.p[2] - face.p[0];
    // The flat face normal is the fallback for a path without an instance or an interpolated
    // normal of zero length.
    Point3 n = (e1g ^ e2g).Normalize();
    if (ORenderInstance* si = instanceOf(path)) {
        // The face of an object's own tree (reached through an instance) is in object space.
        Point3 s;
        si->vertexNormal(s, path->faceIndex, b, path->depth == 1);
        if (s.Length() > 0.0f)
            n = s.Normalize();
    }
    // The edges are turned into the plane across the smooth normal with their lengths kept, so the
    // tangents follow the shading surface while a step still covers the same distance.
    const Point3 e1 = projectOntoPlaneKeepLength(e1g, n);
    const Point3 e2 = projectOntoPlaneKeepLength(e2g, n);
    const Point3 p = face.p[0] * b.x + face.p[1] * b.y + face.p[2] * b.z;
    const float a = delta;
    ORenderInstance* inst = instanceOf(path);
    const TimeValue t = inst ? inst->sampleTime() : 0;
    (void)time;
    auto value = [&](float b1, float b2, const Point3& at) {
        // The first weight is derived from the other two, so the three add up to 1 even after a
        // step, including one that leaves the triangle.
        return evalFaceTexmap(path, Point3(1.0f - b1 - b2, b1, b2), at, t);
    };
    // A step of a in one weight moves the point by a times the matching edge. With b.y = 0.3 and a
    // = 0.01 the samples lie at 0.31 and 0.29, a span of 0.02, which is the 2 * a used for the
    // tangents.
    const float dA = value(b.y + a, b.z, p + e1 * a) - value(b.y - a, b.z, p - e1 * a);
    const float dB = value(b.y, b.z + a, p + e2 * a) - value(b.y, b.z - a, p - e2 * a);
    const Point3 t1 = e1 * (2.0f * a) + n * (dA * scale);
    const Point3 t2 = e2 * (2.0f * a) + n * (dB * scale);
    // The result is not normalised: its length depends on the edges and on the square of delta, so
    // a caller that needs a unit vector has to normalise it.
    return t1 ^ t2;
}

float OrvoDisplacementMod::faceValue(const DisplacementFacePath* path, int face, int mtlID,
                                     const Point3& b, const Point3& p, TimeValue t) {
    ORenderInstance* inst = instanceOf(path);
    FaceShadeContext sc;
    sc.instance = inst;
    sc.face = face;
    sc.mtlNum = mtlID;
    sc.bary = b;
    sc.point = p;
    sc.objectPoint = p;
    // At depth 1 the point is in world space and is converted for maps that work in object space;
    // at other depths both positions stay equal.
    if (inst && path->depth == 1)
        sc.objectPoint = inst->worldToObjectRender().PointTransform(p);
    sc.filterMaps = filterMap_;
    sc.doMaps = true;
    // The filter width is 0.002 with filtering on and 0.001 with it off.
    sc.duvw = 0.001f + 0.1f * (filterMap_ ? 0.01f : 0.0f);
    sc.time = t;
    // The object's material replaces the modifier's map completely. A missing material or map
    // gives 0 here; the noise fallback belongs to evalUV alone.
    if (useObjectMtl_) {
        Mtl* m = inst ? inst->mtl : nullptr;
        return m ? m->EvalDisplacement(sc) : 0.0f;
    }
    return texmap_ ? texmap_->EvalMono(sc) : 0.0f;
}

float OrvoDisplacementMod::evalFaceTexmap(const DisplacementFacePath* path, const Point3& b,
                                          const Point3& p, TimeValue t) {
    ORenderInstance* inst = instanceOf(path);
    const int face = path ? path->faceIndex : 0;
    const int mtlID = faceMtlID(inst, face);
    float sum = faceValue(path, face, mtlID, b, p, t);
    if (!keepContinuity_ || !inst || !inst->hasEdgeNeighbours())
        return sum;
    // Near an edge to a face of another material, the neighbour's value is blended in, so that
    // the two faces meet at the mean of their values.
    float weight = 1.0f;
    const float bc[3] = {b.x, b.y, b.z};
    for (int i = 0; i < 3; i++) {
        // Weight i is zero along the edge opposite corner i, which joins the next two corners and
        // is numbered after the first of them. A small weight therefore means the point is close
        // to that edge.
        const int edge = (i + 1) % 3;
        if (!(edgeThresh_ > bc[i]))
            continue;
        int sharedEdge = 0;
        const int nb = inst->edgeNeighbour(face, edge, sharedEdge);
        // There is nothing to blend at an open border, and a neighbour with the same material id
        // is left out as well.
        if (nb < 0 || faceMtlID(inst, nb) == mtlID)
            continue;
        const float bi = bc[i];
        // Mirrors the point across the edge into the neighbour. Its far corner gets -bi and the
        // other two weights are stretched so the sum stays 1: from 0.1, 0.5 and 0.4 the scale is
        // 1.222, giving -0.1, 0.611 and 0.489. The test avoids dividing by zero when bi is 1.
        const float scale = 1.0f - bi != 0.0f ? (1.0f + bi) / (1.0f - bi) : 0.0f;
        float c[3];
        c[(sharedEdge + 2) % 3] = -bi;
        // Neighbouring faces run along their common edge in opposite directions, so the two edge
        // weights change places.
        c[(sharedEdge + 1) % 3] = scale * bc[(i + 1) % 3];
        c[sharedEdge] = scale * bc[(i + 2) % 3];
        const float vn = faceValue(path, nb, faceMtlID(inst, nb), Point3(c[0], c[1], c[2]), p, t);
        // Fades from 1 on the edge to 0 at the threshold, so the blend starts without a jump. With
        // a threshold of 0.05 and bi = 0.01 the neighbour counts 0.8 against 1 for the face
        // itself; on the edge both count equally.
        const float w = (edgeThresh_ - bi) / edgeThresh_;
        sum += w * vn;
        weight += w;
    }
    return sum / weight;
}

float OrvoDisplacementMod::getAmount(TimeValue t) {
    return pblock_ ? pblock_->GetFloat(kDispAmount, t) : 0.0f;
}

int OrvoDisplacementMod::getMapChannel() {
    return pblock_ ? pblock_->GetInt(kDispTexmapChannel, 0) : 1;
}

// ---- render passes ----

void OrvoDisplacementMod::renderBegin(TimeValue t) {
    // Notifies the whole map tree, parents before children; without a map the walk does nothing.
    walkMaps(texmap_, [t](Texmap* m) { m->RenderBegin(t); });
}

void OrvoDisplacementMod::renderEnd(TimeValue t) {
    walkMaps(texmap_, [t](Texmap* m) { m->RenderEnd(t); });
    // The samples last for one render. Resetting the compiled state along with them keeps a later
    // sampleMap from returning early with an empty grid.
    grid_.clear();
    compiled_ = false;
    compileTime_ = TIME_NegInfinity;
}

void OrvoDisplacementMod::prepareMap(TimeValue t) {
    // Starts from the map's own validity, or from forever without one, and each read below narrows
    // it. The water level joins in just while it is on.
    mapValidity_ = texmap_ ? texmap_->Validity(t) : FOREVER;
    if (pblock_) {
        float f;
        int i;
        pblock_->GetValue(kDispAmount, t, f, mapValidity_);
        pblock_->GetValue(kDispShift, t, f, mapValidity_);
        if (pblock_->GetInt(kDispWaterLevelOn, t))
            pblock_->GetValue(kDispWaterLevelValue, t, f, mapValidity_);
        pblock_->GetValue(kDispFilterMap, t, i, mapValidity_);
        // These settings are copied into members because evaluation reads the members, not the
        // block. A changed setting therefore reaches the evaluators at the next prepareMap.
        filterMap_ = i != 0;
        pblock_->GetValue(kDispUseObjectMtl, t, i, mapValidity_);
        useObjectMtl_ = i != 0;
        pblock_->GetValue(kDispKeepContinuity, t, i, mapValidity_);
        keepContinuity_ = i != 0;
        pblock_->GetValue(kDispEdgeThresh, t, edgeThresh_, mapValidity_);
    }
    walkMaps(texmap_, [t](Texmap* m) {
        m->LoadMapFiles(t);
        // The interval from Update is discarded, since the map's validity was already taken at the
        // top of this method.
        Interval iv = FOREVER;
        m->Update(t, iv);
    });
    // The frame's faces are numbered afresh, so slot tables cover only this frame's faces.
    grid_.emptyCaches();
    grid_.faceCounter = 0;
}

void OrvoDisplacementMod::sampleMap(TimeValue t, Console* console) {
    ConsoleRef con(console);
    char title[256];
    std::snprintf(title, sizeof title, "Sampling displacement map (%s)", mapName());
    con.setTitle(title);
    // The validity belongs to the frame just prepared, the time to the last compile. A still map
    // compiled at 0 is valid forever and is reused; an animated one whose interval does not reach
    // back to 0 is sampled again.
    if (compiled_ && mapValidity_.InInterval(compileTime_))
        return;
    grid_.clear();
    if (!pblock_)
        return;
    DisplacementGrid& g = grid_;
    g.mapType = pblock_->GetInt(kDispMapType, t);
    g.precision = pblock_->GetInt(kDispPrecision, t);
    g.useAverage = pblock_->GetInt(kDispUseAverage, t) ? 1 : 0;
    g.tightBounds = pblock_->GetInt(kDispTightBounds, t) ? 1 : 0;
    g.waterLevelOn = pblock_->GetInt(kDispWaterLevelOn, t) ? 1 : 0;
    g.cacheSize = pblock_->GetInt(kDispCacheSize, t);
    g.precalcLevel = pblock_->GetInt(kDispPrecalcLevel, t);
    g.amount = pblock_->GetFloat(kDispAmount, t);
    g.shift = pblock_->GetFloat(kDispShift, t);
    g.waterLevel = pblock_->GetFloat(kDispWaterLevelValue, t);
    // The grid has one cell less per side than the resolution: 512 gives 511 x 511 samples, and 1
    // gives none, which skips the sampling.
    const int n = pblock_->GetInt(kDispResolution, t) - 1;
    samplings_++;
    if (g.is2D() && n > 0) {
        if (!g.allocateSamples(n)) {
            con.log(LOG_RENDERER, 0,
                    "Not enough memory for the %d x %d samples of displacement map (%s)", n, n,
                    mapName());
        } else {
            if (!texmap_)
                displacementNoise(0.0f, 0.0f); // the noise tables, before the threads read them
            con.setTotal(n);
            con.setProgress(0);
            // The job lives on the stack and refers to the grid's array, so runMultithreaded has
            // to be finished with it before this block ends.
            SampleRowsJob job(g.samples.get(), n, g.amount, this);
            runMultithreaded(platform::processorCount(), &job, console, 1);
        }
    }
    // A null root tells compileMap that the tree still has to be built from the new samples.
    g.treeRoot = nullptr;
    g.faceCounter = 0;
    g.cachesInUse.store(0);
    g.setSubdivisions(pblock_->GetInt(kDispFaceSubdivs, t), pblock_->GetInt(kDispAcceleration, t));
}

void OrvoDisplacementMod::compileMap(TimeValue t, Console* console) {
    ConsoleRef con(console);
    char title[256];
    std::snprintf(title, sizeof title, "Compiling displacement map (%s)", mapName());
    con.setTitle(title);
    if (compiled_ && mapValidity_.InInterval(compileTime_))
        return;
    // Face-based displacement has no tree to build here and goes straight on to being marked as
    // compiled.
    if (grid_.is2D() && !grid_.treeRoot) {
        con.setTotal(grid_.gridSize * grid_.gridSize);
        grid_.buildTree(console);
    }
    if (con.getAbort()) {
        // An abort leaves the samples or the tree incomplete, so the state is marked as not
        // compiled and the next pass starts again from sampling.
        compiled_ = false;
        compileTime_ = TIME_NegInfinity;
    } else {
        compiled_ = true;
        compileTime_ = t;
    }
}

void OrvoDisplacementMod::freeData() {
    grid_.clear();
    compiled_ = false;
    compileTime_ = TIME_NegInfinity;
    // Unlike renderEnd, this also empties the validity, so LocalValidity reports nothing as valid
    // until prepareMap runs again.
    mapValidity_.SetEmpty();
}
