/*
 * Checks the ways of turning nearby irradiance samples into one colour at a point: least squares,
 * weighted average and Delone blending, with the weights, normal correction and gradient estimate
 * that go with them. Each interpolation test adds samples to a Neighbours, calls finish() to get a
 * query at the origin, and passes that query to the function under test. Most expected values come
 * from a linear field, whose value at the origin is known exactly.
 */
#include "common/gi/Interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/gi/TangentFrame.h"

namespace {

// Samples on the plane z = 0 facing +Z whose irradiance is the linear field a + b x + c y.
struct Field {
    float a = 0.5f, b = 0.1f, c = -0.05f;
    float at(float x, float y) const { return a + b * x + c * y; }
};

// Owns everything the query points to: the query refers to entries, and each entry to an element
// of samples. It must therefore stay alive and unmoved while the query is in use.
struct Neighbours {
    std::vector<IrradianceSample> samples;
    std::vector<SampleEntry> entries;
    SampleQuery query{};

    // Adding may reallocate samples and so invalidate earlier entries; call finish() again after
    // any add. Both irradiance colours get the same value, so the second output can be checked
    // against the same field.
    void add(float x, float y, float r, float g, float bl) {
        IrradianceSample s;
        s.position[0] = x;
        s.position[1] = y;
        s.normal[2] = 1;
        s.irradiance[0] = s.irradiance2[0] = r;
        s.irradiance[1] = s.irradiance2[1] = g;
        s.irradiance[2] = s.irradiance2[2] = bl;
        samples.push_back(s);
    }
    // The query at the origin facing +Z, distances as the lookup measures them.
    SampleQuery& finish() {
        entries.clear();
        float R = 0;
        for (const IrradianceSample& s : samples) {
            const float d = s.position[0] * s.position[0] + s.position[1] * s.position[1];
            entries.push_back({&s, d});
            R = std::fmax(R, d);
        }
        query = {};
        query.normal[2] = 1;
        query.maxCount = static_cast<int>(entries.size());
        // The 1 percent margin keeps the farthest sample inside the radius, where its weight is
        // still above the minimum.
        query.radiusSq = R * 1.01f;
        query.entries = entries.data();
        query.count = static_cast<int>(entries.size());
        return query;
    }
};

Neighbours linearField(const Field& f, int n) {
    Neighbours nb;
    for (int i = 0; i < n; i++) {
        const float ang = 2.399963f * static_cast<float>(i); // golden-angle spiral
        const float rad = 0.2f + 0.1f * static_cast<float>(i);
        const float x = rad * std::cos(ang), y = rad * std::sin(ang);
        // Green is twice red and blue is constant, so channels that were mixed up would show.
        nb.add(x, y, f.at(x, y), 2 * f.at(x, y), 0.25f);
    }
    return nb;
}

const Point3 kUp(0, 0, 1);

TEST(IrradianceInterpolation, NeighbourWeightPieces) {
    struct Case {
        float dist, R, want;
    };
    // Inside the radius the weight falls linearly from 1 to 0.001: distance 2 of 4 gives 1 - 0.999
    // * 0.5 = 0.5005. Outside it drops further, and a radius of 0 gives 0. A negative distance
    // marks a rejected entry.
    const Case cases[] = {
        {0.0f, 4.0f, 1.0f},       {4.0f, 4.0f, 0.001f},  {8.0f, 4.0f, 0.0005f},
        {-2.0f, 4.0f, 0.0005f},   {-8.0f, 4.0f, 0.0005f}, {0.0f, 0.0f, 0.0f},
        {2.0f, 4.0f, 1.0f - 0.999f * 0.5f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(neighbourWeight(c.dist, c.R), c.want, 1e-7f) << c.dist << " " << c.R;
    // A rejected entry never weighs more than 0.001.
    for (float d = -10.0f; d < 0.0f; d += 0.37f)
        EXPECT_LE(neighbourWeight(d, 3.0f), 0.001f);
}

TEST(IrradianceInterpolation, LinearFieldIsReproducedAtThePointAndStaysInRange) {
    const Field f;
    for (bool voronoi : {false, true}) {
        Neighbours nb = linearField(f, 16);
        SampleQuery& q = nb.finish();
        Color r, r2;
        interpolateLeastSquares(r, q, kUp, kUp, false, voronoi, &r2);
        EXPECT_NEAR(r.r, f.at(0, 0), 1e-5f) << voronoi;
        EXPECT_NEAR(r.g, 2 * f.at(0, 0), 1e-5f) << voronoi;
        EXPECT_NEAR(r2.r, f.at(0, 0), 1e-5f) << voronoi;
    }
    // A steep field that the plane extrapolates beyond the stored values is clamped.
    Neighbours nb;
    for (int i = 0; i < 10; i++) {
        const float x = 1.0f + 0.1f * static_cast<float>(i), y = (i % 2 ? 0.3f : -0.3f);
        // Red runs from 1 at x = 1 to 10 at x = 1.9, so the fitted plane would give -9 at the
        // origin.
        nb.add(x, y, 10.0f * x - 9.0f, 1, 1);
    }
    SampleQuery& q = nb.finish();
    Color r;
    interpolateLeastSquares(r, q, kUp, kUp, false, false, nullptr);
    EXPECT_GE(r.r, 1.0f - 1e-6f); // the smallest stored value
}

TEST(IrradianceInterpolation, SamplesAlongOneTangentGiveTheWeightedMean) {
    const TangentFrame fr = tangentFrame(kUp);
    Neighbours nb;
    for (int i = 1; i <= 4; i++) {
        // With no spread along the bitangent the plane's slope in that direction is undetermined,
        // so the fit has no unique solution and the weighted mean has to serve.
        const Point3 p = fr.tangent * static_cast<float>(i);
        nb.add(p.x, p.y, static_cast<float>(i), 0, 0);
    }
    SampleQuery& q = nb.finish();
    Color ls, avg;
    interpolateLeastSquares(ls, q, kUp, kUp, false, false, nullptr);
    interpolateWeightedAverage(avg, q, kUp, false, nullptr);
    EXPECT_NEAR(ls.r, avg.r, 1e-4f);
}

TEST(IrradianceInterpolation, WeightedAverageWithoutWeightUsesTheFirstStoredColour) {
    Neighbours nb;
    nb.add(1, 0, 0.3f, 0.2f, 0.1f);
    nb.add(0, 1, 0.9f, 0.9f, 0.9f);
    for (IrradianceSample& s : nb.samples)
        s.normal[2] = -1; // facing away from the query normal
    SampleQuery& q = nb.finish();
    // The 7s show that the second colour is left untouched when no sample has weight.
    Color r, r2(7, 7, 7);
    interpolateWeightedAverage(r, q, kUp, false, &r2);
    EXPECT_EQ(r, Color(0.3f, 0.2f, 0.1f));
    EXPECT_EQ(r2, Color(7, 7, 7));
}

TEST(IrradianceInterpolation, GradientsCorrectForTheShadingNormal) {
    IrradianceSample s;
    s.normal[2] = 1;
    s.irradiance[0] = 0.5f;
    s.gradient[0][1] = 2.0f; // red grows as the normal turns about y
    EXPECT_EQ(correctedColour(s, kUp, false).r, 0.5f);
    const Point3 tilted = Point3(0.1f, 0, 1).Normalize();
    // The cross product is about (0, 0.0995, 0), so red rises by about 0.199. With equal normals
    // it is zero, which is why the check above can be exact.
    const Point3 turn = Point3(0, 0, 1) ^ tilted;
    EXPECT_NEAR(correctedColour(s, tilted, false).r, 0.5f + 2.0f * turn.y, 1e-6f);
}

TEST(IrradianceInterpolation, DeloneBlendsTheTriangleAroundThePoint) {
    const Field f;
    Neighbours nb = linearField(f, 12);
    SampleQuery& q = nb.finish();
    Color r, r2(5, 5, 5);
    interpolateDelone(r, q, kUp, kUp, &r2);
    EXPECT_EQ(r2, Color(0, 0, 0)); // never the second colour
    // Barycentric blending of a linear field is exact inside a triangle.
    EXPECT_NEAR(r.r, f.at(0, 0), 1e-4f);

    // A sample on the point decides alone.
    Neighbours on = linearField(f, 6);
    on.add(0.0001f, 0, 0.77f, 0, 0);
    SampleQuery& q2 = on.finish();
    interpolateDelone(r, q2, kUp, kUp, nullptr);
    EXPECT_NEAR(r.r, 0.77f, 1e-6f);

    // With R = 0 the result is the sample's corrected colour.
    Neighbours zero;
    zero.add(0, 0, 0.4f, 0, 0);
    zero.add(1, 0, 0.9f, 0, 0);
    SampleQuery& q3 = zero.finish();
    q3.radiusSq = 0;
    // Rejects the second sample, so only the one at distance 0 can supply the colour.
    q3.entries[1].distSq = -1;
    interpolateDelone(r, q3, kUp, kUp, nullptr);
    EXPECT_EQ(r.r, 0.4f);
}

TEST(IrradianceInterpolation, GradientEstimateOfALinearField) {
    const Field f;
    Neighbours nb = linearField(f, 12);
    SampleQuery& q = nb.finish();
    // Only red counts here. Its slope is sqrt(0.01 + 0.0025) = 0.1118, and the division by 3 gives
    // about 0.0373.
    const float scale[3] = {1, 0, 0};
    const float g = estimateIrradianceGradient(q, kUp, kUp, scale);
    EXPECT_NEAR(g, std::sqrt(f.b * f.b + f.c * f.c) / 3.0f, 1e-4f);
    // A plane has three unknowns, so two samples cannot fix it and the estimate is 0.
    q.count = 2;
    EXPECT_EQ(estimateIrradianceGradient(q, kUp, kUp, scale), 0.0f);
    // A singular system with R = 0: a large value rather than a division by 0.
    Neighbours same;
    for (int i = 0; i < 3; i++)
        same.add(0, 0, 0.1f * static_cast<float>(i), 0, 0);
    SampleQuery& q2 = same.finish();
    q2.radiusSq = 0;
    EXPECT_EQ(estimateIrradianceGradient(q2, kUp, kUp, scale), 1e18f);
}

} // namespace
