#pragma once
// The bitmap map: an image file mapped through a coordinate generator.
//
// The image is read (OpenImageIO) on the host's thread by LoadMapFiles or by Update when
// the file name changed, converted to linear RGBA floats as stored in the file, and kept
// with its mip-map pyramid (each level a 2 × 2 box reduction of the one above, down to
// 1 × 1). A lookup picks the level whose texel matches the pixel's footprint in (u, v)
// (from the shade context's UVW derivatives) and blends bilinear reads of the two nearest
// levels, so a distant or grazing surface sees the image's mean instead of aliasing. With
// filtering off (FILTER_NADA, or sc.filterMaps off) the nearest texel of the full image is
// read. v runs up the image (v = 0 is its bottom row).
//
// The file is read through symbolic links and must be a regular file (a device or a fifo is
// refused). A file that is missing or unreadable leaves the map without an image: it evaluates to
// transparent black, LoadMapFiles answers 0 and GetLoadError says why; EnumAuxFiles reports
// the file name (with FILE_ENUM_MISSING_ONLY only while the file cannot be found).
// Evaluation runs on every render thread at once and only reads the loaded image.

#include <memory>
#include <string>

#include "host/mtl/Texmap.h"
#include "host/mtl/UVGen.h"

class ClassDesc2;

inline constexpr Class_ID BMTEX_CLASS_ID{0x48d10003, 0x1a20};

// Filtering of the bitmap map.
constexpr int FILTER_PYR = 0;   // mip-mapped (pyramidal), trilinear
constexpr int FILTER_NADA = 1;  // nearest texel

class BitmapTex : public Texmap {
public:
    BitmapTex();

    Class_ID ClassID() override { return BMTEX_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "Bitmap"; }
    RefTargetHandle Clone(RemapDir& remap) override;

    AColor EvalColor(ShadeContext& sc) override;
    Point3 EvalNormalPerturb(ShadeContext& sc) override;
    // True for images stored as floating point (OpenEXR, Radiance, float TIFF).
    bool IsHighDynamicRange() override;

    UVGen* GetTheUVGen() override { return &uvGen_; }
    void GetUVTransform(Matrix3& uvtrans) override { uvtrans = uvGen_.GetUVTransform(); }
    int GetTextureTiling() override { return uvGen_.GetTextureTiling(); }

    // Sets the image file; the image is read by the next LoadMapFiles or Update.
    void SetMapName(std::string fileName);
    const std::string& GetMapName() const { return fileName_; }
    void SetFilterType(int type);  // FILTER_PYR or FILTER_NADA; others are ignored
    int GetFilterType() const { return filterType_; }

    // Reads the file (again). Answers 1 when the image is loaded, 0 otherwise.
    int LoadMapFiles(TimeValue t) override;
    // Reads the file when its name changed since the last read.
    void Update(TimeValue t, Interval& valid) override;
    // Why the last read failed; empty after a successful one.
    const std::string& GetLoadError() const { return loadError_; }
    // Size of the loaded image; 0 × 0 without one.
    int Width() const;
    int Height() const;

    // Images larger than this many pixels, and image files larger than this, are refused.
    static constexpr long long kMaxPixels = 1LL << 26;
    static constexpr size_t kMaxFileBytes = size_t(1) << 30;

protected:
    ~BitmapTex() override;
    void EnumOwnAuxFiles(NameEnumCallback& cb, DWORD flags) override;

private:
    class Image;

    UVGen uvGen_;
    std::string fileName_;
    std::string loadedName_;
    std::string loadError_;
    int filterType_ = FILTER_PYR;
    std::shared_ptr<const Image> image_;
};

ClassDesc2* GetBitmapTexDesc();
