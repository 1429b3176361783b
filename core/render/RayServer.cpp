/*
 * Recycles shading contexts through a free list threaded through their own nextFree links, with
 * inPool marking those on it. allocContext pops the head or creates a context that contexts_ owns,
 * newChildContext derives a child on top of that, and freeContext pushes it back.
 */
#include "core/render/RayServer.h"

#include <stdexcept>

#include "core/render/Orvo.h"
#include "core/render/RayContext.h"

RayServer::RayServer() = default;

RayServer::~RayServer() {
    flushStatistics();
}

void RayServer::flushStatistics() {
    if (core)
        core->addRayStatistics(stats);
    // Zeroing keeps the destructor's flush from adding the same counts again.
    stats = RayStatistics{};
}

RayContext* RayServer::allocContext() {
    if (RayContext* rc = freeList) {
        freeList = rc->nextFree;
        rc->nextFree = nullptr;
        rc->inPool = 0;
        return rc;
    }
    if (!core)
        throw std::logic_error("RayServer::allocContext: the pool has no core object");
    // The vector stores pointers, so its growth never moves contexts already handed out.
    RayContext* rc = contexts_.emplace_back(std::make_unique<RayContext>()).get();
    rc->init(core, &randomState, this);
    rc->nextFree = nullptr;
    rc->inPool = 0;
    return rc;
}

RayContext* RayServer::freeContext(RayContext* rc) {
    RayContext* previous = freeList;
    // A second free would link the context into the list twice and hand it out twice.
    if (!rc || rc->inPool)
        return previous;
    rc->nextFree = previous;
    rc->inPool = 1;
    freeList = rc;
    return previous;
}

RayContext* RayServer::newChildContext(RayContext* parent, int extraDimensions) {
    RayContext* rc = allocContext();
    rc->deriveFrom(*parent);
    // Must follow deriveFrom, which writes the parent's own dimension: 5 with 2 extra becomes 7.
    rc->ray.qmc.qmcDimension = wrappingAdd(parent->ray.qmc.qmcDimension, extraDimensions);
    return rc;
}

std::span<const std::int32_t> RayServer::getPermutation(std::int32_t seed, std::int32_t count) {
    return permutations_.getPermutation(seed, count);
}
