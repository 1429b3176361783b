#pragma once
// Plug-in classes for the scene-file tests, entered into the process-wide class directory
// by RegisterTestClasses():
// - "TestPluginMtl", a material whose block "Main" has every kind of value (an animatable
//   float and colour, a ranged int, a bool, a string, a map, a node, and two parameters
//   both called "dup"), and which saves its `payload` text as its own chunk;
// - "TestModifier", an object-space modifier with one float, "amount";
// - "TestFileRenderer", a renderer with a block "Settings" and an area filter kernel as
//   reference 1;
// - "OrvoShadow", a shadow type without parameters standing in for the renderer plug-in's,
//   so that the example scenes load.

#include <string>

#include "host/core/ParamBlock2.h"
#include "host/mtl/Mtl.h"
#include "host/render/Renderer.h"
#include "host/scene/Modifier.h"

enum : ParamID {
    kStrength = 1,
    kCount = 2,
    kOn = 3,
    kTint = 4,
    kLabel = 5,
    kMap = 6,
    kOther = 7,
    kDupInt = 8,
    kDupFloat = 9,
    kAmount = 1,
    kQuality = 1,
};

class TestPluginMtl : public Mtl {
public:
    TestPluginMtl();
    Class_ID ClassID() override;
    void Shade(ShadeContext&) override {}
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? block : nullptr; }
    void SetReference(int i, RefTargetHandle t) override {
        if (i == 0)
            block = static_cast<IParamBlock2*>(t);
    }
    IOResult Save(ISave* isave) override;
    IOResult Load(ILoad* iload) override;

    IParamBlock2* block = nullptr;
    std::string payload;
};

class TestModifier : public OSModifier {
public:
    TestModifier();
    Class_ID ClassID() override;
    void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? block : nullptr; }
    void SetReference(int i, RefTargetHandle t) override {
        if (i == 0)
            block = static_cast<IParamBlock2*>(t);
    }
    IParamBlock2* block = nullptr;
};

class TestFileRenderer : public Renderer {
public:
    TestFileRenderer();
    Class_ID ClassID() override;
    int Open(INode*, INode*, ViewParams*, RendParams&, HWND, DefaultLight*, int) override {
        return 1;
    }
    int Render(TimeValue, Bitmap*, FrameRendParams&, HWND, RendProgressCallback*,
               ViewParams*) override {
        return 1;
    }
    void Close(HWND) override {}
    RendParamDlg* CreateParamDialog(IRendParams*, bool) override { return nullptr; }
    void ResetParams() override {}
    int NumRefs() override { return 2; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle t) override;

    IParamBlock2* block = nullptr;
    ReferenceTarget* filter = nullptr;
};

void RegisterTestClasses();
