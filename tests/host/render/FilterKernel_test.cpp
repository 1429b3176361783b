/*
 * Tests the four built-in reconstruction filters through the common FilterKernel interface:
 * values, sizes, parameters, saving, cloning and registration. A kernel is evaluated by KernelFn,
 * where the second argument matters to the two-dimensional Mitchell-Netravali filter. Settings
 * that are refused, whether they come from a setter or from a loaded chunk, must leave the
 * previous ones in force. The kernels made on the heap are owned by KernelPtr, which frees them
 * through DeleteThis.
 */
#include "host/filter/FilterKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/core/ChunkIO.h"
#include "host/core/ClassDirectory.h"
#include "host/filter/AreaFilter.h"
#include "host/filter/CatmullRomFilter.h"
#include "host/filter/ConeFilter.h"
#include "host/filter/FilterKernels.h"
#include "host/filter/MitchellNetravaliFilter.h"

namespace {

// A kernel is released by its own DeleteThis, so a plain delete from unique_ptr's default deleter
// is replaced here.
struct KernelDeleter {
    void operator()(FilterKernel* k) const { k->DeleteThis(); }
};
using KernelPtr = std::unique_ptr<FilterKernel, KernelDeleter>;

// A name that matches none of the first three yields the Mitchell-Netravali filter, so a misspelt
// name in a case table would test that kernel without an error.
KernelPtr makeKernel(const std::string& name) {
    if (name == "area") return KernelPtr(new AreaFilter);
    if (name == "cone") return KernelPtr(new ConeFilter);
    if (name == "catmullrom") return KernelPtr(new CatmullRomFilter);
    return KernelPtr(new MitchellNetravaliFilter);
}

// Here r is the distance from the filter centre and y the offset along one axis. For "mitchell"
// with r = sqrt(0.5) and y = 0.5, x is sqrt(0.5 - 0.25) = 0.5, so the expected value is k(0.5)
// squared. With r = y = 1, x is 0 and the product is k(0) k(1), the same as for r = 1, y = 0.
struct KernelValue {
    const char* kernel;
    double r, y;
    double expected;
};

class KernelValues : public testing::TestWithParam<KernelValue> {};

TEST_P(KernelValues, MatchesClosedForm) {
    const KernelValue& c = GetParam();
    KernelPtr k = makeKernel(c.kernel);
    EXPECT_NEAR(k->KernelFn(c.r, c.y), c.expected, 1e-12) << c.kernel << " at " << c.r << ", " << c.y;
}

// Mitchell-Netravali with B = C = 1/3: k(0) = 8/9, k(1) = 1/18, k(0.5) = 0.5347222...,
// k(1.5) = -0.0347222...; the 2-D kernel is k(x) k(y) with x = sqrt(r^2 - y^2).
INSTANTIATE_TEST_SUITE_P(
    Builtin, KernelValues,
    testing::Values(KernelValue{"area", 0.0, 0.0, 1.0}, KernelValue{"area", 0.75, 0.0, 1.0},
                    KernelValue{"area", 0.76, 0.0, 0.0}, KernelValue{"area", -0.5, 0.0, 1.0},
                    KernelValue{"cone", 0.0, 0.0, 1.0}, KernelValue{"cone", 0.25, 0.0, 0.75},
                    KernelValue{"cone", 1.5, 0.0, 0.0},
                    KernelValue{"catmullrom", 0.0, 0.0, 1.0},
                    KernelValue{"catmullrom", 1.0, 0.0, 0.0},
                    KernelValue{"catmullrom", 0.5, 0.0, 0.5625},
                    KernelValue{"catmullrom", 1.5, 0.0, -0.0625},
                    KernelValue{"catmullrom", 2.0, 0.0, 0.0},
                    KernelValue{"mitchell", 0.0, 0.0, 64.0 / 81.0},
                    KernelValue{"mitchell", 1.0, 0.0, 8.0 / 9.0 / 18.0},
                    KernelValue{"mitchell", 1.0, 1.0, 8.0 / 9.0 / 18.0},
                    KernelValue{"mitchell", std::sqrt(0.5), 0.5,
                                0.5347222222222222 * 0.5347222222222222},
                    KernelValue{"mitchell", 1.5, 0.0, -0.0347222222222222 * 8.0 / 9.0},
                    KernelValue{"mitchell", 2.5, 0.0, 0.0}),
    [](const testing::TestParamInfo<KernelValue>& i) {
        // Several cases share a kernel name, and GoogleTest needs unique test names, so the case
        // index is appended.
        return std::string(i.param.kernel) + "_" + std::to_string(i.index);
    });

TEST(FilterKernel, SizesAndKinds) {
    // The size is the radius at which the kernel ends, for instance 0.75 for the area filter.
    // Variable means that SetKernelSz is accepted, and negative that the kernel dips below zero
    // somewhere inside its size.
    struct Case {
        const char* kernel;
        double size;
        bool twoD, variable, negative;
    } cases[] = {{"area", 0.75, false, true, false},
                 {"cone", 1.0, false, true, false},
                 {"catmullrom", 2.0, false, false, true},
                 {"mitchell", 2.0, true, false, true}};
    for (const Case& c : cases) {
        KernelPtr k = makeKernel(c.kernel);
        // Starts at -1, which is no valid size, so an output that GetKernelSz leaves unwritten is
        // noticed.
        double x = -1, y = -1;
        k->GetKernelSz(x, y);
        EXPECT_EQ(x, c.size) << c.kernel;
        EXPECT_EQ(y, c.size) << c.kernel;
        EXPECT_EQ(k->Is2DKernel(), c.twoD) << c.kernel;
        EXPECT_EQ(k->IsVariableSz(), c.variable) << c.kernel;
        EXPECT_EQ(k->HasNegativeLobes(), c.negative) << c.kernel;
        EXPECT_EQ(k->SuperClassID(), FILTER_KERNEL_CLASS_ID);
        ASSERT_NE(k->GetDefaultComment(), nullptr);
        EXPECT_NE(std::string(k->GetDefaultComment()), "");
        // Zero beyond the size, whatever the kernel.
        EXPECT_EQ(k->KernelFn(c.size + 0.01), 0.0) << c.kernel;
    }
}

TEST(FilterKernel, VariableSizeIsSetAndBadSizesAreRefused) {
    KernelPtr cone = makeKernel("cone");
    ASSERT_TRUE(cone->SetKernelSz(2.0));
    double x, y;
    cone->GetKernelSz(x, y);
    EXPECT_EQ(x, 2.0);
    EXPECT_EQ(y, 2.0);
    // The cone falls linearly from 1 at the centre to 0 at its size, so at distance 1 with size 2
    // the value is 1 - 1 / 2 = 0.5.
    EXPECT_DOUBLE_EQ(cone->KernelFn(1.0), 0.5);
    // Covers zero, negative, far too large, NaN and infinite sizes. NaN needs its own case because
    // it makes ordinary range comparisons false.
    for (double bad : {0.0, -1.0, 1000.0, std::nan(""), double(INFINITY)}) {
        EXPECT_FALSE(cone->SetKernelSz(bad)) << bad;
        cone->GetKernelSz(x, y);
        EXPECT_EQ(x, 2.0) << "a refused size must not change the kernel";
    }
    KernelPtr catmull = makeKernel("catmullrom");
    // The Catmull-Rom filter has a fixed size, so even a reasonable value is refused and 2.0
    // stays.
    EXPECT_FALSE(catmull->SetKernelSz(1.0));
    catmull->GetKernelSz(x, y);
    EXPECT_EQ(x, 2.0);
}

// Parameter 0 is B and parameter 1 is C of the cubic. Both start at 1/3, and the index past the
// last one gives a null name instead of an error.
TEST(FilterKernel, MitchellParameters) {
    MitchellNetravaliFilter k;
    ASSERT_EQ(k.GetNFilterParams(), 2);
    EXPECT_STREQ(k.GetFilterParamName(0), "Blur");
    EXPECT_STREQ(k.GetFilterParamName(1), "Ringing");
    EXPECT_EQ(k.GetFilterParamName(2), nullptr);
    EXPECT_DOUBLE_EQ(k.GetFilterParam(0), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(k.GetFilterParam(1), 1.0 / 3.0);

    // B = 0, C = 0.5 is the Catmull-Rom cubic in each axis.
    ASSERT_TRUE(k.SetFilterParam(0, 0.0));
    ASSERT_TRUE(k.SetFilterParam(1, 0.5));
    CatmullRomFilter cr;
    for (double x : {0.0, 0.3, 0.9, 1.2, 1.7})
        EXPECT_NEAR(k.KernelFn(x, 0.0), cr.KernelFn(x), 1e-12) << x;

    // B = 1, C = 0 is the cubic B-spline: no negative lobes.
    ASSERT_TRUE(k.SetFilterParam(0, 1.0));
    ASSERT_TRUE(k.SetFilterParam(1, 0.0));
    // Whether there are negative lobes depends on the current parameters: the default settings
    // have them, while these do not.
    EXPECT_FALSE(k.HasNegativeLobes());
    for (double x = 0.0; x < 2.0; x += 0.05)
        EXPECT_GE(k.KernelFn(x, 0.0), 0.0) << x;

    // Just outside the range 0 to 1 on either side, plus NaN. The value 1.0 set above must survive
    // these attempts.
    for (double bad : {-0.1, 1.1, std::nan("")})
        EXPECT_FALSE(k.SetFilterParam(0, bad)) << bad;
    EXPECT_FALSE(k.SetFilterParam(2, 0.5));
    EXPECT_EQ(k.GetFilterParam(0), 1.0);
}

// The cubic reproduces constants for every B, C with B + 2C = 1 and for the defaults:
// the weights of the integer shifts of any sample position add up to 1.
TEST(FilterKernel, MitchellCubicIsAPartitionOfUnity) {
    // The first three pairs satisfy B + 2C = 1, for example 0 + 2 * 0.5. The last has 0.2 + 1.4 =
    // 1.6 and must still sum to 1.
    for (auto [B, C] : {std::pair{1.0 / 3.0, 1.0 / 3.0}, std::pair{0.0, 0.5}, std::pair{1.0, 0.0},
                        std::pair{0.2, 0.7}}) {
        for (double t = 0.0; t < 1.0; t += 0.125) {
            double sum = 0.0;
            // The cubic is zero beyond distance 2, so with t in [0, 1) the five shifts from -2 to
            // 2 reach every nonzero weight. For t = 0.125 they sample -1.875, -0.875, 0.125, 1.125
            // and 2.125.
            for (int i = -2; i <= 2; i++)
                sum += MitchellNetravaliCubic(t + i, B, C);
            EXPECT_NEAR(sum, 1.0, 1e-12) << "B=" << B << " C=" << C << " t=" << t;
        }
    }
}

TEST(FilterKernel, SaveLoadRoundTrip) {
    MitchellNetravaliFilter m;
    // 0.25, 0.625 and the cone size 1.5 are exact in binary, so they survive storage as floats and
    // can be compared for equality.
    ASSERT_TRUE(m.SetFilterParam(0, 0.25));
    ASSERT_TRUE(m.SetFilterParam(1, 0.625));
    ConeFilter cone;
    ASSERT_TRUE(cone.SetKernelSz(1.5));

    for (FilterKernel* k : {static_cast<FilterKernel*>(&m), static_cast<FilterKernel*>(&cone)}) {
        MemorySave save;
        ASSERT_EQ(k->Save(&save), IO_OK);
        ASSERT_FALSE(save.Failed());
        // The loaded kernel must be of the same class as the saved one. Among these two, being
        // two-dimensional is enough to tell them apart.
        KernelPtr back(k->Is2DKernel() ? static_cast<FilterKernel*>(new MitchellNetravaliFilter)
                                       : new ConeFilter);
        MemoryLoad load(save.Bytes());
        ASSERT_EQ(back->Load(&load), IO_OK);
        double x0, y0, x1, y1;
        k->GetKernelSz(x0, y0);
        back->GetKernelSz(x1, y1);
        EXPECT_EQ(x0, x1);
        // The cone has no such parameters, so its round trip is judged by the size alone.
        for (int i = 0; i < k->GetNFilterParams(); i++)
            EXPECT_EQ(back->GetFilterParam(i), k->GetFilterParam(i)) << i;
    }
}

TEST(FilterKernel, DamagedSettingsAreRefusedOnLoad) {
    // A size chunk that holds a negative size, and a parameter chunk with a count of -1.
    struct Case {
        const char* name;
        unsigned short id;
        std::vector<float> floats;
        int32_t count;
    } cases[] = {{"negative size", 0x0100, {-3.0f, -3.0f}, 0},
                 {"bad parameter count", 0x0110, {}, -1},
                 {"parameter out of range", 0x0110, {5.0f, 0.1f}, 2}};
    for (const Case& c : cases) {
        MemorySave save;
        save.BeginChunk(c.id);
        // A parameter chunk starts with its count, followed by that many floats, while a size
        // chunk holds just the two sizes. The third case therefore has a valid count of 2 and
        // fails on the value 5.0, outside 0 to 1.
        if (c.id == 0x0110)
            save.WriteInt32(c.count);
        for (float f : c.floats)
            save.WriteFloat(f);
        ASSERT_EQ(save.EndChunk(), IO_OK);
        KernelPtr k(c.id == 0x0100 ? static_cast<FilterKernel*>(new ConeFilter)
                                   : new MitchellNetravaliFilter);
        MemoryLoad load(save.Bytes());
        EXPECT_EQ(k->Load(&load), IO_ERROR) << c.name;
        double x, y;
        k->GetKernelSz(x, y);
        // After a failed load the kernel still has its defaults: size 1 for the cone, size 2 and
        // parameters of 1/3 for Mitchell-Netravali. A kernel without parameters answers 0.
        EXPECT_EQ(x, c.id == 0x0100 ? 1.0 : 2.0) << c.name;
        EXPECT_EQ(k->GetFilterParam(0), k->GetNFilterParams() ? 1.0 / 3.0 : 0.0) << c.name;
    }
}

TEST(FilterKernel, CloneKeepsSettings) {
    AreaFilter area;
    ASSERT_TRUE(area.SetKernelSz(1.25));
    // 1.25 differs from the default 0.75, so a clone that was merely constructed anew would fail.
    RemapDir remap;
    KernelPtr copy(static_cast<FilterKernel*>(area.Clone(remap)));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->ClassID(), AREA_FILTER_CLASS_ID);
    double x, y;
    copy->GetKernelSz(x, y);
    EXPECT_EQ(x, 1.25);
}

TEST(FilterKernel, BuiltinKernelsAreInTheClassDirectory) {
    RegisterBuiltinFilterKernels();
    RegisterBuiltinFilterKernels();  // a second call adds nothing
    std::vector<ClassDesc*> kernels = ClassDirectory::instance().classes(FILTER_KERNEL_CLASS_ID);
    // Must stop the test on a mismatch, since the lines below index the list up to 3.
    ASSERT_EQ(kernels.size(), 4u);
    EXPECT_EQ(kernels[0]->ClassID(), AREA_FILTER_CLASS_ID) << "the area filter is the default";
    EXPECT_EQ(kernels[3]->ClassID(), MITCHELL_FILTER_CLASS_ID);
    // Descriptors are numbered from 0 to 3, and a null result marks the end of the list.
    EXPECT_EQ(BuiltinFilterKernelDesc(4), nullptr);
    KernelPtr k(static_cast<FilterKernel*>(
        ClassDirectory::instance().create(FILTER_KERNEL_CLASS_ID, CATMULLROM_FILTER_CLASS_ID)));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->ClassID(), CATMULLROM_FILTER_CLASS_ID);
    EXPECT_STREQ(kernels[2]->ClassName(), "Catmull-Rom");
}

}  // namespace
