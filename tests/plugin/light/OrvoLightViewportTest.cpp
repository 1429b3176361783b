/*
 * Exercises the light where the user meets it: drawing and picking in a viewport, creation by
 * mouse and the parameter rollout. The drawing and picking tests put a light on a node, call it
 * with a fresh ViewExp and read back what the view recorded, either drawn primitives or logged
 * hits. The creation test feeds mouse messages to the light's callback and reads the resulting
 * sizes and matrix. The rollout test opens and closes the parameter panel around changes of one
 * switch.
 */
#include "plugin/light/OrvoLight.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/core/Interface.h"
#include "host/core/ParamBlock2.h"
#include "host/scene/INode.h"
#include "host/ui/ParamMap2.h"
#include "host/ui/Window.h"
#include "host/viewport/MouseCallBack.h"
#include "host/viewport/ViewExp.h"

namespace {

// Serves the lights that are held without a node; like other host objects they end through
// DeleteThis.
struct Release {
    void operator()(Animatable* a) const { a->DeleteThis(); }
};

// A light on a node at `position`, of a type and sizes.
struct LightOnNode {
    LightOnNode(int type, float s0, float s1, float s2 = 1.0f) : node("area") {
        light = static_cast<OrvoLight*>(GetOrvoLightDesc().Create(FALSE));
        node.SetObjectRef(light);
        IParamBlock2* pb = light->pblock();
        // Every value is written, even one equal to its default, because the light's cached type
        // and sizes change only when the block is set.
        pb->SetValue(kLightType, 0, type);
        pb->SetValue(kLightSize0, 0, s0);
        pb->SetValue(kLightSize1, 0, s1);
        pb->SetValue(kLightSize2, 0, s2);
    }
    INode node;
    // A plain pointer for the tests' convenience; this struct does not delete the light itself.
    OrvoLight* light = nullptr;
};

using Points = std::vector<Point3>;

// Compares each axis on its own, with the limit excluded.
bool near(const Point3& a, const Point3& b) {
    return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f &&
           std::fabs(a.z - b.z) < 1e-4f;
}

} // namespace

TEST(OrvoLightViewport, PlaneBoxAndSphereDrawTheirPrimitives) {
    {
        LightOnNode l(kLightPlane, 3, 4);
        ViewExp vpt;
        EXPECT_EQ(l.light->Display(0, &l.node, &vpt, 0), 0);
        const auto& d = vpt.getGW()->drawn();
        ASSERT_EQ(d.size(), 3u);
        EXPECT_EQ(d[0].kind, DrawnPrimitive::Polyline);
        // The first five points close the rectangle. The sixth runs on from the starting corner to
        // the opposite one, so the same polyline also draws the first diagonal.
        const Points outline{{-3, -4, 0}, {-3, 4, 0}, {3, 4, 0}, {3, -4, 0}, {-3, -4, 0}, {3, 4, 0}};
        ASSERT_EQ(d[0].points.size(), outline.size());
        for (size_t i = 0; i < outline.size(); i++)
            EXPECT_TRUE(near(d[0].points[i], outline[i])) << i;
        EXPECT_TRUE(near(d[1].points[0], {-3, 4, 0}) && near(d[1].points[1], {3, -4, 0}));
        EXPECT_TRUE(near(d[2].points[1], {0, 0, 2.5f})); // half the half-diagonal 5
    }
    {
        LightOnNode l(kLightBox, 1, 2, 3);
        ViewExp vpt;
        l.light->Display(0, &l.node, &vpt, 0);
        const auto& d = vpt.getGW()->drawn();
        ASSERT_EQ(d.size(), 4u);
        // Ten points draw nine lines: a closed loop at the bottom, one upright and a closed loop
        // at the top, which starts at index 5. The three segments that follow are the other
        // uprights, making the box's 12 edges.
        EXPECT_EQ(d[0].points.size(), 10u);
        EXPECT_TRUE(near(d[0].points[5], {-1, -2, 3}));
        for (size_t i = 1; i < 4; i++)
            EXPECT_EQ(d[i].kind, DrawnPrimitive::Segment);
    }
    {
        // The second size is 0 to show that the radius comes from the first alone.
        LightOnNode l(kLightSphere, 2, 0);
        ViewExp vpt;
        l.light->Display(0, &l.node, &vpt, 0);
        const auto& d = vpt.getGW()->drawn();
        ASSERT_EQ(d.size(), 30u); // three circles of ten segments
        for (const DrawnPrimitive& p : d)
            for (const Point3& q : p.points)
                EXPECT_NEAR(Length(q), 2.0f, 1e-4f);
        // Ten segments to a circle make steps of 36 degrees, or 0.2 pi, so the first segment ends
        // at that angle.
        EXPECT_TRUE(near(d[0].points[1], {2 * std::cos(0.2f * float(M_PI)), 2 * std::sin(0.2f * float(M_PI)), 0}));
    }
}

TEST(OrvoLightViewport, LineColourFollowsSelectionAndFreezing) {
    LightOnNode l(kLightPlane, 1, 1);
    // The first case sets both states, which shows that selection takes precedence over freezing.
    const struct {
        bool selected, frozen;
        int colour;
    } cases[] = {{true, true, COLOR_SELECTION}, {false, true, COLOR_FREEZE},
                 {false, false, COLOR_LIGHT_OBJ}};
    for (const auto& c : cases) {
        l.node.SetSelected(c.selected);
        l.node.Freeze(c.frozen);
        ViewExp vpt;
        l.light->Display(0, &l.node, &vpt, 0);
        const Point3 want = GetUIColor(c.colour);
        EXPECT_TRUE(near(vpt.getGW()->drawn()[0].color, want)) << c.colour;
    }
}

TEST(OrvoLightViewport, AClickNearAnEdgeHitsAndLogsTheNodeOnce) {
    LightOnNode l(kLightPlane, 10, 5);
    l.node.PositionTrack().SetKey(0, Point3(2, 0, 0));
    const struct {
        IPoint2 mouse;
        bool hit;
    } cases[] = {
        // The view: 10 pixels a unit, the origin at (320, 240). The right edge x = 12 lies at
        // screen x 440; the diagonal passes the centre (340, 240).
        {{444, 250}, true},  // 4 pixels from the right edge
        {{445, 250}, false}, // 5 pixels
        {{341, 240}, true},  // on both diagonals and the normal's foot
        {{300, 280}, false},
    };
    for (const auto& c : cases) {
        ViewExp vpt;
        GraphicsWindow* gw = vpt.getGW();
        // Gives the window a recognisable set of limits, so that the later check can tell whether
        // HitTest put them back.
        gw->setRndLimits(GW_WIREFRAME | 0x1000 | 0x10);
        // HitTest takes a pointer to a mutable point, so it gets a copy of the constant case.
        IPoint2 p = c.mouse;
        // Only lines can be picked. The click at (300, 280) is world (-2, -4), inside the
        // rectangle but 10 pixels from the bottom edge, so it misses.
        EXPECT_EQ(l.light->HitTest(0, &l.node, POINT_RGN, 0, 0, &p, &vpt), c.hit ? 1 : 0)
            << c.mouse.x << "," << c.mouse.y;
        // The click at (341, 240) is near several primitives, yet the node may be logged only
        // once.
        EXPECT_EQ(vpt.hits().size(), c.hit ? 1u : 0u);
        EXPECT_EQ(gw->getRndLimits(), GW_WIREFRAME | 0x1000u | 0x10u); // restored
        EXPECT_FALSE(gw->checkHitCode()); // cleared after each primitive (flag bit 8 not set)
    }
    // With bit 8 of the flags the hit code stays set.
    ViewExp vpt;
    IPoint2 p{444, 250};
    EXPECT_EQ(l.light->HitTest(0, &l.node, POINT_RGN, 0, 1 << 8, &p, &vpt), 1);
    EXPECT_TRUE(vpt.getGW()->checkHitCode());
    EXPECT_EQ(vpt.hits().size(), 1u);
}

TEST(OrvoLightViewport, CreationSizesPlanesAndSpheresButNotBoxes) {
    // Plays one whole creation: press, move, second click. The sizes are returned by value because
    // the light is released when the lambda ends; the matrix comes back through the reference.
    const auto drag = [](int type, Matrix3& mat) {
        OrvoLight* light = static_cast<OrvoLight*>(GetOrvoLightDesc().Create(FALSE));
        std::unique_ptr<OrvoLight, Release> hold(light);
        light->pblock()->SetValue(kLightType, 0, type);
        CreateMouseCallBack* cb = light->GetCreateMouseCallBack();
        ViewExp vpt; // the view puts world (0,0) at (320,240), 10 pixels a unit
        EXPECT_EQ(cb->proc(&vpt, MOUSE_POINT, 0, 0, {320, 240}, mat), CREATE_CONTINUE);
        EXPECT_EQ(cb->proc(&vpt, MOUSE_MOVE, 1, 0, {370, 220}, mat), CREATE_CONTINUE);
        EXPECT_EQ(cb->proc(&vpt, MOUSE_POINT, 1, 0, {420, 200}, mat), CREATE_STOP);
        IParamBlock2* pb = light->pblock();
        return std::make_tuple(pb->GetFloat(kLightSize0, 0), pb->GetFloat(kLightSize1, 0),
                               pb->GetFloat(kLightSize2, 0));
    };
    Matrix3 plane;
    auto [p0, p1, p2] = drag(kLightPlane, plane);
    // The drag runs from world (0, 0) to (10, 4), as screen y points down. The two clicks are
    // opposite corners, so the centre is (5, 2) and the half sizes are 5 and 2.
    EXPECT_TRUE(near(plane.GetTrans(), {5, 2, 0}));
    EXPECT_FLOAT_EQ(p0, 5.0f);
    EXPECT_FLOAT_EQ(p1, 2.0f);
    Matrix3 sphere;
    auto [s0, s1, s2] = drag(kLightSphere, sphere);
    EXPECT_TRUE(near(sphere.GetTrans(), {0, 0, 0}));
    // A sphere keeps its centre at the first click and takes the distance to the last as its
    // radius: the root of 10 x 10 + 4 x 4 = 116.
    EXPECT_NEAR(s0, std::sqrt(116.0f), 1e-4f);
    Matrix3 box;
    // A translation set beforehand shows that dragging a box leaves the matrix alone; its sizes
    // stay at the default 10.
    box.SetTrans(Point3(7, 7, 7));
    auto [b0, b1, b2] = drag(kLightBox, box);
    EXPECT_TRUE(near(box.GetTrans(), {7, 7, 7}));
    EXPECT_FLOAT_EQ(b0, 10.0f);
    EXPECT_FLOAT_EQ(b1, 10.0f);
    EXPECT_FLOAT_EQ(b2, 10.0f);
    (void)p2;
    (void)s1;
    (void)s2;
    // An abort ends the creation.
    OrvoLight* light = static_cast<OrvoLight*>(GetOrvoLightDesc().Create(FALSE));
    std::unique_ptr<OrvoLight, Release> hold(light);
    ViewExp vpt;
    Matrix3 m;
    EXPECT_EQ(light->GetCreateMouseCallBack()->proc(&vpt, MOUSE_ABORT, 0, 0, {0, 0}, m),
              CREATE_ABORT);
}

TEST(OrvoLightRollout, PortalGreysOutItsSixControlsAlsoAfterReopening) {
    OrvoLight* light = static_cast<OrvoLight*>(GetOrvoLightDesc().Create(FALSE));
    std::unique_ptr<OrvoLight, Release> hold(light);
    IParamBlock2* pb = light->pblock();
    // Colour, multiplier, "Invisible", "Ignore light normals", "Normalize intensity", "No
    // decay" by their controls; "On" and the sizes stay.
    const int greyed[] = {437, 792, 430, 442, 445, 448};
    const int kept[] = {415, 428, 901, 453, 787};
    // The ASSERT inside returns from this lambda only, and the test goes on after it. The map is
    // fetched anew on each call because closing the rollout drops it.
    const auto check = [&](bool portal) {
        ASSERT_NE(pb->GetMap(), nullptr);
        HWND w = pb->GetMap()->GetHWnd();
        for (int id : greyed)
            EXPECT_EQ(IsWindowEnabled(GetDlgItem(w, id)) != 0, !portal) << id;
        for (int id : kept)
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, id))) << id;
    };
    light->BeginEditParams(GetIObjParam(), 0, nullptr);
    check(false);
    // Set while the rollout is open, so the controls must react to the change itself.
    pb->SetValue(kLightSkylightPortal, 0, 1);
    check(true);
    light->EndEditParams(GetIObjParam(), 0, nullptr);
    EXPECT_EQ(pb->GetMap(), nullptr);
    light->BeginEditParams(GetIObjParam(), 0, nullptr);
    // No value changes between closing and reopening, so the grey state must come from the stored
    // switch when the rollout is built.
    check(true);
    pb->SetValue(kLightSkylightPortal, 0, 0);
    check(false);
    light->EndEditParams(GetIObjParam(), 0, nullptr);
}
