/*
 * Copies render parameter records by assignment and by construction and compares the result field
 * by field. Pointers to host objects are carried over as addresses and the objects behind them are
 * never touched, so made-up addresses are enough here. The interface list is the exception to
 * plain member copying: its entries are shared, but the storage that holds them must belong to one
 * record alone.
 */
#include "host/render/RendParams.h"

#include <gtest/gtest.h>

namespace {

// Host objects the parameters refer to are only held by address.
template <class T> T* fakeObject(uintptr_t address) { return reinterpret_cast<T*>(address); }

TEST(RendParams, CopyTakesEveryFieldAndSharesHostObjects) {
    RendParams a;
    a.rendType = RENDTYPE_BLOWUP;
    a.width = 320;
    a.height = 200;
    a.devAspect = 1.25f;
    a.fieldRender = true;
    a.fieldOrder = 1;
    a.frameDur = 80;
    a.envMap = fakeObject<Texmap>(0x1000);
    a.atmos = fakeObject<Atmospheric>(0x2000);
    a.effect = fakeObject<Effect>(0x3000);
    a.force2Side = true;
    a.rendHidden = true;
    a.useDisplacement = false;
    a.inMtlEdit = true;
    a.mtlEditAA = true;
    a.mtlEditTile = true;

    // Declared first and assigned afterwards, so that the assignment operator runs; writing b = a
    // in the declaration would run the copy constructor instead.
    RendParams b;
    b = a;
    EXPECT_EQ(b.rendType, RENDTYPE_BLOWUP);
    EXPECT_EQ(b.width, 320);
    EXPECT_EQ(b.height, 200);
    EXPECT_EQ(b.devAspect, 1.25f);
    EXPECT_TRUE(b.fieldRender);
    EXPECT_EQ(b.fieldOrder, 1);
    EXPECT_EQ(b.frameDur, 80);
    EXPECT_EQ(b.envMap, a.envMap);
    EXPECT_EQ(b.atmos, a.atmos);
    EXPECT_EQ(b.effect, a.effect);
    EXPECT_TRUE(b.force2Side);
    EXPECT_TRUE(b.rendHidden);
    EXPECT_FALSE(b.useDisplacement);
    EXPECT_TRUE(b.inMtlEdit);
    EXPECT_TRUE(b.mtlEditAA);
    EXPECT_TRUE(b.mtlEditTile);
    b.width = 1;
    EXPECT_EQ(a.width, 320) << "the copy is independent";
}

// Assigning into a record of a derived class copies the data and keeps the target's class.
TEST(RendParams, AssignmentKeepsTheTargetsClass) {
    struct HostRendParams : RendParams {
        int hostOnly = 42;
    };
    RendParams src;
    src.width = 77;
    HostRendParams dst;
    // The cast selects the base class assignment, which writes the RendParams part and leaves
    // hostOnly at 42. The object's dynamic type is fixed at construction, so the downcast below
    // still succeeds.
    static_cast<RendParams&>(dst) = src;
    RendParams& asBase = dst;
    EXPECT_NE(dynamic_cast<HostRendParams*>(&asBase), nullptr);
    EXPECT_EQ(dst.width, 77);
    EXPECT_EQ(dst.hostOnly, 42);
}

TEST(FrameRendParams, CopyTakesColoursAndRegion) {
    FrameRendParams a;
    a.ambient = Color(0.1f, 0.2f, 0.3f);
    a.background = Color(1, 0, 0);
    a.globalLightLevel = Color(2, 2, 2);
    a.regxmin = 10;
    a.regxmax = 20;
    a.regymin = 5;
    a.regymax = 15;
    // This form runs the copy constructor, unlike the assignment in the RendParams test.
    FrameRendParams b = a;
    EXPECT_EQ(b.ambient, a.ambient);
    EXPECT_EQ(b.background, a.background);
    EXPECT_EQ(b.globalLightLevel, a.globalLightLevel);
    EXPECT_EQ(b.regxmin, 10);
    EXPECT_EQ(b.regxmax, 20);
    EXPECT_EQ(b.regymin, 5);
    EXPECT_EQ(b.regymax, 15);
}

TEST(ViewParams, CopyDuplicatesTheInterfaceList) {
    BaseInterface* i1 = fakeObject<BaseInterface>(0x100);
    BaseInterface* i2 = fakeObject<BaseInterface>(0x200);
    BaseInterface* i3 = fakeObject<BaseInterface>(0x300);
    ViewParams a;
    a.prevAffineTM = TransMatrix(Point3(1, 2, 3));
    a.affineTM = RotateZMatrix(0.5f);
    a.projType = 1;
    a.hither = 0.5f;
    a.yon = 500.0f;
    a.distance = 12.0f;
    a.zoom = 1.5f;
    a.fov = 1.0f;
    a.nearRange = 2.0f;
    a.farRange = 300.0f;
    a.interfaces.Append(i1);
    a.interfaces.Append(i2);

    ViewParams b;
    // The target starts with an entry of its own, which shows that assignment replaces the list:
    // the count afterwards is 2, not 3.
    b.interfaces.Append(i3);
    b = a;
    EXPECT_EQ(b.prevAffineTM, a.prevAffineTM);
    EXPECT_EQ(b.affineTM, a.affineTM);
    EXPECT_EQ(b.projType, 1);
    EXPECT_EQ(b.hither, 0.5f);
    EXPECT_EQ(b.yon, 500.0f);
    EXPECT_EQ(b.distance, 12.0f);
    EXPECT_EQ(b.zoom, 1.5f);
    EXPECT_EQ(b.fov, 1.0f);
    EXPECT_EQ(b.nearRange, 2.0f);
    EXPECT_EQ(b.farRange, 300.0f);
    ASSERT_EQ(b.interfaces.Count(), 2);
    EXPECT_EQ(b.interfaces[0], i1);
    EXPECT_EQ(b.interfaces[1], i2);
    EXPECT_NE(b.interfaces.Addr(0), a.interfaces.Addr(0)) << "the list is not shared";
    // Growing the copy and overwriting its first slot must both leave the source at two entries
    // starting with i1.
    b.interfaces.Append(i3);
    b.interfaces[0] = i3;
    EXPECT_EQ(a.interfaces.Count(), 2);
    EXPECT_EQ(a.interfaces[0], i1);
}

}  // namespace
