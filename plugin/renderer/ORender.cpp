/*
 * Implements the renderer object's life in the host: construction, references, saving, loading,
 * cloning, defaults and the frame-stamp font. The parameter blocks, filter kernel, legacy block
 * and view node are held as host references, and changes to them go through the host's reference
 * calls, with SetReference only storing the result. Load parks the filter values and a possible
 * reset request in members, and ORenderPostLoad applies them later. Parameter changes come back
 * through NotifyRefChanged, which passes those of the watched blocks to refreshForChange. The
 * network library is bound in the constructor, is offered each save and load before the renderer's
 * own chunks, and is shut down in the destructor.
 */
#include "plugin/renderer/ORender.h"

#include <array>
#include <cstring>
#include <vector>

#include "core/render/RenderApi.h"
#include "host/core/ChunkIO.h"
#include "host/core/ClassDirectory.h"
#include "host/core/Interface.h"
#include "host/core/ParamBlock2.h"
#include "host/filter/FilterKernel.h"
#include "host/scene/INode.h"
#include "host/ui/CommonDialogs.h"
#include "plugin/renderer/RendererParamDlg.h"
#include "plugin/renderer/ORenderDesc.h"
#include "plugin/renderer/PluginStrings.h"
#include "plugin/renderer/RendererConsole.h"
#include "plugin/renderer/RendererParams.h"

// Applies what Load read once the whole scene is in, so that the filter values reach the
// kernel the scene references and the legacy block can be dropped. It holds the renderer by a
// reference, so a renderer deleted before the load ends leaves it nothing to do.
class ORenderPostLoad : public PostLoadCallback, public ReferenceMaker {
public:
    explicit ORenderPostLoad(ORender& r) { MakeRefByID(FOREVER, 0, &r); }
    ~ORenderPostLoad() override { DeleteAllRefsFromMe(); }

    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? renderer_ : nullptr; }
    void SetReference(int i, RefTargetHandle t) override {
        if (i == 0)
            renderer_ = static_cast<ORender*>(t);
    }

    // The order matters: a requested reset runs last, so its defaults win over the filter values
    // just applied. The callback was allocated by Load and nothing else there frees it, so it
    // deletes itself as its final step.
    void proc(ILoad*) override {
        if (ORender* r = renderer_) {
            if (r->legacyBlock_)
                r->DeleteReference(ORender::kLegacyBlockRef);
            r->applyLoadedFilter();
            if (r->resetRequested_) {
                r->resetRequested_ = false;
                r->ResetParams();
            }
        }
        delete this;
    }

private:
    ORender* renderer_ = nullptr;
};

namespace {

// This is also the order of the four floats in the filter chunk. Save, Load and applyLoadedFilter
// share it, so reordering the array would mix up the values of existing scene files.
constexpr ParamID kFilterIds[4] = {rparam::filterSize, rparam::filterParamA,
                                   rparam::filterParamB, rparam::filterParamC};

// Gives null for a target of another type, so SetReference empties the slot instead of keeping a
// wrongly typed pointer.
template <class T> T* as(RefTargetHandle t) { return dynamic_cast<T*>(t); }

} // namespace

ORender::ORender() {
    ConsoleRef log = console();
    log.log(LOG_RENDERER, 500, "ORender constructor entered.\n");
    log.indent();
    GetORenderDesc().MakeAutoParamBlocks(this);

    // The name is read at this moment, so a later name change affects only renderers created
    // afterwards.
    netLib_.bind(*GetCOREInterface(), netRenderLibraryName(), log);
    log.log(LOG_RENDERER, 500, "Initializing network renderer.\n");
    if (net().NetInit)
        net().NetInit();
    if (net().NetRefresh)
        net().NetRefresh();
    networkRender_ = false;
    netServer_ = false;

    regionSequences_ = RegionSequenceList::withStandardOrders();
    setDefaults();
    log.unindent();
    log.log(LOG_RENDERER, 500, "ORenderer constructor done.\n");
}

ORender::~ORender() {
    ConsoleRef log = console();
    log.log(LOG_RENDERER, 500, "ORenderer destructor entered.\n");
    log.indent();
    log.log(LOG_RENDERER, 500, "Unloading distributed renderer.\n");
    // Has to precede unbind, which nulls the entry points and lets go of the library the call runs
    // in.
    if (net().NetDone)
        net().NetDone();
    netLib_.unbind();
    log.unindent();
    log.log(LOG_RENDERER, 500, "ORenderer destructor done.\n");
    regionSequences_.reset();
    // Let go of the blocks and the kernel while this object is whole.
    DeleteAllRefsFromMe();
}

Console* ORender::console() { return &theRendererConsole(); }

void ORender::GetClassName(std::string& s) { s = kORenderClassName; }

Class_ID ORender::ClassID() { return ORENDER_CLASS_ID; }

// The first block is not offered as a sub-animation, so index 0 stands for blocks_[1]. SubAnimName
// uses the same shift.
Animatable* ORender::SubAnim(int i) { return i >= 0 && i < NumSubs() ? blocks_[i + 1] : nullptr; }

std::string ORender::SubAnimName(int i) {
    // The name comes from the string table when the block has a string id, otherwise from its own
    // text. A missing string gives an empty name; a bad index or an empty slot gives \"ORender\".
    if (i >= 0 && i < NumSubs() && blocks_[i + 1]) {
        const LocalName& name = blocks_[i + 1]->GetLocalName();
        const char* text = name.stringId ? GetString(name.stringId) : name.text.c_str();
        return text ? text : "";
    }
    return "ORender";
}

IParamBlock2* ORender::GetParamBlock(int i) {
    return i >= 0 && i < kNumBlocks ? blocks_[i] : nullptr;
}

// Searches by the block's own id rather than by position, passing over empty slots; GetParamBlock
// is the lookup by position.
IParamBlock2* ORender::GetParamBlockByID(short id) {
    for (IParamBlock2* b : blocks_)
        if (b && b->ID() == id)
            return b;
    return nullptr;
}

RefTargetHandle ORender::GetReference(int i) {
    if (i == kLegacyBlockRef)
        return legacyBlock_;
    if (i == kFilterRef)
        return filterKernel_;
    if (i == kViewNodeRef)
        return viewNode_;
    if (i >= kFirstBlockRef && i < kNumRefs)
        return blocks_[i - kFirstBlockRef];
    return nullptr;
}

void ORender::SetReference(int i, RefTargetHandle target) {
    if (i == kLegacyBlockRef)
        legacyBlock_ = as<IParamBlock2>(target);
    else if (i == kFilterRef)
        filterKernel_ = as<FilterKernel>(target);
    else if (i == kViewNodeRef)
        viewNode_ = as<INode>(target);
    else if (i >= kFirstBlockRef && i < kNumRefs)
        blocks_[i - kFirstBlockRef] = as<IParamBlock2>(target);
}

// Block ids are one higher than their index in blocks_. A null target is rejected explicitly,
// since it would otherwise match an empty slot.
bool ORender::isWatchedBlock(RefTargetHandle target) const {
    // Every block but "about" and "QMC".
    for (int id = kBlockImageSampler; id <= kBlockOverrideOutput; id++)
        if (id != kBlockQMC && target && target == blocks_[id - 1])
            return true;
    return false;
}

RefResult ORender::NotifyRefChanged(Interval, RefTargetHandle hTarget, PartID&,
                                    RefMessage message) {
    if (message == REFMSG_TARGET_DELETED && hTarget && hTarget == viewNode_)
        viewNode_ = nullptr;
    // The casts rely on isWatchedBlock having matched the pointer with an entry of blocks_, so
    // they must not be moved ahead of that test.
    if (message == REFMSG_CHANGE && isWatchedBlock(hTarget))
        refreshForChange(static_cast<IParamBlock2*>(hTarget),
                         static_cast<IParamBlock2*>(hTarget)->LastNotifyParamID());
    return REF_SUCCEED;
}

// ---- save and load ----

IOResult ORender::Save(ISave* isave) {
    if (!isave)
        return IO_ERROR;
    ConsoleRef log = console();
    log.log(LOG_RENDERER, 500, "Saving to file.\n");
    log.indent();
    log.log(LOG_RENDERER, 500, "Saving distributed renderer.\n");
    if (net().NetSave)
        net().NetSave(isave);
    log.log(LOG_RENDERER, 500, "Saving filter parameters.\n");

    IOResult r = IO_OK;
    isave->BeginChunk(kFilterChunk);
    IParamBlock2* dof = block(kBlockDOF);
    // After a failed write the remaining ones are skipped, but the chunk is still closed. Without
    // the depth-of-field block zeros are written, which keeps the chunk at the four floats that
    // Load insists on.
    for (ParamID id : kFilterIds)
        if (r == IO_OK)
            r = isave->WriteFloat(dof ? dof->GetFloat(id, 0) : 0.0f);
    if (isave->EndChunk() != IO_OK)
        r = IO_ERROR;

    const auto font = stampFont_.encode();
    isave->BeginChunk(kStampFontChunk);
    ULONG written = 0;
    IOResult fr = isave->Write(font.data(), ULONG(font.size()), &written);
    // Merges the outcome of both chunks: a failure in the filter chunk does not stop the font from
    // being written, but Save still reports it.
    if (isave->EndChunk() != IO_OK || fr != IO_OK || r != IO_OK)
        r = IO_ERROR;
    log.unindent();
    log.log(LOG_RENDERER, 500, "Saving done.\n");
    return r;
}

IOResult ORender::Load(ILoad* iload) {
    if (!iload)
        return IO_ERROR;
    ConsoleRef log = console();
    log.log(LOG_RENDERER, 500, "Loading from file.\n");
    log.indent();
    // Registered before anything is read, so it is already in place if Load returns early.
    iload->RegisterPostLoadCallback(new ORenderPostLoad(*this), 5);
    log.log(LOG_RENDERER, 500, "Loading distributed renderer.\n");
    // Takes the same place as NetSave in Save, ahead of the renderer's own chunks; the two have to
    // stay in step.
    if (net().NetLoad)
        net().NetLoad(iload);

    // These values stand when the file has no usable filter chunk: the post-load step then writes
    // a size of 1.5 and three zeros to the block.
    loadedFilter_[0] = 1.5f;
    loadedFilter_[1] = loadedFilter_[2] = loadedFilter_[3] = 0.0f;
    resetRequested_ = false;
    log.log(LOG_RENDERER, 500, "Loading filter parameters.\n");

    IOResult result = IO_OK;
    bool badChunk = false;
    while (iload->PeekNextChunkID() != 0) {
        if (iload->OpenChunk() != IO_OK) {
            log.unindent();
            return IO_ERROR;
        }
        switch (iload->CurChunkID()) {
        case kFilterChunk: {
            // Exactly four floats; anything else leaves the defaults.
            float v[4] = {};
            // Four floats of 4 bytes make 16, and any other length is refused. Reading into v
            // first means a failure at the third float, say, leaves loadedFilter_ untouched
            // instead of half replaced.
            bool ok = iload->CurChunkLength() == sizeof v;
            for (int i = 0; ok && i < 4; i++)
                ok = iload->ReadFloat(v[i]) == IO_OK;
            if (ok)
                std::copy(v, v + 4, loadedFilter_);
            else
                badChunk = true;
            break;
        }
        case kResetChunk:
            // The chunk's presence is the whole message. The reset waits for the post-load
            // callback, since a reset now could be overwritten by data loaded later.
            resetRequested_ = true;
            break;
        case kStampFontChunk: {
            std::array<uint8_t, FrameStampFont::kByteSize> bytes{};
            ULONG n = 0;
            // The tests run left to right, so decode sees the bytes only after the length has
            // matched and the read has succeeded.
            bool ok = iload->CurChunkLength() == bytes.size() &&
                      iload->Read(bytes.data(), ULONG(bytes.size()), &n) == IO_OK &&
                      FrameStampFont::decode(bytes, stampFont_);
            if (!ok)
                badChunk = true;
            break;
        }
        default:
            break;
        }
        result = iload->CloseChunk();
    }
    log.unindent();
    log.log(LOG_RENDERER, 500, "Loading done.\n");
    // A bad chunk does not end the loop, so the chunks after it are still read; the error is
    // reported only once everything else is in.
    if (badChunk) {
        log.log(LOG_RENDERER, 100, "ORender::Load(): a chunk of the wrong size was ignored.\n");
        return IO_ERROR;
    }
    return result;
}

// Writes all four values at time 0. Without the depth-of-field block there is nowhere to put them
// and the call does nothing.
void ORender::applyLoadedFilter() {
    IParamBlock2* dof = block(kBlockDOF);
    if (!dof)
        return;
    for (int i = 0; i < 4; i++)
        dof->SetValue(kFilterIds[i], 0, loadedFilter_[i]);
}

RefTargetHandle ORender::Clone(RemapDir& remap) {
    // The full constructor runs, so the clone gets its own library binding, blocks and default
    // kernel. The ReplaceReference calls below then swap the blocks and kernel for copies of this
    // object's.
    auto* r = new ORender;
    BaseClone(this, r, remap);
    if (filterKernel_) {
        // The kernel is copied through a mapping of its own instead of the caller's remap.
        // Auto-delete is set so that the copy goes away with its last reference.
        RefTargetHandle k = NoRemap().CloneRef(filterKernel_);
        if (auto* kernel = as<ReferenceTarget>(k))
            kernel->SetAutoDelete(true);
        r->ReplaceReference(kFilterRef, k);
    }
    if (legacyBlock_)
        r->ReplaceReference(kLegacyBlockRef, remap.CloneRef(legacyBlock_));
    for (int i = 0; i < kNumBlocks; i++) {
        if (!blocks_[i])
            continue;
        RefTargetHandle copy = remap.CloneRef(blocks_[i]);
        if (auto* pb = as<IParamBlock2>(copy))
            pb->SetOwner(r);
        r->ReplaceReference(kFirstBlockRef + i, copy);
    }
    ConsoleRef(console()).log(LOG_RENDERER, 500, "Cloning ORender.\n");
    return r;
}

// ---- defaults ----

void ORender::setDefaults() {
    ConsoleRef(console()).log(LOG_RENDERER, 500, "Setting default filter kernel.\n");
    FilterKernel* kernel = nullptr;
    for (ClassDesc* cd : ClassDirectory::instance().classes(FILTER_KERNEL_CLASS_ID)) {
        // The first class that yields a FilterKernel wins. An object of another type is destroyed
        // before the next class is tried, since nothing else holds it.
        auto* made = static_cast<Animatable*>(cd->Create(FALSE));
        kernel = dynamic_cast<FilterKernel*>(made);
        if (kernel)
            break;
        if (made)
            made->DeleteThis();
    }
    if (kernel)
        kernel->SetAutoDelete(true);
    // If no kernel could be made, a kernel already held is dropped by replacing it with null; if
    // there was none either, the reference is left alone.
    if (kernel || filterKernel_)
        ReplaceReference(kFilterRef, kernel);
    stampFont_ = FrameStampFont::defaults();
}

// Clears the irradiance and photon maps, then restores the kernel and stamp font, then resets the
// blocks from the highest id down. Empty slots are skipped. ORenderPostLoad calls this too, for
// files that carry the reset chunk.
void ORender::ResetParams() {
    resetIrradianceMap();
    resetPhotonMaps();
    setDefaults();
    for (int id = kBlockOverrideOutput; id >= kBlockAbout; id--)
        if (IParamBlock2* b = block(id))
            b->ResetAll(TRUE, TRUE);
}

void ORender::takeOpenParams(INode* vnode, const ViewParams* viewPar, const RendParams& rp) {
    // Held as a reference so that NotifyRefChanged hears of the node's deletion. The view and
    // render parameters are copied; a null viewPar gives default view parameters.
    ReplaceReference(kViewNodeRef, vnode);
    openViewNode_ = vnode;
    viewParams_ = viewPar ? *viewPar : ViewParams();
    rendParams_ = rp;
}

RendParamDlg* ORender::CreateParamDialog(IRendParams* ir, bool prog) {
    return prog || !ir ? nullptr : new RendererParamDlg(this, ir);
}

// Null is ignored, so this cannot remove the current kernel. An occupied slot is replaced, while
// an empty one gets a new reference.
void ORender::setFilterKernel(FilterKernel* k) {
    if (!k)
        return;
    if (filterKernel_)
        ReplaceReference(kFilterRef, k);
    else
        MakeRefByID(FOREVER, kFilterRef, k);
}

LOGFONT ORender::stampFontAsLogFont() const {
    // The structure starts uninitialised, so each of its fields has to be assigned below.
    LOGFONT f;
    f.lfHeight = stampFont_.height;
    f.lfWidth = stampFont_.width;
    f.lfEscapement = stampFont_.escapement;
    f.lfOrientation = stampFont_.orientation;
    f.lfWeight = stampFont_.weight;
    f.lfItalic = stampFont_.italic;
    f.lfUnderline = stampFont_.underline;
    f.lfStrikeOut = stampFont_.strikeOut;
    f.lfCharSet = stampFont_.charSet;
    f.lfOutPrecision = stampFont_.outPrecision;
    f.lfClipPrecision = stampFont_.clipPrecision;
    f.lfQuality = stampFont_.quality;
    f.lfPitchAndFamily = stampFont_.pitchAndFamily;
    static_assert(sizeof f.lfFaceName == FrameStampFont::kFaceSize);
    std::memcpy(f.lfFaceName, stampFont_.faceName, sizeof f.lfFaceName);
    // If the stored name fills the whole array, its last character gives way to the terminator.
    // setStampFont does the same in the other direction.
    f.lfFaceName[sizeof f.lfFaceName - 1] = 0;
    return f;
}

void ORender::setStampFont(const LOGFONT& f) {
    stampFont_.height = f.lfHeight;
    stampFont_.width = f.lfWidth;
    stampFont_.escapement = f.lfEscapement;
    stampFont_.orientation = f.lfOrientation;
    stampFont_.weight = f.lfWeight;
    stampFont_.italic = f.lfItalic;
    stampFont_.underline = f.lfUnderline;
    stampFont_.strikeOut = f.lfStrikeOut;
    stampFont_.charSet = f.lfCharSet;
    stampFont_.outPrecision = f.lfOutPrecision;
    stampFont_.clipPrecision = f.lfClipPrecision;
    stampFont_.quality = f.lfQuality;
    stampFont_.pitchAndFamily = f.lfPitchAndFamily;
    std::memcpy(stampFont_.faceName, f.lfFaceName, sizeof stampFont_.faceName);
    stampFont_.faceName[sizeof stampFont_.faceName - 1] = 0;
}
