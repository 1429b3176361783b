#pragma once
// The plug-in's dialog templates: the fourteen rollouts and the About rollout of the render
// settings, the presets dialog and the two properties dialogs. The controls bound to
// parameters come from the blocks' control descriptions, with their captions; the others are
// listed here. Some controls of the System and Override output rollouts lie beyond the
// rollout's width, where no user sees them.

#include "host/core/HostTypes.h"

// Dialog resources.
enum RendererDialogId : int {
    kDlgAbout = 136,
    kDlgImageSampler = 138,
    kDlgDOF = 140,
    kDlgGI = 142,
    kDlgGIAdvanced = 145,
    kDlgCaustics = 147,
    kDlgEnvironment = 149,
    kDlgMotionBlur = 151,
    kDlgCamera = 154,
    kDlgGBuffer = 156,
    kDlgSystem = 158,
    kDlgQMC = 161,
    kDlgGlobalPhotonMap = 166,
    kDlgGlobalSwitches = 917,
    kDlgOverrideOutput = 920,
    kDlgPresets = 10011,
    kDlgObjectProperties = 128,
    kDlgLightProperties = 132,
};

constexpr int kRolloutWidth = 283;

// Registers every template under `module` (again harmlessly).
void registerRendererTemplates(HINSTANCE module);
