#pragma once
// RayServer: a per-thread pool and factory of shading contexts. Every piece of code that
// traces rays on a thread (an image sampler's region, a GI prepass job) builds one on its
// stack, sets its core, irradiance builder and random state, takes all its contexts from it
// and returns each one. Children take their contexts from their parent's pool, so a whole ray
// tree recycles a handful of contexts: the free list is a stack (last freed, first handed
// out) and a recycled context keeps its old data.
//
// The pool owns every context it created and destroys them with itself, also one that an
// exception kept from being returned. It also holds the thread's random state, which all its
// contexts draw from, a cache of random permutations and the thread's ray statistics.
//
// A pool and its contexts belong to one thread; nothing is locked.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/qmc/PermutationCache.h"

class Orvo;
class RayContext;
class IrradianceMapBuilder;

// The counters that the rays of one pool's thread add to, one cache line of their own so that
// no two threads ever write the same line. The pool adds them into the core's frame totals
// (Orvo::addRayStatistics) when it is flushed or destroyed.
struct alignas(64) RayStatistics {
    std::int64_t staticRaycasts = 0; // rays traced in the static accelerator
};

class RayServer {
public:
    RayServer();
    virtual ~RayServer();
    RayServer(const RayServer&) = delete;
    RayServer& operator=(const RayServer&) = delete;

    // A context from allocContext, derived from parent as a child (one bounce deeper, parent's
    // weights and flags, ray level unchanged) with qmcDimension advanced by extraDimensions.
    // The caller sets the ray.
    virtual RayContext* newChildContext(RayContext* parent, int extraDimensions);
    // The last freed context, unchanged but for its pool link; else a new one bound to this
    // pool's core and random state. A pool without a core cannot make contexts and throws
    // std::logic_error.
    virtual RayContext* allocContext();
    // Puts the context on the free list and answers the previous first free context. A context
    // that is already on the list (or null) is left alone.
    virtual RayContext* freeContext(RayContext* rc);
    // A random permutation of 0 .. count-1 that depends only on (seed, count), computed once
    // and kept by the pool; empty for a count below 1.
    virtual std::span<const std::int32_t> getPermutation(std::int32_t seed, std::int32_t count);
    // Adds the counts gathered so far into the core's frame totals and restarts them from
    // zero; the destructor does the same, so a pool counts for the frame it traced in.
    void flushStatistics();

    RayStatistics stats;
    RayContext* freeList = nullptr;
    Orvo* core = nullptr;
    IrradianceMapBuilder* irradianceBuilder = nullptr;
    std::uint64_t randomState = 0;

private:
    PermutationCache permutations_;
    std::vector<std::unique_ptr<RayContext>> contexts_;
};

// A context taken from a pool for the life of a scope and returned to it at the end, also when
// an exception leaves the scope.
class ContextLease {
public:
    explicit ContextLease(RayServer& pool) : pool_(pool), rc_(pool.allocContext()) {}
    ContextLease(RayServer& pool, RayContext* rc) : pool_(pool), rc_(rc) {}
    ~ContextLease() { pool_.freeContext(rc_); }
    ContextLease(const ContextLease&) = delete;
    ContextLease& operator=(const ContextLease&) = delete;

    RayContext* get() const { return rc_; }
    RayContext& operator*() const { return *rc_; }
    RayContext* operator->() const { return rc_; }

private:
    RayServer& pool_;
    RayContext* rc_;
};
