// Which controls of the render settings are usable: the enabling rules of one rollout, the
// filter controls of the chosen kernel, the irradiance-map presets, and the refresh that
// re-runs the rules when a parameter they depend on changes.

#include <algorithm>
#include <cmath>

#include "host/core/ParamBlock2.h"
#include "host/filter/FilterKernel.h"
#include "host/ui/ParamMap2.h"
#include "plugin/renderer/ORender.h"
#include "plugin/renderer/RendererParamDlg.h"
#include "plugin/renderer/RendererParams.h"

using namespace rparam;

namespace {

// The five values of each preset, in the order written; row 0 ("Custom") writes nothing.
constexpr int kPresetCount = 8;
constexpr float kPresets[kPresetCount][5] = {
    {0, 0, 0, 0, 0},
    {-4, -3, 0.4f, 0.5f, 0.1f},
    {-3, -2, 0.4f, 0.5f, 0.1f},
    {-3, -1, 0.4f, 0.5f, 0.1f},
    {-3, -1, 0.3f, 0.3f, 0.5f},
    {-3, 0, 0.3f, 0.25f, 0.1f},
    {-3, 0, 0.25f, 0.25f, 0.5f},
    {-3, 1, 0.2f, 0.2f, 0.3f},
};
// Entry c names the parameter that receives column c of kPresets, so the two must be reordered
// together. refreshForChange tests for the same five ids and has to follow any change to this
// list.
constexpr ParamID kPresetParams[5] = {gi_irradmap_minRate, gi_irradmap_maxRate, gi_irradmap_colorThreshold,
                                      gi_irradmap_normalThreshold, gi_irradmap_distThreshold};

// Parameters whose change re-runs the rules of their rollout.
constexpr ParamID kRuleParams[] = {6, 11, 27, 42, 60, 65, 69, 77, 83, 90, 98, 107, 118, 124, 128, 131,
                                   135, 142, 143, 157, 158, 160};

// True when the rollout has a window and its dialog procedure is a RendererDlgProc. The
// dynamic_cast gives null for another type or for no procedure at all, and refreshForChange relies
// on this result for its static_cast.
bool isDlgProcOf(IParamMap2* map) {
    return map && map->GetHWnd() && dynamic_cast<RendererDlgProc*>(map->GetUserDlgProc());
}

} // namespace

// Does nothing for a null map. A map without a window is turned away by updateControls itself.
void ORender::updateMapControls(IParamMap2* map) {
    if (map)
        updateControls(map->GetHWnd(), map);
}

// Does nothing unless the block exists and its rollout has a window, so callers can pass the
// result of block() directly, whether or not that rollout is open.
void ORender::updateBlockControls(IParamBlock2* pb) {
    if (pb && pb->GetMap() && pb->GetMap()->GetHWnd())
        updateMapControls(pb->GetMap());
}

// Runs all the rules against one window, whichever rollout it belongs to. The order is part of the
// logic: a step first enables a group, and later tests switch parts of it off again. Moving a
// narrowing test above its group would let the group enable those controls once more.
void ORender::updateControls(HWND hWnd, IParamMap2* map) {
    if (!hWnd || !map)
        return;
    // A value of whichever block holds the id, at time 0.
    auto v = [this](ParamID id) {
        // Takes the first block that defines the id, so a rule can depend on a value from another
        // rollout. An id that no block defines reads as 0, which the rules take as off or as type
        // 0.
        for (IParamBlock2* pb : blocks_)
            if (pb && pb->GetDesc()->GetParamDef(id))
                return pb->GetInt(id, 0);
        return 0;
    };
    auto apply = [&](bool on, std::initializer_list<int> controls, std::initializer_list<ParamID> params) {
        enableDlgItems(hWnd, map, on ? TRUE : FALSE, controls, params);
    };

    // 1. Image sampler.
    const int sampler = v(imageSampler_type);
    // A sampler type outside 0 to 2 leaves these controls as they were. Within the range exactly
    // one of the three groups is enabled: type 1 enables 510, 512 and 514 and disables the other
    // two groups.
    if (sampler >= 0 && sampler <= 2) {
        apply(sampler == 0, {508}, {fixedRate_subdivs, fixedRate_rand});
        apply(sampler == 1, {510, 512, 514},
              {twoLevel_baseSubdivs, twoLevel_fineSubdivs, twoLevel_multipass, twoLevel_threshold, twoLevel_rand});
        apply(sampler == 2, {516, 518, 519},
              {adaptiveSubdivision_minRate, adaptiveSubdivision_maxRate, adaptiveSubdivision_threshold,
               adaptiveSubdivision_rand, adaptiveSubdivision_multipass});
    }
    // 2. Depth of field.
    apply(v(dof_on), {520, 521, 522}, {dof_distance, dof_shutterSize, dof_subdivs, dof_getFromCamera});
    // 3. Filter.
    apply(v(filtering), {266, 482, 300, 301, 302}, {filterSize, filterParamA, filterParamB, filterParamC});
    // 4. GI.
    auto firstBounce = [&](bool on) {
        // The GI groups are wrapped in small functions so that the branches below switch each list
        // as a whole and the on and off cases cannot drift apart.
        apply(on, {523}, {gi_firstDiffuse_type, gi_primaryMultiplier, gi_refractCaustics, gi_reflectCaustics});
    };
    auto secondary = [&](bool on) { apply(on, {531}, {gi_secondDiffuse_type, gi_secondaryMultiplier}); };
    auto secondaryDirect = [&](bool on) { apply(on, {532, 533}, {gi_secondary_subdivs, gi_secondary_depth}); };
    auto direct = [&](bool on) { apply(on, {524}, {gi_direct_subdivs}); };
    auto irradiance = [&](bool on) {
        // These ids belong to two rollouts: 525 to 530 are in the GI rollout, while 578, 916 and
        // 897 are in the advanced one. A change of GI state therefore has to run the rules for
        // both windows.
        apply(on, {525, 526, 527, 528, 529, 530, 535, 578, 916, 20084, 897, 864, 886, 885},
              {gi_irradmap_maxRate, gi_irradmap_minRate, gi_irradmap_subdivs, gi_imap_interpSamples,
               gi_irradmap_showAdaptive, gi_irradmap_colorThreshold, gi_irradmap_normalThreshold,
               gi_irradmap_distThreshold, gi_irradmap_calcInterpSamples, gi_irradmap_useCurrentPassSamples,
               gi_irradmap_showCalc, gi_irradmap_showDirectLight, gi_irradmap_randomize,
               gi_irradmap_checkSampleVisibility});
    };
    auto advanced = [&](bool on) {
        apply(on, {590, 598, 593, 594, 599, 610, 874, 596, 601},
              {gi_irradmap_interpolationType, gi_irradmap_simpleLookup, gi_irradmap_mode, gi_irradmap_dontDelete,
               gi_irradmap_loadFileName, gi_irradmap_saveFileName, gi_irradmap_autoSave,
               gi_irradmap_switchToSavedMap});
    };
    // Kept in variables because the photon map step further down uses the same three values.
    const bool giOn = v(gi_on) != 0;
    const int first = v(gi_firstDiffuse_type);
    const int second = v(gi_secondDiffuse_type);
    if (giOn) {
        firstBounce(true);
        secondary(true);
        // The first bounce type picks between the detailed groups: 0 enables the irradiance map
        // and its advanced settings, 2 the direct subdivisions, and 1 neither. Other values leave
        // all three groups unchanged.
        if (first == 0) {
            direct(false);
            irradiance(true);
            advanced(true);
        } else if (first == 2) {
            direct(true);
            irradiance(false);
            advanced(false);
        } else if (first == 1) {
            direct(false);
            irradiance(false);
            advanced(false);
        }
        // Subdivisions and depth of the secondary bounces apply to type 2 alone.
        if (second == 0 || second == 1)
            secondaryDirect(false);
        else if (second == 2)
            secondaryDirect(true);
    } else {
        // With GI off all six groups are disabled, whatever types are chosen. Steps 5 to 7 can
        // only disable, so they never bring any of these controls back.
        firstBounce(false);
        secondary(false);
        secondaryDirect(false);
        direct(false);
        irradiance(false);
        advanced(false);
    }
    // 5.
    if (!v(gi_irradmap_showCalc))
        apply(false, {}, {gi_irradmap_showDirectLight});
    // 6.
    if (v(gi_irradmap_preset) > 0)
        apply(false, {525, 526, 527, 529, 535},
              {gi_irradmap_minRate, gi_irradmap_maxRate, gi_irradmap_colorThreshold, gi_irradmap_normalThreshold,
               gi_irradmap_distThreshold});
    // 7.
    const int mode = v(gi_irradmap_mode);
    // Overrides what the advanced group enabled above. In modes 2 and 5 the auto save controls are
    // off even if the auto save value itself is set.
    if (mode == 2 || mode == 5)
        apply(false, {601, 596}, {gi_irradmap_autoSave, gi_irradmap_switchToSavedMap});
    // Switching to the saved map depends on auto save, so it is disabled whenever auto save is
    // off, in any mode.
    if (!v(gi_irradmap_autoSave))
        apply(false, {}, {gi_irradmap_switchToSavedMap});
    // 8. Caustics.
    apply(v(caustics_on), {536, 538, 537, 695, 708, 712, 881, 876, 724, 727},
          {caustics_searchDist, caustics_maxPhoton, caustics_mode, caustics_multiplier, caustics_dontDelete,
           casutics_autoSave, caustics_switchToSavedMap});
    // Narrows the caustics group in the same way as step 7: mode 1 takes away auto save, its file
    // controls and the switch to the saved map.
    if (v(caustics_mode) == 1)
        apply(false, {724, 727}, {casutics_autoSave, caustics_switchToSavedMap});
    if (!v(casutics_autoSave))
        apply(false, {}, {caustics_switchToSavedMap});
    // 9. Environment.
    apply(v(environment_enable), {540, 542, 505},
          {environment_color, environment_colorMultiplier, environment_map, environment_mapOn});
    // Has its own switch, independent of the one for the GI environment above.
    apply(v(reflEnvironment_enable), {544, 546, 515},
          {reflEnvironment_color, reflEnvironment_colorMultiplier, reflEnvironment_map, reflEnvironment_mapOn});
    // 10. Motion blur.
    if (v(moblur_on)) {
        apply(true, {572, 580, 575, 579},
              {moblur_duration, moblur_intervalCenter, moblur_type, moblur_geomSamples, moblur_lowSamples,
               moblur_geometryParticles});
        // One of the two sampling groups is enabled and the other disabled. Type 0 selects the
        // first, and any other value selects the second.
        const bool qmc = v(moblur_type) == 0;
        apply(qmc, {552, 555, 558}, {moblur_qmc_minSamples, moblur_qmc_maxSamples, moblur_qmc_threhsold});
        apply(!qmc, {563, 566, 569},
              {moblur_analytic_mtlMinamples, moblur_analytic_mtlMaxSamples, moblur_analytic_mtlThreshold});
    } else {
        apply(false, {552, 555, 558}, {moblur_qmc_minSamples, moblur_qmc_maxSamples, moblur_qmc_threhsold});
        apply(false, {563, 566, 569},
              {moblur_analytic_mtlMinamples, moblur_analytic_mtlMaxSamples, moblur_analytic_mtlThreshold});
    }
    // 11. Camera.
    apply(v(camera_overrideFof), {754}, {camera_fov});
    const int camera = v(camera_type);
    auto cylinder = [&](bool on) { apply(on, {755}, {camera_cyl_height}); };
    auto fishEye = [&](bool on) { apply(on, {759, 763}, {camera_fish_auto, camera_fish_dist, camera_fish_curve}); };
    // Type 3 uses the cylinder height and type 5 the fish-eye controls; 0, 1, 2 and 4 use neither.
    // Any other type leaves both groups unchanged.
    if (camera == 3) {
        cylinder(true);
        fishEye(false);
    } else if (camera == 5) {
        cylinder(false);
        fishEye(true);
    } else if (camera == 0 || camera == 1 || camera == 2 || camera == 4) {
        cylinder(false);
        fishEye(false);
    }
    // 12. Global photon map.
    const bool photonMap = giOn && (first == 1 || second == 1);
    // The photon map counts as in use when GI is on and either bounce type is 1. With GI on, first
    // type 0 and second type 1, the whole group is enabled; with GI off it is disabled whatever
    // the types are.
    apply(photonMap, {838, 841, 844, 848, 851, 857, 853, 856, 875, 862, 879, 889, 892, 1004},
          {photonMap_bounces, photonMap_searchDist, photonMap_maxPhotons, photonMap_prefilter,
           photonMap_interpSamples, photonMap_mode, photonMap_multiplier, photonMap_autoDist,
           photonMap_convexHull, photonMap_dontDelete, photonMap_autoSave, photonMap_switchToSavedMap,
           photonMap_retraceCorners, storeDirectLight, photonMap_retraceBounces, photonMap_loadFileName,
           photonMap_maxDensity});
    // An automatic search distance leaves nothing to type in, so the field is disabled. This has
    // to follow the group above, which would otherwise enable it again.
    if (photonMap && v(photonMap_autoDist))
        apply(false, {841}, {photonMap_searchDist});
    if (v(photonMap_mode) == 1)
        apply(false, {862, 879}, {photonMap_autoSave, photonMap_switchToSavedMap});
    if (!v(photonMap_autoSave))
        apply(false, {}, {photonMap_switchToSavedMap});
    // 13. Global switches.
    const bool reflRefr = v(options_reflectionRefraction) != 0;
    apply(reflRefr, {}, {options_limitDepth});
    // Needs both switches. With reflection/refraction off and the depth limit still set, the limit
    // and its value are both disabled, though their stored values stay as they are.
    apply(reflRefr && v(options_limitDepth), {}, {options_maxDepth});
    apply(v(options_maps), {}, {options_filterMaps});
    // 14. Distributed rendering.
    if (!net().NetBeginSequence) {
        // Clears the box in the window without writing any parameter here. In a rollout without
        // controls 450 and 452, GetDlgItem returns null and these calls have no effect.
        CheckDlgButton(hWnd, 450, BST_UNCHECKED);
        EnableWindow(GetDlgItem(hWnd, 450), FALSE);
        EnableWindow(GetDlgItem(hWnd, 452), FALSE);
    } else {
        // Makes the controls usable again but does not put back a check mark cleared earlier.
        EnableWindow(GetDlgItem(hWnd, 450), TRUE);
        EnableWindow(GetDlgItem(hWnd, 452), TRUE);
    }
    // 15. The built-in frame buffer is not offered.
    apply(false, {936}, {vfb_enable, vfb_showorvo, vfb_delmax});
    // 16. Frame stamp.
    apply(v(FrameStampOn), {802, 938, 939}, {frameStamp_fullWidth, FrameStamp});
    // 17.
    updateFilterControls(hWnd, map);
}

// Adapts the filter fields to the chosen kernel: which are shown, their labels and whether the
// size can be edited. updateControls calls it last, because step 3 enables the size for any kernel
// and this then disables it for one of fixed size. Without a kernel or a map the fields stay as
// they are.
void ORender::updateFilterControls(HWND hWnd, IParamMap2* map) {
    FilterKernel* k = filterKernel_;
    if (!k || !map)
        return;
    IParamBlock2* dof = block(kBlockDOF);
    SetDlgItemText(hWnd, 298, k->GetDefaultComment() ? k->GetDefaultComment() : "");
    // The size is editable when the kernel's size can vary and filtering is on. Without a depth of
    // field block it is disabled.
    map->Enable(filterSize, k->IsVariableSz() && dof && dof->GetInt(filtering) ? TRUE : FALSE);
    map->Invalidate(filterSize);
    const int n = k->GetNFilterParams();
    auto name = [k](int i) {
        const char* s = k->GetFilterParamName(i);
        return s ? s : "";
    };
    auto showParam = [&](int label, ParamID id, int index) {
        // An index of -1 or one past the kernel's parameters hides the field and empties its
        // label, so no text is left over from the previous kernel.
        if (index < 0 || n <= index) {
            SetDlgItemText(hWnd, label, "");
            map->Show(id, FALSE);
        } else {
            SetDlgItemText(hWnd, label, name(index));
            map->Show(id, TRUE);
            map->Invalidate(id);
        }
    };
    // A 2D kernel uses field A for its second size, which moves its own parameters to B and C.
    // With one parameter, A reads "Size Y:", B shows parameter 0 and C is hidden. Other kernels
    // start at A, and C is always hidden.
    if (k->Is2DKernel()) {
        SetDlgItemText(hWnd, 300, "Size Y:");
        map->Show(filterParamA, TRUE);
        showParam(301, filterParamB, 0);
        showParam(302, filterParamC, 1);
    } else {
        showParam(302, filterParamC, -1);
        showParam(300, filterParamA, 0);
        showParam(301, filterParamB, 1);
    }
}

// Writes the five values of one preset and returns 1, or returns 0 if nothing was written. It does
// not store the index itself. refreshForChange resets a nonzero preset when one of these five
// parameters changes, so a caller that wants the index kept has to store it after this call.
int ORender::applyIrradiancePreset(int index) {
    // The parameter allows 0 to 10 but the table has rows 1 to 7 only: others write nothing.
    if (index <= 0 || index >= kPresetCount)
        return 0;
    IParamBlock2* gi = block(kBlockGI);
    if (!gi)
        return 0;
    for (int c = 0; c < 5; c++) {
        const float value = kPresets[index][c];
        // The definition decides which type is written. For an integer parameter the table's float
        // is cut to a whole number, so -4.0 becomes -4. The GI block must define all five
        // parameters, as the definition is used without a check.
        if (gi->GetDesc()->GetParamDef(kPresetParams[c])->isInt())
            gi->SetValue(kPresetParams[c], 0, int(std::trunc(value)));
        else
            gi->SetValue(kPresetParams[c], 0, value);
    }
    // The values are already stored by now; an open rollout just has to be redrawn to show them.
    if (IParamMap2* map = gi->GetMap(); map && map->GetHWnd())
        map->Invalidate();
    return 1;
}

// Reacts to a changed parameter in two stages. First, editing one of the five preset values by
// hand turns the preset back to 0, "Custom". Then the rules run for the changed rollout and for
// others that depend on the same value.
void ORender::refreshForChange(IParamBlock2* pb, ParamID id) {
    IParamBlock2* gi = block(kBlockGI);
    IParamMap2* map = pb ? pb->GetMap() : nullptr;
    const bool open = isDlgProcOf(map);
    if (id == gi_irradmap_maxRate || id == gi_irradmap_minRate || id == gi_irradmap_colorThreshold ||
        id == gi_irradmap_normalThreshold || id == gi_irradmap_distThreshold) {
        // This stands before the test for an open window, so the preset is reset even when no
        // rollout is shown. Testing for nonzero avoids a needless write, and the recursive call
        // below passes an id outside the five, so it cannot come back here.
        if (gi && gi->GetInt(gi_irradmap_preset) != 0) {
            gi->SetValue(gi_irradmap_preset, 0, 0);
            // That change is not announced again while the block's own change is (the host
            // stops a change that comes back to its block): its rules run here.
            if (pb == gi)
                updateBlockControls(gi);
            else
                refreshForChange(gi, gi_irradmap_preset);
        }
        // Lets the dialog bring its preset selection into line with the value, which may just have
        // become 0.
        if (open)
            static_cast<RendererDlgProc*>(map->GetUserDlgProc())->selectIrradiancePreset(map->GetHWnd());
    }
    // The rest works on the changed block's own window. Being open also implies that pb and map
    // are not null, so neither is checked again below.
    if (!open)
        return;
    if (id == caustics_loadFileName) {
        // An empty file name is shown as "<None>", the same text the label has in its template.
        const std::string name = pb->GetStr(caustics_loadFileName);
        SetDlgItemText(map->GetHWnd(), 708, name.empty() ? "<None>" : name.c_str());
    } else if (id == gi_secondDiffuse_type || id == photonMap_autoDist) {
        // The photon map rules read both values, so that rollout is refreshed as well. The
        // advanced GI rollout is not, since its groups depend on the first bounce and not on the
        // second.
        updateMapControls(map);
        updateBlockControls(block(kBlockGlobalPhotonMap));
    } else if (id == gi_on || id == gi_firstDiffuse_type) {
        // GI itself and the first bounce type also decide the irradiance map groups, so the
        // advanced rollout is refreshed along with the photon map.
        updateMapControls(map);
        updateBlockControls(block(kBlockGIAdvanced));
        updateBlockControls(block(kBlockGlobalPhotonMap));
    } else if (std::find(std::begin(kRuleParams), std::end(kRuleParams), id) != std::end(kRuleParams)) {
        // The remaining listed ids refresh their own rollout alone. An id that appears in no
        // branch and not in kRuleParams changes no control.
        updateControls(map->GetHWnd(), map);
    }
}
