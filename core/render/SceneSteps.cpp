/*
 * Builds the scene setup, the GI map and one set of accelerators, then moves them into the core.
 * The geometry compiler and the tracer hold the accelerators jointly.
 */
#include "core/render/SceneSteps.h"

#include <memory>

#include "core/gi/GlobIllumMap.h"
#include "core/render/HostSceneSetup.h"
#include "core/render/Orvo.h"
#include "core/render/SceneAccelerators.h"
#include "core/render/StaticGeometryCompiler.h"
#include "core/render/StaticSceneTracer.h"

SceneSteps installSceneSteps(Orvo& core) {
    auto trees = std::make_shared<SceneAccelerators>();
    auto setup = std::make_unique<HostSceneSetup>();
    auto gi = std::make_unique<GlobIllumMap>();
    // Taken before the moves below, which leave setup and gi null.
    const SceneSteps steps{setup.get(), gi.get(), trees.get()};
    core.setSceneSetup(std::move(setup));
    core.setGeometryCompiler(std::make_unique<StaticGeometryCompiler>(trees));
    core.setSceneTracer(std::make_unique<StaticSceneTracer>(trees));
    core.setGIManager(std::move(gi));
    return steps;
}
