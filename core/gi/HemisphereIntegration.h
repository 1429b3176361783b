#pragma once
// The hemisphere integrals of global illumination at a shading point: the GI arriving over
// the hemisphere (for direct computation and irradiance samples), its matte form with the
// unoccluded environment (for matte surfaces), and the direct light of the area lights that
// store their light with the irradiance map. Each takes one child context from the calling
// context's pool for the adaptive QMC loop and returns it before it returns.
//
// Results are means over the valid directions of a cosine-weighted hemisphere, so a
// uniform environment L gives L. The plain integral leaves the multiplier to its caller (it
// weights only the traced paths); the matte form returns results already multiplied.

#include "host/core/Color.h"

class RayContext;
struct GradientBlock;
struct IrradianceSample;

// Seed offset of the GI hemisphere loops.
constexpr int kGIHemisphereSeed = 361249;
// Hit distance of a hemisphere without any valid direction, and of one whose rays hit nothing.
constexpr float kNoValidDirectionDistance = 1e18f;
constexpr float kNothingHitDistance = 1e30f;

// Black, outputs untouched, once the context's GI depth reaches gi_secondary_depth. Otherwise
// the mean traced colour; gradient (may be null) the mean rotation gradient; hitDistance (may
// be null) the harmonic mean hit distance sqrt(count / sum 1/d^2).
Color& integrateHemisphereGI(Color& out, RayContext& rc, int subdivs, float multiplier,
                             GradientBlock* gradient, float* hitDistance, const Color& weight);

// The matte integral: out the traced colours with the background behind their transparency,
// unoccludedOut the background alone along every valid direction, both times multiplier;
// the gradients (may be null) of the two, likewise.
Color& integrateHemisphereGIMatte(Color& out, RayContext& rc, int subdivs, float multiplier,
                                  Color& unoccludedOut, GradientBlock* gradient,
                                  float* hitDistance, GradientBlock* gradient2);

// Adds the direct light of every render light that stores its light with the irradiance map
// into the sample's irradiance and gradient (irradiance2 and gradient2 stay).
void addStoredLights(RayContext& rc, IrradianceSample& sample);
