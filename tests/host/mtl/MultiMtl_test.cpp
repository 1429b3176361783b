/*
 * Tests that a multi-material passes each question on to the sub-material chosen by the face's
 * material number. Three flat materials differ in colour and in requirement flag, so every answer
 * shows which slot gave it. The tests change slots by emptying, disabling, shrinking or deleting
 * and check the results, then check that cloning keeps a shared sub-material shared.
 */
#include "host/mtl/MultiMtl.h"

#include <gtest/gtest.h>

#include "host/mtl/StdMat.h"
#include "tests/host/mtl/MtlTestSupport.h"

namespace {

// A material that shades one flat colour and reports fixed requirements.
class FlatMtl : public Mtl {
public:
    FlatMtl(Color c, ULONG req) : color(c), req(req) {}
    Color color;
    ULONG req;
    void Shade(ShadeContext& sc) override {
        sc.out.c = color;
        sc.out.t = Color(0, 0, 0);
    }
    ULONG LocalRequirements(int) override { return req; }
    Color GetDiffuse(int, BOOL) override { return color; }
    // Returns the red channel, so displacement also identifies the slot: 1 for the red material, 0
    // for green and blue.
    float EvalDisplacement(ShadeContext&) override { return color.r; }
};

const Color kRed(1, 0, 0), kGreen(0, 1, 0), kBlue(0, 0, 1);

}  // namespace

class MultiMtlTest : public ::testing::Test {
protected:
    void SetUp() override {
        multi->SetSubMtl(0, red.get());
        multi->SetSubMtl(1, green.get());
        multi->SetSubMtl(2, blue.get());
    }
    // Shades with the given material number. The outputs start grey and fully transparent, so a
    // path that forgets to write either one is caught.
    Color shade(int mtlNum) {
        TestShadeContext sc;
        sc.mtlNum = mtlNum;
        sc.out.c = Color(0.5f, 0.5f, 0.5f);
        sc.out.t = Color(1, 1, 1);
        multi->Shade(sc);
        EXPECT_EQ(sc.out.t, Color(0, 0, 0));
        return sc.out.c;
    }

    // The sub-materials are declared before multi, so multi is destroyed first and drops its
    // references while they still exist.
    Owned<FlatMtl> red = make<FlatMtl>(kRed, MTLREQ_2SIDE);
    Owned<FlatMtl> green = make<FlatMtl>(kGreen, MTLREQ_TRANSP);
    Owned<FlatMtl> blue = make<FlatMtl>(kBlue, MTLREQ_FACEMAP);
    Owned<MultiMtl> multi = make<MultiMtl>(3);
};

TEST_F(MultiMtlTest, PicksTheSubMaterialByMaterialId) {
    struct Case {
        int mtlNum;
        Color want;
    };
    // Numbers wrap over three slots: 3 gives 0 and 7 gives 1. For -1 the answer is the last slot,
    // whereas the plain C++ remainder would be -1.
    const Case cases[] = {{0, kRed}, {1, kGreen}, {2, kBlue}, {3, kRed}, {7, kGreen}, {-1, kBlue}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mtlNum);
        EXPECT_EQ(shade(c.mtlNum), c.want);
        EXPECT_EQ(multi->GetDiffuse(c.mtlNum), c.want);
    }
}

TEST_F(MultiMtlTest, EmptyOrDisabledSlotShadesBlackAndOpaque) {
    multi->SetSubMtl(1, nullptr);
    multi->EnableSubMtl(2, false);
    EXPECT_EQ(shade(1), Color(0, 0, 0));
    EXPECT_EQ(shade(2), Color(0, 0, 0));
    EXPECT_EQ(shade(0), kRed);
    EXPECT_EQ(multi->GetDiffuse(2), Color(0, 0, 0));
    TestShadeContext sc;
    sc.mtlNum = 2;
    EXPECT_EQ(multi->EvalDisplacement(sc), 0.0f);
}

TEST_F(MultiMtlTest, RequirementsFollowTheFaceOrUniteAllSlots) {
    EXPECT_EQ(multi->Requirements(0), MTLREQ_2SIDE);
    EXPECT_EQ(multi->Requirements(4), MTLREQ_TRANSP);
    // Here -1 means the union of all slots, unlike in shading, where it wraps to the last one.
    EXPECT_EQ(multi->Requirements(-1), MTLREQ_2SIDE | MTLREQ_TRANSP | MTLREQ_FACEMAP);
    multi->EnableSubMtl(2, false);
    EXPECT_EQ(multi->Requirements(-1), MTLREQ_2SIDE | MTLREQ_TRANSP);
}

TEST_F(MultiMtlTest, DisplacementOfTheFacesSubMaterial) {
    TestShadeContext sc;
    sc.mtlNum = 3;
    EXPECT_EQ(multi->EvalDisplacement(sc), 1.0f);
    sc.mtlNum = 1;
    EXPECT_EQ(multi->EvalDisplacement(sc), 0.0f);
}

TEST_F(MultiMtlTest, ShrinkingReleasesDroppedSlots) {
    multi->SetNumSubMtls(1);
    EXPECT_EQ(multi->NumSubMtls(), 1);
    EXPECT_EQ(multi->NumRefs(), 1);
    // The dropped slot must let go of its reference; the object itself lives on because the
    // fixture owns it.
    EXPECT_FALSE(blue->HasDependents());
    EXPECT_TRUE(red->HasDependents());
    EXPECT_EQ(shade(5), kRed);
    // A count of 0 is raised to 1, so the wrap never divides by zero.
    multi->SetNumSubMtls(0);
    EXPECT_EQ(multi->NumSubMtls(), 1);
}

TEST_F(MultiMtlTest, DeletedSubMaterialEmptiesItsSlot) {
    green.reset();
    EXPECT_EQ(multi->GetSubMtl(1), nullptr);
    EXPECT_EQ(shade(1), Color(0, 0, 0));
}

TEST(MultiMtl, CloneClonesASharedSubMaterialOnce) {
    auto multi = make<MultiMtl>(3);
    auto shared = make<StdMat>();
    shared->SetDiffuse(Color(0.1f, 0.2f, 0.3f), 0);
    multi->SetSubMtl(0, shared.get());
    multi->SetSubMtl(2, shared.get());
    multi->EnableSubMtl(1, false);
    multi->SetSubMtlName(2, "trim");

    RemapDir remap;
    Owned<MultiMtl> copy(static_cast<MultiMtl*>(multi->Clone(remap)));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->NumSubMtls(), 3);
    // Takes ownership of the cloned sub-material. Slot 2 holds the same pointer, so it must not be
    // wrapped a second time.
    Owned<Mtl> sub(copy->GetSubMtl(0));
    ASSERT_NE(sub, nullptr);
    EXPECT_NE(sub.get(), shared.get());
    EXPECT_EQ(copy->GetSubMtl(2), sub.get());
    EXPECT_EQ(sub->GetDiffuse(), Color(0.1f, 0.2f, 0.3f));
    EXPECT_FALSE(copy->SubMtlEnabled(1));
    EXPECT_EQ(copy->GetSubMtlSlotName(2), "trim");
    // Releases the parent first; left to scope end, sub would go before it.
    copy.reset();
}
