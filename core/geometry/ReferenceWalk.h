#pragma once
// ReferenceWalk: one pass over the host's reference graph that visits every object at most
// once, however many roots reach it and whatever cycles the graph has. The pass keeps its own
// visited set instead of a flag bit in the objects, so that it needs no clearing walk first,
// stays linear on graphs that share objects, and cannot be fooled by a flag that someone else
// set or cleared. The walk is iterative, so a deep reference chain cannot exhaust the stack.
//
// Order: an object is visited before its references, and its references are taken last
// first, depth first (the order of the host's RenderBegin and RenderEnd notifications).
//
// One pass serves a whole notification round: the scene setup makes one for RenderBegin and
// one for RenderEnd and hands each to every render instance, light, effect and map of the
// round. Host thread only; not shared between threads.

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "host/core/Time.h"

class ReferenceMaker;

class ReferenceWalk {
public:
    // Visits root and everything reachable from it that this pass has not visited yet.
    // A null root visits nothing.
    void walk(ReferenceMaker* root, const std::function<void(ReferenceMaker&)>& visit);

    bool visited(ReferenceMaker* object) const { return visited_.count(object) != 0; }
    std::size_t visitedCount() const { return visited_.size(); }
    // Forgets every visit: the next walk starts a new pass.
    void clear() { visited_.clear(); }

private:
    std::unordered_set<ReferenceMaker*> visited_;
    std::vector<ReferenceMaker*> stack_;
};

// Sends RenderBegin(t, 0) / RenderEnd(t) to every object reachable from root that the pass
// has not reached yet.
void sendRenderBegin(ReferenceWalk& pass, ReferenceMaker* root, TimeValue t);
void sendRenderEnd(ReferenceWalk& pass, ReferenceMaker* root, TimeValue t);
