#pragma once
// Fixtures of the render-instance tests: host objects that count the notifications and mesh
// queries they receive, a light whose answer is fixed, and a small scene with a core that has
// run beginSequence and beginFrame with the given settings.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/FrameData.h"
#include "common/records/SequenceData.h"
#include "core/geometry/ORenderInstance.h"
#include "core/render/Orvo.h"
#include "host/mtl/StdMat.h"
#include "host/scene/INode.h"
#include "host/scene/LightDesc.h"
#include "host/scene/Mesh.h"
#include "host/scene/TriObject.h"
#include "tests/core/render/CoreTestSupport.h"
#include "tests/host/scene/ExpectNear.h"

// Counts RenderBegin and RenderEnd per object, in one tally shared by a test.
struct NotifyTally {
    std::map<const void*, int> begins, ends;
};

template <class Base> class Counting : public Base {
public:
    explicit Counting(NotifyTally& tally) : tally_(tally) {}
    int RenderBegin(TimeValue, uint32_t) override {
        tally_.begins[this]++;
        return 0;
    }
    int RenderEnd(TimeValue) override {
        tally_.ends[this]++;
        return 0;
    }

private:
    NotifyTally& tally_;
};

// A material that counts its notifications and may hold further references.
class CountingMtl : public Counting<StdMat> {
public:
    using Counting<StdMat>::Counting;
};

// A triangle object whose render mesh is chosen per time by a function (the object keeps it),
// counting the mesh queries and notifications it receives.
class ScriptedObject : public Counting<TriObject> {
public:
    using Counting<TriObject>::Counting;
    Mesh* GetRenderMesh(TimeValue t, INode*, View&, BOOL& needDelete) override {
        meshQueries++;
        needDelete = FALSE;
        if (meshAt)
            mesh = meshAt(t);
        return &mesh;
    }
    std::function<Mesh(TimeValue)> meshAt;
    int meshQueries = 0;
};

// A light that answers a fixed colour from a fixed direction for every point.
class FixedLight : public LightDesc {
public:
    FixedLight(const Color& c, const Point3& towardsLight) : color(c), dir(towardsLight) {}
    BOOL Illuminate(ShadeContext& sc, Point3& n, Color& outColor, Point3& outDir, float& dotNL,
                    float& diffuseCoef) override {
        (void)sc;
        outColor = sc.shadow ? color * shadowFactor : color;
        outDir = dir;
        dotNL = n % dir;
        diffuseCoef = dotNL;
        return TRUE;
    }
    Color color;
    Point3 dir;
    float shadowFactor = 1.0f;
};

// A mesh of the given vertices and faces (three indices and a smoothing group each).
struct FaceSpec {
    DWORD a, b, c, smGroup;
};
inline Mesh makeMesh(const std::vector<Point3>& verts, const std::vector<FaceSpec>& faces) {
    Mesh m;
    m.setNumVerts(static_cast<int>(verts.size()));
    for (std::size_t i = 0; i < verts.size(); i++)
        m.setVert(static_cast<int>(i), verts[i]);
    m.setNumFaces(static_cast<int>(faces.size()));
    for (std::size_t i = 0; i < faces.size(); i++) {
        m.faces[i].setVerts(faces[i].a, faces[i].b, faces[i].c);
        m.faces[i].setSmGroup(faces[i].smGroup);
    }
    return m;
}

// Map channel `channel` of the mesh with the given vertices and one map face per face.
inline void setMapChannel(Mesh& m, int channel, const std::vector<Point3>& verts,
                          const std::vector<TVFace>& faces) {
    m.setNumMaps(channel + 1);
    m.setMapSupport(channel);
    m.setNumMapVerts(channel, static_cast<int>(verts.size()));
    for (std::size_t i = 0; i < verts.size(); i++)
        m.mapVerts(channel)[i] = verts[i];
    for (std::size_t i = 0; i < faces.size(); i++)
        m.mapFaces(channel)[i] = faces[i];
}

// The unit quad in the z = 0 plane, two triangles, smoothing group 1.
inline Mesh unitQuad() {
    return makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 1}, {0, 2, 3, 1}});
}

using NodePtr = std::unique_ptr<INode, INodeDeleter>;

// A core that has begun a sequence and a frame with the test's settings. Its steps are the
// empty ones: a traced ray sees nothing.
class CoreFixture {
public:
    CoreFixture() {
        sequence.console = &console;
        sequence.params.options_shadows = 1;
        sequence.params.WorkInCameraSpace = 0;
        sequence.params.moblur_geomSamples = 2;
        frame.imageWidth = 64;
        frame.imageHeight = 48;
        frame.fov = 0.8f;
        frame.pixelAspect = 1.0f;
    }
    void begin() {
        core.beginSequence(&sequence);
        core.beginFrame(&frame);
    }
    // The next frame at t, a frame without motion-blur interval.
    void nextFrame(TimeValue t) {
        frame.time = frame.mbStart = frame.mbEnd = t;
        core.beginFrame(&frame);
    }
    // A node of a scripted object holding the mesh; the object is the node's.
    NodePtr meshNode(const std::string& name, const Mesh& mesh, Mtl* material = nullptr) {
        object = new ScriptedObject(tally);
        object->mesh = mesh;
        return node(name, object, material);
    }
    NodePtr node(const std::string& name, Object* object, Mtl* material = nullptr) {
        NodePtr n(new INode(name));
        if (object)
            n->SetObjectRef(object);
        if (material)
            n->SetMtl(material);
        return n;
    }
    // A first sample bound to the node and evaluated at the frame's time.
    std::unique_ptr<ORenderInstance> instance(INode& n, int index = 0) {
        auto inst = std::make_unique<ORenderInstance>();
        inst->init(&n, index, core, 0, nullptr);
        inst->frameBegin(frame.time, core);
        inst->buildRenderNormals(core);
        return inst;
    }

    NotifyTally tally;
    ScriptedObject* object = nullptr; // the last one meshNode made
    RecordingConsole console;
    SequenceData sequence;
    FrameData frame;
    Orvo core;
};
