// The three fills of SequenceData: a frame render's from the parameter blocks, a
// material-editor render's fixed values, and a render server's from the host's current scene.

#include <stdexcept>
#include <string>
#include <string_view>

#include "host/core/Interface.h"
#include "host/core/ParamBlock2.h"
#include "host/mtl/Texmap.h"
#include "host/render/Effect.h"
#include "host/render/RenderSetup.h"
#include "plugin/renderer/GBufferChannelTable.h"
#include "plugin/renderer/MtlEditEnvmap.h"
#include "plugin/renderer/ORender.h"
#include "plugin/renderer/RendererParams.h"
#include "plugin/renderer/TickRounding.h"

namespace {

using namespace rparam;

// A settings word copied from a parameter at time 0.
struct WordSource {
    // The key that wordInfo looks up on each frame fill. A name that findOrvoParam does not know
    // throws there, but only once the row's block is present, since rows without a block are
    // passed over first.
    std::string_view word;
    // Handed to ORender::block. When that gives null the row is skipped and the word keeps the
    // value left by the reset in fillSequenceData.
    int block;
    // Read with GetFloat or GetInt according to the type of the settings word, so the parameter
    // behind this id has to suit that type.
    ParamID id;
};

// Every word of the frame path that is a plain copy of one parameter. The text words, the
// render-parameter words and the derived words are filled apart.
constexpr WordSource kFrameWords[] = {
    {"imageSampler_type", kBlockImageSampler, imageSampler_type},
    {"fixedRate_subdivs", kBlockImageSampler, fixedRate_subdivs},
    {"fixedRate_rand", kBlockImageSampler, fixedRate_rand},
    {"twoLevel_baseSubdivs", kBlockImageSampler, twoLevel_baseSubdivs},
    {"twoLevel_fineSubdivs", kBlockImageSampler, twoLevel_fineSubdivs},
    {"twoLevel_threshold", kBlockImageSampler, twoLevel_threshold},
    {"twoLevel_multipass", kBlockImageSampler, twoLevel_multipass},
    {"twoLevel_rand", kBlockImageSampler, twoLevel_rand},
    {"adaptiveSubdivision_minRate", kBlockImageSampler, adaptiveSubdivision_minRate},
    {"adaptiveSubdivision_maxRate", kBlockImageSampler, adaptiveSubdivision_maxRate},
    {"adaptiveSubdivision_threshold", kBlockImageSampler, adaptiveSubdivision_threshold},
    {"adaptiveSubdivision_multipass", kBlockImageSampler, adaptiveSubdivision_multipass},
    {"adaptiveSubdivision_rand", kBlockImageSampler, adaptiveSubdivision_rand},
    {"aaOutline", kBlockImageSampler, aaOutline},
    {"aaMtlID", kBlockImageSampler, aaMtlID},
    {"aaNormal", kBlockImageSampler, aaNormal},
    {"aaNormal_threshold", kBlockImageSampler, aaNormal_threshold},
    {"aaZValue", kBlockImageSampler, aaZValue},
    {"aaZValue_threshold", kBlockImageSampler, aaZValue_threshold},
    {"filtering", kBlockDOF, filtering},
    {"dof_on", kBlockDOF, dof_on},
    {"dof_subdivs", kBlockDOF, dof_subdivs},
    {"gi_on", kBlockGI, gi_on},
    {"gi_refractCaustics", kBlockGI, gi_refractCaustics},
    {"gi_reflectCaustics", kBlockGI, gi_reflectCaustics},
    {"gi_firstDiffuse_type", kBlockGI, gi_firstDiffuse_type},
    {"gi_direct_subdivs", kBlockGI, gi_direct_subdivs},
    {"gi_primaryMultiplier", kBlockGI, gi_primaryMultiplier},
    {"gi_irradmap_minRate", kBlockGI, gi_irradmap_minRate},
    {"gi_irradmap_maxRate", kBlockGI, gi_irradmap_maxRate},
    {"gi_irradmap_subdivs", kBlockGI, gi_irradmap_subdivs},
    {"gi_imap_interpSamples", kBlockGI, gi_imap_interpSamples},
    {"gi_irradmap_calcInterpSamples", kBlockGIAdvanced, gi_irradmap_calcInterpSamples},
    {"gi_irradmap_colorThreshold", kBlockGI, gi_irradmap_colorThreshold},
    {"gi_irradmap_normalThreshold", kBlockGI, gi_irradmap_normalThreshold},
    {"gi_irradmap_distThreshold", kBlockGI, gi_irradmap_distThreshold},
    {"gi_irradmap_showAdaptive", kBlockGI, gi_irradmap_showAdaptive},
    {"gi_irradmap_interpolationType", kBlockGIAdvanced, gi_irradmap_interpolationType},
    {"gi_irradmap_mode", kBlockGIAdvanced, gi_irradmap_mode},
    {"gi_irradmap_dontDelete", kBlockGIAdvanced, gi_irradmap_dontDelete},
    {"gi_irradmap_randomize", kBlockGIAdvanced, gi_irradmap_randomize},
    {"gi_irradmap_showCalc", kBlockGI, gi_irradmap_showCalc},
    {"gi_irradmap_showDirectLight", kBlockGI, gi_irradmap_showDirectLight},
    {"gi_irradmap_useCurrentPassSamples", kBlockGIAdvanced, gi_irradmap_useCurrentPassSamples},
    {"gi_irradmap_autoSave", kBlockGIAdvanced, gi_irradmap_autoSave},
    {"gi_irradmap_simpleLookup", kBlockGIAdvanced, gi_irradmap_simpleLookup},
    {"gi_irradmap_checkSampleVisibility", kBlockGIAdvanced, gi_irradmap_checkSampleVisibility},
    {"gi_secondDiffuse_type", kBlockGI, gi_secondDiffuse_type},
    {"gi_secondary_subdivs", kBlockGI, gi_secondary_subdivs},
    {"gi_secondaryMultiplier", kBlockGI, gi_secondaryMultiplier},
    {"caustics_on", kBlockCaustics, caustics_on},
    {"caustics_searchDist", kBlockCaustics, caustics_searchDist},
    {"caustics_maxPhoton", kBlockCaustics, caustics_maxPhoton},
    {"caustics_multiplier", kBlockCaustics, caustics_multiplier},
    {"caustics_mode", kBlockCaustics, caustics_mode},
    {"caustics_dontDelete", kBlockCaustics, caustics_dontDelete},
    {"casutics_autoSave", kBlockCaustics, casutics_autoSave},
    {"system_raycaster_maxLevels", kBlockSystem, system_raycaster_maxLevels},
    {"system_raycaster_minLeafSize", kBlockSystem, system_raycaster_minLeafSize},
    {"system_raycaster_faceLevelCoeff", kBlockSystem, system_raycaster_faceLevelCoeff},
    {"pb_rsx", kBlockSystem, pb_rsx},
    {"pb_rsy", kBlockSystem, pb_rsy},
    {"pb_rsxymeans", kBlockSystem, pb_rsxymeans},
    {"pb_rsseqtype", kBlockSystem, pb_rsseqtype},
    {"pb_rsreverse", kBlockSystem, pb_rsreverse},
    {"pb_preshade", kBlockSystem, pb_preshade},
    {"notUsed6", kBlockSystem, notUsed6},
    {"WorkInCameraSpace", kBlockSystem, WorkInCameraSpace},
    {"InstancedObjects", kBlockSystem, InstancedObjects},
    {"optimizedAtmospherics", kBlockSystem, optimizedAtmospherics},
    {"moblur_on", kBlockMotionBlur, moblur_on},
    {"moblur_geomSamples", kBlockMotionBlur, moblur_geomSamples},
    {"moblur_qmc_minSamples", kBlockMotionBlur, moblur_qmc_minSamples},
    {"moblur_qmc_maxSamples", kBlockMotionBlur, moblur_qmc_maxSamples},
    {"moblur_qmc_threhsold", kBlockMotionBlur, moblur_qmc_threhsold},
    {"moblur_type", kBlockMotionBlur, moblur_type},
    {"moblur_analytic_mtlMinamples", kBlockMotionBlur, moblur_analytic_mtlMinamples},
    {"moblur_analytic_mtlMaxSamples", kBlockMotionBlur, moblur_analytic_mtlMaxSamples},
    {"moblur_analytic_mtlThreshold", kBlockMotionBlur, moblur_analytic_mtlThreshold},
    {"moblur_lowSamples", kBlockMotionBlur, moblur_lowSamples},
    {"moblur_duration", kBlockMotionBlur, moblur_duration},
    {"moblur_intervalCenter", kBlockMotionBlur, moblur_intervalCenter},
    {"moblur_geometryParticles", kBlockMotionBlur, moblur_geometryParticles},
    {"camera_type", kBlockCamera, camera_type},
    {"qmc_lockToPixels", kBlockQMC, qmc_lockToPixels},
    {"qmc_adaptToResult", kBlockQMC, qmc_adaptToResult},
    {"qmc_adaptive_amount", kBlockQMC, qmc_adaptive_amount},
    {"qmc_adaptive_threshold", kBlockQMC, qmc_adaptive_threshold},
    {"qmc_adaptive_minSamples", kBlockQMC, qmc_adaptive_minSamples},
    {"colorMapping_type", kBlockGBuffer, colorMapping_type},
    {"colorMapping_affectBackground", kBlockGBuffer, colorMapping_affectBackground},
    {"photonMap_bounces", kBlockGlobalPhotonMap, photonMap_bounces},
    {"photonMap_searchDist", kBlockGlobalPhotonMap, photonMap_searchDist},
    {"photonMap_maxPhotons", kBlockGlobalPhotonMap, photonMap_maxPhotons},
    {"photonMap_prefilter", kBlockGlobalPhotonMap, photonMap_prefilter},
    {"photonMap_interpSamples", kBlockGlobalPhotonMap, photonMap_interpSamples},
    {"photonMap_mode", kBlockGlobalPhotonMap, photonMap_mode},
    {"photonMap_multiplier", kBlockGlobalPhotonMap, photonMap_multiplier},
    {"photonMap_autoDist", kBlockGlobalPhotonMap, photonMap_autoDist},
    {"photonMap_convexHull", kBlockGlobalPhotonMap, photonMap_convexHull},
    {"photonMap_dontDelete", kBlockGlobalPhotonMap, photonMap_dontDelete},
    {"photonMap_autoSave", kBlockGlobalPhotonMap, photonMap_autoSave},
    {"photonMap_retraceCorners", kBlockGlobalPhotonMap, photonMap_retraceCorners},
    {"photonMap_retraceBounces", kBlockGlobalPhotonMap, photonMap_retraceBounces},
    {"storeDirectLight", kBlockGlobalPhotonMap, storeDirectLight},
    {"photonMap_maxDensity", kBlockGlobalPhotonMap, photonMap_maxDensity},
    {"options_displacement", kBlockGlobalSwitches, options_displacement},
    {"options_lights", kBlockGlobalSwitches, options_lights},
    {"options_shadows", kBlockGlobalSwitches, options_shadows},
    {"options_defaultLights", kBlockGlobalSwitches, options_defaultLights},
    {"options_reflectionRefraction", kBlockGlobalSwitches, options_reflectionRefraction},
    {"options_limitDepth", kBlockGlobalSwitches, options_limitDepth},
    {"options_maxDepth", kBlockGlobalSwitches, options_maxDepth},
    {"options_maps", kBlockGlobalSwitches, options_maps},
    {"options_filterMaps", kBlockGlobalSwitches, options_filterMaps},
};

// A settings word's fixed value in a material-editor render.
struct WordValue {
    std::string_view word;
    // A double, so that one table can hold whole numbers and fractions. setWord narrows it to
    // float for a Float word and cuts it toward zero for the others, so a fraction listed for an
    // integer word would lose its fractional part.
    double value;
};

// Words not listed stay 0; imageSampler_type and the render-parameter words are set apart.
constexpr WordValue kMtlEditWords[] = {
    {"fixedRate_subdivs", 1},
    {"twoLevel_baseSubdivs", 1},
    {"twoLevel_fineSubdivs", 3},
    {"twoLevel_threshold", 0.1},
    {"twoLevel_multipass", 1},
    {"adaptiveSubdivision_minRate", -1},
    {"adaptiveSubdivision_maxRate", 2},
    {"adaptiveSubdivision_threshold", 0.1},
    {"adaptiveSubdivision_multipass", 1},
    {"aaNormal_threshold", 1.0},
    {"aaZValue_threshold", 5.0},
    {"dof_subdivs", 3},
    {"gi_direct_subdivs", 11},
    {"gi_primaryMultiplier", 1.0},
    {"gi_irradmap_minRate", -3},
    {"gi_irradmap_maxRate", -2},
    {"gi_irradmap_subdivs", 15},
    {"gi_imap_interpSamples", 20},
    {"gi_irradmap_calcInterpSamples", 15},
    {"gi_irradmap_colorThreshold", 0.8},
    {"gi_irradmap_normalThreshold", 0.5},
    {"gi_irradmap_distThreshold", 0.15},
    {"gi_irradmap_randomize", 1},
    {"gi_irradmap_showCalc", 1},
    {"gi_secondary_subdivs", 1},
    {"gi_secondary_depth", 1},
    {"gi_secondaryMultiplier", 1.0},
    {"caustics_searchDist", 1.0},
    {"caustics_multiplier", 1.0},
    {"system_raycaster_maxLevels", 60},
    {"system_raycaster_faceLevelCoeff", 2.0},
    {"pb_rsx", 32},
    {"pb_rsy", 32},
    {"notUsed6", 1},
    {"alwaysOne", 1},
    {"WorkInCameraSpace", 1},
    {"moblur_geomSamples", 2},
    {"moblur_qmc_minSamples", 1},
    {"moblur_qmc_maxSamples", 1},
    {"moblur_qmc_threhsold", 0.01},
    {"moblur_analytic_mtlMinamples", 1},
    {"moblur_analytic_mtlMaxSamples", 1},
    {"moblur_analytic_mtlThreshold", 0.01},
    {"moblur_lowSamples", 1},
    {"moblur_duration", 1.0},
    {"regionChannelFlags", kChannelBasic},
    {"qmc_lockToPixels", 1},
    {"qmc_adaptToResult", 1.0},
    {"qmc_adaptive_amount", 0.95},
    {"qmc_adaptive_threshold", 0.01},
    {"qmc_adaptive_minSamples", 5},
    {"colorMapping_affectBackground", 1},
    {"photonMap_bounces", 1},
    {"photonMap_maxPhotons", 1},
    {"photonMap_prefilter", 1},
    {"photonMap_interpSamples", 1},
    {"photonMap_multiplier", 1.0},
    {"options_lights", 1},
    {"options_shadows", 1},
    {"options_defaultLights", 1},
    {"options_reflectionRefraction", 1},
    {"options_maxDepth", 2},
    {"options_maps", 1},
    {"options_filterMaps", 1},
};

// Turns a failed lookup into an exception, so callers can use the returned reference without a
// check. The names come from the tables above, which makes a miss a programming error rather than
// bad user input; hence logic_error.
const OrvoParamInfo& wordInfo(std::string_view name) {
    const OrvoParamInfo* info = findOrvoParam(name);
    if (!info)
        throw std::logic_error("the settings block has no word " + std::string(name));
    return *info;
}

void setWord(OrvoParams& p, std::string_view name, double value) {
    const OrvoParamInfo& w = wordInfo(name);
    if (w.type == OrvoParamType::Float)
        p.setFloat(w.word, float(value));
    else
        p.setInt(w.word, int(value));
}

// Has static storage, so a sequence record can point at it for as long as it likes, with no buffer
// in the renderer behind it.
const char kEmptyText[] = "";

// A text parameter copied into `keep`, whose text the sequence record then points at.
const char* keptText(ORender& r, int blockId, ParamID id, std::string& keep) {
    IParamBlock2* b = r.block(blockId);
    // The copy frees the record from the parameter block's own storage. A missing block empties
    // the buffer, so a file name from an earlier sequence cannot linger.
    keep = b ? b->GetStr(id, 0) : std::string();
    // The pointer holds until `keep` is next assigned or destroyed. Each text therefore needs a
    // buffer of its own, and since a later fill reuses the same buffers, text pointers from an
    // earlier record must not be read after it.
    return keep.c_str();
}

} // namespace

// Builds the record in a fixed order: reset, scene and lights, render parameters, then either the
// material-editor pair or the frame pair of steps. It reads the member rendParams_, not an
// argument, so the caller must have stored the current render parameters there first.
void ORender::fillSequenceData(SequenceData& sd, INode* scene, INode* vnode, DefaultLight* lights,
                               int numLights) {
    // The later steps do not write every field: table rows without a block and words absent from
    // the tables are left alone. Without this reset they would keep values from the record's
    // previous use.
    sd = SequenceData{};
    sd.scene = scene;
    sd.viewNode = vnode;
    // Only the pointer is stored, so the caller's light array has to outlive the use of the
    // record.
    sd.defaultLights = lights;
    sd.numDefaultLights = numLights;
    // Has to come before both branches. It sets sd.envMap, which the environment choice in each of
    // them reads, and the three render-parameter words that setupMtlEditParams carries across its
    // own reset.
    extractRendParams(sd, rendParams_);
    if (rendParams_.inMtlEdit) {
        setupMtlEditParams(sd.params, rendParams_);
        extractMtlEditSequenceData(sd);
    } else {
        setupFrameParams(sd.params);
        extractSequenceData(sd);
    }
}

// Copies the host's render parameters into the record and reconciles two sets of channel bits: the
// region flags in the settings block and the host's bits in hostChannels_. Bits pass from host to
// region for the effect's needs, then from region to host for the whole result.
void ORender::extractRendParams(SequenceData& sd, RendParams& rp) {
    ConsoleRef(console()).log(LOG_RENDERER, 500, "Extracting sequence data from RendParams.\n");
    sd.envMap = rp.envMap;
    sd.atmosphere = rp.atmos;
    sd.renderEffect = rp.effect;
    sd.params.forceTwoSided = rp.force2Side ? 1 : 0;
    sd.params.renderHidden = rp.rendHidden ? 1 : 0;
    sd.params.useDisplacement = rp.useDisplacement ? 1 : 0;

    IParamBlock2* gbuffer = block(kBlockGBuffer);
    // The basic channels are added whatever the mask says, so a missing block or a mask of 0 still
    // gives kChannelBasic.
    int flags = (gbuffer ? gbuffer->GetInt(gbuffer_channelMask, 0) : 0) | kChannelBasic;
    // The bits below are gathered with |=, so without this those of an earlier render would stay
    // set.
    hostChannels_ = 0;
    if (rp.effect) {
        // The effect's bits go into hostChannels_ directly, so a bit without a row in the table is
        // still recorded there even though it adds no region flag.
        const uint32_t required = rp.effect->GBufferChannelsRequired(0);
        hostChannels_ |= required;
        for (const GBufferChannelRow& row : kGBufferChannelTable)
            if (required & row.hostBit)
                flags |= row.regionBit;
    }
    // Runs after the effect's bits are merged, so it covers the user's mask, the basic channels
    // and the effect together. If the effect asks for row A's host bit and the mask holds row B's
    // region bit, flags has both region bits by now and hostChannels_ ends up with both host bits.
    for (const GBufferChannelRow& row : kGBufferChannelTable)
        if (flags & row.regionBit)
            hostChannels_ |= row.hostBit;
    // For a material-editor render this value is short-lived: setupMtlEditParams resets the block
    // and its table sets the word to kChannelBasic.
    sd.params.regionChannelFlags = flags;
    sd.rendParams = rendParams_;
}

// Fills the settings block from the parameter blocks in three stages: the plain copies of
// kFrameWords, then the words derived from them or fixed, then the auto-save file names. The
// derived stage reads words that the copies have just written, so it cannot be moved ahead of the
// loop.
void ORender::setupFrameParams(OrvoParams& p) {
    ConsoleRef(console()).log(LOG_RENDERER, 500,
                              "Setting up Orvo parameters for frame rendering.\n");
    for (const WordSource& src : kFrameWords) {
        IParamBlock2* b = block(src.block);
        if (!b)
            continue;
        // Looked up only after the block test, so the word's type is at hand to match the getter
        // to the setter.
        const OrvoParamInfo& w = wordInfo(src.word);
        if (w.type == OrvoParamType::Float)
            p.setFloat(w.word, b->GetFloat(src.id, 0));
        else
            p.setInt(w.word, b->GetInt(src.id, 0));
    }
    IParamBlock2* gi = block(kBlockGI);
    // Stored as one more than the parameter, which is why this word has no row in kFrameWords: a
    // parameter of 0 gives 1, and 3 gives 4. A missing block counts as 0 and so gives 1, the same
    // value the material-editor table sets.
    p.gi_secondary_depth = (gi ? gi->GetInt(gi_secondary_depth, 0) : 0) + 1;
    p.unused60 = 0;
    p.alwaysOne = 1;
    // Replaces the duration the loop copied when motion blur is off. It must stay ahead of the
    // time step below, which would otherwise be worked out from a duration that is not in effect.
    if (!p.moblur_on)
        p.moblur_duration = 1.0f;
    // Derived from the host's current ticks per frame, so it follows the scene's frame rate and is
    // recomputed on each frame fill.
    p.moblur_geomTimeStep =
        geometryTimeStep(GetCOREInterface()->GetTicksPerFrame(), p.moblur_duration,
                         p.moblur_geomSamples);

    auto text = [this](int blockId, ParamID id, std::string& keep) {
        return keptText(*this, blockId, id, keep);
    };
    // The auto-save names live in the settings block, while the names of the files to load go into
    // the sequence record in extractSequenceData. The two groups use separate buffers, so filling
    // one does not disturb the other.
    p.gi_irradmap_autosaveFileName =
        text(kBlockGIAdvanced, gi_irradmap_autosaveFileName, irradianceAutosave_);
    p.caustics_autosaveFileName =
        text(kBlockCaustics, caustics_autosaveFileName, causticsAutosave_);
    p.photonMap_autosaveFileName =
        text(kBlockGlobalPhotonMap, photonMap_autosaveFileName, photonAutosave_);
}

// Gives material-editor renders settings that do not depend on the scene's parameter blocks, so
// changing the render settings does not change these words.
void ORender::setupMtlEditParams(OrvoParams& p, RendParams& rp) {
    ConsoleRef(console()).log(LOG_RENDERER, 500,
                              "Setting up Orvo parameters for material editor rendering.\n");
    // The render-parameter words stay as extractRendParams set them; all else is fixed.
    const int forceTwoSided = p.forceTwoSided;
    const int renderHidden = p.renderHidden;
    const int useDisplacement = p.useDisplacement;
    // Clears whatever the block held, so that words missing from the table end at their default.
    // The three words saved above would be lost here if they were not put back.
    p = OrvoParams{};
    p.forceTwoSided = forceTwoSided;
    p.renderHidden = renderHidden;
    p.useDisplacement = useDisplacement;
    // Depends on the editor's antialiasing switch, so it cannot be a fixed row of kMtlEditWords: 1
    // with the switch on, 0 with it off.
    p.imageSampler_type = rp.mtlEditAA ? 1 : 0;
    for (const WordValue& w : kMtlEditWords)
        setWord(p, w.word, w.value);
}

// Chooses between the host's environment map and the one in the Environment block, with three
// outcomes. Override off, or no block: the host's map. Override on with its map switched on: the
// block's map. Override on with its map switched off: null, not the host's map.
Texmap* ORender::environmentOverride(ParamID enable, ParamID map, ParamID mapOn, Texmap* hostMap) {
    IParamBlock2* env = block(kBlockEnvironment);
    if (!env || !env->GetInt(enable, 0))
        return hostMap;
    // An enabled override replaces the host's map even when it supplies none. With enable 1 and
    // mapOn 0 the result is null although hostMap is set.
    return env->GetInt(mapOn, 0) ? env->GetTexmap(map, 0) : nullptr;
}

// Completes the record for a frame render with the renderer's own objects, the environment maps
// and the names of the map files to load. It leaves sd.params alone, which setupFrameParams has
// filled.
void ORender::extractSequenceData(SequenceData& sd) {
    ConsoleRef(console()).log(LOG_RENDERER, 500, "Extracting sequence data from ORender.\n");
    sd.filterKernel = filterKernel_;
    sd.console = console();
    sd.renderer = this;
    // Falls back on sd.envMap, so extractRendParams must have run. The GI and reflection overrides
    // have separate switches, so one can use its own map while the other keeps the host's.
    sd.giEnvMap =
        environmentOverride(environment_enable, environment_map, environment_mapOn, sd.envMap);
    sd.reflEnvMap = environmentOverride(reflEnvironment_enable, reflEnvironment_map,
                                        reflEnvironment_mapOn, sd.envMap);
    auto text = [this](int blockId, ParamID id, std::string& keep) {
        return keptText(*this, blockId, id, keep);
    };
    // These pointers lead into strings owned by the renderer, so the record must not be used after
    // the renderer is gone.
    sd.irradianceMapFile = text(kBlockGIAdvanced, gi_irradmap_loadFileName, irradianceMapFile_);
    sd.causticsMapFile = text(kBlockCaustics, caustics_loadFileName, causticsMapFile_);
    sd.globalPhotonMapFile = text(kBlockGlobalPhotonMap, photonMap_loadFileName, photonMapFile_);
    sd.inMtlEdit = 0;
}

// The material-editor counterpart of extractSequenceData. It does not consult the Environment
// block or the file-name parameters, so overrides and saved maps of the scene have no part in
// these renders.
void ORender::extractMtlEditSequenceData(SequenceData& sd) {
    ConsoleRef(console()).log(LOG_RENDERER, 500,
                              "Extracting sequence data for material editor rendering from "
                              "ORender.\n");
    sd.filterKernel = nullptr;
    sd.console = console();
    sd.renderer = this;
    if (sd.envMap) {
        // The shared wrapper is pointed at the current map before its address is handed out. GI
        // and reflection then use the same object, so a later setEnvironment affects both, as well
        // as earlier records that still point at it.
        mtlEditEnvmap().setEnvironment(sd.envMap);
        sd.giEnvMap = sd.reflEnvMap = &mtlEditEnvmap();
    } else {
        sd.giEnvMap = sd.reflEnvMap = nullptr;
    }
    // Points at real text rather than null, as the frame path does too, so the three names can be
    // read as strings in either kind of record.
    sd.irradianceMapFile = sd.causticsMapFile = sd.globalPhotonMapFile = kEmptyText;
    sd.inMtlEdit = 1;
}

// Fills a record without a preceding Open, taking the scene, camera and lights from the host. It
// overwrites the renderer's rendParams_ and serverLights_ as well as the text buffers, so it
// changes renderer state and not just the output. The result is 0 for a null record and 1
// otherwise.
int ORender::getSequenceData(SequenceData* sd) {
    if (!sd)
        return 0;
    Interface* ip = GetCOREInterface();
    // The host's render set-up of its current scene: what Open would be handed for it.
    const RenderSetup setup = GetHostRenderSetup();
    // Stored in the member because fillSequenceData reads it from there. The change to envMap
    // below is made to this copy, leaving the host's set-up as it was.
    rendParams_ = setup.rp;
    ConsoleRef log = console();
    // Clearing the map here, before the fill, carries through to sd.envMap and to the fallback of
    // both environment overrides. An enabled override can still bring in its own map.
    if (!ip->GetUseEnvironmentMap()) {
        rendParams_.envMap = nullptr;
        log.log(LOG_SYSTEM, 500, "NOT USING ENVIRONMENT MAP\n");
    } else {
        log.log(LOG_SYSTEM, 500, "ENVIRONMENT MAP IS ON\n");
    }
    // Kept in a member because `setup` ends with this function while the record goes on pointing
    // at the lights. The next call replaces the contents, so the light pointer of an earlier
    // record should not be used after it.
    serverLights_ = setup.defaultLights;
    *sd = SequenceData{};
    // An empty light list is passed as null with a count of 0, so the record does not depend on
    // what data() returns for an empty container.
    fillSequenceData(*sd, ip->GetRootNode(), setup.camera,
                     serverLights_.empty() ? nullptr : serverLights_.data(),
                     int(serverLights_.size()));
    return 1;
}
