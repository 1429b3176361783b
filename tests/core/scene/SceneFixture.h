#pragma once
// A small host scene rendered through a core with the scene steps installed: quads with
// standard materials, host lights, a camera looking down -Z, and the records the renderer
// fills. Tests build the scene, then run the sequence and frame steps and trace camera samples
// the way the image samplers do.

#include <memory>
#include <string>
#include <vector>

#include "common/records/FrameData.h"
#include "common/records/SequenceData.h"
#include "core/render/Orvo.h"
#include "core/sampling/OrvoSamplerFactory.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "core/sampling/SampleResult.h"
#include "core/gi/GlobIllumMap.h"
#include "core/scene/HostSceneSetup.h"
#include "core/scene/SceneAccelerators.h"
#include "core/scene/SceneSteps.h"
#include "core/render/SceneTracer.h"
#include "host/mtl/StdMat.h"
#include "host/scene/DefaultLight.h"
#include "host/scene/INode.h"
#include "host/scene/Light.h"
#include "host/scene/Mesh.h"
#include "host/scene/Scene.h"
#include "host/scene/TriObject.h"
#include "tests/core/render/CoreTestSupport.h"

// A square of side 2 * half in the plane z, centred at (cx, cy), facing +Z.
inline TriObject* makeQuad(float half, float z = 0.0f, float cx = 0.0f, float cy = 0.0f) {
    auto* obj = new TriObject();
    Mesh& m = obj->GetMesh();
    m.setNumVerts(4);
    m.setVert(0, cx - half, cy - half, z);
    m.setVert(1, cx + half, cy - half, z);
    m.setVert(2, cx + half, cy + half, z);
    m.setVert(3, cx - half, cy + half, z);
    m.setNumFaces(2);
    m.faces[0].setVerts(0, 1, 2);
    m.faces[1].setVerts(0, 2, 3);
    for (Face& f : m.faces) {
        f.setSmGroup(1);
        f.setEdgeVisFlags(1, 1, 1);
    }
    return obj;
}

// White Lambert surface: no ambient response, no highlight.
inline StdMat* makeLambert(const Color& diffuse = Color(1, 1, 1)) {
    auto* m = new StdMat();
    m->SetDiffuse(diffuse, 0);
    m->SetAmbient(Color(0, 0, 0), 0);
    m->SetShinStr(0.0f, 0);
    return m;
}

// A material that glows in its own colour whatever the light.
inline StdMat* makeGlow(const Color& c) {
    StdMat* m = makeLambert(c);
    m->SetSelfIllum(1.0f, 0);
    return m;
}

class SceneFixture {
public:
    static constexpr int kSize = 64;
    static constexpr float kCameraHeight = 10.0f;

    SceneFixture() {
        steps = installSceneSteps(core);
        core.setSamplerFactory(std::make_unique<OrvoSamplerFactory>());
        sd.scene = scene.GetRootNode();
        sd.console = &console;
        OrvoParams& p = sd.params;
        p.WorkInCameraSpace = 1;
        p.options_lights = 1;
        p.options_shadows = 1;
        p.options_defaultLights = 1;
        p.options_maps = 1;
        p.colorMapping_type = 2;
        p.system_raycaster_maxLevels = 60;
        p.system_raycaster_faceLevelCoeff = 2.0f;
        p.imageSampler_type = 0;
        p.fixedRate_subdivs = 1;
        p.qmc_adaptive_threshold = 0.01f;
        p.qmc_adaptive_minSamples = 8;
        p.qmc_adaptToResult = 1.0f;
        p.qmc_adaptive_amount = 0.0f;

        // The camera at (0, 0, 10) looking down -Z.
        Matrix3 camToWorld;
        camToWorld.SetTrans(Point3(0, 0, kCameraHeight));
        fd.cameraToWorld = camToWorld;
        fd.worldToCamera = Inverse(camToWorld);
        fd.fov = 1.0f;
        fd.nearRange = 0.0f;
        fd.farRange = 1000.0f;
        fd.imageWidth = fd.bitmapWidth = kSize;
        fd.imageHeight = fd.bitmapHeight = kSize;
        fd.windowWidth = fd.windowHeight = static_cast<float>(kSize);
        fd.pixelAspect = 1.0f;
        fd.fieldMask = 3;
        fd.frameComplete = 1;
        fd.darkMult = fd.brightMult = 1.0f;
        fd.background = Color(0, 0, 1);
        fd.ambient = Color(0, 0, 0);
        fd.globalLight = Color(1, 1, 1);
    }

    ~SceneFixture() { end(); }

    INode* add(Object* obj, const std::string& name, Mtl* mtl = nullptr, INode* parent = nullptr) {
        INode* n = scene.CreateNode(obj, name, parent);
        if (mtl)
            n->SetMtl(mtl);
        return n;
    }

    // A host light at pos, shining down -Z.
    INode* addLight(int kind, const Point3& pos, const std::string& name = "light") {
        auto* light = new GenLight(kind);
        INode* n = add(light, name);
        n->PositionTrack().SetKey(0, pos);
        return n;
    }

    // beginSequence and beginFrame.
    void begin() {
        core.beginSequence(&sd);
        core.beginFrame(&fd);
        begun_ = true;
    }
    void end() {
        if (!begun_)
            return;
        core.endFrame();
        core.endSequence();
        begun_ = false;
    }

    // One camera sample at pixel (x, y) in a context of the fixture's pool, as an image sampler
    // traces it. The context keeps the hit for inspection.
    SampleResult sample(float x, float y) {
        pool.core = &core;
        if (!context)
            context = pool.allocContext();
        context->ray.qmc.qmcSampleIndex = 0;
        context->ray.qmc.qmcSampleCount = 1;
        context->ray.qmc.qmcDimension = 0;
        context->ray.contextKind = kContextImageSampler;
        SampleResult out;
        core.sceneTracer().traceScreenRay(core, x, y, *context, out);
        return out;
    }

    Orvo core;
    SceneSteps steps;
    Scene scene;
    RecordingConsole console;
    SequenceData sd;
    FrameData fd;
    RayServer pool;
    RayContext* context = nullptr;

private:
    bool begun_ = false;
};
