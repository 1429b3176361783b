/*
 * Makes a second context for the same ray from rc's pool, copying the shading state and the ray
 * record but not the hit, which stays stale in a recycled context.
 */
#include "core/render/SameRayChild.h"

#include "core/render/RayContext.h"
#include "core/render/RayServer.h"

RayContext* newSameRayChild(RayContext& rc, int extraDimensions) {
    RayContext* k = rc.pool->allocContext();
    k->mode = rc.mode;
    k->doMaps = rc.doMaps;
    k->filterMaps = rc.filterMaps;
    k->shadow = rc.shadow;
    k->backFace = rc.backFace;
    k->mtlNum = rc.mtlNum;
    k->ambientLight = rc.ambientLight;
    k->nLights = rc.nLights;
    k->rayLevel = rc.rayLevel;
    k->xshadeID = rc.xshadeID;
    k->atmosSkipLight = rc.atmosSkipLight;
    k->sourceLight = rc.sourceLight;
    k->objectProperties = nullptr;
    k->ray = rc.ray;
    k->ray.qmc.qmcDimension = wrappingAdd(rc.ray.qmc.qmcDimension, extraDimensions);
    // Linked to rc's parent, not rc, since no bounce is added.
    k->parent = rc.parent;
    return k;
}
