/*
 * Gives the context's fallback answers: the filter size follows whichever kernel GetAAFilterKernel
 * returns, while the environment and ray queries behave as in an empty scene.
 */
#include "host/render/RenderGlobalContext.h"

#include <algorithm>

#include "host/filter/FilterKernel.h"

float RenderGlobalContext::GetAAFilterSize() {
    FilterKernel* k = GetAAFilterKernel();
    if (!k)
        return 0.0f;
    double x = 0.0, y = 0.0;
    k->GetKernelSz(x, y);
    return float(std::max(x, y));
}

AColor RenderGlobalContext::EvalGlobalEnvironMap(const Point3&) { return AColor(0, 0, 0, 1); }

void RenderGlobalContext::IntersectRay(RenderInstance*, Ray&, ISect&) {}

bool RenderGlobalContext::IntersectWorld(Ray&, int, ISect&) { return false; }
