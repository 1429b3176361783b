/*
 * Carries the host scene through a render sequence: renderBegin builds the instance and light
 * lists and announces the render, update prepares them for each frame, and renderEnd announces the
 * end and frees them. The instances and lights are owned here, while the core holds bare pointers
 * to the same objects, so both sides must be filled and emptied together. Most steps run through
 * guarded, which reports a failure and lets the next step proceed, and renderBegin and update poll
 * for an abort between steps. The maps collected at sequence start are what update loads and
 * evaluates.
 */
#include "core/scene/HostSceneSetup.h"

#include <algorithm>
#include <exception>
#include <set>
#include <string>
#include <unordered_set>

#include "common/ConsoleRef.h"
#include "core/geometry/ORenderInstance.h"
#include "core/geometry/ReferenceWalk.h"
#include "core/gi/GlobIllumMap.h"
#include "core/scene/ORenderLight.h"
#include "core/render/Orvo.h"
#include "host/core/HostDebug.h"
#include "host/core/Interface.h"
#include "host/mtl/BitmapTex.h"
#include "host/mtl/Mtl.h"
#include "host/mtl/Texmap.h"
#include "host/render/Atmospheric.h"
#include "host/render/Effect.h"
#include "host/scene/DefaultLight.h"
#include "host/scene/ExclList.h"
#include "host/scene/INode.h"
#include "host/scene/Light.h"
#include "host/scene/LightDesc.h"

namespace {

constexpr const char* kSource = "Orvo";

// Runs one step; a failure is reported with the step's text and the caller goes on.
template <class Step> void guarded(ConsoleRef con, const char* text, Step&& step) {
    // The return sits inside the try, so the report after the handler is reached only when the
    // step threw.
    try {
        step();
        return;
    } catch (...) {
    }
    // Outside the handler: a console that passes the failure on throws its own exception.
    con.unhandledException(LOG_ORVO, text);
}

// Appends every texture map reachable from root that the pass has not reached yet.
void collectTexmaps(ReferenceWalk& pass, ReferenceMaker* root, std::vector<MtlBase*>& list) {
    pass.walk(root, [&list](ReferenceMaker& object) {
        // The walk visits other kinds of references as well, but only texture maps are listed;
        // materials have to be added by the caller.
        if (object.SuperClassID() == TEXMAP_CLASS_ID)
            list.push_back(static_cast<MtlBase*>(&object));
    });
}

// Loads the map files of a texture map and of the maps and materials below it, each once,
// until the render is cancelled. A bitmap whose file cannot be used renders without its
// image; that is said once per file and sequence (`warned`), on the log and to the host.
void loadMapFiles(ConsoleRef con, MtlBase* object, TimeValue t, std::unordered_set<MtlBase*>& done,
                  std::set<std::string>& warned) {
    // The object is marked as done before its children are visited, so a map that refers back to
    // itself ends the recursion here.
    if (!object || !done.insert(object).second || con.checkAbort())
        return;
    if (object->SuperClassID() == TEXMAP_CLASS_ID && !object->LoadMapFiles(t)) {
        // Only a bitmap with a file name is reported; any other map that fails to load is passed
        // over silently, and its sub-maps are still visited.
        auto* bitmap = dynamic_cast<BitmapTex*>(object);
        if (bitmap && !bitmap->GetMapName().empty() && warned.insert(bitmap->GetMapName()).second) {
            const std::string& why = bitmap->GetLoadError();
            con.log(LOG_ORVO, 0, "WARNING: texture not loaded, rendering without it: %s\n",
                    why.c_str());
            DebugPrint("Orvo: warning: texture not loaded, rendering without it: %s\n",
                       why.c_str());
        }
    }
    // Maps in slots that are switched off are not followed, so their files are not loaded through
    // this path.
    for (int i = object->NumSubTexmaps() - 1; i >= 0; i--)
        if (object->SubTexmapOn(i))
            loadMapFiles(con, object->GetSubTexmap(i), t, done, warned);
    if (object->SuperClassID() == MATERIAL_CLASS_ID) {
        auto* mtl = static_cast<Mtl*>(object);
        for (int i = mtl->NumSubMtls() - 1; i >= 0; i--)
            loadMapFiles(con, mtl->GetSubMtl(i), t, done, warned);
    }
}

// The scene objects RenderBegin and RenderEnd go to besides instances and lights.
template <class Send> void sendToEnvironment(const SequenceData& sd, Send&& send) {
    // The one list of environment slots: a map added here takes part in RenderBegin, RenderEnd and
    // the map collection alike.
    send(sd.envMap);
    send(sd.giEnvMap);
    send(sd.reflEnvMap);
}

} // namespace

HostSceneSetup::HostSceneSetup() = default;

HostSceneSetup::~HostSceneSetup() = default;

// ---------------------------------------------------------------------------------------------
// Sequence start

void HostSceneSetup::renderBegin(Orvo& core) {
    ConsoleRef con = core.console();
    const OrvoParams& p = core.params();
    const SequenceData& sd = core.sequence();

    // A sequence that was never ended leaves its tables; they are emptied in any case.
    freeData(core);
    // freeData empties the instance and light lists but not this one, which holds bare pointers
    // into the previous sequence's scene.
    core.sceneMaps.clear();
    warnedMapFiles_.clear();

    con.log(LOG_ORVO, 10, "Adding global illumination light\n");
    // Only a GlobIllumMap supplies this light. It becomes the first entry of the light list, ahead
    // of scene and default lights, but does not raise sceneLightCount, so default lights can still
    // be added beside it.
    if (auto* gi = dynamic_cast<GlobIllumMap*>(&core.gi())) {
        auto light = std::make_unique<ORenderLight>();
        light->initGI(&gi->giLight(), core);
        appendLight(core, std::move(light));
    }

    con.log(LOG_ORVO, 100, "Scanning scene.\r\n");
    core.sceneLightCount = 0;
    guarded(con, "Scanning scene", [&] { scanScene(core, sd.scene); });
    // An early return leaves the lists built so far in place; renderEnd, or the next renderBegin,
    // releases them through freeData.
    if (con.checkAbort())
        return;

    con.log(LOG_ORVO, 10, "%i render instances, %i scene lights\r\n",
            static_cast<int>(instances_.size()), static_cast<int>(lights_.size()));
    // The count covers lights found by the scan, not lights added: a scene whose single light is
    // switched off has a count of 1 and gets no default lights. With options_lights off nothing is
    // counted, so the default lights come in.
    if (core.sceneLightCount == 0 && p.options_defaultLights) {
        // A missing array or a negative count becomes zero lights.
        const int n = sd.defaultLights ? std::max(sd.numDefaultLights, 0) : 0;
        con.log(LOG_ORVO, 10, "Adding %i default light(s)\n", n);
        for (int i = 0; i < n; i++)
            addDefaultLight(core, sd.defaultLights[i]);
    }

    con.log(LOG_ORVO, 10, "Setting up lights for render instances\n");
    // Must follow the last appendLight, since the instances' lists are built from the lights
    // present at this moment.
    guarded(con, "Setting up instance lights", [&] { setupInstanceLights(core); });
    if (con.checkAbort())
        return;

    guarded(con, "Collecting scene materials", [&] { collectSceneMaps(core); });

    con.log(LOG_ORVO, 90, "Sending RenderBegin().\n");
    // Unindented also when an abort ends the round early, so the log stays balanced.
    ConsoleIndent indent(con);
    // One pass serves all the rounds below, so an object shared by, say, an instance and an
    // environment map is not reached a second time.
    ReferenceWalk pass;
    if (con.checkAbort())
        return;
    const TimeValue t = GetCOREInterface()->GetTime();

    con.log(LOG_ORVO, 90, "Sending RenderBegin() to render instances.\n");
    guarded(con, "Sending RenderBegin() to render instances", [&] {
        for (auto& inst : instances_)
            inst->renderBegin(t, pass);
    });
    if (con.checkAbort())
        return;
    con.log(LOG_ORVO, 90, "Sending RenderBegin() to render lights.\n");
    guarded(con, "Sending RenderBegin() to render lights", [&] {
        for (auto& light : lights_)
            light->renderBegin(t, pass);
    });
    if (con.checkAbort())
        return;
    con.log(LOG_ORVO, 90, "Sending RenderBegin() to atmospheric effects.\n");
    guarded(con, "Sending RenderBegin() to atmospheric effects",
            [&] { sendRenderBegin(pass, sd.atmosphere, t); });
    if (con.checkAbort())
        return;
    con.log(LOG_ORVO, 90, "Sending RenderBegin() to render effects.\n");
    guarded(con, "Sending RenderBegin() to render effects",
            [&] { sendRenderBegin(pass, sd.renderEffect, t); });
    if (con.checkAbort())
        return;
    con.log(LOG_ORVO, 90, "Sending RenderBegin() to global illumination map.\n");
    guarded(con, "Sending RenderBegin() to global illimination map",
            [&] { core.gi().renderBegin(core); });
    if (con.checkAbort())
        return;
    con.log(LOG_ORVO, 90, "Sending RenderBegin() to environment maps.\n");
    guarded(con, "Sending RenderBegin() to environment maps",
            [&] { sendToEnvironment(sd, [&](Texmap* map) { sendRenderBegin(pass, map, t); }); });
    con.checkAbort();
}

void HostSceneSetup::scanScene(Orvo& core, INode* node) {
    if (!node)
        return;
    // Depth first in host order, without recursion: scene trees can be deep.
    std::vector<INode*> stack{node};
    // Children are pushed last to first so that the first is popped next. For children A, B, C the
    // stack holds C, B, A; A and its whole subtree are scanned before B. This order also decides
    // the instance indices.
    while (!stack.empty()) {
        INode* n = stack.back();
        stack.pop_back();
        scanNode(core, n);
        for (int i = n->NumberOfChildren() - 1; i >= 0; i--)
            if (INode* child = n->GetChildNode(i))
                stack.push_back(child);
    }
}

void HostSceneSetup::scanNode(Orvo& core, INode* node) {
    const ObjectState os = node->EvalWorldState(core.time);
    // A node without an object adds nothing itself, but scanScene still goes on to its children.
    if (!os.obj)
        return;
    switch (os.obj->SuperClassID()) {
    case GEOMOBJECT_CLASS_ID:
    case SHAPE_CLASS_ID:
        addRenderInstance(core, node);
        break;
    case LIGHT_CLASS_ID:
        if (core.params().options_lights) {
            // Counted before addSceneLight decides whether the light is in use; the default-light
            // test in renderBegin relies on this count.
            core.sceneLightCount++;
            addSceneLight(core, node);
        }
        break;
    default:
        break;
    }
}

void HostSceneSetup::addRenderInstance(Orvo& core, INode* node) {
    if (!node->Renderable())
        return;
    // Hidden nodes take part only when renderHidden is set. The node's own flags are tested before
    // the world state is evaluated, which spares that work for nodes that drop out.
    if (node->IsHidden() && !core.params().renderHidden)
        return;
    const ObjectState os = node->EvalWorldState(core.time);
    if (!os.obj || !os.obj->IsRenderable())
        return;
    // Taken before the push, so it equals the instance's position in the list; the node's render
    // ID is set from the same number.
    const int index = static_cast<int>(instances_.size());
    auto inst = std::make_unique<ORenderInstance>();
    inst->init(node, index, core, 0, nullptr);
    node->SetRenderID(static_cast<unsigned short>(index));
    // The core gets a bare pointer and instances_ takes ownership. The pointer stays valid when
    // either vector grows, because the instance itself lives on the heap.
    core.renderInstances.push_back(inst.get());
    instances_.push_back(std::move(inst));
}

void HostSceneSetup::addSceneLight(Orvo& core, INode* node) {
    // The use switch is read from the base object. A base that is not a light has no such switch
    // here, and the node is then accepted as it is.
    Object* base = node->GetBaseObject();
    if (base && base->SuperClassID() == LIGHT_CLASS_ID &&
        !static_cast<LightObject*>(base)->GetUseLight())
        return;
    auto light = std::make_unique<ORenderLight>();
    light->init(node, core);
    appendLight(core, std::move(light));
}

void HostSceneSetup::addDefaultLight(Orvo& core, const DefaultLight& def) {
    auto light = std::make_unique<ORenderLight>();
    light->initDefault(def, core);
    appendLight(core, std::move(light));
}

void HostSceneSetup::appendLight(Orvo& core, std::unique_ptr<ORenderLight> light) {
    // The pointer must be taken before the move on the next line, which leaves the parameter null.
    core.renderLights.push_back(light.get());
    lights_.push_back(std::move(light));
}

void HostSceneSetup::setupInstanceLights(Orvo& core) {
    (void)core;
    for (auto& first : instances_) {
        // An instance can have further samples chained behind it; each gets its own light lists,
        // not just the first.
        for (ORenderInstance* inst = first.get(); inst; inst = inst->nextSample()) {
            // Cleared first, so that running this again does not list a light twice.
            inst->clearLightLists();
            INode* node = inst->node();
            for (auto& light : lights_) {
                ObjLightDesc* desc = light->desc();
                // A light without a descriptor cannot light anything: listing it would hand a
                // material a missing descriptor.
                if (!desc)
                    continue;
                bool illuminates = true;
                bool castsShadow = true;
                if (ExclList* excl = desc->GetExclList()) {
                    bool found = excl->FindNode(node) >= 0;
                    // A group member also counts as listed when its parent node is, so listing a
                    // group's head covers its direct members.
                    if (!found && node && node->IsGroupMember())
                        found = excl->FindNode(node->GetParentNode()) >= 0;
                    // The flag turns the list round. If only node A is listed, a plain list
                    // excludes A, while with NT_INCLUDE every node but A and the members grouped
                    // under it is excluded.
                    const bool excluded = excl->TestFlag(NT_INCLUDE) ? !found : found;
                    if (excluded) {
                        // Illumination and shadow are switched off separately. An excluded node
                        // with only NT_AFFECT_SHADOWCAST set is still lit by the light but also
                        // enters the shadow-excluded list.
                        if (excl->TestFlag(NT_AFFECT_ILLUM))
                            illuminates = false;
                        if (excl->TestFlag(NT_AFFECT_SHADOWCAST))
                            castsShadow = false;
                    }
                }
                const InstanceLight entry{light.get(), desc, light->isGILight()};
                if (illuminates)
                    inst->addIlluminatingLight(entry);
                if (!castsShadow)
                    inst->addShadowExcludedLight(entry);
            }
        }
    }
}

void HostSceneSetup::collectSceneMaps(Orvo& core) {
    const SequenceData& sd = core.sequence();
    std::vector<MtlBase*>& maps = core.sceneMaps;
    // One pass over all roots: a map shared by several materials, lights or effects is listed
    // once, and reference cycles end the walk instead of looping.
    ReferenceWalk pass;
    // Materials need their own duplicate check, because they are pushed directly and not through
    // the walk, which lists texture maps only.
    std::unordered_set<MtlBase*> materials;
    for (auto& inst : instances_) {
        INode* node = inst->node();
        Mtl* mtl = node ? node->GetMtl() : nullptr;
        if (!mtl)
            continue;
        if (materials.insert(mtl).second)
            maps.push_back(mtl);
        // Starts at the node and not at its material, so maps reachable through the node's other
        // references are found too.
        collectTexmaps(pass, node, maps);
    }
    // Lights that have no scene object offer no references to walk and are skipped.
    for (auto& light : lights_)
        if (light->lightObject())
            collectTexmaps(pass, light->lightObject(), maps);
    collectTexmaps(pass, sd.atmosphere, maps);
    collectTexmaps(pass, sd.renderEffect, maps);
    sendToEnvironment(sd, [&](Texmap* map) { collectTexmaps(pass, map, maps); });
}

// ---------------------------------------------------------------------------------------------
// Per frame

void HostSceneSetup::update(Orvo& core, TimeValue t) {
    ConsoleRef con = core.console();
    const SequenceData& sd = core.sequence();
    const FrameData& fd = core.frame();
    core.lightIndexCounter = 1;

    // Camera motion: a world point at the interval end (or start + 8 ticks for the velocity
    // channel) seen from the frame's camera.
    if (sd.viewNode) {
        const Matrix3& c = fd.cameraToWorld;
        core.cameraMotionTM = Inverse(sd.viewNode->GetObjectTM(fd.mbEnd)) * c;
        core.velocityTM = Inverse(sd.viewNode->GetObjectTM(fd.mbStart + 8)) * c;
    } else {
        core.cameraMotionTM = Matrix3();
        core.velocityTM = Matrix3();
    }

    guarded(con, "Loading bitmaps", [&] {
        // Fresh for each frame, so every map is asked again to load its files at this frame's
        // time; the warning set outlives the frame and keeps the messages from repeating.
        std::unordered_set<MtlBase*> done;
        for (MtlBase* item : core.sceneMaps) {
            loadMapFiles(con, item, t, done, warnedMapFiles_);
            // Reset for every item, since Update narrows the interval it is given. The result is
            // not used: the maps are updated on every frame whatever their validity.
            Interval valid = FOREVER;
            item->Update(t, valid);
        }
    });

    const int count = static_cast<int>(instances_.size());
    con.log(LOG_ORVO, 90, "Evaluating render instances.\n");
    con.setTotal(count);
    con.setTitle("Evaluating objects");
    // The guard surrounds the whole loop, so an exception ends it: if instance 3 throws, later
    // instances are not evaluated in this step, and the method carries on with the next one.
    guarded(con, "Evaluating render instances", [&] {
        for (int j = 0; j < count; j++) {
            if (con.checkAbort())
                break;
            instances_[static_cast<std::size_t>(j)]->frameBegin(t, core);
            con.setProgress(j);
        }
    });
    // The break inside the loop only leaves this step; this second test is what ends the update.
    if (con.checkAbort())
        return;

    con.log(LOG_ORVO, 90, "Preparing render instances.\n");
    con.setTotal(count);
    con.setTitle("Preparing objects");
    guarded(con, "Preparing render instances", [&] {
        // Instanced objects: the instances of one object share what their master builds.
        std::unique_ptr<InstanceMasters> masters;
        // The masters are built from the complete instance list, after every instance has begun
        // its frame. With the option off the pointer stays null and is passed on as null;
        // otherwise the masters live until this step ends.
        if (core.params().InstancedObjects) {
            std::vector<ORenderInstance*> firstSamples;
            firstSamples.reserve(instances_.size());
            for (auto& inst : instances_)
                firstSamples.push_back(inst.get());
            masters = std::make_unique<InstanceMasters>(firstSamples);
        }
        for (int j = 0; j < count; j++) {
            if (con.checkAbort())
                break;
            instances_[static_cast<std::size_t>(j)]->buildRenderNormals(core, masters.get());
            con.setProgress(j);
        }
    });
    if (con.checkAbort())
        return;

    con.log(LOG_ORVO, 90, "Sampling displacement maps.\n");
    guarded(con, "Sampling displacement maps", [&] {
        for (auto& inst : instances_) {
            if (con.checkAbort())
                break;
            inst->sampleDisplacement(t, core);
            inst->sampleDisplacementEnd(t, core);
        }
    });
    if (con.checkAbort())
        return;

    const int lightCount = static_cast<int>(lights_.size());
    con.log(LOG_ORVO, 90, "Updating render lights.\n");
    con.setTotal(lightCount);
    con.setTitle("Preparing lights");
    guarded(con, "Updating render lights", [&] {
        for (int j = 0; j < lightCount; j++) {
            if (con.checkAbort())
                break;
            lights_[static_cast<std::size_t>(j)]->update(t);
            con.setProgress(j);
        }
    });
    if (con.checkAbort())
        return;

    Interface* ip = GetCOREInterface();
    con.log(LOG_ORVO, 90, "Updating atmospheric effects.\n");
    con.setTitle("Preparing atmospherics");
    guarded(con, "Updating atmospheric effects", [&] {
        // These come from the host interface's current list, not from the sequence data used for
        // RenderBegin. Empty slots are skipped.
        for (int i = ip->NumAtmospheric() - 1; i >= 0; i--)
            if (Atmospheric* a = ip->GetAtmospheric(i)) {
                Interval valid = FOREVER;
                a->Update(t, valid);
            }
    });
    if (con.checkAbort())
        return;

    con.log(LOG_ORVO, 90, "Updating render effects.\n");
    con.setTitle("Preparing render effects");
    guarded(con, "Updating render effects", [&] {
        for (int i = ip->NumEffects() - 1; i >= 0; i--)
            if (Effect* e = ip->GetEffect(i)) {
                Interval valid = FOREVER;
                e->Update(t, valid);
            }
    });
    con.checkAbort();
}

// ---------------------------------------------------------------------------------------------
// Sequence end

void HostSceneSetup::renderEnd(Orvo& core) {
    ConsoleRef con = core.console();
    const SequenceData& sd = core.sequence();

    con.log(LOG_ORVO, 90, "Sending RenderEnd().\n");
    ConsoleIndent indent(con);
    // A new pass, because the one used for RenderBegin has already reached these objects and would
    // not visit them again.
    ReferenceWalk pass;
    const TimeValue t = GetCOREInterface()->GetTime();

    con.log(LOG_ORVO, 90, "Sending RenderEnd() to render instances.\n");
    // Unlike renderBegin, this method never polls for an abort, so a cancelled sequence still gets
    // its end notifications and its cleanup.
    guarded(con, "Sending RenderEnd() to render instances", [&] {
        for (auto& inst : instances_)
            inst->renderEnd(t, pass);
    });
    con.log(LOG_ORVO, 90, "Sending RenderEnd() to render lights.\n");
    guarded(con, "Sending RenderEnd() to render lights", [&] {
        for (auto& light : lights_)
            light->renderEnd(t, pass);
    });
    con.log(LOG_ORVO, 90, "Sending RenderEnd() to atmospheric effects.\n");
    guarded(con, "Sending RenderEnd() to atmospheric effects",
            [&] { sendRenderEnd(pass, sd.atmosphere, t); });
    con.log(LOG_ORVO, 90, "Sending RenderEnd() to render effects.\n");
    guarded(con, "Sending RenderEnd() to render effects",
            [&] { sendRenderEnd(pass, sd.renderEffect, t); });
    con.log(LOG_ORVO, 90, "Sending RenderEnd() to global illumination map.\n");
    guarded(con, "Sending RenderEnd() to global illumination map", [&] { core.gi().renderEnd(); });
    con.log(LOG_ORVO, 90, "Sending RenderEnd() to environment maps.\n");
    guarded(con, "Sending RenderEnd() to environment maps",
            [&] { sendToEnvironment(sd, [&](Texmap* map) { sendRenderEnd(pass, map, t); }); });

    con.log(LOG_ORVO, 90, "Unloading bitmaps.\n");
    guarded(con, "Unloading bitmaps", [&] {
        GetCOREInterface()->FreeSceneBitmaps();
        // Swapping with an empty vector gives the memory back as well, which clear() would not do.
        std::vector<MtlBase*>().swap(core.sceneMaps);
    });

    con.log(LOG_ORVO, 90, "Freeing render instances and lights.\n");
    // Comes last, because the RenderEnd rounds above still go through the instances and lights.
    guarded(con, "Freeing render instances and lights", [&] { freeData(core); });
}

void HostSceneSetup::freeData(Orvo& core) {
    ConsoleRef::setMarker(__LINE__, kSource, "Orvo::freeData(), clearing render instances.");
    // The core's bare pointers are dropped before the objects they point to are destroyed; the
    // lights below follow the same order.
    std::vector<ShadedInstance*>().swap(core.renderInstances);
    // Every instance releases its data before any is destroyed. Instances go before lights, since
    // their light lists hold pointers to the lights and their descriptors.
    for (auto& inst : instances_)
        inst->freeData();
    instances_.clear();
    ConsoleRef::setMarker(__LINE__, kSource, "Orvo::freeData(), clearing render lights.");
    std::vector<ORenderLight*>().swap(core.renderLights);
    for (auto& light : lights_)
        light->freeData();
    lights_.clear();
    instances_.shrink_to_fit();
    lights_.shrink_to_fit();
}
