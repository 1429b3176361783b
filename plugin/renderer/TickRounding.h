#pragma once
// How the renderer turns computed times into ticks: whole ticks toward zero, one tick less for
// a negative time (so -80.0 becomes -81 and -53.3 becomes -54). The motion-blur interval of a
// frame and the geometry samples' time step follow this rule.

// Ticks of a time given in ticks as a double.
inline int toTicks(double x) { return int(x) - (x < 0 ? 1 : 0); }

// The time step between the geometry samples of motion blur: minus the blur duration
// (`duration` frames of `ticksPerFrame` ticks) over the gaps between `geomSamples` samples.
// Fewer than two samples are taken as two.
inline int geometryTimeStep(int ticksPerFrame, float duration, int geomSamples) {
    const int n = geomSamples < 2 ? 2 : geomSamples;
    return toTicks(-(double(ticksPerFrame) * double(duration) * (1.0 / double(n - 1))));
}
