#pragma once
// HostSceneSetup: the scene steps of the core object for a host scene.
// - renderBegin: the GI light, then a depth-first scan of the scene root into render
//   instances (geometry and shape nodes) and scene lights (light nodes, when options_lights is
//   on), the host's default lights when no light node was counted and options_defaultLights is
//   on, the instance light lists, the scene maps whose map files are loaded per frame, and
//   RenderBegin to every host object that takes part (each once) and to the GI manager.
// - update: per frame the camera-motion transforms, map files, instance evaluation, render
//   normals, displacement, lights, atmospherics and render effects.
// - renderEnd: RenderEnd to every object that may have received RenderBegin (each once), the
//   GI manager's end, and the release of instances and lights.
// Every step runs inside a catch-all that reports the step's text on the sequence console and
// goes on with the next step; an abort stops renderBegin and update at their next check, while
// renderEnd always runs through.
//
// Ownership: the setup owns the render instances and lights it makes; the core's tables list
// them for the render. Host objects stay the host's.
//
// Instance light lists: every instance lists the lights that illuminate it and those for which
// it casts no shadow, in the order of the core's table (so the GI light comes first). Only
// lights with a descriptor are listed, so a material that loops over the lights of a hit
// always gets a descriptor.
//
// Host thread only, inside beginSequence, beginFrame and endSequence.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/scene/SceneSetup.h"

class INode;
class ORenderInstance;
class ORenderLight;
class Orvo;
struct DefaultLight;

class HostSceneSetup final : public SceneSetup {
public:
    HostSceneSetup();
    ~HostSceneSetup() override;

    void renderBegin(Orvo& core) override;
    void update(Orvo& core, TimeValue t) override;
    void renderEnd(Orvo& core) override;

    // The steps, public for the core's tests.
    void scanScene(Orvo& core, INode* node);
    void scanNode(Orvo& core, INode* node);
    void addRenderInstance(Orvo& core, INode* node);
    void addSceneLight(Orvo& core, INode* node);
    void addDefaultLight(Orvo& core, const DefaultLight& light);
    void setupInstanceLights(Orvo& core);
    void collectSceneMaps(Orvo& core);
    void freeData(Orvo& core);

    const std::vector<std::unique_ptr<ORenderInstance>>& instances() const { return instances_; }
    const std::vector<std::unique_ptr<ORenderLight>>& lights() const { return lights_; }

private:
    void appendLight(Orvo& core, std::unique_ptr<ORenderLight> light);

    std::vector<std::unique_ptr<ORenderInstance>> instances_;
    std::vector<std::unique_ptr<ORenderLight>> lights_;
    // The map files whose failure to load was reported in this sequence.
    std::set<std::string> warnedMapFiles_;
};
