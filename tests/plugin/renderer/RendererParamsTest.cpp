/*
 * Compares the renderer's parameter descriptors with a table written out by hand, one row for each
 * parameter of blocks 1 to 15. The same rows are used twice: once against the descriptors, and
 * once against the values a new renderer reports, which shows that the blocks really start from
 * those defaults. Block 0, the legacy layout, reuses the same ID numbers with other names and
 * defaults, so it is left out of the main table and sampled separately. The last tests cover the
 * accessor that sends four DOF block parameters to the filter kernel instead of storing them.
 */
#include "plugin/renderer/RendererParams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "host/core/ParamBlock2.h"
#include "plugin/renderer/ORenderDesc.h"
#include "tests/plugin/renderer/RendererTestSupport.h"

namespace {

// Every parameter of blocks 1 to 15 as the settings are documented: block, id, name, type,
// default (three values for colours, a text for strings), range, animatable, transient.
struct ParamRow {
    // Selects both the descriptor and the live block of a renderer. The block's reference slot
    // follows from it as block + 2.
    int block;
    // Unique across blocks 1 to 15, and the key by which the tests look a parameter up.
    int id;
    // Compared letter for letter with the descriptor's internal name. It does not identify a row
    // by itself: environment_enable, for instance, belongs to both 60 and 143.
    const char* name;
    // Besides being compared, the type decides which getter reads the live value, so a wrong type
    // here also sends the new-renderer test down the wrong branch.
    ParamType2 type;
    // Doubles hold every numeric default. Integers and switches use d0 cast to int, floats use d0
    // cast to float, and colours use all three; other rows leave them at zero.
    double d0, d1, d2;
    // Set in the string and file name rows and null in the rest, where no text comparison takes
    // place.
    const char* text;
    // The flag itself is compared, so a parameter that gains or loses a range fails. When it is
    // false, lo and hi are fillers and are not looked at.
    bool hasRange;
    // Compared as doubles, so limits such as 1e-06 must reach the descriptor without passing
    // through float, which would change the value by more than the comparison allows.
    double lo, hi;
    // In this table only float and colour rows are animatable. The integers and switches are all
    // fixed over time.
    bool animatable;
    // True for the four filter parameters, whose values belong to the filter kernel. The test of a
    // new renderer skips these rows, because what it would read depends on the kernel in place.
    bool transient;
};

// The rows are grouped by block, but the tests look them up by ID, so the order carries no
// meaning. As an example, row 12 in the DOF block says that dof_distance is a float that starts at
// 200, ranges from 0 to 1000000, can be animated and is stored in the block. A new parameter needs
// a row here, a higher count for its block in kParamCounts and a new total in the tests that
// expect 176; the ID gap test changes too if its ID fills a gap or lies above 181.
const ParamRow kParams[] = {
    {kBlockImageSampler, 42, "imageSampler_type", TYPE_INT, 0.0, 0.0, 0.0, nullptr, true, 0.0, 2.0, false, false},
    {kBlockImageSampler, 34, "fixedRate_subdivs", TYPE_INT, 1.0, 0.0, 0.0, nullptr, true, 1.0, 1000.0, false, false},
    {kBlockImageSampler, 35, "fixedRate_rand", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockImageSampler, 0, "twoLevel_threshold", TYPE_FLOAT, 0.1, 0.0, 0.0, nullptr, true, 0.0, 1000.0, false, false},
    {kBlockImageSampler, 5, "twoLevel_baseSubdivs", TYPE_INT, 1.0, 0.0, 0.0, nullptr, true, 1.0, 100.0, false, false},
    {kBlockImageSampler, 2, "twoLevel_fineSubdivs", TYPE_INT, 4.0, 0.0, 0.0, nullptr, true, 1.0, 100.0, false, false},
    {kBlockImageSampler, 4, "twoLevel_multipass", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockImageSampler, 33, "twoLevel_rand", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockImageSampler, 36, "adaptiveSubdivision_minRate", TYPE_INT, -1.0, 0.0, 0.0, nullptr, true, -8.0, 8.0, false, false},
    {kBlockImageSampler, 37, "adaptiveSubdivision_maxRate", TYPE_INT, 2.0, 0.0, 0.0, nullptr, true, -8.0, 8.0, false, false},
    {kBlockImageSampler, 38, "adaptiveSubdivision_threshold", TYPE_FLOAT, 0.1, 0.0, 0.0, nullptr, true, 0.0, 1000.0, false, false},
    {kBlockImageSampler, 43, "adaptiveSubdivision_multipass", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockImageSampler, 39, "adaptiveSubdivision_rand", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockImageSampler, 84, "aaOutline", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockImageSampler, 85, "aaMtlID", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockImageSampler, 86, "aaNormal", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockImageSampler, 87, "aaNormal_threshold", TYPE_FLOAT, 0.1, 0.0, 0.0, nullptr, true, 0.0, 1.0, false, false},
    {kBlockImageSampler, 88, "aaZValue", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockImageSampler, 89, "aaZValue_threshold", TYPE_FLOAT, 5.0, 0.0, 0.0, nullptr, true, 0.0, 1000000.0, false, false},
    {kBlockDOF, 6, "filtering", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockDOF, 7, "filterSize", TYPE_FLOAT, 1.5, 0.0, 0.0, nullptr, false, 0, 0, false, true},
    {kBlockDOF, 8, "filterParamA", TYPE_FLOAT, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, true},
    {kBlockDOF, 9, "filterParamB", TYPE_FLOAT, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, true},
    {kBlockDOF, 10, "filterParamC", TYPE_FLOAT, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, true},
    {kBlockDOF, 11, "dof_on", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockDOF, 12, "dof_distance", TYPE_FLOAT, 200.0, 0.0, 0.0, nullptr, true, 0.0, 1000000.0, true, false},
    {kBlockDOF, 56, "dof_getFromCamera", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockDOF, 13, "dof_shutterSize", TYPE_FLOAT, 5.0, 0.0, 0.0, nullptr, true, 0.0, 1000000.0, true, false},
    {kBlockDOF, 14, "dof_subdivs", TYPE_INT, 10.0, 0.0, 0.0, nullptr, true, 1.0, 100.0, false, false},
    {kBlockGI, 15, "gi_on", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGI, 179, "gi_refractCaustics", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGI, 180, "gi_reflectCaustics", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGI, 16, "gi_firstDiffuse_type", TYPE_INT, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGI, 17, "gi_secondDiffuse_type", TYPE_INT, 2.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGI, 19, "gi_direct_subdivs", TYPE_INT, 50.0, 0.0, 0.0, nullptr, true, 1.0, 1000.0, false, false},
    {kBlockGI, 26, "gi_irradmap_minRate", TYPE_INT, -3.0, 0.0, 0.0, nullptr, true, -100.0, 100.0, false, false},
    {kBlockGI, 18, "gi_irradmap_maxRate", TYPE_INT, 0.0, 0.0, 0.0, nullptr, true, -100.0, 100.0, false, false},
    {kBlockGI, 21, "gi_irradmap_subdivs", TYPE_INT, 50.0, 0.0, 0.0, nullptr, true, 1.0, 1000.0, false, false},
    {kBlockGI, 22, "gi_imap_interpSamples", TYPE_INT, 20.0, 0.0, 0.0, nullptr, true, 1.0, 10000.0, false, false},
    {kBlockGI, 52, "gi_irradmap_colorThreshold", TYPE_FLOAT, 0.4, 0.0, 0.0, nullptr, true, 0.0, 1000.0, false, false},
    {kBlockGI, 53, "gi_irradmap_normalThreshold", TYPE_FLOAT, 0.5, 0.0, 0.0, nullptr, true, 0.0, 1000.0, false, false},
    {kBlockGI, 111, "gi_irradmap_distThreshold", TYPE_FLOAT, 0.1, 0.0, 0.0, nullptr, true, 0.0, 1000.0, false, false},
    {kBlockGI, 20, "gi_secondary_subdivs", TYPE_INT, 1.0, 0.0, 0.0, nullptr, true, 1.0, 1000.0, false, false},
    {kBlockGI, 23, "gi_secondary_depth", TYPE_INT, 3.0, 0.0, 0.0, nullptr, true, 1.0, 1000.0, false, false},
    {kBlockGI, 24, "notUsed4", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGI, 25, "notUsed5", TYPE_INT, 2.0, 0.0, 0.0, nullptr, true, 1.0, 1000.0, false, false},
    {kBlockGI, 55, "gi_irradmap_showAdaptive", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGI, 57, "gi_primaryMultiplier", TYPE_FLOAT, 1.0, 0.0, 0.0, nullptr, true, -1000000.0, 1000000.0, false, false},
    {kBlockGI, 58, "gi_secondaryMultiplier", TYPE_FLOAT, 0.5, 0.0, 0.0, nullptr, true, 0.0, 1.0, false, false},
    {kBlockGI, 105, "not_used", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGI, 124, "gi_irradmap_showCalc", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGI, 141, "gi_irradmap_showDirectLight", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGI, 142, "gi_irradmap_preset", TYPE_INT, 0.0, 0.0, 0.0, nullptr, true, 0.0, 10.0, false, false},
    {kBlockGIAdvanced, 75, "gi_irradmap_interpolationType", TYPE_INT, 1.0, 0.0, 0.0, nullptr, true, 0.0, 3.0, false, false},
    {kBlockGIAdvanced, 77, "gi_irradmap_mode", TYPE_INT, 0.0, 0.0, 0.0, nullptr, true, 0.0, 5.0, false, false},
    {kBlockGIAdvanced, 78, "gi_irradmap_dontDelete", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGIAdvanced, 79, "gi_irradmap_loadFileName", TYPE_FILENAME, 0.0, 0.0, 0.0, "", false, 0, 0, false, false},
    {kBlockGIAdvanced, 80, "gi_irradmap_saveFileName", TYPE_FILENAME, 0.0, 0.0, 0.0, "", false, 0, 0, false, false},
    {kBlockGIAdvanced, 125, "gi_irradmap_calcInterpSamples", TYPE_INT, 15.0, 0.0, 0.0, nullptr, true, 1.0, 1000.0, false, false},
    {kBlockGIAdvanced, 126, "gi_irradmap_useCurrentPassSamples", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGIAdvanced, 128, "gi_irradmap_autoSave", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGIAdvanced, 129, "gi_irradmap_autosaveFileName", TYPE_FILENAME, 0.0, 0.0, 0.0, "", false, 0, 0, false, false},
    {kBlockGIAdvanced, 130, "gi_irradmap_switchToSavedMap", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGIAdvanced, 139, "gi_irradmap_randomize", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGIAdvanced, 140, "gi_irradmap_simpleLookup", TYPE_INT, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGIAdvanced, 167, "gi_irradmap_checkSampleVisibility", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockCaustics, 27, "caustics_on", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockCaustics, 30, "caustics_searchDist", TYPE_FLOAT, 5.0, 0.0, 0.0, nullptr, true, 0.0, 1000000000.0, false, false},
    {kBlockCaustics, 31, "caustics_maxPhoton", TYPE_INT, 60.0, 0.0, 0.0, nullptr, true, 0.0, 10000.0, false, false},
    {kBlockCaustics, 59, "caustics_multiplier", TYPE_FLOAT, 1.0, 0.0, 0.0, nullptr, true, -1000000.0, 1000000.0, false, false},
    {kBlockCaustics, 90, "caustics_mode", TYPE_INT, 0.0, 0.0, 0.0, nullptr, true, 0.0, 1.0, false, false},
    {kBlockCaustics, 91, "caustics_dontDelete", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockCaustics, 93, "caustics_saveFileName", TYPE_FILENAME, 0.0, 0.0, 0.0, "", false, 0, 0, false, false},
    {kBlockCaustics, 92, "caustics_loadFileName", TYPE_FILENAME, 0.0, 0.0, 0.0, "", false, 0, 0, false, false},
    {kBlockCaustics, 131, "casutics_autoSave", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockCaustics, 132, "caustics_autosaveFileName", TYPE_FILENAME, 0.0, 0.0, 0.0, "", false, 0, 0, false, false},
    {kBlockCaustics, 133, "caustics_switchToSavedMap", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockEnvironment, 60, "environment_enable", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockEnvironment, 61, "environment_color", TYPE_RGBA, 0.8, 0.9, 1.0, nullptr, false, 0, 0, true, false},
    {kBlockEnvironment, 62, "environment_colorMultiplier", TYPE_FLOAT, 1.0, 0.0, 0.0, nullptr, true, -1000000.0, 1000000.0, true, false},
    {kBlockEnvironment, 63, "environment_map", TYPE_TEXMAP, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockEnvironment, 64, "environment_mapOn", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockEnvironment, 143, "environment_enable", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockEnvironment, 144, "environment_color", TYPE_RGBA, 0.0, 0.0, 0.0, nullptr, false, 0, 0, true, false},
    {kBlockEnvironment, 145, "environment_colorMultiplier", TYPE_FLOAT, 1.0, 0.0, 0.0, nullptr, true, -1000000.0, 1000000.0, true, false},
    {kBlockEnvironment, 146, "environment_map", TYPE_TEXMAP, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockEnvironment, 147, "environment_mapOn", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockMotionBlur, 65, "moblur_on", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockMotionBlur, 73, "moblur_duration", TYPE_FLOAT, 1.0, 0.0, 0.0, nullptr, true, 1e-06, 1000.0, false, false},
    {kBlockMotionBlur, 162, "moblur_intervalCenter", TYPE_FLOAT, 0.5, 0.0, 0.0, nullptr, true, 0.0, 1.0, false, false},
    {kBlockMotionBlur, 76, "moblur_geomSamples", TYPE_INT, 2.0, 0.0, 0.0, nullptr, true, 2.0, 1000.0, false, false},
    {kBlockMotionBlur, 74, "moblur_lowSamples", TYPE_INT, 1.0, 0.0, 0.0, nullptr, true, 1.0, 1000.0, false, false},
    {kBlockMotionBlur, 69, "moblur_type", TYPE_INT, 0.0, 0.0, 0.0, nullptr, true, 0.0, 1.0, false, false},
    {kBlockMotionBlur, 66, "moblur_qmc_minSamples", TYPE_INT, 5.0, 0.0, 0.0, nullptr, true, 1.0, 100.0, false, false},
    {kBlockMotionBlur, 67, "moblur_qmc_maxSamples", TYPE_INT, 15.0, 0.0, 0.0, nullptr, true, 1.0, 100.0, false, false},
    {kBlockMotionBlur, 68, "moblur_qmc_threhsold", TYPE_FLOAT, 0.01, 0.0, 0.0, nullptr, true, 1e-06, 100.0, false, false},
    {kBlockMotionBlur, 70, "moblur_analytic_mtlMinamples", TYPE_INT, 4.0, 0.0, 0.0, nullptr, true, 1.0, 1000.0, false, false},
    {kBlockMotionBlur, 71, "moblur_analytic_mtlMaxSamples", TYPE_INT, 8.0, 0.0, 0.0, nullptr, true, 1.0, 1000.0, false, false},
    {kBlockMotionBlur, 72, "moblur_analytic_mtlThreshold", TYPE_FLOAT, 0.01, 0.0, 0.0, nullptr, true, 1e-06, 100.0, false, false},
    {kBlockMotionBlur, 104, "moblur_geometryParticles", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGBuffer, 82, "gbuffer_channelMask", TYPE_INT, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGBuffer, 108, "colorMapping_type", TYPE_INT, 0.0, 0.0, 0.0, nullptr, true, 0.0, 1.0, false, false},
    {kBlockGBuffer, 109, "colorMapping_darkMult", TYPE_FLOAT, 1.0, 0.0, 0.0, nullptr, true, -1000000.0, 1000000.0, true, false},
    {kBlockGBuffer, 110, "colorMapping_brightMult", TYPE_FLOAT, 1.0, 0.0, 0.0, nullptr, true, -1000000.0, 1000000.0, true, false},
    {kBlockGBuffer, 178, "colorMapping_affectBackground", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockCamera, 83, "camera_type", TYPE_INT, 0.0, 0.0, 0.0, nullptr, true, 0.0, 5.0, false, false},
    {kBlockCamera, 98, "camera_overrideFof", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockCamera, 99, "camera_fov", TYPE_FLOAT, 45.0, 0.0, 0.0, nullptr, true, 0.0, 360.0, true, false},
    {kBlockCamera, 100, "camera_cyl_height", TYPE_FLOAT, 400.0, 0.0, 0.0, nullptr, true, 0.0, 1000000000.0, true, false},
    {kBlockCamera, 101, "camera_fish_auto", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockCamera, 102, "camera_fish_dist", TYPE_FLOAT, 2.0, 0.0, 0.0, nullptr, true, 0.0, 1000000000.0, true, false},
    {kBlockCamera, 103, "camera_fish_curve", TYPE_FLOAT, 1.0, 0.0, 0.0, nullptr, true, 0.0, 1000000000.0, true, false},
    {kBlockSystem, 81, "notUsed6", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockSystem, 32, "system_networkRender", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockSystem, 44, "system_raycaster_maxLevels", TYPE_INT, 60.0, 0.0, 0.0, nullptr, true, 1.0, 100.0, false, false},
    {kBlockSystem, 45, "system_raycaster_minLeafSize", TYPE_FLOAT, 0.0, 0.0, 0.0, nullptr, true, 0.0, 1000000.0, false, false},
    {kBlockSystem, 46, "system_raycaster_faceLevelCoeff", TYPE_FLOAT, 2.0, 0.0, 0.0, nullptr, true, 0.0, 100.0, false, false},
    {kBlockSystem, 47, "pb_rsx", TYPE_INT, 64.0, 0.0, 0.0, nullptr, true, 1.0, 1000.0, false, false},
    {kBlockSystem, 48, "pb_rsy", TYPE_INT, 64.0, 0.0, 0.0, nullptr, true, 1.0, 1000.0, false, false},
    {kBlockSystem, 50, "pb_rsseqtype", TYPE_INT, 0.0, 0.0, 0.0, nullptr, true, 0.0, 3.0, false, false},
    {kBlockSystem, 49, "pb_rsxymeans", TYPE_INT, 0.0, 0.0, 0.0, nullptr, true, 0.0, 1.0, false, false},
    {kBlockSystem, 54, "pb_rsreverse", TYPE_INT, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockSystem, 51, "pb_preshade", TYPE_INT, 0.0, 0.0, 0.0, nullptr, true, 0.0, 3.0, false, false},
    {kBlockSystem, 106, "FrameStamp", TYPE_STRING, 0.0, 0.0, 0.0, kDefaultFrameStamp, false, 0, 0, false, false},
    {kBlockSystem, 107, "FrameStampOn", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockSystem, 112, "WorkInCameraSpace", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockSystem, 127, "InstancedObjects", TYPE_INT, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockSystem, 152, "vfb_enable", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockSystem, 163, "vfb_showorvo", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockSystem, 164, "vfb_delmax", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockSystem, 165, "frameStamp_fullWidth", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockSystem, 166, "frameStamp_justify", TYPE_INT, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockSystem, 168, "checkmissfiles", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockSystem, 169, "optimizedAtmospherics", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockQMC, 94, "qmc_lockToPixels", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockQMC, 95, "qmc_adaptToResult", TYPE_FLOAT, 1.0, 0.0, 0.0, nullptr, true, 0.0, 1.0, false, false},
    {kBlockQMC, 96, "qmc_adaptive_amount", TYPE_FLOAT, 0.85, 0.0, 0.0, nullptr, true, 0.0, 1.0, false, false},
    {kBlockQMC, 97, "qmc_adaptive_threshold", TYPE_FLOAT, 0.005, 0.0, 0.0, nullptr, true, 0.0, 1.0, false, false},
    {kBlockQMC, 148, "qmc_adaptive_minSamples", TYPE_INT, 15.0, 0.0, 0.0, nullptr, true, 2.0, 1000.0, false, false},
    {kBlockGlobalPhotonMap, 113, "photonMap_bounces", TYPE_INT, 10.0, 0.0, 0.0, nullptr, true, 1.0, 100.0, false, false},
    {kBlockGlobalPhotonMap, 114, "photonMap_searchDist", TYPE_FLOAT, 20.0, 0.0, 0.0, nullptr, true, 0.0, 1000000.0, false, false},
    {kBlockGlobalPhotonMap, 115, "photonMap_maxPhotons", TYPE_INT, 30.0, 0.0, 0.0, nullptr, true, 0.0, 10000.0, false, false},
    {kBlockGlobalPhotonMap, 116, "photonMap_prefilter", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGlobalPhotonMap, 117, "photonMap_interpSamples", TYPE_INT, 10.0, 0.0, 0.0, nullptr, true, 1.0, 10000.0, false, false},
    {kBlockGlobalPhotonMap, 118, "photonMap_mode", TYPE_INT, 0.0, 0.0, 0.0, nullptr, true, 0.0, 1.0, false, false},
    {kBlockGlobalPhotonMap, 121, "photonMap_multiplier", TYPE_FLOAT, 1.0, 0.0, 0.0, nullptr, true, 0.0, 1000000.0, false, false},
    {kBlockGlobalPhotonMap, 122, "photonMap_autoDist", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGlobalPhotonMap, 123, "photonMap_convexHull", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGlobalPhotonMap, 120, "photonMap_saveFileName", TYPE_FILENAME, 0.0, 0.0, 0.0, "", false, 0, 0, false, false},
    {kBlockGlobalPhotonMap, 119, "photonMap_loadFileName", TYPE_FILENAME, 0.0, 0.0, 0.0, "", false, 0, 0, false, false},
    {kBlockGlobalPhotonMap, 135, "photonMap_autoSave", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGlobalPhotonMap, 136, "photonMap_autosaveFileName", TYPE_FILENAME, 0.0, 0.0, 0.0, "", false, 0, 0, false, false},
    {kBlockGlobalPhotonMap, 137, "photonMap_switchToSavedMap", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGlobalPhotonMap, 134, "photonMap_dontDelete", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGlobalPhotonMap, 138, "notUsed", TYPE_INT, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGlobalPhotonMap, 149, "storeDirectLight", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGlobalPhotonMap, 150, "photonMap_retraceCorners", TYPE_FLOAT, 2.0, 0.0, 0.0, nullptr, true, 0.0, 1000000.0, false, false},
    {kBlockGlobalPhotonMap, 151, "photonMap_retraceBounces", TYPE_INT, 10.0, 0.0, 0.0, nullptr, true, 0.0, 1000.0, false, false},
    {kBlockGlobalPhotonMap, 181, "photonMap_maxDensity", TYPE_FLOAT, 0.0, 0.0, 0.0, nullptr, true, 0.0, 1000000000.0, false, false},
    {kBlockGlobalSwitches, 153, "options_displacement", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGlobalSwitches, 154, "options_lights", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGlobalSwitches, 155, "options_shadows", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGlobalSwitches, 156, "options_defaultLights", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGlobalSwitches, 157, "options_reflectionRefraction", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGlobalSwitches, 158, "options_limitDepth", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGlobalSwitches, 159, "options_maxDepth", TYPE_INT, 2.0, 0.0, 0.0, nullptr, true, 1.0, 1000.0, false, false},
    {kBlockGlobalSwitches, 160, "options_maps", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockGlobalSwitches, 161, "options_filterMaps", TYPE_BOOL, 1.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockOverrideOutput, 170, "output_enable", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockOverrideOutput, 171, "output_width", TYPE_INT, 640.0, 0.0, 0.0, nullptr, true, 1.0, 50000.0, false, false},
    {kBlockOverrideOutput, 172, "output_height", TYPE_INT, 480.0, 0.0, 0.0, nullptr, true, 1.0, 50000.0, false, false},
    {kBlockOverrideOutput, 173, "output_fileonly", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockOverrideOutput, 174, "output_savefile", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockOverrideOutput, 175, "output_filename", TYPE_STRING, 0.0, 0.0, 0.0, "", false, 0, 0, false, false},
    {kBlockOverrideOutput, 176, "output_saverawfile", TYPE_BOOL, 0.0, 0.0, 0.0, nullptr, false, 0, 0, false, false},
    {kBlockOverrideOutput, 177, "output_rawfilename", TYPE_STRING, 0.0, 0.0, 0.0, "", false, 0, 0, false, false},
};

// Parameter counts indexed by block ID. Entry 0 is the legacy block with 88 parameters and entry 1
// is a block without any. Entries 1 to 15 add up to 176, the number of rows in kParams.
const int kParamCounts[kRendererBlockCount] = {88, 0, 19, 10, 24, 13, 11, 10, 13, 5, 7, 22, 5, 20, 9, 8};

// Labels a failing row with block, ID and name together, because the loops run through 176 rows
// and a name alone can be ambiguous.
std::string where(const ParamRow& r) {
    return "block " + std::to_string(r.block) + " id " + std::to_string(r.id) + " " + r.name;
}

// Walks all sixteen descriptors, the legacy one included, and checks the wiring that the other
// tests depend on: each is found under its own ID, belongs to the renderer's class descriptor and
// was declared without errors.
TEST(RendererParams, EveryDescriptorIsDeclaredWithoutErrors) {
    int total = 0;
    for (int b = 0; b < kRendererBlockCount; b++) {
        ParamBlockDesc2* d = rendererParamBlockDesc(b);
        ASSERT_NE(d, nullptr) << b;
        EXPECT_EQ(d->ID(), b);
        // The message is built only when the check fails, so front() is not called on an empty
        // error list.
        EXPECT_TRUE(d->errors().empty()) << "block " << b << ": " << d->errors().front();
        EXPECT_EQ(d->Count(), kParamCounts[b]) << "block " << b;
        EXPECT_EQ(d->GetClassDesc(), &GetORenderDesc());
        // The class descriptor must return the very same object, not an equal copy, because both
        // lookups are meant to reach one shared descriptor.
        EXPECT_EQ(GetORenderDesc().GetParamBlockDescByID(short(b)), d);
        // Block 0 is the exception, with neither automatic construction nor a user interface, so
        // its flags are checked separately after the loop.
        if (b > 0) {
            EXPECT_EQ(d->Flags(), P_AUTO_CONSTRUCT | P_AUTO_UI);
            // Block 1 takes reference 3 and block 15 takes reference 17, which leaves 0 to 2 for
            // the renderer's other references. Changing this offset moves every block's slot.
            EXPECT_EQ(d->RefNo(), b + 2);
            // Adds up blocks 1 to 15 only. The legacy block's 88 parameters would otherwise bring
            // the sum to 264.
            total += d->Count();
        }
    }
    EXPECT_EQ(total, 176);
    // Without the automatic construction flag no legacy block is made along with a renderer, which
    // is why its reference is empty in a new one.
    EXPECT_EQ(rendererParamBlockDesc(0)->Flags(), 0);
    // There are sixteen descriptors, 0 to 15, so 16 is the first index past the end. Both it and a
    // negative index must give null.
    EXPECT_EQ(rendererParamBlockDesc(16), nullptr);
    EXPECT_EQ(rendererParamBlockDesc(-1), nullptr);
}

// The blocks share one run of IDs from 0 to 181. That is 182 numbers, and with six unused it
// leaves the 176 parameters.
TEST(RendererParams, IdsSpanOneSpaceWithSixGaps) {
    std::set<int> seen;
    // Starts at 1 because the legacy block uses the same numbers again. ID 0, for example, is
    // twoLevel_threshold both there and in the image sampler block, and would be reported as a
    // duplicate.
    for (int b = 1; b < kRendererBlockCount; b++) {
        ParamBlockDesc2* d = rendererParamBlockDesc(b);
        // One set collects the IDs of all blocks, so insert() reports a repeat even when the two
        // uses are in different blocks. Parameters are walked by position, since IDs within a
        // block are not consecutive.
        for (int i = 0; i < d->Count(); i++)
            EXPECT_TRUE(seen.insert(d->IndexToID(i)).second) << "id " << d->IndexToID(i) << " twice";
    }
    // Listing the unused numbers catches a dropped parameter as well as a filled gap. IDs 1, 3, 28
    // and 29 still have a meaning in the legacy block, so they are not free for new use without
    // care. An ID above 181 is not seen by this loop, but would leave an extra gap or change the
    // total of 176.
    std::set<int> missing;
    for (int id = 0; id <= 181; id++)
        if (!seen.count(id))
            missing.insert(id);
    EXPECT_EQ(missing, (std::set<int>{1, 3, 28, 29, 40, 41}));
}

TEST(RendererParams, EveryParameterHasItsIdTypeDefaultAndRange) {
    // Ties the table to the descriptor total. Without it, a parameter that has no row would go
    // unnoticed, because the loop below visits rows and not descriptors.
    ASSERT_EQ(std::size(kParams), 176u);
    for (const ParamRow& r : kParams) {
        SCOPED_TRACE(where(r));
        // Looking up by block and ID together means that a parameter moved to another block gives
        // null here. The assertion then ends the whole test, as the checks below would dereference
        // the pointer.
        const ParamDef* d = rendererParamBlockDesc(r.block)->GetParamDef(ParamID(r.id));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->internalName, r.name);
        EXPECT_EQ(d->type, r.type);
        EXPECT_EQ(d->hasRange, r.hasRange);
        // Limits are read only when the row declares a range. A mismatch in the flag has already
        // been reported by the line before.
        if (r.hasRange) {
            EXPECT_DOUBLE_EQ(d->rangeMin, r.lo);
            EXPECT_DOUBLE_EQ(d->rangeMax, r.hi);
        }
        // The masked bit is turned into a bool first, since the flag's own value need not be 1 and
        // would not compare equal to true.
        EXPECT_EQ((d->flags & P_ANIMATABLE) != 0, r.animatable);
        EXPECT_EQ((d->flags & P_TRANSIENT) != 0, r.transient);
        EXPECT_FALSE(d->localName.empty());
        // The descriptor's type picks the member of the default value to read, so each comparison
        // uses the one that was filled in. A type that matches none of the branches has no default
        // compared here; texture maps are checked on a live renderer below.
        if (d->isInt()) {
            EXPECT_EQ(d->defaultValue.i, int(r.d0));
        } else if (d->isFloat()) {
            // The table's 0.1 is a double and differs from 0.1f, so it is narrowed before the
            // comparison.
            EXPECT_FLOAT_EQ(d->defaultValue.f, float(r.d0));
        } else if (d->isTriple()) {
            EXPECT_EQ(d->defaultValue.p, Point3(float(r.d0), float(r.d1), float(r.d2)));
        } else if (d->isString()) {
            EXPECT_EQ(d->defaultValue.s, r.text);
        }
    }
}

// Reads values back from live blocks instead of descriptors. This would catch a block that is
// missing, sits in the wrong slot or was not filled with its defaults, none of which the
// descriptor test can see.
TEST(RendererParams, NewRendererStartsAtEveryDefault) {
    auto r = rtest::makeRenderer();
    // The legacy slot starts empty. It is filled only when an old block is put there, and loading
    // clears it again.
    EXPECT_EQ(r->GetReference(ORender::kLegacyBlockRef), nullptr);
    for (const ParamRow& row : kParams) {
        if (row.transient)
            continue; // read through the filter kernel
        SCOPED_TRACE(where(row));
        IParamBlock2* b = r->block(row.block);
        ASSERT_NE(b, nullptr);
        // The same block must be reachable by its ID and by its reference slot, for example block
        // 15 at reference 17.
        EXPECT_EQ(r->GetReference(row.block + 2), b);
        // Each type is read with its matching getter, and switches share the integer one.
        switch (row.type) {
        case TYPE_INT:
        case TYPE_BOOL: EXPECT_EQ(b->GetInt(ParamID(row.id)), int(row.d0)); break;
        case TYPE_FLOAT: EXPECT_FLOAT_EQ(b->GetFloat(ParamID(row.id)), float(row.d0)); break;
        case TYPE_RGBA:
            EXPECT_EQ(b->GetColor(ParamID(row.id)),
                      Color(float(row.d0), float(row.d1), float(row.d2)));
            break;
        case TYPE_STRING:
        case TYPE_FILENAME: EXPECT_EQ(b->GetStr(ParamID(row.id)), row.text); break;
        // A texture map has no default in the table. The slot simply has to be empty in a new
        // renderer.
        case TYPE_TEXMAP: EXPECT_EQ(b->GetTexmap(ParamID(row.id)), nullptr); break;
        // Makes a row of a new type fail loudly, so it cannot slip through without its value being
        // checked.
        default: ADD_FAILURE() << "unexpected type";
        }
    }
}

// Samples the old single-block layout, whose names, defaults and ranges differ from today's blocks
// even where the ID is the same. These values must stay as they are and not be brought in line
// with kParams.
TEST(RendererParams, LegacyBlockKeepsTheOldNamesDefaultsAndRanges) {
    ParamBlockDesc2* old = rendererParamBlockDesc(kBlockParams);
    // Order of declaration: the first ids, the old GI ids in a run, the system ids last.
    EXPECT_EQ(old->IndexToID(0), 0);
    // Position and ID are different things here: position 6 holds ID 33 and position 21 holds ID
    // 6. Sorting the declarations by ID would break these checks.
    EXPECT_EQ(old->IndexToID(6), 33);
    EXPECT_EQ(old->IndexToID(21), 6);
    EXPECT_EQ(old->IndexToID(31), 15);
    // Position 87 is the last of the 88 entries.
    EXPECT_EQ(old->IndexToID(87), 51);

    // The expected default is kept as a double for integer and float parameters alike. As in the
    // main table, lo and hi count only when hasRange is true.
    struct Case {
        int id;
        const char* name;
        double def;
        bool hasRange;
        double lo, hi;
    };
    // Many of these are IDs whose meaning or limits changed. ID 14 starts at 3 here but at 10 in
    // the DOF block, ID 52 at 0.8 with an upper limit of 100 against 0.4 and 1000, and ID 58
    // allows negative values that today's range of 0 to 1 does not. Several entries share the name
    // x, so a lookup by name could not tell them apart.
    const Case cases[] = {
        {0, "twoLevel_threshold", 0.1, true, 0, 1000},
        {1, "notUsed", 0, false, 0, 0},
        {3, "notUsed1", 0, true, 0, 100},
        {6, "Filtering", 1, false, 0, 0},
        {14, "DOF subdivs", 3, true, 1, 100},
        {19, "FirstDirectSubdivs", 11, true, 1, 1000},
        {18, "IrradianceMapSubdivs", 0, true, -100, 100},
        {21, "IllumMapSamplesTest", 15, true, 1, 1000},
        {26, "PrerenderPasses", -3, true, -100, 100},
        {27, "x", 0, false, 0, 0},
        {28, "x", 1500, true, 1, 100000},
        {29, "x", 4, true, 1, 1000},
        {52, "x", 0.8, true, 0, 100},
        {53, "x", 0.5, true, 0, 1},
        {58, "x", 0.5, true, -1000000, 1000000},
        {75, "x", 1, false, 0, 0},
        {47, "pb_rsx", 64, true, 1, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const ParamDef* d = old->GetParamDef(ParamID(c.id));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->internalName, c.name);
        EXPECT_EQ(d->hasRange, c.hasRange);
        if (c.hasRange) {
            EXPECT_DOUBLE_EQ(d->rangeMin, c.lo);
            EXPECT_DOUBLE_EQ(d->rangeMax, c.hi);
        }
        // Reads the member that matches the parameter's type and compares as float, so one line
        // serves integers, switches and floats.
        EXPECT_FLOAT_EQ(d->isInt() ? float(d->defaultValue.i) : d->defaultValue.f, float(c.def));
        // Legacy parameters have no controls, and the sampled entries share one and the same
        // display name, so neither can be used to tell them apart.
        EXPECT_EQ(d->uiDesc.kind, ParamUIKind::None);
        EXPECT_EQ(d->localName, LocalName(6));
    }
    // Checked outside the table because a colour needs three values. Today's ID 61 starts at a
    // paler 0.8, 0.9, 1.0.
    EXPECT_EQ(old->GetParamDef(61)->defaultValue.p, Point3(0.4f, 0.7f, 1.0f));
    // The DOF distance and shutter size, IDs 12 and 13, can be animated in the current DOF block
    // but not in the legacy layout.
    EXPECT_EQ(old->GetParamDef(12)->flags & P_ANIMATABLE, 0);
    EXPECT_EQ(old->GetParamDef(13)->flags & P_ANIMATABLE, 0);
    // The filter size is transient here too and has an accessor, so even in the legacy layout its
    // value is not an ordinary stored one.
    EXPECT_NE(old->GetParamDef(7)->flags & P_TRANSIENT, 0);
    EXPECT_NE(old->GetParamDef(7)->accessor, nullptr);
}

// ---- filter accessor ----

TEST(FilterParamAccessor, WithoutAKernelReadsZeroAndWritesNothing) {
    auto r = rtest::makeRenderer();
    // A new renderer already comes with a kernel from the host, so it has to be removed to reach
    // the case without one.
    r->DeleteReference(ORender::kFilterRef);
    ASSERT_EQ(r->filterKernel(), nullptr);
    IParamBlock2* dof = r->block(kBlockDOF);
    for (ParamID id : {rparam::filterSize, rparam::filterParamA, rparam::filterParamB,
                       rparam::filterParamC}) {
        // The write reports success although there is nowhere to put the value. The read then
        // gives 0, neither the 3.0 just written nor the declared default of 1.5 for the filter
        // size.
        EXPECT_TRUE(dof->SetValue(id, 0, 3.0f));
        EXPECT_EQ(dof->GetFloat(id), 0.0f) << id;
    }
}

// Checks both directions of the mapping. The size is always twice x_. For a two-dimensional kernel
// parameter A is twice y_, and B and C are p0_ and p1_; for a one-dimensional kernel A and B are
// p0_ and p1_, and C stays in the block.
TEST(FilterParamAccessor, MapsTheFourParametersOntoTheKernel) {
    struct Case {
        const char* what;
        bool twoD;
        float size, a, b, c; // as read; the kernel holds x 1, y 1.5, params 0.25 and 0.5
    };
    // With x at 1 the size reads 2 in both cases. A then reads 0.25, the first kernel parameter,
    // or 3, which is twice the y of 1.5. The 7 shows that C comes from the block when the kernel
    // is one-dimensional, while the two-dimensional case must hide it behind 0.5.
    const Case cases[] = {
        {"one-dimensional", false, 2.0f, 0.25f, 0.5f, 7.0f},
        {"two-dimensional", true, 2.0f, 3.0f, 0.25f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = rtest::makeRenderer();
        IParamBlock2* dof = r->block(kBlockDOF);
        // This has to come before the kernel is replaced. Written afterwards, the 7 would go into
        // p1_ of a two-dimensional kernel and spoil the value expected there.
        dof->SetValue(rparam::filterParamC, 0, 7.0f); // stored while the area kernel is in
        rtest::TestKernel* k = rtest::giveKernel(*r, c.twoD);
        // Makes y_ differ from x_, so a mapping that read the wrong radius for A would give 2
        // instead of 3.
        k->y_ = 1.5;
        EXPECT_FLOAT_EQ(dof->GetFloat(rparam::filterSize), c.size);
        EXPECT_FLOAT_EQ(dof->GetFloat(rparam::filterParamA), c.a);
        EXPECT_FLOAT_EQ(dof->GetFloat(rparam::filterParamB), c.b);
        EXPECT_FLOAT_EQ(dof->GetFloat(rparam::filterParamC), c.c);

        // All four values are written before anything is checked, so a write that lands in the
        // wrong kernel field shows up as a clash. Size 5 must give an x_ of 2.5.
        dof->SetValue(rparam::filterSize, 0, 5.0f);
        dof->SetValue(rparam::filterParamA, 0, 4.0f);
        dof->SetValue(rparam::filterParamB, 0, 0.75f);
        dof->SetValue(rparam::filterParamC, 0, 0.125f);
        EXPECT_DOUBLE_EQ(k->x_, 2.5);
        if (c.twoD) {
            // The 4 written to A is halved on its way in, just as the size is, while B and C are
            // passed on unchanged.
            EXPECT_DOUBLE_EQ(k->y_, 2.0);
            EXPECT_DOUBLE_EQ(k->p0_, 0.75);
            EXPECT_DOUBLE_EQ(k->p1_, 0.125);
        } else {
            // Here A is a plain parameter and is not halved. C was written last, so p1_ still
            // holding B's 0.75 proves that the 0.125 did not reach the kernel.
            EXPECT_DOUBLE_EQ(k->p0_, 4.0);
            EXPECT_DOUBLE_EQ(k->p1_, 0.75);
        }
    }
}

// The accessor belongs to the descriptor, so it is also called for blocks whose owner is not a
// renderer. It has to check the owner's class before looking for a filter kernel, and otherwise
// let the block keep its own value.
TEST(FilterParamAccessor, ServesOnlyTheRenderer) {
    // A block of the renderer's DOF layout owned by something else keeps its own values.
    struct Owner : ReferenceTarget {
        ~Owner() override = default;
    } other;
    // Uses the very same descriptor as the renderer's DOF block, so the owner is the only
    // difference from the tests above.
    IParamBlock2* b = CreateParameterBlock2(rendererParamBlockDesc(kBlockDOF), &other);
    b->SetValue(rparam::filterSize, 0, 3.0f);
    // Getting 3 back shows that the block stored the value. If the owner were treated as a
    // renderer without a kernel, this would read 0.
    EXPECT_FLOAT_EQ(b->GetFloat(rparam::filterSize), 3.0f);
    // The owner keeps no reference to the block, so the test releases it itself, and does so while
    // the owner on the stack still exists.
    b->DeleteThis();
}

} // namespace
