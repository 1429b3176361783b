/*
 * Builds a white omni light, switched on, with its transform marking the viewer's position.
 */
#include "host/scene/DefaultLight.h"

DefaultLight MakeViewDefaultLight() {
    DefaultLight l;
    l.ls.type = OMNI_LGT;
    l.ls.color = Color(1, 1, 1);
    l.ls.intens = 1.0f;
    l.ls.on = TRUE;
    l.tm = Matrix3(false);
    return l;
}
