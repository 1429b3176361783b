#include "host/viewport/ViewExp.h"

Point3 ViewExp::SnapPoint(IPoint2 mouse) const {
    // The top view looks down the world's z axis: the point under the mouse in the plane
    // z = 0 of world space, placed on the construction plane's grid.
    const Point3 w = gw_.fromScreen(mouse);
    const Point3 origin = construction_.GetRow(3);
    return Point3(w.x, w.y, origin.z);
}
