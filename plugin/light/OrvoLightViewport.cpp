// OrvoLight in the viewports: its wireframe (plane, box, sphere), hit testing through the same
// drawing, and interactive creation by dragging in the construction plane.

#include "plugin/light/OrvoLight.h"

#include <cmath>

#include "host/core/ParamBlock2.h"
#include "host/scene/INode.h"
#include "host/viewport/GraphicsWindow.h"
#include "host/viewport/ViewExp.h"

namespace {

constexpr int kHitSize = 4;           // pixels around the mouse point
constexpr int kCircleSegments = 10;   // segments of each of the sphere's circles
// Bit 8 of the hit test's flags: when it is set, the window's hit code is left standing after a
// hit.
constexpr uint32_t kHitKeepCode = 1u << 8;

// Draws one primitive and, in hit mode, logs the node once when the window reports a hit.
struct Drawer {
    GraphicsWindow* gw;
    ViewExp* vpt;
    INode* node;
    bool hitMode;
    int flags;
    bool hit = false;

    // Runs after each primitive. The hit flag keeps the node from being logged again when several
    // lines are hit, or when a kept hit code still reports the first one. Clearing the code lets
    // the next primitive be judged by itself.
    void after() {
        if (!hitMode || !gw->checkHitCode())
            return;
        if (!hit)
            vpt->LogHit(node);
        hit = true;
        if (!(uint32_t(flags) & kHitKeepCode))
            gw->clearHitCode();
    }
    void polyline(std::initializer_list<Point3> pts) {
        gw->polyline(int(pts.size()), pts.begin());
        after();
    }
    void segment(Point3 a, Point3 b) {
        const Point3 two[2] = {a, b};
        gw->segment(two);
        after();
    }
};

} // namespace

// Serves both Display and HitTest, so the lines that can be picked are exactly the lines that are
// drawn. Hit mode sets up a hit region in place of a colour.
int OrvoLight::drawLight(TimeValue t, INode* inode, ViewExp* vpt, bool hitMode, int type,
                         int crossing, int flags, IPoint2* p) {
    // The shape below is drawn from type_ and size_, so the cache has to be brought to time t
    // first.
    refreshCache(t);
    GraphicsWindow* gw = vpt->getGW();
    const uint32_t limits = gw->getRndLimits();
    if (hitMode) {
        HitRegion region;
        region.type = type;
        region.crossing = crossing;
        region.epsilon = kHitSize;
        if (p)
            region.pt = *p;
        gw->setHitRegion(&region);
        // Bit 0x0002 goes off and 0x1000 goes on while the other limits stay: 0x0007 becomes
        // 0x1005.
        gw->setRndLimits((limits & ~0x1002u) | 0x1000u);
        gw->clearHitCode();
    } else {
        const int colour = inode->Selected() ? COLOR_SELECTION
                           : inode->IsFrozen() ? COLOR_FREEZE
                                               : COLOR_LIGHT_OBJ;
        gw->setColor(LINE_COLOR, GetUIColor(colour));
    }
    gw->setTransform(inode->GetObjectTM(t));

    Drawer d{gw, vpt, inode, hitMode, flags};
    const float s0 = size_[0], s1 = size_[1], s2 = size_[2];
    if (type_ == kLightPlane) {
        // The first five points close the outline and the sixth runs on across it as one diagonal;
        // the segment after it is the other diagonal. Sizes are half extents, so the plane spans
        // -s0 to s0.
        d.polyline({{-s0, -s1, 0}, {-s0, s1, 0}, {s0, s1, 0}, {s0, -s1, 0}, {-s0, -s1, 0},
                    {s0, s1, 0}});
        d.segment({-s0, s1, 0}, {s0, -s1, 0});
        // A line from the centre along local +Z, half as long as the diagonal of s0 and s1: 30 and
        // 40 give 25.
        d.segment({0, 0, 0}, {0, 0, 0.5f * std::sqrt(s0 * s0 + s1 * s1)});
    } else if (type_ == kLightBox) {
        // One stroke draws the bottom loop, climbs the edge at (-s0, -s1) and draws the top loop;
        // the three segments add the other upright edges.
        d.polyline({{-s0, -s1, -s2}, {-s0, s1, -s2}, {s0, s1, -s2}, {s0, -s1, -s2},
                    {-s0, -s1, -s2}, {-s0, -s1, s2}, {-s0, s1, s2}, {s0, s1, s2}, {s0, -s1, s2},
                    {-s0, -s1, s2}});
        d.segment({-s0, s1, -s2}, {-s0, s1, s2});
        d.segment({s0, s1, -s2}, {s0, s1, s2});
        d.segment({s0, -s1, -s2}, {s0, -s1, s2});
    } else if (type_ == kLightSphere) {
        // A tenth of a turn, 36 degrees. The 0.1 must stay 1 / kCircleSegments, or the circles no
        // longer close exactly.
        const float step = 0.1f * 2.0f * float(M_PI);
        for (int plane = 0; plane < 3; plane++)
            for (int i = 0; i < kCircleSegments; i++) {
                const float a = step * float(i), b = step * float(i + 1);
                // Gives the point at an angle on the circle in the XY, YZ or XZ plane, for plane
                // 0, 1 and 2; s0 alone is the radius.
                const auto at = [&](float ang) {
                    const float c = s0 * std::cos(ang), s = s0 * std::sin(ang);
                    return plane == 0 ? Point3(c, s, 0) : plane == 1 ? Point3(0, c, s)
                                                                      : Point3(c, 0, s);
                };
                d.segment(at(a), at(b));
            }
    }
    if (hitMode) {
        // The limits saved on entry go back, so later drawing in this window is not affected by
        // the hit test.
        gw->setRndLimits(limits);
        gw->setHitRegion(nullptr);
    }
    return d.hit ? 1 : 0;
}

int OrvoLight::Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) {
    drawLight(t, inode, vpt, false, 0, 0, flags, nullptr);
    return 0;
}

int OrvoLight::HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
                       ViewExp* vpt) {
    return drawLight(t, inode, vpt, true, type, crossing, flags, p);
}

// The first click fixes one point, moves update the light while dragging, and the second point
// ends the creation. Other messages change nothing and let it go on.
int OrvoLight::CreateCallBack::proc(ViewExp* vpt, int msg, int point, int, IPoint2 m,
                                    Matrix3& mat) {
    if (msg == MOUSE_ABORT)
        return CREATE_ABORT;
    if (msg == MOUSE_POINT && point == 0) {
        // Both points start out equal, so a plane or sphere begins with size zero.
        first = current = vpt->SnapPoint(m);
        applySizeRule(mat);
        return CREATE_CONTINUE;
    }
    if (msg == MOUSE_POINT && point == 1) {
        current = vpt->SnapPoint(m);
        applySizeRule(mat);
        return CREATE_STOP;
    }
    if (msg == MOUSE_MOVE && point == 1) {
        current = vpt->SnapPoint(m);
        applySizeRule(mat);
    }
    return CREATE_CONTINUE;
}

// Turns the drag from first to current into position and sizes, by the light's type. Types other
// than plane and sphere leave the matrix and the block untouched.
void OrvoLight::CreateCallBack::applySizeRule(Matrix3& mat) {
    IParamBlock2* pb = light ? light->pblock() : nullptr;
    if (!pb)
        return;
    const int type = pb->GetInt(kLightType, 0);
    const Point3 d = current - first;
    if (type == kLightPlane) {
        // The plane is centred between the two corners, and the drag is projected on the matrix's
        // own axes. With unit axes along X and Y, a drag from (0, 0, 0) to (10, 4, 0) gives the
        // centre (5, 2, 0) and half sizes 5 and 2. The absolute value allows dragging in either
        // direction.
        mat.SetTrans((first + current) * 0.5f);
        const Point3 x = mat.GetRow(0), y = mat.GetRow(1);
        pb->SetValue(kLightSize0, 0, std::fabs(DotProd(d, x)) * 0.5f);
        pb->SetValue(kLightSize1, 0, std::fabs(DotProd(d, y)) * 0.5f);
    } else if (type == kLightSphere) {
        // The sphere stays centred on the first point; a drag by (3, 4, 0) gives radius 5.
        mat.SetTrans(first);
        pb->SetValue(kLightSize0, 0, Length(d));
    }
}
