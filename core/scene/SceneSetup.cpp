/*
 * Passes the start and end of a sequence to the core's GI manager and resets the light counter on
 * update.
 */
#include "core/scene/SceneSetup.h"

#include "core/render/GIManager.h"
#include "core/render/Orvo.h"

void SceneSetup::renderBegin(Orvo& core) {
    core.gi().renderBegin(core);
}

void SceneSetup::update(Orvo& core, TimeValue) {
    core.lightIndexCounter = 1;
}

void SceneSetup::renderEnd(Orvo& core) {
    core.gi().renderEnd();
}
