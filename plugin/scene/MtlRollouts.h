#pragma once
// The rollouts of the renderer's materials: the layouts of OrvoMtl's rollout 115 and the
// wrapper's rollout 164 as dialog templates of the plug-in, their dialog procedures, and the
// material-editor dialogs that install them. Host's user-interface thread only.

#include "host/core/HostTypes.h"

class IAutoMParamDlg;
class IMtlParams;
class IParamMap2;
class ParamMap2UserDlgProc;
class ReferenceTarget;

// Registers both templates under the plug-in's module (again replaces them); the dialogs
// below do it before they open.
void registerMtlRolloutTemplates();

// Rollout 115's procedure: fills combos 643 ("Phong", "Blinn", "Ward") and 898 ("RGB",
// "Monochrome") when the rollout opens and selects brdf_type and preservationMode; a selection
// change sets the parameter at time 0.
ParamMap2UserDlgProc* newOrvoMtlDlgProc();
// Rollout 164's procedure: the matte controls follow "MatteSurface" when the rollout opens.
ParamMap2UserDlgProc* newOrvoMtlWrapperDlgProc();

// The material editor's dialogs of a material: the class's automatic rollouts with the
// procedure installed on the map of block 0.
IAutoMParamDlg* createMtlParamDlgs(ReferenceTarget* mtl, IMtlParams* imp, bool wrapper);

// Selects the combo of brdf_type in an open OrvoMtl rollout from its block.
void selectBRDFCombo(IParamMap2* map);
