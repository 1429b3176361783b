#pragma once
// The renderer's settings: sixteen parameter-block descriptors registered with the renderer's
// class descriptor, the ids of every parameter, and the accessor that maps the four filter
// parameters onto the renderer's filter kernel.
//
// One id space (0 to 181) spans all blocks; each id lives in exactly one of blocks 1 to 15.
// Block 0 ("params") is the layout of old scene files: it is registered but never built for a
// new renderer, and a loaded one is dropped after loading. Blocks 1 to 15 are built with every
// renderer and held as its references 3 to 17 (block b at reference b + 2).
//
// The descriptors are built once, before anything can ask for them (initRendererParamBlocks
// runs from the library's static initialisation and again harmlessly on first use), and live
// as long as the library. They are read from any thread once built.

#include "host/core/ParamBlockDesc2.h"

class ClassDesc2;

// Block ids, in declaration order.
enum RendererBlockId : BlockID {
    kBlockParams = 0,
    kBlockAbout = 1,
    kBlockImageSampler = 2,
    kBlockDOF = 3,
    kBlockGI = 4,
    kBlockGIAdvanced = 5,
    kBlockCaustics = 6,
    kBlockEnvironment = 7,
    kBlockMotionBlur = 8,
    kBlockGBuffer = 9,
    kBlockCamera = 10,
    kBlockSystem = 11,
    kBlockQMC = 12,
    kBlockGlobalPhotonMap = 13,
    kBlockGlobalSwitches = 14,
    kBlockOverrideOutput = 15,
};
constexpr int kRendererBlockCount = 16;

// The renderer reference that holds block `id` (1 to 15); -1 for block 0, which has none.
constexpr int rendererBlockRef(int id) { return id >= 1 && id <= 15 ? id + 2 : -1; }

// Parameter ids, named as the blocks name them (misspellings included, so a search finds
// every use). The Environment block repeats the GI group's names for its reflection group;
// those ids carry a refl prefix here.
namespace rparam {
enum : ParamID {
    // ImageSampler
    twoLevel_threshold = 0,
    twoLevel_fineSubdivs = 2,
    twoLevel_multipass = 4,
    twoLevel_baseSubdivs = 5,
    twoLevel_rand = 33,
    fixedRate_subdivs = 34,
    fixedRate_rand = 35,
    adaptiveSubdivision_minRate = 36,
    adaptiveSubdivision_maxRate = 37,
    adaptiveSubdivision_threshold = 38,
    adaptiveSubdivision_rand = 39,
    imageSampler_type = 42,
    adaptiveSubdivision_multipass = 43,
    aaOutline = 84,
    aaMtlID = 85,
    aaNormal = 86,
    aaNormal_threshold = 87,
    aaZValue = 88,
    aaZValue_threshold = 89,
    // DOF
    filtering = 6,
    filterSize = 7,
    filterParamA = 8,
    filterParamB = 9,
    filterParamC = 10,
    dof_on = 11,
    dof_distance = 12,
    dof_shutterSize = 13,
    dof_subdivs = 14,
    dof_getFromCamera = 56,
    // GI
    gi_on = 15,
    gi_firstDiffuse_type = 16,
    gi_secondDiffuse_type = 17,
    gi_irradmap_maxRate = 18,
    gi_direct_subdivs = 19,
    gi_secondary_subdivs = 20,
    gi_irradmap_subdivs = 21,
    gi_imap_interpSamples = 22,
    gi_secondary_depth = 23,
    notUsed4 = 24,
    notUsed5 = 25,
    gi_irradmap_minRate = 26,
    gi_irradmap_colorThreshold = 52,
    gi_irradmap_normalThreshold = 53,
    gi_irradmap_showAdaptive = 55,
    gi_primaryMultiplier = 57,
    gi_secondaryMultiplier = 58,
    not_used = 105,
    gi_irradmap_distThreshold = 111,
    gi_irradmap_showCalc = 124,
    gi_irradmap_showDirectLight = 141,
    gi_irradmap_preset = 142,
    gi_refractCaustics = 179,
    gi_reflectCaustics = 180,
    // GIAdvanced
    gi_irradmap_interpolationType = 75,
    gi_irradmap_mode = 77,
    gi_irradmap_dontDelete = 78,
    gi_irradmap_loadFileName = 79,
    gi_irradmap_saveFileName = 80,
    gi_irradmap_calcInterpSamples = 125,
    gi_irradmap_useCurrentPassSamples = 126,
    gi_irradmap_autoSave = 128,
    gi_irradmap_autosaveFileName = 129,
    gi_irradmap_switchToSavedMap = 130,
    gi_irradmap_randomize = 139,
    gi_irradmap_simpleLookup = 140,
    gi_irradmap_checkSampleVisibility = 167,
    // Caustics
    caustics_on = 27,
    caustics_searchDist = 30,
    caustics_maxPhoton = 31,
    caustics_multiplier = 59,
    caustics_mode = 90,
    caustics_dontDelete = 91,
    caustics_loadFileName = 92,
    caustics_saveFileName = 93,
    casutics_autoSave = 131,
    caustics_autosaveFileName = 132,
    caustics_switchToSavedMap = 133,
    // Environment
    environment_enable = 60,
    environment_color = 61,
    environment_colorMultiplier = 62,
    environment_map = 63,
    environment_mapOn = 64,
    reflEnvironment_enable = 143,
    reflEnvironment_color = 144,
    reflEnvironment_colorMultiplier = 145,
    reflEnvironment_map = 146,
    reflEnvironment_mapOn = 147,
    // MotionBlur
    moblur_on = 65,
    moblur_qmc_minSamples = 66,
    moblur_qmc_maxSamples = 67,
    moblur_qmc_threhsold = 68,
    moblur_type = 69,
    moblur_analytic_mtlMinamples = 70,
    moblur_analytic_mtlMaxSamples = 71,
    moblur_analytic_mtlThreshold = 72,
    moblur_duration = 73,
    moblur_lowSamples = 74,
    moblur_geomSamples = 76,
    moblur_geometryParticles = 104,
    moblur_intervalCenter = 162,
    // GBuffer
    gbuffer_channelMask = 82,
    colorMapping_type = 108,
    colorMapping_darkMult = 109,
    colorMapping_brightMult = 110,
    colorMapping_affectBackground = 178,
    // Camera
    camera_type = 83,
    camera_overrideFof = 98,
    camera_fov = 99,
    camera_cyl_height = 100,
    camera_fish_auto = 101,
    camera_fish_dist = 102,
    camera_fish_curve = 103,
    // System
    system_networkRender = 32,
    system_raycaster_maxLevels = 44,
    system_raycaster_minLeafSize = 45,
    system_raycaster_faceLevelCoeff = 46,
    pb_rsx = 47,
    pb_rsy = 48,
    pb_rsxymeans = 49,
    pb_rsseqtype = 50,
    pb_preshade = 51,
    pb_rsreverse = 54,
    notUsed6 = 81,
    FrameStamp = 106,
    FrameStampOn = 107,
    WorkInCameraSpace = 112,
    InstancedObjects = 127,
    vfb_enable = 152,
    vfb_showorvo = 163,
    vfb_delmax = 164,
    frameStamp_fullWidth = 165,
    frameStamp_justify = 166,
    checkmissfiles = 168,
    optimizedAtmospherics = 169,
    // QMC
    qmc_lockToPixels = 94,
    qmc_adaptToResult = 95,
    qmc_adaptive_amount = 96,
    qmc_adaptive_threshold = 97,
    qmc_adaptive_minSamples = 148,
    // Global photon map
    photonMap_bounces = 113,
    photonMap_searchDist = 114,
    photonMap_maxPhotons = 115,
    photonMap_prefilter = 116,
    photonMap_interpSamples = 117,
    photonMap_mode = 118,
    photonMap_loadFileName = 119,
    photonMap_saveFileName = 120,
    photonMap_multiplier = 121,
    photonMap_autoDist = 122,
    photonMap_convexHull = 123,
    photonMap_dontDelete = 134,
    photonMap_autoSave = 135,
    photonMap_autosaveFileName = 136,
    photonMap_switchToSavedMap = 137,
    notUsed = 138,
    storeDirectLight = 149,
    photonMap_retraceCorners = 150,
    photonMap_retraceBounces = 151,
    photonMap_maxDensity = 181,
    // Global switches
    options_displacement = 153,
    options_lights = 154,
    options_shadows = 155,
    options_defaultLights = 156,
    options_reflectionRefraction = 157,
    options_limitDepth = 158,
    options_maxDepth = 159,
    options_maps = 160,
    options_filterMaps = 161,
    // Override output settings
    output_enable = 170,
    output_width = 171,
    output_height = 172,
    output_fileonly = 173,
    output_savefile = 174,
    output_filename = 175,
    output_saverawfile = 176,
    output_rawfilename = 177,
};
} // namespace rparam

// The default frame-stamp template.
inline constexpr const char* kDefaultFrameStamp =
    "Orvo %orvoversion | file: %filename | frame: %frame | render time: %rendertime";

// Maps filterSize, filterParamA, filterParamB and filterParamC onto the filter kernel in the
// renderer's reference 1. Serves only the renderer; any other owner's values pass unchanged.
// A one-dimensional kernel shows its size and parameters 0 and 1; a two-dimensional kernel its
// two sizes and parameters 0 and 1. Sizes are radii, so the parameters are twice the kernel's.
class FilterParamAccessor : public PBAccessor {
public:
    void Get(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t,
             Interval& valid) override;
    void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override;
};

// Builds the sixteen descriptors against `cd` (once; later calls do nothing).
void initRendererParamBlocks(ClassDesc2& cd);

// The descriptor of block `id`, or null for an id outside 0..15. Builds the blocks first.
ParamBlockDesc2* rendererParamBlockDesc(int id);
