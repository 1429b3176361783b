#pragma once
// A default light: the light a renderer uses when the scene has none. Its colour is in the
// light state, its place in the transform; a transform whose twelve entries are all zero
// means "at the viewer", so the light moves with the view.

#include "host/scene/Light.h"

struct DefaultLight {
    LightState ls;
    Matrix3 tm{false};
};

// The host's default lighting of a render: one white light of intensity 1 at the viewer.
DefaultLight MakeViewDefaultLight();
