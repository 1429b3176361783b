/*
 * Makes the scene steps around one shared set of accelerators, hands their ownership to the core
 * and returns plain pointers to them.
 */
#include "core/scene/SceneSteps.h"

#include <memory>

#include "core/gi/GlobIllumMap.h"
#include "core/scene/HostSceneSetup.h"
#include "core/render/Orvo.h"
#include "core/scene/SceneAccelerators.h"
#include "core/scene/StaticGeometryCompiler.h"
#include "core/render/StaticSceneTracer.h"

SceneSteps installSceneSteps(Orvo& core) {
    auto trees = std::make_shared<SceneAccelerators>();
    auto setup = std::make_unique<HostSceneSetup>();
    auto gi = std::make_unique<GlobIllumMap>();
    // The raw pointers are taken before the moves below empty setup and gi; the compiler and the
    // tracer keep trees alive.
    const SceneSteps steps{setup.get(), gi.get(), trees.get()};
    core.setSceneSetup(std::move(setup));
    core.setGeometryCompiler(std::make_unique<StaticGeometryCompiler>(trees));
    core.setSceneTracer(std::make_unique<StaticSceneTracer>(trees));
    core.setGIManager(std::move(gi));
    return steps;
}
