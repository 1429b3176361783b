#pragma once
// Helpers of the renderer tests: renderer objects owned by a unique_ptr, a filter kernel whose
// dimensionality a test chooses, and a save and load of a renderer as the host stores it (its
// parameter blocks, then its own chunks in a container).

#include <memory>
#include <string>
#include <vector>

#include "host/core/ChunkIO.h"
#include "host/core/ParamBlock2.h"
#include "host/filter/FilterKernel.h"
#include "host/filter/FilterKernels.h"
#include "host/render/ShadeContext.h"
#include "host/mtl/Texmap.h"
#include "plugin/renderer/ORender.h"

namespace rtest {

struct DeleteThisDeleter {
    void operator()(Animatable* a) const {
        if (a)
            a->DeleteThis();
    }
};
using RendererPtr = std::unique_ptr<ORender, DeleteThisDeleter>;

inline RendererPtr makeRenderer() {
    RegisterBuiltinFilterKernels();
    return RendererPtr(new ORender);
}

// A kernel with a size per axis and two parameters, one- or two-dimensional.
class TestKernel : public FilterKernel {
public:
    explicit TestKernel(bool twoD) : twoD_(twoD) {}
    double KernelFn(double, double) override { return 1.0; }
    void GetKernelSz(double& x, double& y) override {
        x = x_;
        y = twoD_ ? y_ : x_;
    }
    bool SetKernelSz(double x, double y) override {
        x_ = x;
        y_ = y;
        return true;
    }
    bool Is2DKernel() override { return twoD_; }
    bool IsVariableSz() override { return true; }
    bool HasNegativeLobes() override { return false; }
    const char* GetDefaultComment() override { return "test"; }
    int GetNFilterParams() override { return 2; }
    double GetFilterParam(int i) override { return i == 0 ? p0_ : i == 1 ? p1_ : 0.0; }
    bool SetFilterParam(int i, double v) override {
        (i == 0 ? p0_ : p1_) = v;
        return i == 0 || i == 1;
    }
    RefTargetHandle Clone(RemapDir& remap) override {
        auto* k = new TestKernel(twoD_);
        k->x_ = x_, k->y_ = y_, k->p0_ = p0_, k->p1_ = p1_;
        BaseClone(this, k, remap);
        return k;
    }

    double x_ = 1.0, y_ = 1.0, p0_ = 0.25, p1_ = 0.5;

private:
    bool twoD_;
};

// Gives the renderer a fresh test kernel (owned by the reference) and answers it.
inline TestKernel* giveKernel(ORender& r, bool twoD) {
    auto* k = new TestKernel(twoD);
    k->SetAutoDelete(true);
    r.ReplaceReference(ORender::kFilterRef, k);
    return k;
}

// A map that shows what it is asked at: red and green the screen UV, blue the first UVW
// coordinate.
class TestMap : public Texmap {
public:
    AColor EvalColor(ShadeContext& sc) override {
        Point2 uv, duv;
        sc.ScreenUV(uv, duv);
        return AColor(uv.x, uv.y, sc.UVW(1).x, 1.0f);
    }
};
template <class T> using Owned = std::unique_ptr<T, DeleteThisDeleter>;

constexpr unsigned short kBlockChunkBase = 0x2000;
constexpr unsigned short kRendererChunk = 0x3000;

// The renderer's blocks, each in a chunk of its own, then its chunks in one container.
inline std::vector<uint8_t> saveRenderer(ORender& r) {
    MemorySave s;
    for (int i = 0; i < ORender::kNumBlocks; i++) {
        s.BeginChunk(uint16_t(kBlockChunkBase + i));
        r.GetParamBlock(i)->Save(&s);
        s.EndChunk();
    }
    s.BeginChunk(kRendererChunk);
    r.Save(&s);
    s.EndChunk();
    return s.Bytes();
}

// Loads what saveRenderer wrote (or a stream of the same shape) into `r` and runs the
// post-load callbacks. Answers the renderer's own Load result.
inline IOResult loadRenderer(ORender& r, const std::vector<uint8_t>& bytes) {
    MemoryLoad l(bytes);
    IOResult result = IO_OK;
    while (l.OpenChunk() == IO_OK) {
        const unsigned short id = l.CurChunkID();
        if (id == kRendererChunk)
            result = r.Load(&l);
        else if (id >= kBlockChunkBase && id < kBlockChunkBase + ORender::kNumBlocks)
            r.GetParamBlock(id - kBlockChunkBase)->Load(&l);
        l.CloseChunk();
    }
    l.RunPostLoadCallbacks();
    return result;
}

// A renderer container chunk holding the given raw chunks (id, bytes).
inline std::vector<uint8_t> rendererChunks(
    const std::vector<std::pair<unsigned short, std::vector<uint8_t>>>& chunks) {
    MemorySave s;
    s.BeginChunk(kRendererChunk);
    for (const auto& [id, data] : chunks) {
        s.BeginChunk(id);
        if (!data.empty())
            s.Write(data.data(), ULONG(data.size()), nullptr);
        s.EndChunk();
    }
    s.EndChunk();
    return s.Bytes();
}

// Every value of every block, as text, for comparing two renderers whole.
inline std::string snapshot(ORender& r) {
    std::string out;
    for (int i = 0; i < ORender::kNumBlocks; i++) {
        IParamBlock2* b = r.GetParamBlock(i);
        ParamBlockDesc2* d = b->GetDesc();
        for (int k = 0; k < d->Count(); k++) {
            const ParamDef& p = d->ParamByIndex(k);
            out += std::to_string(p.id) + "=";
            if (p.isInt())
                out += std::to_string(b->GetInt(p.id));
            else if (p.isFloat())
                out += std::to_string(b->GetFloat(p.id));
            else if (p.isTriple()) {
                Point3 v = b->GetPoint3(p.id);
                if (p.type == TYPE_RGBA) {
                    Color c = b->GetColor(p.id);
                    v = Point3(c.r, c.g, c.b);
                }
                out += std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z);
            } else if (p.isString())
                out += b->GetStr(p.id);
            out += ";";
        }
    }
    return out;
}

// Moves every stored parameter away from its default, within its range.
inline void changeEverything(ORender& r) {
    for (int i = 0; i < ORender::kNumBlocks; i++) {
        IParamBlock2* b = r.GetParamBlock(i);
        ParamBlockDesc2* d = b->GetDesc();
        for (int k = 0; k < d->Count(); k++) {
            const ParamDef& p = d->ParamByIndex(k);
            if (p.flags & P_TRANSIENT)
                continue;
            const double lo = p.hasRange ? p.rangeMin : -5, hi = p.hasRange ? p.rangeMax : 5;
            if (p.type == TYPE_BOOL)
                b->SetValue(p.id, 0, 1 - p.defaultValue.i);
            else if (p.isInt())
                b->SetValue(p.id, 0, p.defaultValue.i == int(hi) ? int(lo) : int(hi));
            else if (p.isFloat())
                b->SetValue(p.id, 0, float(p.defaultValue.f == float(hi) ? lo : hi));
            else if (p.type == TYPE_RGBA)
                b->SetValue(p.id, 0, Color(0.125f, 0.25f, 0.375f));
            else if (p.isString())
                b->SetValue(p.id, 0, "maps/changed.ovmap");
        }
    }
}

} // namespace rtest
