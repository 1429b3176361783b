#pragma once
// Irradiance at a shading point from the samples an irradiance lookup selected: a weighted
// average, a least-squares plane in the tangent plane (optionally with every sample weighted
// by its Voronoi cell), and a Delone triangulation blending the three samples around the
// point; and the estimate of how fast the irradiance changes, which the prepass lookups use.
//
// Every scheme first corrects each sample's colour by its rotation gradients for the turn from
// the sample's normal to the shading normal s: c_j = irradiance_j + g_j . (n_i x s). Entries
// whose distSq is negative failed the lookup's validity tests; they weigh at most 0.001.
// The query's radiusSq is the neighbourhood's squared radius R. Every scheme gets at least two
// entries. Free functions: scratch lives in per-thread buffers grown on demand.

#include <cstdint>

#include "common/gi/IrradianceSample.h"
#include "common/gi/PointTree.h"
#include "host/core/Color.h"
#include "host/core/Point.h"

using SampleQuery = NearestQuery<IrradianceSample>;
using SampleEntry = NearestEntry<IrradianceSample>;

// Weight of a neighbour by its distance dist (negative when rejected) against the radius R:
// 1 at the point falling to 0.001 at R and as 0.001 R / |dist| beyond; a rejected one at most
// 0.001; 0 when R is 0.
float neighbourWeight(float dist, float R);

// A sample's colour corrected for the shading normal (second: irradiance2 and gradient2).
Color correctedColour(const IrradianceSample& s, const Point3& shadingNormal, bool second);

void interpolateWeightedAverage(Color& result, const SampleQuery& q, const Point3& shadingNormal,
                                bool useSampleRadius, Color* result2);
void interpolateLeastSquares(Color& result, const SampleQuery& q, const Point3& shadingNormal,
                             const Point3& frameNormal, bool useSampleRadius,
                             bool useVoronoiWeights, Color* result2);
void interpolateDelone(Color& result, const SampleQuery& q, const Point3& shadingNormal,
                       const Point3& frameNormal, Color* result2);
// Never negative; 0 with two entries or fewer.
float estimateIrradianceGradient(const SampleQuery& q, const Point3& shadingNormal,
                                 const Point3& frameNormal, const float channelScale[3]);

// The Delone triangle around the query point: entry indices (-3 .. -1 for the outer
// triangle's corners) and the barycentric weights of the point in it.
void deloneTriangleAtQuery(const SampleQuery& q, const Point3& frameNormal, int triangle[3],
                           float weights[3]);
// The planar search: points[0 .. n-1] with skip flags (points 0-2 the outer triangle).
void findDeloneTriangle(const float (*points)[2], const std::uint8_t* skip, int n, float qx,
                        float qy, int triangle[3], float weights[3]);
