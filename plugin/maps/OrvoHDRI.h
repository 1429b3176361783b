#pragma once
// OrvoHDRI: an environment texture map that looks a high-dynamic-range panorama (a Radiance
// RGBE file) up by direction, in one of four layouts (angular map, vertical cubic cross,
// spherical, mirrored ball), with a vertical then a horizontal rotation, flips and a
// multiplier. Under this renderer it reads the shade context's view in world space (what an
// environment evaluation sets); under any other, the context's view converted to world
// space. The lookup is bilinear and wraps at the image borders, except vertically in the
// spherical layout, whose top and bottom rows are the poles.
//
// The image is read by LoadMapFiles (the core calls it for every map at each frame) when it
// is not loaded yet: a change of the file name, Browse, Reset and Clone clear the loaded
// flag. A missing or unreadable file leaves the map black with alpha 0, the reader's message
// on the error stream, and the next load tries again. The file is opened read-only and only
// when it is a regular file (links are followed).
//
// One parameter block "Params" (reference 0); the second reference slot is always empty.
// Entry 8 of the plug-in's class list. Update and LoadMapFiles run on the host's thread;
// EvalColor on every render thread at once, reading only the image and the cached values.

#include <string>
#include <vector>

#include "host/core/ClassDesc.h"
#include "host/core/ParamBlockDesc2.h"
#include "host/mtl/Texmap.h"
#include "host/ui/ParamMap2.h"

class IParamBlock2;

inline constexpr Class_ID ORVO_HDRI_CLASS_ID{0x6769144b, 0x02c1017d};

// Parameter ids of the block "Params".
enum OrvoHDRIParam : ParamID {
    kHDRIMapName = 0,
    kHDRIMultiplier = 1,
    kHDRIMapType = 2,
    kHDRIHorizontalRotation = 3,
    kHDRIVerticalRotation = 4,
    kHDRIHorizontalFlip = 5,
    kHDRIVerticalFlip = 6,
};

// Values of mapType.
enum OrvoHDRIMapType : int {
    kHDRIAngular = 0,
    kHDRICubic = 1,
    kHDRISpherical = 2,
    kHDRIMirroredBall = 3,
};

inline constexpr BlockID kOrvoHDRIBlockID = 0;

class OrvoHDRI : public Texmap {
public:
    // Images of more pixels than this are refused before anything is allocated.
    static constexpr long long kMaxPixels = 1LL << 27;

    OrvoHDRI();

    Class_ID ClassID() override { return ORVO_HDRI_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "OrvoHDRI"; }

    int NumRefs() override { return 2; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    int NumSubs() override { return 2; }
    Animatable* SubAnim(int i) override;
    std::string SubAnimName(int i) override;
    int NumParamBlocks() { return 1; }
    IParamBlock2* GetParamBlock(int i) { return i == 0 ? pblock_ : nullptr; }
    IParamBlock2* GetParamBlockByID(BlockID id);
    std::string GetSubTexmapSlotName(int) override { return "HDR map"; }

    // A new map with the name and a clone of the block; it loads its own image.
    RefTargetHandle Clone(RemapDir& remap) override;
    // A new file name clears the loaded flag; every change refreshes the open rollout.
    RefResult NotifyRefChanged(Interval changeInt, RefTargetHandle hTarget, PartID& partID,
                               RefMessage message) override;
    IOResult Save(ISave* isave) override;
    IOResult Load(ILoad* iload) override;

    void Update(TimeValue t, Interval& valid) override;
    Interval Validity(TimeValue t) override;
    // Discards the cached state: the image is read again at the next load.
    void Reset() override { loaded_ = false; }
    // Reads the image unless it is loaded. 1 when an image is loaded, else 0.
    int LoadMapFiles(TimeValue t) override;

    AColor EvalColor(ShadeContext& sc) override;
    bool IsHighDynamicRange() override { return true; }

    // The colour the map gives for a world-space direction (alpha 1; (0, 0, 0, 0) without
    // an image), with the values cached by the last Update.
    AColor lookup(const Point3& dir) const;
    // The image position (u, v) in pixels the layout gives for a rotated unit direction.
    Point2 imagePosition(const Point3& d) const;

    // The Browse button: a file-open dialog "Choose HDR image" for Radiance images, starting
    // from the current name; on OK the chosen name (of any length) is stored and the image is
    // read again at the next load. False when the user cancelled.
    bool browse(HWND owner);

    IParamBlock2* pblock() const { return pblock_; }
    int imageWidth() const { return width_; }
    int imageHeight() const { return height_; }
    bool isLoaded() const { return loaded_; }

protected:
    ~OrvoHDRI() override;
    void EnumOwnAuxFiles(NameEnumCallback& cb, DWORD flags) override;

private:
    void freeImage();
    const float* pixel(int x, int y) const;

    IParamBlock2* pblock_ = nullptr;
    Interval validity_ = NEVER;

    // The image: width_ × height_ RGB triples, row 0 first.
    int width_ = 0;
    int height_ = 0;
    std::vector<float> pixels_;
    bool loaded_ = false;

    // Values cached by Update.
    float multiplier_ = 1.0f;
    int mapType_ = kHDRIAngular;
    float hRotation_ = 0.0f;
    float vRotation_ = 0.0f;
    bool hFlip_ = false;
    bool vFlip_ = false;
};

// Control ids of the rollout "Parameters".
inline constexpr int kHDRIBrowseButton = 1014;

// The rollout's dialog procedure: Browse opens the file dialog of its map.
class OrvoHDRIDlgProc final : public ParamMap2UserDlgProc {
public:
    explicit OrvoHDRIDlgProc(OrvoHDRI* map) : map_(map) {}
    INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                    LPARAM lParam) override;
    void DeleteThis() override { delete this; }
    void SetThing(ReferenceTarget* m) override { map_ = dynamic_cast<OrvoHDRI*>(m); }

private:
    OrvoHDRI* map_;
};

class OrvoHDRIClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL loading = FALSE) override;
    const char* ClassName() override { return "OrvoHDRI"; }
    SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
    Class_ID ClassID() override { return ORVO_HDRI_CLASS_ID; }
    const char* Category() override { return ""; }
    const char* InternalName() override { return "OrvoHDRI"; }
    HINSTANCE HInstance() override;
};

OrvoHDRIClassDesc& GetOrvoHDRIDesc();
