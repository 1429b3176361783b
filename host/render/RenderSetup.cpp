/*
 * Holds one process-wide render setup behind a mutex; setting and getting copy the whole record,
 * so a reader's copy is unaffected by later sets.
 */
#include "host/render/RenderSetup.h"

#include <mutex>

namespace {

std::mutex setupLock;
RenderSetup& current() {
    static RenderSetup setup;
    return setup;
}

} // namespace

void SetHostRenderSetup(const RenderSetup& setup) {
    std::lock_guard<std::mutex> hold(setupLock);
    current() = setup;
}

RenderSetup GetHostRenderSetup() {
    std::lock_guard<std::mutex> hold(setupLock);
    return current();
}

void ClearHostRenderSetup() { SetHostRenderSetup(RenderSetup{}); }
