#include "core/render/SceneSteps.h"

#include <memory>

#include "core/gi/GlobIllumMap.h"
#include "core/render/HostSceneSetup.h"
#include "core/render/Orvo.h"
#include "core/render/SceneAccelerators.h"
#include "core/render/StaticGeometryCompiler.h"
#include "core/render/StaticSceneTracer.h"

void installSceneSteps(Orvo& core) {
    auto trees = std::make_shared<SceneAccelerators>();
    core.setSceneSetup(std::make_unique<HostSceneSetup>());
    core.setGeometryCompiler(std::make_unique<StaticGeometryCompiler>(trees));
    core.setSceneTracer(std::make_unique<StaticSceneTracer>(trees));
    core.setGIManager(std::make_unique<GlobIllumMap>());
}

namespace {
// The library's core object gets the steps when the library loads.
[[maybe_unused]] const bool gInstalled = (installSceneSteps(orvoCore()), true);
} // namespace
