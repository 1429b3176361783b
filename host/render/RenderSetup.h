#pragma once
// RenderSetup: what the host renders its current scene with, as it hands it to a renderer's
// Open: the render parameters (from the scene's render settings), the camera node and the
// default lights (one when the scene has no light). The host sets it before a render and, in a
// render server, after each scene load, so that a renderer filling a sequence record outside
// Open (for a render server) fills it as Open would. Guarded: any thread may read it.

#include <vector>

#include "host/render/RendParams.h"
#include "host/scene/DefaultLight.h"

class INode;

struct RenderSetup {
    RendParams rp;
    INode* camera = nullptr;
    std::vector<DefaultLight> defaultLights;
};

void SetHostRenderSetup(const RenderSetup& setup);
RenderSetup GetHostRenderSetup();
void ClearHostRenderSetup();
