/*
 * Checks how a class descriptor keeps the parameter block descriptors that name it as owner, and
 * how it tracks the object being edited between BeginEditParams and EndEditParams. A minimal
 * descriptor with fixed answers plays the class, and each test builds its own, so no state carries
 * over between them.
 */
#include "host/core/ClassDesc.h"

#include <gtest/gtest.h>

#include "host/core/Animatable.h"
#include "host/core/Interface.h"
#include "host/core/ParamBlockDesc2.h"

namespace {

class PlainDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL) override { return nullptr; }
    const char* ClassName() override { return "Plain"; }
    SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(7, 7); }
    const char* Category() override { return ""; }
};

TEST(ClassDesc, ParameterBlockDescriptorsAreListedOnceAndFoundById) {
    PlainDesc cd;
    // Passing &cd registers the block with its owner, so the order of these two declarations fixes
    // the indices 0 and 1 used below.
    ParamBlockDesc2 params(0, "params", LocalName(), &cd, 0);
    ParamBlockDesc2 gi(4, "GI", LocalName(), &cd, 0);
    cd.AddParamBlockDesc(&gi);  // already registered by its constructor
    cd.AddParamBlockDesc(nullptr);

    ASSERT_EQ(cd.NumParamBlockDescs(), 2);
    EXPECT_EQ(cd.GetParamBlockDesc(0), &params);
    EXPECT_EQ(cd.GetParamBlockDesc(1), &gi);
    EXPECT_EQ(cd.GetParamBlockDesc(2), nullptr);
    EXPECT_EQ(cd.GetParamBlockDesc(-1), nullptr);
    // ID 4 sits at index 1, so a lookup that mixed up IDs and indices would fail here.
    EXPECT_EQ(cd.GetParamBlockDescByID(4), &gi);
    EXPECT_EQ(cd.GetParamBlockDescByID(0), &params);
    EXPECT_EQ(cd.GetParamBlockDescByID(3), nullptr);
}

TEST(ClassDesc, EditingStateFollowsBeginAndEndAndInvalidationIsCounted) {
    PlainDesc cd;
    struct Obj : ReferenceTarget {} a, b;
    cd.BeginEditParams(GetIObjParam(), &a, 0, nullptr);
    EXPECT_EQ(cd.EditObject(), &a);
    EXPECT_EQ(cd.EditInterface(), GetIObjParam());
    cd.EndEditParams(GetIObjParam(), &b, 0, nullptr);  // not the edited object: ignored
    EXPECT_EQ(cd.EditObject(), &a);
    cd.EndEditParams(GetIObjParam(), &a, 0, nullptr);
    EXPECT_EQ(cd.EditObject(), nullptr);

    cd.InvalidateUI();
    cd.InvalidateUI(nullptr);
    EXPECT_EQ(cd.InvalidateCount(), 2);
}

}  // namespace
