/*
 * Drives a parameter block through its public interface, from construction and defaults to sets,
 * keys, references, resets, saving and cloning. A fixture declares a table of thirteen parameters,
 * has the class descriptor build the block on a recording owner, and hands the tests the resulting
 * pointer. A set passes the type check, the range and, for one parameter, an accessor before the
 * owner hears of it, so the tests look at both the value read back and the owner's list of changed
 * ids. Animation is a global switch: sets made while it is on create keys, and the tests turn it
 * off again before checking. The save tests go through memory streams, with an outer chunk opened
 * around the block by two helpers.
 */
#include "host/core/ParamBlock2.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "host/core/ChunkIO.h"
#include "tests/host/core/params/ParamFixtures.h"

namespace {

// The fixed underlying type makes these ids ParamID values, so they pick the intended overloads
// and fit the vectors of changed ids. They are lookup keys, while the block's reference slots
// follow the order of declaration in the fixture.
enum : ParamID {
    kCount = 1,
    kOn = 2,
    kAmount = 3,    // animatable, 0 .. 10
    kGloss = 4,     // not animatable, 0 .. 1
    kTint = 5,      // animatable colour, 0 .. 1
    kOffset = 6,    // point, no range
    kLabel = 7,
    kFile = 8,
    kMap = 9,       // the block's reference
    kOwnersMap = 10,  // the owner's reference 1
    kAngle = 11,
    kFilter = 12,   // transient, through the accessor
    kMaterial = 13,
};

// Doubles what is set, answers what is read plus 100 and makes reads valid at t only.
class RecordingAccessor : public PBAccessor {
public:
    // The value arrives already filled in and is altered in place. Intersecting the interval,
    // rather than assigning it, keeps whatever limit the caller had before: a read at 64 starting
    // from FOREVER ends as 64 to 64.
    void Get(PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue t,
             Interval& valid) override {
        gets++;
        lastOwner = owner;
        lastId = id;
        v.f += 100.0f;
        valid &= Interval(t, t);
    }
    // The value is recorded before it is doubled, so `sets` shows what the caller passed and a
    // later read shows what was stored. A set of 3 records 3 and stores 6.
    void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue t) override {
        sets.push_back(v.f);
        lastOwner = owner;
        lastId = id;
        lastTime = t;
        v.f *= 2.0f;
    }
    int gets = 0;
    std::vector<float> sets;
    ReferenceMaker* lastOwner = nullptr;
    ParamID lastId = -1;
    TimeValue lastTime = -1;
};

class ParamBlock2Test : public ::testing::Test {
protected:
    // Builds the complete table first and makes the block afterwards, since the block takes its
    // defaults and reference slots from the descriptor. The descriptor has block id 0 and
    // reference index 0, which is why the tests fetch the block with owner.block(0). The error
    // check comes before construction because a rejected parameter would be missing from the table
    // and make later failures hard to read.
    ParamBlock2Test()
        : desc(0, "Params", LocalName(5), &cd, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, 115,
               LocalName(5)) {
        desc.addParam(ParamDef::Int(kCount, "count").def(4).range(1, 100).ui(spinner(10, 11, 1)))
            .addParam(ParamDef::Bool(kOn, "on").def(1).ui(checkBox(12)))
            .addParam(ParamDef::Float(kAmount, "amount").animatable().def(2.5).range(0, 10))
            .addParam(ParamDef::Float(kGloss, "gloss").def(1.0).range(0, 1))
            .addParam(ParamDef::Rgb(kTint, "tint").animatable().def(Color(0.5f, 0.5f, 0.5f))
                          .range(0, 1).ui(colorSwatch(13)))
            .addParam(ParamDef::Point(kOffset, "offset").def(Point3(1, 2, 3)))
            .addParam(ParamDef::String(kLabel, "label").def("hello").ui(editBox(14)))
            .addParam(ParamDef::Filename(kFile, "file").def(""))
            .addParam(ParamDef::Texmap(kMap, "map").ui(mapButton(15)))
            .addParam(ParamDef::Texmap(kOwnersMap, "ownersMap").ownersRef(1))
            .addParam(ParamDef::Angle(kAngle, "angle").def(0.5))
            .addParam(ParamDef::Float(kFilter, "filter").transient().def(1.5)
                          .withAccessor(&accessor))
            .addParam(ParamDef::Mtl(kMaterial, "material"));
        EXPECT_TRUE(desc.errors().empty());
        cd.MakeAutoParamBlocks(&owner);
        pb = owner.block(0);
    }
    // A failed ASSERT leaves a test body early, possibly between AnimateOn and AnimateOff.
    // Switching off here keeps that state from turning the next test's plain sets into keys.
    ~ParamBlock2Test() override { AnimateOff(); }

    // The order of these members matters. The descriptor is given the address of `cd` in its
    // constructor and that of `accessor` in its table, so both come first. Members are destroyed
    // in reverse, so the owner goes before the descriptor its block points to.
    TestClassDesc cd;
    RecordingAccessor accessor;
    ParamBlockDesc2 desc;
    RecordingOwner owner;
    IParamBlock2* pb = nullptr;
};

TEST_F(ParamBlock2Test, AutoConstructionPutsTheBlockAtItsReference) {
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(pb->GetDesc(), &desc);
    EXPECT_EQ(pb->ID(), 0);
    EXPECT_EQ(pb->GetOwner(), &owner);
    EXPECT_EQ(owner.GetReference(1), nullptr);

    // The second descriptor joins the same class but lacks the auto-construct flag, and it asks
    // for reference 1. One call to MakeAutoParamBlocks therefore has to fill reference 0 of the
    // new owner and leave reference 1 empty.
    ParamBlockDesc2 manual(1, "manual", LocalName("Manual"), &cd, 0, 1);
    RecordingOwner other;
    cd.MakeAutoParamBlocks(&other);
    EXPECT_NE(other.block(0), nullptr);
    EXPECT_EQ(other.GetReference(1), nullptr) << "a block without P_AUTO_CONSTRUCT is not made";
}

TEST_F(ParamBlock2Test, NewBlockReadsTheDefaults) {
    Interval valid = FOREVER;
    int i = 0;
    float f = 0;
    Color c;
    Point3 p;
    std::string s;
    // Starts as a non-null pointer, so the null found after the read proves that the read wrote
    // its result.
    ReferenceTarget* r = pb;
    EXPECT_TRUE(pb->GetValue(kCount, 0, i, valid));
    EXPECT_EQ(i, 4);
    EXPECT_TRUE(pb->GetValue(kOn, 0, i, valid)) << "bools read as ints";
    EXPECT_EQ(i, 1);
    EXPECT_TRUE(pb->GetValue(kAmount, 0, f, valid));
    EXPECT_EQ(f, 2.5f);
    EXPECT_TRUE(pb->GetValue(kTint, 0, c, valid));
    EXPECT_EQ(c, Color(0.5f, 0.5f, 0.5f));
    EXPECT_TRUE(pb->GetValue(kOffset, 0, p, valid));
    EXPECT_EQ(p, Point3(1, 2, 3));
    EXPECT_TRUE(pb->GetValue(kLabel, 0, s, valid));
    EXPECT_EQ(s, "hello");
    EXPECT_TRUE(pb->GetValue(kMap, 0, r, valid));
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(pb->GetFloat(kAngle), 0.5f);
    EXPECT_EQ(pb->GetStr(kFile), "");
    EXPECT_EQ(valid, FOREVER) << "values without keys hold for all time";
}

TEST_F(ParamBlock2Test, ReadsAndWritesOfTheWrongKindFail) {
    Interval valid = FOREVER;
    // The -1 markers differ from the defaults 4 and 2.5, so a failed read that still wrote its
    // output would show up below.
    float f = -1;
    int i = -1;
    EXPECT_FALSE(pb->GetValue(kCount, 0, f, valid));
    EXPECT_FALSE(pb->GetValue(kAmount, 0, i, valid));
    EXPECT_FALSE(pb->GetValue(999, 0, i, valid));
    EXPECT_EQ(f, -1);
    EXPECT_EQ(i, -1);
    Color c;
    EXPECT_FALSE(pb->GetValue(kOffset, 0, c, valid)) << "a point is not a colour";
    EXPECT_FALSE(pb->SetValue(kCount, 0, 2.0f));
    EXPECT_FALSE(pb->SetValue(kLabel, 0, 3));
    EXPECT_FALSE(pb->SetValue(999, 0, 3));
    EXPECT_EQ(pb->GetInt(kCount), 4);
    EXPECT_TRUE(owner.changes.empty()) << "a refused set announces nothing";
}

TEST_F(ParamBlock2Test, SetsClampToTheRange) {
    struct IntCase {
        ParamID id;
        int set, expect;
    };
    // Both sides of the range 1 to 100 are tried, plus a value inside it. A bool has no declared
    // range here and still comes back as 0 or 1, so 7 is stored as 1.
    for (const IntCase& c : {IntCase{kCount, 0, 1}, IntCase{kCount, 101, 100},
                             IntCase{kCount, 50, 50}, IntCase{kOn, 7, 1}, IntCase{kOn, 0, 0}}) {
        EXPECT_TRUE(pb->SetValue(c.id, 0, c.set));
        EXPECT_EQ(pb->GetInt(c.id), c.expect) << "id " << c.id << " set " << c.set;
    }
    struct FloatCase {
        ParamID id;
        float set, expect;
    };
    // An out-of-range set succeeds and stores the nearest limit: -3 becomes 0 and 12 becomes 10.
    // The angle has no range, so 1e6 must come through unchanged.
    for (const FloatCase& c :
         {FloatCase{kAmount, -3.0f, 0.0f}, FloatCase{kAmount, 12.0f, 10.0f},
          FloatCase{kGloss, 1.5f, 1.0f}, FloatCase{kGloss, 0.25f, 0.25f},
          FloatCase{kAngle, 1e6f, 1e6f}}) {
        EXPECT_TRUE(pb->SetValue(c.id, 0, c.set));
        EXPECT_EQ(pb->GetFloat(c.id), c.expect) << "id " << c.id << " set " << c.set;
    }
    EXPECT_TRUE(pb->SetValue(kTint, 0, Color(-1.0f, 0.3f, 2.0f)));
    EXPECT_EQ(pb->GetColor(kTint), Color(0.0f, 0.3f, 1.0f)) << "each channel clamps";
}

// NaN compares false with both limits, so clamping by comparison alone could let it through. The
// angle has no range that would stop an infinity. One bad component refuses the whole point,
// leaving the other two at their old values as well.
TEST_F(ParamBlock2Test, NonFiniteFloatsAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(pb->SetValue(kGloss, 0, nan));
    EXPECT_FALSE(pb->SetValue(kAngle, 0, inf));
    EXPECT_FALSE(pb->SetValue(kOffset, 0, Point3(0, nan, 0)));
    EXPECT_EQ(pb->GetFloat(kGloss), 1.0f);
    EXPECT_EQ(pb->GetFloat(kAngle), 0.5f);
    EXPECT_EQ(pb->GetPoint3(kOffset), Point3(1, 2, 3));
}

TEST_F(ParamBlock2Test, KeysInterpolateAndNarrowValidity) {
    AnimateOn();
    ASSERT_TRUE(pb->SetValue(kAmount, 0, 1.0f));
    ASSERT_TRUE(pb->SetValue(kAmount, 100, 3.0f));
    // The set succeeds although this parameter cannot be animated: with animation on it changes
    // the constant and makes no key.
    ASSERT_TRUE(pb->SetValue(kGloss, 100, 0.5f));
    AnimateOff();
    EXPECT_EQ(pb->NumKeys(kAmount), 2);
    EXPECT_EQ(pb->NumKeys(kGloss), 0) << "a parameter that is not animatable takes no keys";

    struct Case {
        TimeValue t;
        float value;
        Interval valid;
    };
    // Outside the two keys the nearest key's value holds, so validity runs from that key outward
    // without end. Between them the value changes with time and is good for one instant: at 50 it
    // is 1 + (3 - 1) * 50 / 100 = 2. The times 0 and 100 lie on the keys and count as part of the
    // constant stretches.
    const Case cases[] = {
        {-50, 1.0f, Interval(TIME_NegInfinity, 0)},
        {0, 1.0f, Interval(TIME_NegInfinity, 0)},
        {50, 2.0f, Interval(50, 50)},
        {100, 3.0f, Interval(100, TIME_PosInfinity)},
        {400, 3.0f, Interval(100, TIME_PosInfinity)},
    };
    for (const Case& c : cases) {
        Interval valid = FOREVER;
        float f = 0;
        ASSERT_TRUE(pb->GetValue(kAmount, c.t, f, valid));
        EXPECT_FLOAT_EQ(f, c.value) << "t " << c.t;
        EXPECT_EQ(valid, c.valid) << "t " << c.t;
    }

    // A read narrows what the caller already has; a constant parameter leaves it alone.
    Interval valid(-1000, 20);
    float f = 0;
    // The key at 0 ends the constant stretch, so -1000 to 20 meets minus infinity to 0 and leaves
    // -1000 to 0.
    pb->GetValue(kAmount, -10, f, valid);
    EXPECT_EQ(valid, Interval(-1000, 0));
    pb->GetValue(kGloss, -10, f, valid);
    EXPECT_EQ(valid, Interval(-1000, 0));
}

TEST_F(ParamBlock2Test, ColourKeysInterpolatePerChannel) {
    AnimateOn();
    pb->SetValue(kTint, 0, Color(0, 0, 0));
    pb->SetValue(kTint, 160, Color(1, 0.5f, 0));
    AnimateOff();
    Interval valid = FOREVER;
    Color c;
    // 40 of 160 ticks is a quarter of the way, giving 0.25 for red and 0.5 * 0.25 = 0.125 for
    // green. Blue is equal at both keys and adds no wider validity, because the interval belongs
    // to the colour as a whole.
    ASSERT_TRUE(pb->GetValue(kTint, 40, c, valid));
    EXPECT_FLOAT_EQ(c.r, 0.25f);
    EXPECT_FLOAT_EQ(c.g, 0.125f);
    EXPECT_FLOAT_EQ(c.b, 0.0f);
    EXPECT_EQ(valid, Interval(40, 40));
}

TEST_F(ParamBlock2Test, SetWithAnimationOffMovesAllKeys) {
    AnimateOn();
    pb->SetValue(kAmount, 0, 1.0f);
    pb->SetValue(kAmount, 100, 9.0f);
    AnimateOff();
    // The set works out the difference from the current value, 7 - 5 = 2, and adds it to both
    // keys. That gives 3 and 11, and the second is clamped to 10. Halfway between 3 and 10 is 6.5,
    // so a read at 50 can differ from the value just set.
    ASSERT_TRUE(pb->SetValue(kAmount, 50, 7.0f));  // was 5 at t 50
    EXPECT_EQ(pb->NumKeys(kAmount), 2);
    EXPECT_FLOAT_EQ(pb->GetFloat(kAmount, 0), 3.0f);
    EXPECT_FLOAT_EQ(pb->GetFloat(kAmount, 100), 10.0f) << "moved keys stay in the range";
    EXPECT_FLOAT_EQ(pb->GetFloat(kAmount, 50), 6.5f);
}

TEST_F(ParamBlock2Test, OwnerIsToldOfEachSetWithTheLastId) {
    pb->SetValue(kCount, 0, 7);
    pb->SetValue(kLabel, 0, "x");
    pb->SetValue(kGloss, 0, 0.1f);
    EXPECT_EQ(owner.changes, (std::vector<ParamID>{kCount, kLabel, kGloss}));
    EXPECT_EQ(pb->LastNotifyParamID(), kGloss);
}

TEST_F(ParamBlock2Test, ChangeOfAReferencedMapReachesTheOwnerAsItsParameter) {
    FakeTarget map(TEXMAP_CLASS_ID);
    ASSERT_TRUE(pb->SetValue(kMap, 0, &map));
    // Setting another parameter makes kCount the last id notified. The map's later change must
    // then be reported as kMap, found from the reference that sent it, and not as that leftover
    // id.
    pb->SetValue(kCount, 0, 9);
    owner.changes.clear();
    map.changed();
    EXPECT_EQ(owner.changes, (std::vector<ParamID>{kMap}));
}

TEST_F(ParamBlock2Test, MapsAreReferencesOfTheBlockOrOfTheOwner) {
    FakeTarget map(TEXMAP_CLASS_ID), other(TEXMAP_CLASS_ID), mtl(MATERIAL_CLASS_ID);
    // Slots are numbered in declaration order among the parameters the block itself refers to:
    // kMap gets 0 and kMaterial gets 1. kOwnersMap lies between them in the table but takes no
    // slot, because its target is kept in the owner's reference 1.
    EXPECT_EQ(pb->NumRefs(), 2) << "the map and the material; the owner holds the other map";

    ASSERT_TRUE(pb->SetValue(kMap, 0, &map));
    EXPECT_EQ(pb->GetReference(0), &map);
    EXPECT_TRUE(map.Dependents() == std::vector<RefMakerHandle>{pb});

    ASSERT_TRUE(pb->SetValue(kOwnersMap, 0, &other));
    EXPECT_EQ(owner.GetReference(1), &other);
    Interval valid = FOREVER;
    ReferenceTarget* r = nullptr;
    // The value is read through the block in the same way as kMap, so callers need not know which
    // object holds the reference.
    ASSERT_TRUE(pb->GetValue(kOwnersMap, 0, r, valid));
    EXPECT_EQ(r, &other);

    EXPECT_EQ(pb->GetMtl(kMap), nullptr) << "typed reads check the parameter's type";
    EXPECT_EQ(pb->GetINode(kMap), nullptr);
    EXPECT_EQ(pb->GetTexmap(kCount), nullptr);

    // The class of the target is checked before the old reference is dropped, so a refused set
    // leaves the earlier map in place.
    EXPECT_FALSE(pb->SetValue(kMap, 0, &mtl)) << "a material is not a map";
    EXPECT_EQ(pb->GetReference(0), &map);
    ASSERT_TRUE(pb->SetValue(kMaterial, 0, &mtl));
    EXPECT_EQ(pb->GetReference(1), &mtl);

    EXPECT_FALSE(pb->SetValue(kMap, 0, static_cast<ReferenceTarget*>(pb)))
        << "a block cannot reference itself";

    // Null is accepted as a way to clear the parameter. It must also remove the block from the
    // map's dependents, or the map would go on notifying a block that no longer uses it.
    ASSERT_TRUE(pb->SetValue(kMap, 0, static_cast<ReferenceTarget*>(nullptr)));
    EXPECT_EQ(pb->GetReference(0), nullptr);
    EXPECT_FALSE(map.HasDependents());
}

TEST_F(ParamBlock2Test, DeletedMapLeavesAnEmptyParameter) {
    FakeTarget* map = newMap();
    ASSERT_TRUE(pb->SetValue(kMap, 0, map));
    map->destroy();
    Interval valid = FOREVER;
    // Holds the old address so that the null below must come from the read. The pointer is not
    // followed after the map is destroyed.
    ReferenceTarget* r = map;
    ASSERT_TRUE(pb->GetValue(kMap, 0, r, valid));
    EXPECT_EQ(r, nullptr);
}

TEST_F(ParamBlock2Test, AccessorSeesSetsAndReads) {
    ASSERT_TRUE(pb->SetValue(kFilter, 32, 3.0f));
    EXPECT_EQ(accessor.sets, (std::vector<float>{3.0f}));
    EXPECT_EQ(accessor.lastOwner, &owner);
    EXPECT_EQ(accessor.lastId, kFilter);
    EXPECT_EQ(accessor.lastTime, 32);

    Interval valid = FOREVER;
    float f = 0;
    ASSERT_TRUE(pb->GetValue(kFilter, 64, f, valid));
    // The accessor turned 3 into 6 on the way in and added 100 on the way out. The set at 32 made
    // no key, so the read at 64 finds the same stored 6.
    EXPECT_EQ(f, 106.0f) << "the set stored the accessor's 6, the read added 100";
    EXPECT_EQ(valid, Interval(64, 64));
    EXPECT_EQ(accessor.gets, 1);
}

TEST_F(ParamBlock2Test, ResetAllRestoresDefaultsAndAnnouncesOnce) {
    FakeTarget map(TEXMAP_CLASS_ID), ownersMap(TEXMAP_CLASS_ID);
    // Changes one parameter of several kinds first, namely keyed, plain, string, block reference
    // and owner's reference, so that the reset has to undo every one of these forms of storage.
    AnimateOn();
    pb->SetValue(kAmount, 0, 1.0f);
    pb->SetValue(kAmount, 100, 3.0f);
    AnimateOff();
    pb->SetValue(kCount, 0, 50);
    pb->SetValue(kLabel, 0, "changed");
    pb->SetValue(kMap, 0, &map);
    pb->SetValue(kOwnersMap, 0, &ownersMap);
    owner.changes.clear();
    accessor.sets.clear();
    // Taken after the sets above, so the comparison below counts the reset alone.
    const int invalidated = cd.InvalidateCount();

    pb->ResetAll();
    EXPECT_EQ(pb->GetInt(kCount), 4);
    EXPECT_EQ(pb->GetStr(kLabel), "hello");
    EXPECT_EQ(pb->NumKeys(kAmount), 0);
    Interval valid = FOREVER;
    float f = 0;
    pb->GetValue(kAmount, 50, f, valid);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(valid, FOREVER);
    EXPECT_EQ(pb->GetReference(0), nullptr);
    EXPECT_EQ(owner.GetReference(1), nullptr);
    // The whole reset is announced once with id -1, which is no parameter's id, instead of once
    // for each value. Listeners must read -1 as a change to any of them.
    EXPECT_EQ(owner.changes, (std::vector<ParamID>{-1}));
    EXPECT_EQ(accessor.sets, (std::vector<float>{1.5f})) << "the accessor saw the default";
    EXPECT_EQ(cd.InvalidateCount(), invalidated + 1);

    accessor.sets.clear();
    // With both flags off the defaults go in without calling the accessor and without invalidating
    // the interface, so the count stays where the first reset left it.
    pb->ResetAll(FALSE, FALSE);
    EXPECT_TRUE(accessor.sets.empty());
    EXPECT_EQ(cd.InvalidateCount(), invalidated + 1);
}

TEST_F(ParamBlock2Test, ResetOneParameter) {
    pb->SetValue(kCount, 0, 50);
    pb->SetValue(kGloss, 0, 0.2f);
    owner.changes.clear();
    pb->Reset(kGloss);
    EXPECT_EQ(pb->GetFloat(kGloss), 1.0f);
    EXPECT_EQ(pb->GetInt(kCount), 50);
    // Resetting a single parameter announces its own id, unlike the -1 of a full reset, and leaves
    // the others as they were.
    EXPECT_EQ(owner.changes, (std::vector<ParamID>{kGloss}));
}

// ---- save and load ----

std::vector<uint8_t> saveBlock(IParamBlock2* pb) {
    MemorySave s;
    s.BeginChunk(0x2000);  // the chunk the scene saver opens for the object
    EXPECT_EQ(pb->Save(&s), IO_OK);
    EXPECT_EQ(s.EndChunk(), IO_OK);
    EXPECT_FALSE(s.Failed());
    return s.Bytes();
}

// The reverse of saveBlock: opens the outer chunk and lets the block read what is inside. A stream
// whose outer chunk cannot be opened counts as a load error, so broken data may fail here or in
// Load and the callers see the same result.
IOResult loadBlock(IParamBlock2* pb, std::vector<uint8_t> bytes) {
    MemoryLoad l(std::move(bytes));
    if (l.OpenChunk() != IO_OK)
        return IO_ERROR;
    IOResult r = pb->Load(&l);
    l.CloseChunk();
    return r;
}

TEST_F(ParamBlock2Test, SaveLoadRoundTrip) {
    AnimateOn();
    pb->SetValue(kAmount, -160, 1.0f);
    pb->SetValue(kAmount, 320, 8.0f);
    pb->SetValue(kTint, 0, Color(0.1f, 0.2f, 0.3f));
    pb->SetValue(kTint, 160, Color(0.9f, 0.8f, 0.7f));
    AnimateOff();
    pb->SetValue(kCount, 0, 77);
    pb->SetValue(kOn, 0, 0);
    pb->SetValue(kGloss, 0, 0.375f);
    pb->SetValue(kOffset, 0, Point3(-1, 0, 4));
    // The explicit length of 9 keeps the zero byte and the text after it. Built from a plain C
    // string, the value would end at "with" and the test would not show that strings are saved by
    // length.
    pb->SetValue(kLabel, 0, std::string("with\0zero", 9));
    pb->SetValue(kFile, 0, "maps/a.ovmap");
    pb->SetValue(kAngle, 0, 3.0f);
    pb->SetValue(kFilter, 0, 4.0f);  // transient: not saved
    const std::vector<uint8_t> bytes = saveBlock(pb);

    RecordingOwner other;
    cd.MakeAutoParamBlocks(&other);
    IParamBlock2* loaded = other.block(0);
    ASSERT_EQ(loadBlock(loaded, bytes), IO_OK);

    EXPECT_EQ(loaded->GetInt(kCount), 77);
    EXPECT_EQ(loaded->GetInt(kOn), 0);
    EXPECT_EQ(loaded->GetFloat(kGloss), 0.375f);
    EXPECT_EQ(loaded->GetPoint3(kOffset), Point3(-1, 0, 4));
    EXPECT_EQ(loaded->GetStr(kLabel), std::string("with\0zero", 9));
    EXPECT_EQ(loaded->GetStr(kFile), "maps/a.ovmap");
    EXPECT_EQ(loaded->GetFloat(kAngle), 3.0f);
    EXPECT_EQ(loaded->NumKeys(kAmount), 2);
    EXPECT_EQ(loaded->NumKeys(kTint), 2);
    // Covers times before, on, between and after the keys. Values are compared exactly, since the
    // keys are stored as whole 32-bit floats and the loaded block must interpolate from identical
    // numbers.
    for (TimeValue t : {-400, -160, 0, 80, 320, 1000}) {
        Interval a = FOREVER, b = FOREVER;
        float fa = 0, fb = 0;
        pb->GetValue(kAmount, t, fa, a);
        loaded->GetValue(kAmount, t, fb, b);
        EXPECT_EQ(fa, fb) << "t " << t;
        EXPECT_EQ(a, b) << "t " << t;
        EXPECT_EQ(pb->GetColor(kTint, t), loaded->GetColor(kTint, t)) << "t " << t;
    }
    Interval valid = FOREVER;
    float f = 0;
    loaded->GetValue(kFilter, 0, f, valid);
    EXPECT_EQ(f, 101.5f) << "the transient value is the default plus the accessor's 100";
}

// Fixes the byte layout, so a change that would make existing saved data unreadable fails here
// even if saving and loading still agree with each other. The block has no owner, so the test
// deletes it itself at the end.
TEST(ParamBlock2Bytes, SavedFormIsPinned) {
    ParamBlockDesc2 desc(5, "small", LocalName(), nullptr, 0);
    desc.addParam(ParamDef::Int(3, "n").def(7))
        .addParam(ParamDef::Float(4, "f").animatable())
        .addParam(ParamDef::Float(6, "t").transient().def(9.0))
        .addParam(ParamDef::Texmap(8, "m"));
    IParamBlock2* pb = CreateParameterBlock2(&desc, nullptr);
    AnimateOn();
    pb->SetValue(4, 0, 1.0f);
    pb->SetValue(4, 160, 2.0f);
    AnimateOff();
    // Numbers are little-endian. A chunk starts with a 2-byte id and a 4-byte length that includes
    // those 6 bytes: the header chunk is 6 + 2 = 8, and the keyed float is 6 + 8 + 2 * 8 = 30, or
    // 0x1E. The outer length is 6 + 8 + 18 + 30 = 62, or 0x3E, with the top bit set on this chunk
    // that contains others. A parameter body is id, type and key count, followed by one bare value
    // if the count is 0, or by time and value pairs.
    const std::vector<uint8_t> expected = {
        0x00, 0x20, 0x3E, 0x00, 0x00, 0x80,        // the saver's chunk around the block
        0x01, 0x00, 0x08, 0x00, 0x00, 0x00,        // header: block id 5
        0x05, 0x00,
        0x02, 0x00, 0x12, 0x00, 0x00, 0x00,        // id 3, int, no keys, 7
        0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
        0x02, 0x00, 0x1E, 0x00, 0x00, 0x00,        // id 4, float, two keys
        0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F,  // t 0: 1.0
        0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,  // t 160: 2.0
    };
    EXPECT_EQ(saveBlock(pb), expected) << "transient values and references are not saved";
    pb->DeleteThis();
}

// Builds a block stream by hand: a header for `blockId`, then the given parameter chunks.
std::vector<uint8_t> handMadeStream(BlockID blockId,
                                    const std::vector<std::function<void(ISave&)>>& params) {
    // Uses the chunk ids of the pinned layout, 0x0001 for the header and 0x0002 for a parameter.
    // The callbacks write just the body, so they can put in wrong contents while the chunk lengths
    // around them stay correct.
    MemorySave s;
    s.BeginChunk(0x2000);
    s.BeginChunk(0x0001);
    s.WriteUInt16(uint16_t(blockId));
    s.EndChunk();
    for (const auto& write : params) {
        s.BeginChunk(0x0002);
        write(s);
        s.EndChunk();
    }
    s.EndChunk();
    return s.Bytes();
}

TEST_F(ParamBlock2Test, LoadSkipsWhatItDoesNotKnow) {
    // The first three entries are dropped and the parameters keep their defaults, yet the load
    // succeeds. Chunk lengths let the reader step over a body it does not use, so one unusable
    // entry does not cost the valid ones after it, as the last entry shows.
    auto bytes = handMadeStream(0, {
        [](ISave& s) {  // an id the descriptor does not declare
            s.WriteUInt16(500);
            s.WriteUInt16(TYPE_INT);
            s.WriteUInt32(0);
            s.WriteInt32(1);
        },
        [](ISave& s) {  // a string saved where an int is declared
            s.WriteUInt16(kCount);
            s.WriteUInt16(TYPE_STRING);
            s.WriteUInt32(0);
            s.WriteUInt32(2);
            s.Write("ab", 2, nullptr);
        },
        [](ISave& s) {  // a float that is not finite
            s.WriteUInt16(kGloss);
            s.WriteUInt16(TYPE_FLOAT);
            s.WriteUInt32(0);
            s.WriteFloat(std::numeric_limits<float>::infinity());
        },
        [](ISave& s) {  // out of range: clamped
            s.WriteUInt16(kAmount);
            s.WriteUInt16(TYPE_FLOAT);
            s.WriteUInt32(0);
            s.WriteFloat(50.0f);
        },
    });
    ASSERT_EQ(loadBlock(pb, bytes), IO_OK);
    EXPECT_EQ(pb->GetInt(kCount), 4);
    EXPECT_EQ(pb->GetFloat(kGloss), 1.0f);
    EXPECT_EQ(pb->GetFloat(kAmount), 10.0f);

    // A chunk of unknown id among the block's chunks.
    pb->SetValue(kCount, 0, 33);
    MemorySave s;
    s.BeginChunk(0x2000);
    // The unknown chunk goes ahead of the block's own header, so the reader must pass over it
    // before it has seen any block id. Finding 33 in the other block shows that loading carried on
    // behind it.
    s.BeginChunk(0x0777);
    s.WriteInt32(5);
    s.EndChunk();
    ASSERT_EQ(pb->Save(&s), IO_OK);
    s.EndChunk();
    RecordingOwner other;
    cd.MakeAutoParamBlocks(&other);
    ASSERT_EQ(loadBlock(other.block(0), s.Bytes()), IO_OK);
    EXPECT_EQ(other.block(0)->GetInt(kCount), 33);
}

TEST_F(ParamBlock2Test, LoadRejectsBrokenData) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> good = saveBlock(pb);
    // Dropping 3 bytes makes the outer chunk claim more data than the stream holds.
    std::vector<uint8_t> cut(good.begin(), good.end() - 3);
    // The counts and lengths are chosen to defeat careless size sums. 0x10000000 keys of 8 bytes
    // come to 0x80000000, which is negative as a signed 32-bit number, and 0xFFFFFFF0 wraps to 0
    // when 16 is added. Both must be compared with the bytes left in the chunk before anything is
    // allocated or read.
    const Case cases[] = {
        {"another block's data", handMadeStream(3, {})},
        {"a truncated stream", cut},
        {"a value cut short", handMadeStream(0, {[](ISave& s) {
             s.WriteUInt16(kCount);
             s.WriteUInt16(TYPE_INT);
             s.WriteUInt32(0);
             s.WriteUInt16(1);
         }})},
        {"more keys than bytes", handMadeStream(0, {[](ISave& s) {
             s.WriteUInt16(kAmount);
             s.WriteUInt16(TYPE_FLOAT);
             s.WriteUInt32(0x10000000u);
             s.WriteInt32(0);
             s.WriteFloat(1.0f);
         }})},
        {"a string longer than its chunk", handMadeStream(0, {[](ISave& s) {
             s.WriteUInt16(kLabel);
             s.WriteUInt16(TYPE_STRING);
             s.WriteUInt32(0);
             s.WriteUInt32(0xFFFFFFF0u);
         }})},
    };
    for (const Case& c : cases) {
        // A fresh owner and block for each case, since a failed load may already have changed some
        // values.
        RecordingOwner other;
        cd.MakeAutoParamBlocks(&other);
        EXPECT_EQ(loadBlock(other.block(0), c.bytes), IO_ERROR) << c.name;
    }
}

// ---- clone ----

TEST_F(ParamBlock2Test, CloneCopiesValuesKeysAndClonesMaps) {
    FakeTarget map(TEXMAP_CLASS_ID, 7);
    AnimateOn();
    pb->SetValue(kAmount, 0, 1.0f);
    pb->SetValue(kAmount, 100, 3.0f);
    AnimateOff();
    pb->SetValue(kCount, 0, 12);
    pb->SetValue(kMap, 0, &map);

    RemapDir remap;
    // Cloning starts at the owner, and the block and its map follow through the same RemapDir. The
    // cloned block must therefore point to the cloned owner and not back to the original.
    auto* ownerClone = static_cast<RecordingOwner*>(remap.CloneRef(&owner));
    ASSERT_NE(ownerClone, nullptr);
    IParamBlock2* c = ownerClone->block(0);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c, pb);
    EXPECT_EQ(c->GetOwner(), ownerClone);
    EXPECT_EQ(c->GetInt(kCount), 12);
    EXPECT_FLOAT_EQ(c->GetFloat(kAmount, 50), 2.0f);
    auto* mapClone = dynamic_cast<FakeTarget*>(c->GetReference(0));
    ASSERT_NE(mapClone, nullptr);
    // The fake marks its copies by adding 1000 to the tag, so 1007 shows a copy of this map and
    // not the original with tag 7.
    EXPECT_EQ(mapClone->tag, 1007);

    c->SetValue(kCount, 0, 3);
    EXPECT_EQ(pb->GetInt(kCount), 12) << "the clone is independent";
    // The list holds this one set and nothing else, so copying the values in did not notify the
    // new owner.
    EXPECT_EQ(ownerClone->changes, (std::vector<ParamID>{kCount}));
    // The clones are separate objects that the test has to destroy. The map is released from the
    // block first, so it has no user left when it goes, and the owner follows last.
    c->SetValue(kMap, 0, static_cast<ReferenceTarget*>(nullptr));
    mapClone->destroy();
    ownerClone->destroy();
}

}  // namespace
