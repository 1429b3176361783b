// A renderer plug-in for the tests of the program: it paints a pattern that the tests can
// predict and records every call the host makes.
//
// Pixel (x, y) of a W x H frame: red = `value`, green = x / (W - 1), blue = y / (H - 1),
// alpha = 1. G-buffer: Z = -(x + 10 y), node id = x + y, normal = (0, 0, 1). Rows are
// painted top to bottom; after each row the progress callback is asked to go on, and a
// cancel stops the frame (the frame still counts as rendered, as the host's renderers do).
// With `interruptAtRow` >= 0 the renderer sends itself SIGINT before that row, as a user's
// Ctrl-C would. The trace file (when set) gets one line per call.
//
// Its second class stands in for the renderer plug-in's shadow type "OrvoShadow", which the
// built-in Cornell box's light carries, so that the program loads that scene here too; its
// shadows let all light through.

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>

#include "host/core/ParamBlock2.h"
#include "host/core/PluginApi.h"
#include "host/render/Bitmap.h"
#include "host/render/RendParams.h"
#include "host/render/RendProgressCallback.h"
#include "host/render/Renderer.h"
#include "host/scene/INode.h"
#include "host/scene/ShadowType.h"
#include "platform/Processors.h"

namespace {

constexpr Class_ID kTestRendererID(0x7e57a001, 0x0042);

enum : ParamID {
    kValue = 1,
    kFailOpen = 2,
    kTrace = 3,
    kInterruptAtRow = 4,
    kLevel = 5,
    kExtraLevel = 10,
    kTint = 11
};

class TestRendererDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL loading) override;
    const char* ClassName() override { return "TestRenderer"; }
    SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
    Class_ID ClassID() override { return kTestRendererID; }
    const char* Category() override { return "Test"; }
};

TestRendererDesc rendererDesc;

ParamBlockDesc2 outputBlock(0, "Output", LocalName(), &rendererDesc, P_AUTO_CONSTRUCT, 0);
ParamBlockDesc2 extraBlock(1, "Extra", LocalName(), &rendererDesc, P_AUTO_CONSTRUCT, 1);

[[maybe_unused]] const bool declared = [] {
    outputBlock.addParam(ParamDef::Float(kValue, "value").def(0.5).range(0, 1))
        .addParam(ParamDef::Bool(kFailOpen, "failOpen").def(0))
        .addParam(ParamDef::Filename(kTrace, "trace").def(""))
        .addParam(ParamDef::Int(kInterruptAtRow, "interruptAtRow").def(-1).range(-1, 100000))
        .addParam(ParamDef::Int(kLevel, "level").def(1).range(0, 10));
    extraBlock.addParam(ParamDef::Int(kExtraLevel, "level").def(2).range(0, 10))
        .addParam(ParamDef::Rgb(kTint, "tint").def(Color(1, 1, 1)));
    return true;
}();

uint16_t unit16(float v) {
    return uint16_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f));
}

class TestRenderer : public Renderer {
public:
    TestRenderer() { rendererDesc.MakeAutoParamBlocks(this); }

    Class_ID ClassID() override { return kTestRendererID; }
    void GetClassName(std::string& s) override { s = "TestRenderer"; }
    int NumRefs() override { return 2; }
    RefTargetHandle GetReference(int i) override { return i >= 0 && i < 2 ? blocks_[i] : nullptr; }
    void SetReference(int i, RefTargetHandle t) override {
        if (i >= 0 && i < 2)
            blocks_[i] = static_cast<IParamBlock2*>(t);
    }

    int Open(INode* scene, INode* vnode, ViewParams*, RendParams& rp, HWND, DefaultLight*,
             int numDefLights) override {
        trace("Open camera=" + std::string(vnode ? vnode->Name() : "none") +
              " children=" + std::to_string(scene ? scene->NumberOfChildren() : -1) +
              " defaultLights=" + std::to_string(numDefLights) +
              " size=" + std::to_string(rp.width) + "x" + std::to_string(rp.height) +
              " processors=" + std::to_string(platform::processorCount()) +
              " level=" + std::to_string(blocks_[0]->GetInt(kLevel)) + "," +
              std::to_string(blocks_[1]->GetInt(kExtraLevel)));
        return blocks_[0]->GetInt(kFailOpen) ? 0 : 1;
    }

    int Render(TimeValue t, Bitmap* bm, FrameRendParams&, HWND, RendProgressCallback* prog,
               ViewParams*) override {
        trace("Render t=" + std::to_string(t));
        const int w = bm->Width(), h = bm->Height();
        bm->CreateChannels(GB_CHAN_Z | GB_CHAN_NODE_ID | GB_CHAN_NORMAL);
        GBuffer* gb = bm->Storage()->GetGBuffer();
        gb->InitBuffer();
        auto* z = gb->Channel<float>(GB_CHAN_Z);
        auto* id = gb->Channel<uint16_t>(GB_CHAN_NODE_ID);
        auto* normal = gb->Channel<uint32_t>(GB_CHAN_NORMAL);
        const float red = blocks_[0]->GetFloat(kValue, t);
        const int interruptAt = blocks_[0]->GetInt(kInterruptAtRow);
        if (prog)
            prog->SetTitle("Rendering");
        std::vector<BMM_Color_64> row(static_cast<size_t>(w));
        for (int y = 0; y < h; y++) {
            if (y == interruptAt)
                std::raise(SIGINT);
            for (int x = 0; x < w; x++) {
                row[size_t(x)] = {unit16(red), unit16(w > 1 ? float(x) / float(w - 1) : 0.0f),
                                  unit16(h > 1 ? float(y) / float(h - 1) : 0.0f), 65535};
                const size_t i = size_t(x) + size_t(y) * size_t(w);
                z[i] = -float(x + 10 * y);
                id[i] = uint16_t(x + y);
                normal[i] = PackNormal(Point3(0, 0, 1));
            }
            bm->PutPixels(0, y, w, row.data());
            if (prog && prog->Progress(y + 1, h) == RENDPROG_ABORT) {
                trace("Cancelled at row " + std::to_string(y));
                break;
            }
        }
        return 1;
    }

    void Close(HWND) override { trace("Close"); }
    RendParamDlg* CreateParamDialog(IRendParams*, bool) override { return nullptr; }
    void ResetParams() override {
        for (IParamBlock2* b : blocks_)
            b->ResetAll();
    }

private:
    void trace(const std::string& line) {
        const std::string file = blocks_[0]->GetStr(kTrace);
        if (!file.empty())
            std::ofstream(file, std::ios::app) << line << "\n";
    }

    IParamBlock2* blocks_[2] = {nullptr, nullptr};
};

void* TestRendererDesc::Create(BOOL) {
    return static_cast<Animatable*>(new TestRenderer());
}

constexpr Class_ID kStandInShadowID(0x7e57a001, 0x0043);

class StandInShadowGen : public ShadowGenerator {
public:
    int Update(TimeValue, const RendContext&, RenderGlobalContext*, Matrix3&, float, float,
               float) override {
        return 1;
    }
    float Sample(ShadeContext&, Point3, Color&) override { return 1.0f; }
    using ShadowGenerator::Sample;
};

class StandInShadow : public ShadowType {
public:
    Class_ID ClassID() override { return kStandInShadowID; }
    ShadowGenerator* CreateShadowGenerator(LightObject*, ObjLightDesc*, ULONG) override {
        return new StandInShadowGen();
    }
};

class StandInShadowDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL) override { return static_cast<Animatable*>(new StandInShadow()); }
    const char* ClassName() override { return "OrvoShadow"; }
    SClass_ID SuperClassID() override { return SHADOW_TYPE_CLASS_ID; }
    Class_ID ClassID() override { return kStandInShadowID; }
    const char* Category() override { return "Test"; }
};

StandInShadowDesc shadowDesc;

} // namespace

ORVO_PLUGIN_EXPORT const char* LibDescription() {
    return "Renderer for the program's tests";
}
ORVO_PLUGIN_EXPORT int LibNumberClasses() {
    return 2;
}
ORVO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) {
    return i == 0 ? static_cast<ClassDesc*>(&rendererDesc) : i == 1 ? &shadowDesc : nullptr;
}
ORVO_PLUGIN_EXPORT ULONG LibVersion() {
    return ORVO_HOST_API_VERSION;
}
