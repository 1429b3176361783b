#pragma once
// DefaultLightDesc: the core's light descriptor for one of the host's default lights, the
// lights a render uses when the scene has none. A node-less host descriptor that lights every
// point from its position with its colour, without attenuation or shadow; N·L may be negative.
// It lights diffuse and specular. A light whose transform is all zeros follows the view: the
// render light moves it to the camera every frame.
//
// Position is in world space. Made by the render light that owns it and released through
// DeleteThis; Illuminate runs on every render thread at once and only reads.

#include "core/scene/CoreLightDesc.h"

struct DefaultLight;

class DefaultLightDesc final : public CoreLightDesc {
public:
    explicit DefaultLightDesc(const DefaultLight& light);

    BOOL Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir, float& dot_nl,
                    float& diffuseCoef) override;

    Color colour;
    Point3 position;    // world space
    int followView = 0; // 1: placed at the camera every frame
};
