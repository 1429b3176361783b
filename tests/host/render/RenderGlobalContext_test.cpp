/*
 * Pins the answers a bare render context gives when no renderer fills it in, and how the filter
 * size follows the kernel returned by the virtual getter.
 */
#include "host/render/RenderGlobalContext.h"

#include <gtest/gtest.h>

#include "host/filter/AreaFilter.h"
#include "host/filter/CatmullRomFilter.h"

namespace {

// The kernel is borrowed, so it must outlive its use here.
class ContextWithKernel : public RenderGlobalContext {
public:
    FilterKernel* kernel = nullptr;
    FilterKernel* GetAAFilterKernel() override { return kernel; }
};

TEST(RenderGlobalContext, DefaultAnswers) {
    ContextWithKernel gc;
    EXPECT_EQ(gc.GetAAFilterSize(), 0.0f) << "no kernel";
    EXPECT_EQ(gc.NumRenderInstances(), 0);
    EXPECT_EQ(gc.GetRenderInstance(0), nullptr);
    EXPECT_EQ(gc.GetViewParams(), nullptr);
    EXPECT_EQ(gc.EvalGlobalEnvironMap(Point3(0, 0, -1)), AColor(0, 0, 0, 1));
    Ray ray{Point3(0, 0, 0), Point3(0, 0, 1)};
    ISect hit;
    hit.t = 3.0f;
    EXPECT_FALSE(gc.IntersectWorld(ray, -1, hit));
    // A miss leaves the caller's hit record as it was.
    gc.IntersectRay(nullptr, ray, hit);
    EXPECT_EQ(hit.t, 3.0f);

    AreaFilter area;
    ASSERT_TRUE(area.SetKernelSz(1.5));
    gc.kernel = &area;
    // The size follows the current kernel: 1.5, then 2.
    EXPECT_EQ(gc.GetAAFilterSize(), 1.5f);
    CatmullRomFilter cr;
    gc.kernel = &cr;
    EXPECT_EQ(gc.GetAAFilterSize(), 2.0f);
}

}  // namespace
