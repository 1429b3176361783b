#pragma once
// ORender: the renderer the user picks in the host. The host creates it through its class
// descriptor, stores it with the scene (the parameter blocks through the host, its own values
// as chunks 0x100 and 0x102), clones it, resets it and calls it to render.
//
// References (18): 0 the legacy "params" block of old scene files (dropped after loading),
// 1 the antialiasing filter kernel, 2 the view node of the sequence that is open (set by
// Open, cleared by Close), 3 to 17 the parameter blocks 1 to 15 in block order.
//
// Each object binds its own copy of the distributed-rendering library when it is built and
// lets go of it when destroyed; without the library every distributed-rendering call is
// skipped and the renderer renders locally.
//
// The render sequence (Open, Render, Close, RenderAtTime) lives in ORenderSequence.cpp beside
// the region dispatch; this header declares it so that both sides share one object. Everything
// runs on the host's thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/records/RegionRect.h"
#include "common/records/SequenceData.h"
#include "host/core/ParamBlockDesc2.h"
#include "host/render/FrameStampText.h"
#include "host/render/RendParams.h"
#include "host/scene/DefaultLight.h"
#include "host/render/Renderer.h"
#include "platform/CriticalSection.h"
#include "plugin/renderer/FrameStampFont.h"
#include "plugin/renderer/NetRenderLibrary.h"
#include "plugin/renderer/RegionSequenceList.h"

class Bitmap;
class Console;
class IParamMap2;
class WebLinkControl;
struct LOGFONT;
class FilterKernel;
class IParamBlock2;
class Texmap;
struct FrameData;

// Chunks of the renderer's own data.
constexpr unsigned short kFilterChunk = 0x100;      // four floats: filter size and A, B, C
constexpr unsigned short kResetChunk = 0x101;       // no data: reset the parameters on load
constexpr unsigned short kStampFontChunk = 0x102;   // the frame-stamp font record

class ORender : public Renderer, public IFrameStampText {
public:
    static constexpr int kNumRefs = 18;
    static constexpr int kLegacyBlockRef = 0;
    static constexpr int kFilterRef = 1;
    static constexpr int kViewNodeRef = 2;
    static constexpr int kFirstBlockRef = 3;
    static constexpr int kNumBlocks = 15;

    ORender();
    ~ORender() override;

    // ---- identity, references, sub-animatables, blocks ----
    void GetClassName(std::string& s) override;
    Class_ID ClassID() override;
    SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }

    int NumSubs() override { return 14; }
    Animatable* SubAnim(int i) override;
    std::string SubAnimName(int i) override;

    int NumParamBlocks() { return kNumBlocks; }
    // Block of reference i + 3, for i in 0..14; null otherwise.
    IParamBlock2* GetParamBlock(int i);
    // The block among references 3 to 17 with that block id, or null.
    IParamBlock2* GetParamBlockByID(short id);
    // The block of a block id (1 to 15), the same as GetParamBlockByID.
    IParamBlock2* block(int blockId) { return GetParamBlockByID(short(blockId)); }

    int NumRefs() override { return kNumRefs; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    RefResult NotifyRefChanged(Interval changeInt, RefTargetHandle hTarget, PartID& partID,
                               RefMessage message) override;

    // ---- save, load, clone, reset ----
    // Chunks 0x100 and 0x102 after the distributed-rendering library's own data.
    IOResult Save(ISave* isave) override;
    // Reads chunks 0x100, 0x101 and 0x102; the values take effect after the whole scene is in
    // (a post-load callback). A chunk of the wrong size is an error and leaves the defaults.
    IOResult Load(ILoad* iload) override;
    RefTargetHandle Clone(RemapDir& remap) override;
    // IFrameStampText for I_FRAMESTAMPTEXT.
    void* GetInterface(uint32_t id) override;
    // Empties the GI maps, puts the filter kernel and the stamp font to their defaults and
    // every block to its defaults.
    void ResetParams() override;

    // ---- render sequence (ORenderSequence.cpp) ----
    int Open(INode* scene, INode* vnode, ViewParams* viewPar, RendParams& rp, HWND hwnd,
             DefaultLight* defaultLights = nullptr, int numDefLights = 0) override;
    int Render(TimeValue t, Bitmap* tobm, FrameRendParams& frp, HWND hwnd,
               RendProgressCallback* prog = nullptr, ViewParams* viewPar = nullptr) override;
    void Close(HWND hwnd) override;
    // The frame stamp's text (IFrameStampText).
    std::string ExpandFrameStamp(TimeValue t, float renderSeconds, int width, int height,
                                 INode* camera, const std::string* templ) override;
    // One frame, or one field of a frame. Answers 0 when nothing could be rendered.
    int RenderAtTime(TimeValue t, int fieldMask, FrameRendParams& frp, ViewParams* viewPar,
                     Bitmap* bm, int frameComplete, int firstField);

    // The settings page (RendererParamDlg); none while a render is in progress.
    RendParamDlg* CreateParamDialog(IRendParams* ir, bool prog = false) override;

    // ---- the settings page (RolloutRules.cpp) ----
    // Applies the enabling rules to one rollout; nothing without a window or a map.
    void updateControls(HWND hWnd, IParamMap2* map);
    // The rules for the map's rollout; nothing without a map.
    void updateMapControls(IParamMap2* map);
    // The rules for the block's open rollout; nothing when it has none.
    void updateBlockControls(IParamBlock2* pb);
    // Adapts the filter controls to the chosen kernel; nothing without a kernel.
    void updateFilterControls(HWND hWnd, IParamMap2* map);
    // Writes the five irradiance-map values of preset `index` (1 to 7) into the GI block;
    // answers 0 for "Custom" and for an index the table has no row for, else 1.
    int applyIrradiancePreset(int index);

    // The About rollout's web link, while a page shows it (not owned).
    WebLinkControl* webLink() const { return webLink_; }
    void setWebLink(WebLinkControl* w) { webLink_ = w; }
    void cachePreshade(int v) { cachedPreshade_ = v; }
    int cachedPreshade() const { return cachedPreshade_; }
    void cacheRegionSettings(int sequence, int division) {
        cachedRegionSequence_ = sequence;
        cachedRegionDivision_ = division;
    }
    int cachedRegionSequence() const { return cachedRegionSequence_; }
    int cachedRegionDivision() const { return cachedRegionDivision_; }
    // Puts `k` into reference 1 (null is not taken: the kernel in use stays).
    void setFilterKernel(FilterKernel* k);
    LOGFONT stampFontAsLogFont() const;
    void setStampFont(const LOGFONT& f);

    // Keeps the copies a sequence works from: the view node (reference 2), the view
    // parameters (none for a camera render) and the render parameters. Open calls it first.
    void takeOpenParams(INode* vnode, const ViewParams* viewPar, const RendParams& rp);

    // ---- the sequence record ----
    // The fill of Open: scene, view, lights and every field from the render parameters `rp`
    // (which Open has copied into rendParams_) and the parameter blocks, or the fixed values
    // of a material-editor render.
    void fillSequenceData(SequenceData& sd, INode* scene, INode* vnode, DefaultLight* lights,
                          int numLights);
    // The render-parameter fields and the region channel flags; also sets hostChannels_.
    void extractRendParams(SequenceData& sd, RendParams& rp);
    // Every settings word from the parameter blocks (read at time 0).
    void setupFrameParams(OrvoParams& p);
    // The fixed settings of a material-editor render.
    void setupMtlEditParams(OrvoParams& p, RendParams& rp);
    void extractSequenceData(SequenceData& sd);
    void extractMtlEditSequenceData(SequenceData& sd);
    // The fill for a render server on the host's current scene and render settings; 1.
    virtual int getSequenceData(SequenceData* sd);

    // ---- the frame record ----
    // Fills `fd` for RenderAtTime. False when the view node's object is not a camera: the
    // frame cannot be rendered. `distributed` leaves the output bitmap out of the record.
    bool setupFrameData(FrameData& fd, TimeValue t, int fieldMask, FrameRendParams& frp,
                        ViewParams* viewPar, Bitmap* bm, int frameComplete, int firstField,
                        bool distributed);
    // The part of the bitmap the frame renders, clipped to the record's bitmap size; empty
    // when nothing is left.
    RegionRect frameRegion(const FrameData& fd, const FrameRendParams& frp) const;

    // ---- state the sequence uses ----
    FilterKernel* filterKernel() const { return filterKernel_; }
    INode* viewNode() const { return viewNode_; }
    const FrameStampFont& stampFont() const { return stampFont_; }
    const NetRenderEntryPoints& net() const { return netLib_.entry(); }
    bool hasNetRenderLibrary() const { return netLib_.isLoaded(); }
    // The G-buffer channels (GB_CHAN_* bits) the output bitmap must get.
    uint32_t hostChannels() const { return hostChannels_; }

    // The bucket orders, by their type numbers.
    RegionSequenceList& regionSequences() { return *regionSequences_; }

    // The plug-in's console, handed to the core in every SequenceData.
    static Console* console();

private:
    // Filter kernel and stamp font to their defaults.
    void setDefaults();
    // Whether `target` is one of the blocks whose changes update other controls.
    bool isWatchedBlock(RefTargetHandle target) const;
    // Re-runs the rules that depend on the changed parameter (RolloutRules.cpp).
    void refreshForChange(IParamBlock2* pb, ParamID id);
    Texmap* environmentOverride(ParamID enable, ParamID map, ParamID mapOn, Texmap* hostMap);
    void applyLoadedFilter();

    friend class ORenderPostLoad;

    // References.
    IParamBlock2* legacyBlock_ = nullptr;
    FilterKernel* filterKernel_ = nullptr;
    INode* viewNode_ = nullptr;
    IParamBlock2* blocks_[kNumBlocks] = {};

    bool resetRequested_ = false;
    WebLinkControl* webLink_ = nullptr;
    int cachedPreshade_ = 0, cachedRegionSequence_ = 0, cachedRegionDivision_ = 0;
    platform::CriticalSection openLock_;
    int openCount_ = 0;

    // Copies taken by Open and Render.
    RendParams rendParams_;
    ViewParams viewParams_;
    FrameRendParams frameParams_;
    INode* openViewNode_ = nullptr;
    Bitmap* outputBitmap_ = nullptr;
    int bitmapWidth_ = 0;
    int bitmapHeight_ = 0;
    uint32_t hostChannels_ = 0;
    // The frame's pixels are final once its regions are written: no frame stamp or render
    // effect changes them after (set by Render for its fields).
    bool regionsFinal_ = false;

    bool networkRender_ = false;
    // The default lights of the last server fill (the record points at them).
    std::vector<DefaultLight> serverLights_;
    bool netServer_ = false;
    NetRenderLibrary netLib_;

    // Filter values of the last chunk 0x100 loaded, applied after loading.
    float loadedFilter_[4] = {1.5f, 0.0f, 0.0f, 0.0f};

    std::unique_ptr<RegionSequenceList> regionSequences_;
    int savedAutoBackup_ = 1;
    FrameStampFont stampFont_;
    SequenceData lastSequence_;

    // Texts the sequence record points at, copied from the blocks at each fill; they stay
    // valid until the next fill.
    std::string irradianceMapFile_, causticsMapFile_, photonMapFile_;
    std::string irradianceAutosave_, causticsAutosave_, photonAutosave_;
};
