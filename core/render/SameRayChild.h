#pragma once
// A same-ray child: a second context from rc's pool that evaluates the same ray once more (an
// atmosphere ahead of the surface, a material asked for its transparency, a lens or time
// sample). It takes rc's host shade-context fields (shading mode through the atmosphere skip
// light), its source light and its whole ray record, rc's parent as its parent and no object
// properties; the QMC dimension is advanced by the dimensions the caller samples. Unlike a
// bounce child it keeps the ray's depth, weights and flags. The caller returns it to the pool.

class RayContext;

RayContext* newSameRayChild(RayContext& rc, int extraDimensions);
