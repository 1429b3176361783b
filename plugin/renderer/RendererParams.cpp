/*
 * Declares the parameters of the renderer's blocks and keeps the descriptors that present them to
 * the host. One function per block lists its definitions with defaults, ranges and bound controls.
 * initRendererParamBlocks turns these lists into descriptors once, after legacyParams has derived
 * one more block for old scenes from copies of the same definitions; rendererParamBlockDesc then
 * hands descriptors out by block id. The four filter parameters are served by FilterParamAccessor,
 * which reads and writes the renderer's filter kernel. A changed definition can therefore affect
 * both its own block and the legacy one.
 */
#include "plugin/renderer/RendererParams.h"

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "host/core/ClassDesc.h"
#include "host/filter/FilterKernel.h"
#include "plugin/renderer/ORender.h"
#include "plugin/renderer/ORenderDesc.h"

namespace {

using namespace rparam;

constexpr int kSpinLocalName = 6; // "Spin": the local name of parameters without their own
constexpr float kAuto = kSpinnerAutoScale;

// Declarations of one block: its descriptor's arguments and its parameters in index order.
struct BlockDecl {
    // Also the slot in Blocks::desc, so ids must be unique, above 0 and below kRendererBlockCount;
    // slot 0 belongs to the legacy block.
    BlockID id;
    const char* internalName;
    // This number and title are turned into LocalName objects when the descriptor is made, while
    // dialog is passed on as it is.
    int localName;
    int dialog;
    int title;
    // Definitions are added to the descriptor in this order, so one inserted in the middle shifts
    // the index of those after it.
    std::vector<ParamDef> params;
};

// Sets a literal text as the local name. Because the name is then no longer empty,
// initRendererParamBlocks does not replace it with the shared "Spin" name.
ParamDef withLocal(ParamDef d, const char* text) { return d.local(std::string(text)); }

// One accessor serves all four filter parameters, since Get and Set receive the owner with each
// call. It is static so that the address stored in the definitions stays valid after they are
// built.
FilterParamAccessor& filterAccessor() {
    static FilterParamAccessor accessor;
    return accessor;
}

// Builds one of the parameters whose value lives in the filter kernel and is reached through the
// accessor, which is why it is marked transient. The size starts at 1.5 and the others at 0. edit
// and spin are the ids of the edit box and of the spinner beside it; no range is set here.
ParamDef filterParam(ParamID id, const char* name, const char* local, int edit, int spin) {
    return withLocal(ParamDef::Float(id, name)
                         .transient()
                         .def(id == filterSize ? 1.5 : 0.0)
                         .withAccessor(&filterAccessor())
                         .ui(spinner(edit, spin, kAuto)),
                     local);
}

// Local texts are strings of their own and need not equal the internal names: imageSampler_type
// has the local text "samplerType". The range 0 to 2 of that parameter goes with its three radio
// buttons, so a further sampler type needs both a button and a wider range. The two rates accept
// -8 to 8, so code that reads them has to expect negative numbers.
std::vector<ParamDef> imageSamplerParams() {
    return {
        withLocal(ParamDef::Int(imageSampler_type, "imageSampler_type").def(0).range(0, 2)
                      .ui(radio({454, 456, 458})), "samplerType"),
        withLocal(ParamDef::Int(fixedRate_subdivs, "fixedRate_subdivs").def(1).range(1, 1000)
                      .ui(spinner(444, 447, 1).tip(187)), "fixedRate_subdivs"),
        withLocal(ParamDef::Bool(fixedRate_rand, "fixedRate_rand").def(0)
                      .ui(checkBox(460).tip(175)), "fixedRate_rand"),
        withLocal(ParamDef::Float(twoLevel_threshold, "twoLevel_threshold").def(0.1).range(0, 1000)
                      .ui(spinner(198, 202, 0.01f).tip(189)), "twoLevel_threshold"),
        withLocal(ParamDef::Int(twoLevel_baseSubdivs, "twoLevel_baseSubdivs").def(1).range(1, 100)
                      .ui(spinner(223, 231, 1).tip(191)), "twoLevel_baseSubdivs"),
        withLocal(ParamDef::Int(twoLevel_fineSubdivs, "twoLevel_fineSubdivs").def(4).range(1, 100)
                      .ui(spinner(208, 215, 1).tip(193)), "twoLevel_fineSubdivs"),
        withLocal(ParamDef::Bool(twoLevel_multipass, "twoLevel_multipass").def(1)
                      .ui(checkBox(248).tip(177)), "twoLevel_mutlipass"),
        withLocal(ParamDef::Bool(twoLevel_rand, "twoLevel_rand").def(0)
                      .ui(checkBox(416).tip(175)), "twoLevel_rand"),
        withLocal(ParamDef::Int(adaptiveSubdivision_minRate, "adaptiveSubdivision_minRate").def(-1)
                      .range(-8, 8).ui(spinner(239, 420, 1).tip(195)), "adaptive_minRate"),
        withLocal(ParamDef::Int(adaptiveSubdivision_maxRate, "adaptiveSubdivision_maxRate").def(2)
                      .range(-8, 8).ui(spinner(423, 426, 1).tip(197)), "adaptive_maxRate"),
        withLocal(ParamDef::Float(adaptiveSubdivision_threshold, "adaptiveSubdivision_threshold")
                      .def(0.1).range(0, 1000).ui(spinner(429, 431, 0.01f).tip(199)),
                  "adaptive_threshold"),
        withLocal(ParamDef::Bool(adaptiveSubdivision_multipass, "adaptiveSubdivision_multipass")
                      .def(1).ui(checkBox(463).tip(177)), "adaptive_multipass"),
        withLocal(ParamDef::Bool(adaptiveSubdivision_rand, "adaptiveSubdivision_rand").def(0)
                      .ui(checkBox(478).tip(175)), "adaptive_rand"),
        withLocal(ParamDef::Bool(aaOutline, "aaOutline").def(1).ui(checkBox(663).tip(179)),
                  "antialiasOutline"),
        withLocal(ParamDef::Bool(aaMtlID, "aaMtlID").def(0).ui(checkBox(667).tip(181)),
                  "antialiasMtlID"),
        withLocal(ParamDef::Bool(aaNormal, "aaNormal").def(0).ui(checkBox(671).tip(183)),
                  "antialiasNormals"),
        withLocal(ParamDef::Float(aaNormal_threshold, "aaNormal_threshold").def(0.1).range(0, 1)
                      .ui(spinner(636, 640, 0.1f).tip(185)), "antialiasNormals_threshold"),
        withLocal(ParamDef::Bool(aaZValue, "aaZValue").def(0).ui(checkBox(676).tip(201)),
                  "antialiasZValue"),
        withLocal(ParamDef::Float(aaZValue_threshold, "aaZValue_threshold").def(5.0)
                      .range(0, 1000000).ui(spinner(644, 646, kAuto).tip(203)),
                  "antialiasZValue_threshold"),
    };
}

// filtering does not pass through withLocal and ends up with the shared name; the others carry
// their own. dof_distance and dof_shutterSize can be animated here, but legacyParams takes that
// flag away from its copies. The filter parameters have no fixed meaning beyond the size: what A,
// B and C stand for depends on the kernel, as FilterParamAccessor shows.
std::vector<ParamDef> dofParams() {
    return {
        ParamDef::Bool(filtering, "filtering").def(1).ui(checkBox(290).tip(205)),
        filterParam(filterSize, "filterSize", "filter_size", 254, 260),
        filterParam(filterParamA, "filterParamA", "filter_paramA", 274, 280),
        filterParam(filterParamB, "filterParamB", "filter_paramB", 284, 286),
        filterParam(filterParamC, "filterParamC", "filter_paramC", 293, 295),
        withLocal(ParamDef::Bool(dof_on, "dof_on").def(0).ui(checkBox(303).tip(207)), "dof_on"),
        withLocal(ParamDef::Float(dof_distance, "dof_distance").animatable().def(200.0)
                      .range(0, 1000000).ui(spinner(288, 304, kAuto).tip(209)), "dof_distance"),
        withLocal(ParamDef::Bool(dof_getFromCamera, "dof_getFromCamera").def(0)
                      .ui(checkBox(480).tip(211)), "dof_getFromCamera"),
        withLocal(ParamDef::Float(dof_shutterSize, "dof_shutterSize").animatable().def(5.0)
                      .range(0, 1000000).ui(spinner(306, 309, kAuto).tip(213)), "dof_shutter"),
        withLocal(ParamDef::Int(dof_subdivs, "dof_subdivs").def(10).range(1, 100)
                      .ui(spinner(311, 315, kAuto).tip(216)), "dof_subdivs"),
    };
}

// Definitions without ui have no bound control. notUsed4, notUsed5 and not_used still take up an
// index, so removing one would shift the parameters after it. gi_irradmap_preset is shown by combo
// box 885, which RendererDlgProc fills and reads. The two diffuse types have no range and take
// their values from three radio buttons each.
std::vector<ParamDef> giParams() {
    return {
        ParamDef::Bool(gi_on, "gi_on").def(0).ui(checkBox(320).tip(219)),
        ParamDef::Bool(gi_refractCaustics, "gi_refractCaustics").def(1).ui(checkBox(20099)),
        ParamDef::Bool(gi_reflectCaustics, "gi_reflectCaustics").def(0).ui(checkBox(20100)),
        ParamDef::Int(gi_firstDiffuse_type, "gi_firstDiffuse_type").def(0)
            .ui(radio({328, 330, 327})),
        ParamDef::Int(gi_secondDiffuse_type, "gi_secondDiffuse_type").def(2)
            .ui(radio({336, 339, 337})),
        ParamDef::Int(gi_direct_subdivs, "gi_direct_subdivs").def(50).range(1, 1000)
            .ui(spinner(324, 326, 1).tip(221)),
        ParamDef::Int(gi_irradmap_minRate, "gi_irradmap_minRate").def(-3).range(-100, 100)
            .ui(spinner(378, 382, 1).tip(224)),
        ParamDef::Int(gi_irradmap_maxRate, "gi_irradmap_maxRate").def(0).range(-100, 100)
            .ui(spinner(346, 349, 1).tip(227)),
        ParamDef::Int(gi_irradmap_subdivs, "gi_irradmap_subdivs").def(50).range(1, 1000)
            .ui(spinner(390, 471, 1).tip(255)),
        ParamDef::Int(gi_imap_interpSamples, "gi_imap_interpSamples").def(20).range(1, 10000)
            .ui(spinner(362, 365, 1).tip(229)),
        ParamDef::Float(gi_irradmap_colorThreshold, "gi_irradmap_colorThreshold").def(0.4)
            .range(0, 1000).ui(spinner(473, 474, 0.01f).tip(232)),
        ParamDef::Float(gi_irradmap_normalThreshold, "gi_irradmap_normalThreshold").def(0.5)
            .range(0, 1000).ui(spinner(475, 476, 0.01f).tip(235)),
        ParamDef::Float(gi_irradmap_distThreshold, "gi_irradmap_distThreshold").def(0.1)
            .range(0, 1000).ui(spinner(803, 804, 0.01f).tip(237)),
        ParamDef::Int(gi_secondary_subdivs, "gi_secondary_subdivs").def(1).range(1, 1000)
            .ui(spinner(334, 343, 1).tip(240)),
        ParamDef::Int(gi_secondary_depth, "gi_secondary_depth").def(3).range(1, 1000)
            .ui(spinner(356, 359, 1).tip(243)),
        ParamDef::Bool(notUsed4, "notUsed4").def(0),
        ParamDef::Int(notUsed5, "notUsed5").def(2).range(1, 1000),
        ParamDef::Bool(gi_irradmap_showAdaptive, "gi_irradmap_showAdaptive").def(0)
            .ui(checkBox(479).tip(245)),
        ParamDef::Float(gi_primaryMultiplier, "gi_primaryMultiplier").def(1.0)
            .range(-1000000, 1000000).ui(spinner(483, 485, kAuto).tip(247)),
        ParamDef::Float(gi_secondaryMultiplier, "gi_secondaryMultiplier").def(0.5).range(0, 1)
            .ui(spinner(487, 489, kAuto).tip(249)),
        ParamDef::Bool(not_used, "not_used").def(1),
        ParamDef::Bool(gi_irradmap_showCalc, "gi_irradmap_showCalc").def(0)
            .ui(checkBox(863).tip(251)),
        ParamDef::Bool(gi_irradmap_showDirectLight, "gi_irradmap_showDirectLight").def(0)
            .ui(checkBox(884).tip(253)),
        ParamDef::Int(gi_irradmap_preset, "gi_irradmap_preset").def(0).range(0, 10),
    };
}

// gi_irradmap_interpolationType and gi_irradmap_simpleLookup are shown by combo boxes 916 and 897,
// which the dialog procedure runs, so they have no ui here. The load name is bound to edit box
// 20085, while the save and auto-save names are set through file dialogs. gi_irradmap_mode has six
// buttons for its range 0 to 5; a new mode needs both extended.
std::vector<ParamDef> giAdvancedParams() {
    return {
        ParamDef::Int(gi_irradmap_interpolationType, "gi_irradmap_interpolationType").def(1)
            .range(0, 3),
        ParamDef::Int(gi_irradmap_mode, "gi_irradmap_mode").def(0).range(0, 5)
            .ui(radio({583, 585, 587, 588, 589, 591})),
        ParamDef::Bool(gi_irradmap_dontDelete, "gi_irradmap_dontDelete").def(1).ui(checkBox(592)),
        ParamDef::Filename(gi_irradmap_loadFileName, "gi_irradmap_loadFileName").def("")
            .ui(editBox(20085)),
        ParamDef::Filename(gi_irradmap_saveFileName, "gi_irradmap_saveFileName").def(""),
        ParamDef::Int(gi_irradmap_calcInterpSamples, "gi_irradmap_calcInterpSamples").def(15)
            .range(1, 1000).ui(spinner(877, 878, 1)),
        ParamDef::Bool(gi_irradmap_useCurrentPassSamples, "gi_irradmap_useCurrentPassSamples")
            .def(1).ui(checkBox(865)),
        ParamDef::Bool(gi_irradmap_autoSave, "gi_irradmap_autoSave").def(0).ui(checkBox(880)),
        ParamDef::Filename(gi_irradmap_autosaveFileName, "gi_irradmap_autosaveFileName").def(""),
        ParamDef::Bool(gi_irradmap_switchToSavedMap, "gi_irradmap_switchToSavedMap").def(0)
            .ui(checkBox(868)),
        ParamDef::Bool(gi_irradmap_randomize, "gi_irradmap_randomize").def(1).ui(checkBox(882)),
        ParamDef::Int(gi_irradmap_simpleLookup, "gi_irradmap_simpleLookup").def(0),
        ParamDef::Bool(gi_irradmap_checkSampleVisibility, "gi_irradmap_checkSampleVisibility")
            .def(0).ui(checkBox(958).tip(173)),
    };
}

// None of the three file names has a bound control; the dialog procedure writes the load name to
// label 708 and the auto-save name to label 724. casutics_autoSave is spelled the same in the id,
// the internal name and the dialog code, so a rename has to cover all of them.
std::vector<ParamDef> causticsParams() {
    return {
        ParamDef::Bool(caustics_on, "caustics_on").def(0).ui(checkBox(386)),
        ParamDef::Float(caustics_searchDist, "caustics_searchDist").def(5.0).range(0, 1000000000)
            .ui(spinner(404, 407, 1)),
        ParamDef::Int(caustics_maxPhoton, "caustics_maxPhoton").def(60).range(0, 10000)
            .ui(spinner(409, 411, 1)),
        ParamDef::Float(caustics_multiplier, "caustics_multiplier").def(1.0)
            .range(-1000000, 1000000).ui(spinner(491, 493, kAuto)),
        ParamDef::Int(caustics_mode, "caustics_mode").def(0).range(0, 1).ui(radio({699, 704})),
        ParamDef::Bool(caustics_dontDelete, "caustics_dontDelete").def(1).ui(checkBox(716)),
        ParamDef::Filename(caustics_saveFileName, "caustics_saveFileName").def(""),
        ParamDef::Filename(caustics_loadFileName, "caustics_loadFileName").def(""),
        ParamDef::Bool(casutics_autoSave, "casutics_autoSave").def(0).ui(checkBox(872)),
        ParamDef::Filename(caustics_autosaveFileName, "caustics_autosaveFileName").def(""),
        ParamDef::Bool(caustics_switchToSavedMap, "caustics_switchToSavedMap").def(0)
            .ui(checkBox(873)),
    };
}

// Because the two groups repeat the same internal names, a parameter of this block can be told
// apart by its id but not by its name.
std::vector<ParamDef> environmentParams() {
    // Two groups of the same names: the environment seen by GI, then the one seen by
    // reflections and refractions.
    auto group = [](ParamID enable, ParamID color, ParamID mult, ParamID map, ParamID mapOn,
                    Color def, std::array<int, 6> ui) {
        // ui holds, in this order, the enable box, the colour swatch, the multiplier's edit box
        // and spinner, the map button and the map's check box. For the first group that makes 501
        // the edit box and 503 the spinner of the multiplier.
        return std::vector<ParamDef>{
            withLocal(ParamDef::Bool(enable, "environment_enable").def(0).ui(checkBox(ui[0])),
                      "environment_enable"),
            withLocal(ParamDef::Rgb(color, "environment_color").animatable().def(def)
                          .ui(colorSwatch(ui[1])), "environment_color"),
            withLocal(ParamDef::Float(mult, "environment_colorMultiplier").animatable().def(1.0)
                          .range(-1000000, 1000000).ui(spinner(ui[2], ui[3], kAuto)),
                      "environment_multiplier"),
            withLocal(ParamDef::Texmap(map, "environment_map").ui(mapButton(ui[4])),
                      "environment_map"),
            withLocal(ParamDef::Bool(mapOn, "environment_mapOn").def(1).ui(checkBox(ui[5])),
                      "environment_mapOn"),
        };
    };
    // Both groups start switched off with a multiplier of 1. They differ in colour: this one
    // begins with a pale blue, the second with black.
    std::vector<ParamDef> params =
        group(environment_enable, environment_color, environment_colorMultiplier,
              environment_map, environment_mapOn, Color(0.8f, 0.9f, 1.0f),
              {496, 499, 501, 503, 505, 507});
    // The temporary vector lives until the loop ends, so its elements can be moved out. The first
    // group stays at indexes 0 to 4 and the second follows at 5 to 9.
    for (ParamDef& d : group(reflEnvironment_enable, reflEnvironment_color,
                             reflEnvironment_colorMultiplier, reflEnvironment_map,
                             reflEnvironment_mapOn, Color(0, 0, 0), {887, 509, 511, 513, 515, 517}))
        params.push_back(std::move(d));
    return params;
}

// The duration and both thresholds have ranges that start at 0.000001, which keeps zero out, and
// moblur_geomSamples cannot go below 2. moblur_type has two buttons for its range 0 to 1. The
// separate qmc and analytic sample limits are independent parameters, so setting one does not
// change the other.
std::vector<ParamDef> motionBlurParams() {
    return {
        ParamDef::Bool(moblur_on, "moblur_on").def(0).ui(checkBox(551)),
        ParamDef::Float(moblur_duration, "moblur_duration").def(1.0).range(0.000001, 1000)
            .ui(spinner(573, 574, 0.1f)),
        ParamDef::Float(moblur_intervalCenter, "moblur_intervalCenter").def(0.5).range(0, 1)
            .ui(spinner(584, 586, 0.1f)),
        ParamDef::Int(moblur_geomSamples, "moblur_geomSamples").def(2).range(2, 1000)
            .ui(spinner(581, 582, 1)),
        ParamDef::Int(moblur_lowSamples, "moblur_lowSamples").def(1).range(1, 1000)
            .ui(spinner(576, 577, 1)),
        ParamDef::Int(moblur_type, "moblur_type").def(0).range(0, 1).ui(radio({561, 562})),
        ParamDef::Int(moblur_qmc_minSamples, "moblur_qmc_minSamples").def(5).range(1, 100)
            .ui(spinner(553, 554, 1)),
        ParamDef::Int(moblur_qmc_maxSamples, "moblur_qmc_maxSamples").def(15).range(1, 100)
            .ui(spinner(556, 557, 1)),
        ParamDef::Float(moblur_qmc_threhsold, "moblur_qmc_threhsold").def(0.01)
            .range(0.000001, 100).ui(spinner(559, 560, 0.01f)),
        ParamDef::Int(moblur_analytic_mtlMinamples, "moblur_analytic_mtlMinamples").def(4)
            .range(1, 1000).ui(spinner(564, 565, 1)),
        ParamDef::Int(moblur_analytic_mtlMaxSamples, "moblur_analytic_mtlMaxSamples").def(8)
            .range(1, 1000).ui(spinner(567, 568, 1)),
        ParamDef::Float(moblur_analytic_mtlThreshold, "moblur_analytic_mtlThreshold").def(0.01)
            .range(0.000001, 100).ui(spinner(570, 571, 0.01f)),
        ParamDef::Bool(moblur_geometryParticles, "moblur_geometryParticles").def(0)
            .ui(checkBox(770)),
    };
}

// gbuffer_channelMask is a set of bits, so it has no range and no bound control; the dialog
// procedure builds it from the selected items of list 615. colorMapping_type is run through combo
// box 780, and its range 0 to 1 has to match the two names listed there.
std::vector<ParamDef> gbufferParams() {
    return {
        ParamDef::Int(gbuffer_channelMask, "gbuffer_channelMask").def(0),
        ParamDef::Int(colorMapping_type, "colorMapping_type").def(0).range(0, 1),
        withLocal(ParamDef::Float(colorMapping_darkMult, "colorMapping_darkMult").animatable()
                      .def(1.0).range(-1000000, 1000000).ui(spinner(781, 782, 0.1f)),
                  "colorMapping_darkMult"),
        withLocal(ParamDef::Float(colorMapping_brightMult, "colorMapping_brightMult").animatable()
                      .def(1.0).range(-1000000, 1000000).ui(spinner(783, 784, 0.1f)),
                  "colorMapping_brightMult"),
        withLocal(ParamDef::Bool(colorMapping_affectBackground, "colorMapping_affectBackground")
                      .def(1).ui(checkBox(20097)), "Affect background"),
    };
}

// camera_type has no ui because the dialog procedure runs its combo box, 619. The four float
// values can be animated; the type and the two switches cannot. The shared upper limit of
// 1000000000 for height, distance and curve is far above the defaults of 400, 2 and 1.
std::vector<ParamDef> cameraParams() {
    return {
        withLocal(ParamDef::Int(camera_type, "camera_type").def(0).range(0, 5), "camera_type"),
        withLocal(ParamDef::Bool(camera_overrideFof, "camera_overrideFof").def(0)
                      .ui(checkBox(753)), "camera_overrideFov"),
        withLocal(ParamDef::Float(camera_fov, "camera_fov").animatable().def(45.0).range(0, 360)
                      .ui(spinner(749, 751, 1)), "camera_fov"),
        withLocal(ParamDef::Float(camera_cyl_height, "camera_cyl_height").animatable().def(400.0)
                      .range(0, 1000000000).ui(spinner(756, 757, 1)),
                  "camera_cylindrical_height"),
        withLocal(ParamDef::Bool(camera_fish_auto, "camera_fish_auto").def(1).ui(checkBox(758)),
                  "camera_fishEye_autoDistance"),
        withLocal(ParamDef::Float(camera_fish_dist, "camera_fish_dist").animatable().def(2.0)
                      .range(0, 1000000000).ui(spinner(760, 761, 1)), "camera_fishEye_distance"),
        withLocal(ParamDef::Float(camera_fish_curve, "camera_fish_curve").animatable().def(1.0)
                      .range(0, 1000000000).ui(spinner(765, 767, 1)), "camera_fishEye_curve"),
    };
}

// pb_rsseqtype, pb_rsxymeans, pb_preshade and frameStamp_justify have no ui because the dialog
// procedure runs their combo boxes, and it also caches the first three in the renderer. The range
// 0 to 3 of pb_rsseqtype has to agree with the renderer's list of region orders, whose index it
// stores. vfb_enable and vfb_showorvo are independent here; their link is made in
// RendererDlgProc::command.
std::vector<ParamDef> systemParams() {
    return {
        ParamDef::Bool(notUsed6, "notUsed6").def(1).ui(checkBox(612)),
        ParamDef::Bool(system_networkRender, "system_networkRender").def(0).ui(checkBox(450)),
        ParamDef::Int(system_raycaster_maxLevels, "system_raycaster_maxLevels").def(60)
            .range(1, 100).ui(spinner(462, 464, 1)),
        ParamDef::Float(system_raycaster_minLeafSize, "system_raycaster_minLeafSize").def(0.0)
            .range(0, 1000000).ui(spinner(438, 441, 0.01f)),
        ParamDef::Float(system_raycaster_faceLevelCoeff, "system_raycaster_faceLevelCoeff")
            .def(2.0).range(0, 100).ui(spinner(433, 435, 0.1f)),
        ParamDef::Int(pb_rsx, "pb_rsx").def(64).range(1, 1000).ui(spinner(465, 466, 1)),
        ParamDef::Int(pb_rsy, "pb_rsy").def(64).range(1, 1000).ui(spinner(467, 468, 1)),
        ParamDef::Int(pb_rsseqtype, "pb_rsseqtype").def(0).range(0, 3),
        ParamDef::Int(pb_rsxymeans, "pb_rsxymeans").def(0).range(0, 1),
        ParamDef::Int(pb_rsreverse, "pb_rsreverse").def(0).ui(checkBox(477)),
        ParamDef::Int(pb_preshade, "pb_preshade").def(0).range(0, 3),
        ParamDef::String(FrameStamp, "FrameStamp").def(kDefaultFrameStamp).ui(editBox(774)),
        ParamDef::Bool(FrameStampOn, "FrameStampOn").def(0).ui(checkBox(775).tip(267)),
        ParamDef::Bool(WorkInCameraSpace, "WorkInCameraSpace").def(1).ui(checkBox(805)),
        ParamDef::Int(InstancedObjects, "InstancedObjects").def(0).ui(radio({866, 867})),
        ParamDef::Bool(vfb_enable, "vfb_enable").def(0).ui(checkBox(894)),
        ParamDef::Bool(vfb_showorvo, "vfb_showorvo").def(0).ui(checkBox(896)),
        ParamDef::Bool(vfb_delmax, "vfb_delmax").def(0).ui(checkBox(899)),
        ParamDef::Bool(frameStamp_fullWidth, "frameStamp_fullWidth").def(1).ui(checkBox(937)),
        ParamDef::Int(frameStamp_justify, "frameStamp_justify").def(0),
        ParamDef::Bool(checkmissfiles, "checkmissfiles").def(0).ui(checkBox(960)),
        ParamDef::Bool(optimizedAtmospherics, "optimizedAtmospherics").def(0).ui(checkBox(983)),
    };
}

// The ids of an edit box and its spinner are not neighbours here: 736 goes with 739, 730 with 742
// and 733 with 744, so one cannot be worked out from the other. The three float values stay within
// 0 to 1, and the sample minimum cannot go below 2.
std::vector<ParamDef> qmcParams() {
    return {
        ParamDef::Bool(qmc_lockToPixels, "qmc_lockToPixels").def(1).ui(checkBox(613)),
        ParamDef::Float(qmc_adaptToResult, "qmc_adaptToResult").def(1.0).range(0, 1)
            .ui(spinner(736, 739, 0.1f)),
        ParamDef::Float(qmc_adaptive_amount, "qmc_adaptive_amount").def(0.85).range(0, 1)
            .ui(spinner(730, 742, 0.1f)),
        ParamDef::Float(qmc_adaptive_threshold, "qmc_adaptive_threshold").def(0.005).range(0, 1)
            .ui(spinner(733, 744, 0.1f)),
        ParamDef::Int(qmc_adaptive_minSamples, "qmc_adaptive_minSamples").def(15).range(2, 1000)
            .ui(spinner(750, 752, 1)),
    };
}

// notUsed has no control but holds an index ahead of the four parameters after it. The load name
// is bound to edit box 20096, so the dialog code calls Invalidate after changing it. The save name
// has no control at all, and the auto-save name is shown through label 862, which the dialog code
// sets itself.
std::vector<ParamDef> photonMapParams() {
    return {
        ParamDef::Int(photonMap_bounces, "photonMap_bounces").def(10).range(1, 100)
            .ui(spinner(839, 840, 1)),
        ParamDef::Float(photonMap_searchDist, "photonMap_searchDist").def(20.0).range(0, 1000000)
            .ui(spinner(842, 843, kAuto)),
        ParamDef::Int(photonMap_maxPhotons, "photonMap_maxPhotons").def(30).range(0, 10000)
            .ui(spinner(845, 846, 1)),
        ParamDef::Bool(photonMap_prefilter, "photonMap_prefilter").def(0).ui(checkBox(847)),
        ParamDef::Int(photonMap_interpSamples, "photonMap_interpSamples").def(10).range(1, 10000)
            .ui(spinner(849, 850, 1)),
        ParamDef::Int(photonMap_mode, "photonMap_mode").def(0).range(0, 1).ui(radio({852, 854})),
        ParamDef::Float(photonMap_multiplier, "photonMap_multiplier").def(1.0).range(0, 1000000)
            .ui(spinner(858, 859, kAuto)),
        ParamDef::Bool(photonMap_autoDist, "photonMap_autoDist").def(1).ui(checkBox(860)),
        ParamDef::Bool(photonMap_convexHull, "photonMap_convexHull").def(0).ui(checkBox(861)),
        ParamDef::Filename(photonMap_saveFileName, "photonMap_saveFileName").def(""),
        ParamDef::Filename(photonMap_loadFileName, "photonMap_loadFileName").def("")
            .ui(editBox(20096)),
        ParamDef::Bool(photonMap_autoSave, "photonMap_autoSave").def(0).ui(checkBox(870)),
        ParamDef::Filename(photonMap_autosaveFileName, "photonMap_autosaveFileName").def(""),
        ParamDef::Bool(photonMap_switchToSavedMap, "photonMap_switchToSavedMap").def(0)
            .ui(checkBox(871)),
        ParamDef::Bool(photonMap_dontDelete, "photonMap_dontDelete").def(1).ui(checkBox(869)),
        ParamDef::Int(notUsed, "notUsed").def(0),
        ParamDef::Bool(storeDirectLight, "storeDirectLight").def(1).ui(checkBox(888)),
        ParamDef::Float(photonMap_retraceCorners, "photonMap_retraceCorners").def(2.0)
            .range(0, 1000000).ui(spinner(890, 891, 0.1f)),
        ParamDef::Int(photonMap_retraceBounces, "photonMap_retraceBounces").def(10).range(0, 1000)
            .ui(spinner(895, 900, 1)),
        ParamDef::Float(photonMap_maxDensity, "photonMap_maxDensity").def(0.0)
            .range(0, 1000000000).ui(spinner(1005, 1006, 1)),
    };
}

// The switches start on, except options_limitDepth. options_maxDepth holds 2 from the start, so a
// value is already there when that switch is ticked.
std::vector<ParamDef> globalSwitchParams() {
    return {
        ParamDef::Bool(options_displacement, "options_displacement").def(1).ui(checkBox(923)),
        ParamDef::Bool(options_lights, "options_lights").def(1).ui(checkBox(929)),
        ParamDef::Bool(options_shadows, "options_shadows").def(1).ui(checkBox(924)),
        ParamDef::Bool(options_defaultLights, "options_defaultLights").def(1).ui(checkBox(930)),
        ParamDef::Bool(options_reflectionRefraction, "options_reflectionRefraction").def(1)
            .ui(checkBox(925)),
        ParamDef::Bool(options_limitDepth, "options_limitDepth").def(0).ui(checkBox(928)),
        ParamDef::Int(options_maxDepth, "options_maxDepth").def(2).range(1, 1000)
            .ui(spinner(926, 927, 1)),
        ParamDef::Bool(options_maps, "options_maps").def(1).ui(checkBox(931)),
        ParamDef::Bool(options_filterMaps, "options_filterMaps").def(1).ui(checkBox(932)),
    };
}

// The two file names are String parameters, unlike the Filename ones of the map blocks.
// output_rawfilename is bound to edit box 995 and is also written by the file dialog behind button
// 997. Width and height start at 640 by 480 and cannot go below 1, so an image size of zero is
// ruled out.
std::vector<ParamDef> overrideOutputParams() {
    return {
        ParamDef::Bool(output_enable, "output_enable").def(0).ui(checkBox(987)),
        ParamDef::Int(output_width, "output_width").def(640).range(1, 50000)
            .ui(spinner(989, 990, 1)),
        ParamDef::Int(output_height, "output_height").def(480).range(1, 50000)
            .ui(spinner(991, 992, 1)),
        ParamDef::Bool(output_fileonly, "output_fileonly").def(0).ui(checkBox(988)),
        ParamDef::Bool(output_savefile, "output_savefile").def(0).ui(checkBox(986)),
        ParamDef::String(output_filename, "output_filename").def("").ui(editBox(996)),
        ParamDef::Bool(output_saverawfile, "output_saverawfile").def(0).ui(checkBox(994)),
        ParamDef::String(output_rawfilename, "output_rawfilename").def("").ui(editBox(995)),
    };
}

// The legacy block of old scene files: the same parameters as the current blocks under their
// old names, defaults and ranges, without controls.
std::vector<ParamDef> legacyParams(const std::vector<BlockDecl>& current) {
    // Copies the definitions of the current blocks, keyed by id. emplace keeps the first entry for
    // an id, so ids have to be unique across all blocks and not just within one; for a repeated id
    // the definition of the earlier block would be taken without notice.
    std::map<ParamID, ParamDef> byId;
    for (const BlockDecl& b : current)
        for (const ParamDef& d : b.params)
            byId.emplace(d.id, d);
    // Ids 1, 3, 28 and 29 are supplied by hand so that the lookup below finds them. If a current
    // block used one of these ids, emplace would change nothing and the block's definition would
    // stay.
    byId.emplace(1, ParamDef::Bool(1, "notUsed").def(0));
    byId.emplace(3, ParamDef::Int(3, "notUsed1").def(0).range(0, 100));
    byId.emplace(28, ParamDef::Int(28, "x").def(1500).range(1, 100000));
    byId.emplace(29, ParamDef::Int(29, "x").def(4).range(1, 1000));

    // The order in which the legacy block adds its parameters, which differs from the order of the
    // ids. With the additions below it holds each id from 0 to 89 once, except 40 and 41, which
    // makes 88. It fixes the parameter indexes of the block, so it must not be sorted or
    // regrouped.
    std::vector<ParamID> order = {0, 1, 2, 3, 4, 5, 33, 34, 35, 36, 37, 38, 39, 42, 43, 84, 85, 86,
                                  87, 88, 89, 6, 7, 8, 9, 10, 11, 12, 13, 14, 56};
    for (ParamID id = 15; id <= 31; id++)
        order.push_back(id);
    for (ParamID id : {52, 53, 55, 75, 77, 78, 79, 80})
        order.push_back(id);
    for (ParamID id = 57; id <= 74; id++)
        order.push_back(id);
    for (ParamID id : {76, 82, 83, 81, 32, 44, 45, 46, 47, 48, 50, 49, 54, 51})
        order.push_back(id);

    // Internal names for ids 6 to 26, read as kOldNames[id - 6]: id 6 gives "Filtering" and id 26
    // gives the last of the 21, "PrerenderPasses". An entry added or removed shifts the names of
    // the ids after it.
    static const char* const kOldNames[] = {
        "Filtering",          "Filter size",         "Filter param 1",     "Filter param 2",
        "Filter param 3",     "Depth of field",      "DOF distance",       "Shutter size",
        "DOF subdivs",        "Indirect illumination", "FirstDiffuseRefl", "SecondDiffuseRefl",
        "IrradianceMapSubdivs", "FirstDirectSubdivs", "SecondDirectSubdivs", "IllumMapSamplesTest",
        "IllumMapSamples",    "SecondDirectDepth",   "MonteCarloAdaptive", "AdaptiveSubdivs",
        "PrerenderPasses"};
    // Ids whose internal name is taken over from the definition. An id outside both this set and 6
    // to 26, such as 27 or 56, is named "x", so names are not unique in the legacy block.
    auto keepsName = [](ParamID id) {
        return id <= 5 || (id >= 33 && id <= 39) || id == 42 || id == 43 ||
               (id >= 47 && id <= 51) || id == 54;
    };

    std::vector<ParamDef> params;
    for (ParamID id : order) {
        // at throws std::out_of_range when an id in order has no definition, so a parameter
        // removed from a current block needs a replacement entry in byId. The result is a copy,
        // and the changes below leave the current definition alone.
        ParamDef d = byId.at(id);
        // Drops the control binding and puts the shared local name in place of a text of its own.
        // The accessor is kept, so the filter parameters go through FilterParamAccessor in this
        // block too.
        d.uiDesc = ParamUI{};
        d.localName = LocalName(kSpinLocalName);
        if (id >= 6 && id <= 26)
            d.internalName = kOldNames[id - 6];
        else if (!keepsName(id))
            d.internalName = "x";
        // Sets what differs from the current blocks. dof_subdivs starts at 3 here and at 10 in the
        // DOF block; gi_secondaryMultiplier accepts -1000000 to 1000000 here and 0 to 1 in the GI
        // block. A parameter without a case follows its current block, so a new default there
        // changes the legacy default as well unless a case is added.
        switch (id) {
        case dof_subdivs: d.def(3); break;
        case gi_direct_subdivs: d.def(11); break;
        case gi_irradmap_subdivs: d.def(15); break;
        case gi_irradmap_colorThreshold: d.def(0.8).range(0, 100); break;
        case gi_irradmap_normalThreshold: d.range(0, 1); break;
        case gi_secondaryMultiplier: d.range(-1000000, 1000000); break;
        // The range 0 to 3 copied from the current block is switched off, not replaced.
        case gi_irradmap_interpolationType: d.hasRange = false; break;
        case environment_color: d.def(Color(0.4f, 0.7f, 1.0f)); break;
        case dof_distance:
        case dof_shutterSize: d.flags &= ~P_ANIMATABLE; break;
        default: break;
        }
        params.push_back(std::move(d));
    }
    return params;
}

// Owns the descriptors, with the block id as index. rendererParamBlockDesc hands out plain
// pointers to them, which callers must not delete.
struct Blocks {
    std::array<std::unique_ptr<ParamBlockDesc2>, kRendererBlockCount> desc;
};

// Created at first use, so it is ready even when a descriptor is asked for during static
// initialisation of another source file.
Blocks& blocks() {
    static Blocks b;
    return b;
}

} // namespace

// Builds the descriptors in a fixed order: local names are completed, the legacy block copies the
// definitions, and then the current blocks take them over. Slot 0 serves as the mark that this has
// been done, so a later call returns at once and ignores its argument.
void initRendererParamBlocks(ClassDesc2& cd) {
    Blocks& b = blocks();
    if (b.desc[0])
        return;
    // Each row gives the block id, internal name, local name number, dialog and title number, then
    // the parameters. The image sampler, for instance, has local name 278, dialog 138 and title
    // 13. About has no parameters and is listed so that it gets a descriptor and a dialog.
    std::vector<BlockDecl> current = {
        {kBlockAbout, "about", 292, 136, 12, {}},
        {kBlockImageSampler, "ImageSampler", 278, 138, 13, imageSamplerParams()},
        {kBlockDOF, "DOF", 281, 140, 12, dofParams()},
        {kBlockGI, "GI", 282, 142, 12, giParams()},
        {kBlockGIAdvanced, "GIAdvanced", 283, 145, 12, giAdvancedParams()},
        {kBlockCaustics, "Caustics", 285, 147, 12, causticsParams()},
        {kBlockEnvironment, "Environment", 286, 149, 12, environmentParams()},
        {kBlockMotionBlur, "MotionBlur", 287, 151, 12, motionBlurParams()},
        {kBlockGBuffer, "GBuffer", 289, 156, 12, gbufferParams()},
        {kBlockCamera, "Camera", 290, 154, 12, cameraParams()},
        {kBlockSystem, "System", 291, 158, 12, systemParams()},
        {kBlockQMC, "QMC", 288, 161, 12, qmcParams()},
        {kBlockGlobalPhotonMap, "Global photon map", 284, 166, 59, photonMapParams()},
        {kBlockGlobalSwitches, "Global switches", 280, 917, 169, globalSwitchParams()},
        {kBlockOverrideOutput, "Override output settings", 279, 920, 277, overrideOutputParams()},
    };
    // Gives the shared name to definitions that did not pass through withLocal. This has to happen
    // while the lists are still whole, before the last loop moves the definitions into the
    // descriptors.
    for (BlockDecl& decl : current)
        for (ParamDef& d : decl.params)
            if (d.localName.empty())
                d.localName = LocalName(kSpinLocalName);

    // Block ids in order: the legacy block first.
    b.desc[0] = std::make_unique<ParamBlockDesc2>(kBlockParams, "params", LocalName(293), &cd, 0);
    // legacyParams copies from current, so this loop must stay ahead of the next one, which moves
    // the definitions out and would leave it emptied entries. The legacy descriptor is made with
    // flags 0 and without a reference, dialog or title.
    for (ParamDef& d : legacyParams(current))
        b.desc[0]->addParam(std::move(d));
    for (BlockDecl& decl : current) {
        auto& desc = b.desc[size_t(decl.id)];
        // The current blocks, unlike the legacy one, are left to the host to construct and show:
        // P_AUTO_CONSTRUCT goes with the reference number from rendererBlockRef, and P_AUTO_UI
        // with the dialog and title. A block's reference number must agree with the one its row
        // has in kRolloutTable, or the page would show another block.
        desc = std::make_unique<ParamBlockDesc2>(
            decl.id, decl.internalName, LocalName(decl.localName), &cd,
            P_AUTO_CONSTRUCT | P_AUTO_UI, rendererBlockRef(decl.id), decl.dialog,
            LocalName(decl.title));
        for (ParamDef& d : decl.params)
            desc->addParam(std::move(d));
    }
}

// GetORenderDesc is called for its effect before the table is read, and its result is dropped. An
// id below 0 or from kRendererBlockCount on gives null, as does a slot that has not been filled.
ParamBlockDesc2* rendererParamBlockDesc(int id) {
    GetORenderDesc();
    return id >= 0 && id < kRendererBlockCount ? blocks().desc[size_t(id)].get() : nullptr;
}

// ---- filter accessor ----

namespace {

// The kernel of a renderer owner; null for any other owner (served == false) or when the
// renderer has none.
FilterKernel* kernelOf(ReferenceMaker* owner, bool& served) {
    // The class id is compared before the static_cast because the cast itself checks nothing; an
    // owner of another class would otherwise be used as an ORender.
    served = owner && owner->ClassID() == ORENDER_CLASS_ID;
    return served ? static_cast<ORender*>(owner)->filterKernel() : nullptr;
}

} // namespace

// Reads the value from the kernel into v. The kernel works with half sizes and the parameters with
// full ones, so a half size of 0.75 is given as 1.5. For an owner other than the renderer, v and
// valid stay untouched; a renderer without a kernel gives 0.
void FilterParamAccessor::Get(PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue t,
                              Interval& valid) {
    bool served = false;
    FilterKernel* k = kernelOf(owner, served);
    if (!served)
        return;
    if (!k) {
        v.f = 0.0f;
        return;
    }
    // Limits the validity to this one instant, so the value is not taken as good for other times;
    // the kernel can be changed or replaced without a write to the parameter.
    valid &= Interval(t, t);
    const bool twoD = k->Is2DKernel();
    double x = 0, y = 0;
    k->GetKernelSz(x, y);
    switch (id) {
    case filterSize: v.f = float(2.0 * x); break;
    // For a two-dimensional kernel A is the full height, and B and C are the kernel's parameters 0
    // and 1. For other kernels A and B are parameters 0 and 1, and C has no counterpart, so v is
    // left as it came in.
    case filterParamA: v.f = float(twoD ? 2.0 * y : k->GetFilterParam(0)); break;
    case filterParamB: v.f = float(k->GetFilterParam(twoD ? 0 : 1)); break;
    case filterParamC:
        if (twoD)
            v.f = float(k->GetFilterParam(1));
        break;
    default: break;
    }
}

// The reverse of Get: a full size of 3 is stored as a half size of 1.5, which Get turns back into
// 3. For another owner, or without a kernel, the value is dropped and nothing changes.
void FilterParamAccessor::Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue) {
    bool served = false;
    FilterKernel* k = kernelOf(owner, served);
    if (!k)
        return;
    const bool twoD = k->Is2DKernel();
    double x = 0, y = 0;
    // Both half sizes are read first because SetKernelSz takes them together; the one not being
    // edited is passed back unchanged.
    k->GetKernelSz(x, y);
    switch (id) {
    case filterSize: k->SetKernelSz(0.5 * v.f, y); break;
    case filterParamA:
        if (twoD)
            k->SetKernelSz(x, 0.5 * v.f);
        else
            k->SetFilterParam(0, v.f);
        break;
    // The index has to be chosen as in Get, or the control would show a different value from the
    // one just entered.
    case filterParamB: k->SetFilterParam(twoD ? 0 : 1, v.f); break;
    case filterParamC:
        if (twoD)
            k->SetFilterParam(1, v.f);
        break;
    default: break;
    }
}
