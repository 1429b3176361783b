#pragma once
// SampleComputer: how the irradiance map has a new sample computed. When a lookup decides that
// its point needs a sample of its own (or when the map is bypassed), it builds the record with
// the point, normals, direction, pass and level and hands it here; computeSample fills the
// colours (words 7-12), the gradients (17-34) and the hit distance (36) for the context's
// shading point and returns the first colour in out.
//
// The map passes the shading context through as an opaque pointer: only the implementation
// (the core's hemisphere integration, or a test's own) looks into it. Called on the lookup's
// thread, possibly from many threads at once.

#include "host/core/Color.h"

class IrradianceMap;
class RayContext;
struct IrradianceSample;

class SampleComputer {
public:
    virtual Color& computeSample(Color& out, RayContext* context, IrradianceMap& map,
                                 IrradianceSample& sample) = 0;

protected:
    SampleComputer() = default;
    SampleComputer(const SampleComputer&) = default;
    SampleComputer& operator=(const SampleComputer&) = default;
    ~SampleComputer() = default;
};
