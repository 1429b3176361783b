/*
 * Any sample operation left unoverridden overwrites the caller's colour with black, so no stale
 * value survives, and scaling does nothing because no result is kept here.
 */
#include "common/qmc/SampleCallback.h"

void SampleCallback::sample6D(Color& out, RayContext*, RayContext*, const float[6], int&)
{
    out.Black();
}

void SampleCallback::sample3D(Color& out, RayContext*, RayContext*, const float[3], int&)
{
    out.Black();
}

void SampleCallback::sample2D(Color& out, RayContext*, RayContext*, float, float, int&)
{
    out.Black();
}

void SampleCallback::sample1D(Color& out, RayContext*, RayContext*, float, int&) { out.Black(); }

void SampleCallback::scaleResult(float) {}
