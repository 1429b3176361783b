#include "host/mtl/BitmapTex.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include "host/mtl/BuiltinClassDesc.h"
#include "host/core/NameEnumCallback.h"
#include "host/render/ShadeContext.h"
#include "platform/SafeFile.h"

// The loaded image: RGBA float levels, level 0 the file's pixels (top row first), each
// further level half the size of the one before, the last 1 x 1. Immutable once built.
class BitmapTex::Image {
public:
    struct Level {
        int w = 0, h = 0;
        std::vector<AColor> texels;
        const AColor& at(int x, int y) const { return texels[size_t(y) * size_t(w) + size_t(x)]; }
    };

    std::vector<Level> levels;
    bool hdr = false;

    // Reads `file`; null with the reason in `error` when it cannot be used.
    static std::shared_ptr<const Image> read(const std::string& file, std::string& error);

    // Trilinear lookup at (u, v) with a footprint of duv texture units.
    AColor filtered(Point2 uv, Point2 duv, bool wrapU, bool wrapV) const;
    // The texel that holds (u, v) on the full-size level.
    AColor nearest(Point2 uv, bool wrapU, bool wrapV) const;

private:
    AColor bilinear(const Level& l, Point2 uv, bool wrapU, bool wrapV) const;
    void buildPyramid();
};

namespace {

int wrapIndex(int i, int n, bool wrap) {
    if (wrap) {
        i %= n;
        return i < 0 ? i + n : i;
    }
    return std::clamp(i, 0, n - 1);
}

// Non-finite samples would spread through every level of the pyramid; they read as 0.
float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

// The context's point in the map's unit square and its footprint, and whether texel reads
// wrap around per axis (only on plainly repeating axes; mirrored ones fold into the square
// and clamp). False when the point lies off a map that does not tile.
bool mapPoint(const UVGen& gen, ShadeContext& sc, Point2& uv, Point2& duv, bool& wrapU,
              bool& wrapV) {
    gen.GetUV(sc, uv, duv);
    if (!gen.TileUV(uv))
        return false;
    int tiling = gen.GetTextureTiling();
    wrapU = (tiling & U_WRAP) && !(tiling & U_MIRROR);
    wrapV = (tiling & V_WRAP) && !(tiling & V_MIRROR);
    return true;
}

AColor lerp(const AColor& a, const AColor& b, float t) { return a * (1.0f - t) + b * t; }

}  // namespace

std::shared_ptr<const BitmapTex::Image> BitmapTex::Image::read(const std::string& file,
                                                               std::string& error) {
    // The bytes are read first, as other input files are: through links, regular files only,
    // so that a device or a fifo named as an image cannot hang the load.
    std::string bytes;
    if (std::error_code ec = platform::readFile(file, bytes, kMaxFileBytes)) {
        error = "Cannot open image \"" + file + "\": " + platform::fileErrorText(ec);
        return nullptr;
    }
    OIIO::Filesystem::IOMemReader proxy(bytes.data(), bytes.size());
    OIIO::ImageSpec config;
    // Made and opened in two steps, so that a failed open's message is taken from the reader
    // itself (and cleared there).
    auto in = OIIO::ImageInput::create(file, false, &config, &proxy);
    if (!in) {
        error = "Cannot open image \"" + file + "\": " + OIIO::geterror();
        return nullptr;
    }
    OIIO::ImageSpec opened;
    if (!in->open(file, opened, config)) {
        error = "Cannot open image \"" + file + "\": " + in->geterror();
        return nullptr;
    }
    const OIIO::ImageSpec& spec = in->spec();
    long long w = spec.width, h = spec.height;
    int nch = spec.nchannels;
    if (w <= 0 || h <= 0 || nch <= 0 || spec.depth > 1) {
        error = "Image \"" + file + "\" has no usable pixels";
        return nullptr;
    }
    if (w * h > kMaxPixels) {
        error = "Image \"" + file + "\" is too large (" + std::to_string(w) + " x " +
                std::to_string(h) + " pixels)";
        return nullptr;
    }
    std::vector<float> pixels(size_t(w * h) * size_t(nch));
    if (!in->read_image(0, 0, 0, nch, OIIO::TypeDesc::FLOAT, pixels.data())) {
        error = "Cannot read image \"" + file + "\": " + in->geterror();
        return nullptr;
    }

    auto img = std::make_shared<Image>();
    OIIO::TypeDesc::BASETYPE base = OIIO::TypeDesc::BASETYPE(spec.format.basetype);
    img->hdr = base == OIIO::TypeDesc::FLOAT || base == OIIO::TypeDesc::HALF ||
               base == OIIO::TypeDesc::DOUBLE;
    int alpha = spec.alpha_channel >= 0 && spec.alpha_channel < nch ? spec.alpha_channel
                : nch == 4                                          ? 3
                                                                    : -1;
    Level& l0 = img->levels.emplace_back();
    l0.w = int(w);
    l0.h = int(h);
    l0.texels.resize(size_t(w * h));
    for (size_t i = 0; i < l0.texels.size(); i++) {
        const float* p = &pixels[i * size_t(nch)];
        float r = finiteOrZero(p[0]);
        float g = nch >= 3 ? finiteOrZero(p[1]) : r;
        float b = nch >= 3 ? finiteOrZero(p[2]) : r;
        float a = alpha >= 0 ? finiteOrZero(p[alpha]) : 1.0f;
        l0.texels[i] = AColor(r, g, b, a);
    }
    img->buildPyramid();
    error.clear();
    return img;
}

void BitmapTex::Image::buildPyramid() {
    while (levels.back().w > 1 || levels.back().h > 1) {
        const Level& src = levels.back();
        Level dst;
        dst.w = std::max(1, (src.w + 1) / 2);
        dst.h = std::max(1, (src.h + 1) / 2);
        dst.texels.resize(size_t(dst.w) * size_t(dst.h));
        for (int y = 0; y < dst.h; y++)
            for (int x = 0; x < dst.w; x++) {
                // A 2 x 2 box; on an odd edge the last texel stands in for the missing one.
                int x0 = std::min(2 * x, src.w - 1), x1 = std::min(2 * x + 1, src.w - 1);
                int y0 = std::min(2 * y, src.h - 1), y1 = std::min(2 * y + 1, src.h - 1);
                dst.texels[size_t(y) * size_t(dst.w) + size_t(x)] =
                    (src.at(x0, y0) + src.at(x1, y0) + src.at(x0, y1) + src.at(x1, y1)) * 0.25f;
            }
        levels.push_back(std::move(dst));
    }
}

AColor BitmapTex::Image::bilinear(const Level& l, Point2 uv, bool wrapU, bool wrapV) const {
    // Texel centres sit at half-integer positions; v = 0 is the bottom row.
    float fx = uv.x * float(l.w) - 0.5f;
    float fy = (1.0f - uv.y) * float(l.h) - 0.5f;
    float flx = std::floor(fx), fly = std::floor(fy);
    float tx = fx - flx, ty = fy - fly;
    int x0 = wrapIndex(int(flx), l.w, wrapU), x1 = wrapIndex(int(flx) + 1, l.w, wrapU);
    int y0 = wrapIndex(int(fly), l.h, wrapV), y1 = wrapIndex(int(fly) + 1, l.h, wrapV);
    return lerp(lerp(l.at(x0, y0), l.at(x1, y0), tx), lerp(l.at(x0, y1), l.at(x1, y1), tx), ty);
}

AColor BitmapTex::Image::filtered(Point2 uv, Point2 duv, bool wrapU, bool wrapV) const {
    const Level& top = levels.front();
    float footprint = std::max(duv.x * float(top.w), duv.y * float(top.h));
    float lod = footprint > 1.0f ? std::log2(footprint) : 0.0f;
    int last = int(levels.size()) - 1;
    lod = std::min(lod, float(last));
    int l0 = int(lod);
    int l1 = std::min(l0 + 1, last);
    AColor c0 = bilinear(levels[size_t(l0)], uv, wrapU, wrapV);
    if (l1 == l0)
        return c0;
    return lerp(c0, bilinear(levels[size_t(l1)], uv, wrapU, wrapV), lod - float(l0));
}

AColor BitmapTex::Image::nearest(Point2 uv, bool wrapU, bool wrapV) const {
    const Level& l = levels.front();
    int x = wrapIndex(int(std::floor(uv.x * float(l.w))), l.w, wrapU);
    int y = wrapIndex(int(std::floor((1.0f - uv.y) * float(l.h))), l.h, wrapV);
    return l.at(x, y);
}

// --- BitmapTex ---------------------------------------------------------------------------

BitmapTex::BitmapTex() = default;

BitmapTex::~BitmapTex() = default;

RefTargetHandle BitmapTex::Clone(RemapDir& remap) {
    auto* m = new BitmapTex();
    m->uvGen_ = uvGen_;
    m->fileName_ = fileName_;
    m->loadedName_ = loadedName_;
    m->loadError_ = loadError_;
    m->filterType_ = filterType_;
    m->image_ = image_;  // immutable, shared
    m->CloneBaseFrom(this, remap);
    return m;
}

void BitmapTex::SetMapName(std::string fileName) { fileName_ = std::move(fileName); }

void BitmapTex::SetFilterType(int type) {
    if (type == FILTER_PYR || type == FILTER_NADA)
        filterType_ = type;
}

int BitmapTex::LoadMapFiles(TimeValue) {
    loadedName_ = fileName_;
    image_.reset();
    if (fileName_.empty()) {
        loadError_ = "No image file set";
        return 0;
    }
    image_ = Image::read(fileName_, loadError_);
    return image_ ? 1 : 0;
}

void BitmapTex::Update(TimeValue t, Interval& valid) {
    if (fileName_ != loadedName_)
        LoadMapFiles(t);
    MtlBase::Update(t, valid);
}

int BitmapTex::Width() const { return image_ ? image_->levels.front().w : 0; }
int BitmapTex::Height() const { return image_ ? image_->levels.front().h : 0; }

bool BitmapTex::IsHighDynamicRange() { return image_ && image_->hdr; }

void BitmapTex::EnumOwnAuxFiles(NameEnumCallback& cb, DWORD flags) {
    if (fileName_.empty())
        return;
    if (flags & FILE_ENUM_MISSING_ONLY) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(fileName_, ec))
            return;
    }
    cb.RecordName(fileName_.c_str());
}

AColor BitmapTex::EvalColor(ShadeContext& sc) {
    if (!image_)
        return AColor(0, 0, 0, 0);
    Point2 uv, duv;
    bool wrapU, wrapV;
    if (!mapPoint(uvGen_, sc, uv, duv, wrapU, wrapV))
        return AColor(0, 0, 0, 0);
    if (filterType_ == FILTER_NADA || !sc.filterMaps)
        return image_->nearest(uv, wrapU, wrapV);
    return image_->filtered(uv, duv, wrapU, wrapV);
}

Point3 BitmapTex::EvalNormalPerturb(ShadeContext& sc) {
    if (!image_)
        return {0, 0, 0};
    Point2 uv, duv;
    bool wrapU, wrapV;
    if (!mapPoint(uvGen_, sc, uv, duv, wrapU, wrapV))
        return {0, 0, 0};
    // Central differences over at least one texel, read at the footprint's level.
    const Image::Level& top = image_->levels.front();
    float hu = std::max(duv.x, 1.0f / float(top.w));
    float hv = std::max(duv.y, 1.0f / float(top.h));
    auto mono = [&](Point2 p) { return Intens(Color(image_->filtered(p, duv, wrapU, wrapV))); };
    float dmdu = (mono(uv + Point2(hu, 0)) - mono(uv - Point2(hu, 0))) / (2 * hu);
    float dmdv = (mono(uv + Point2(0, hv)) - mono(uv - Point2(0, hv))) / (2 * hv);
    return uvGen_.PerturbFromSlope(sc, dmdu, dmdv);
}

ClassDesc2* GetBitmapTexDesc() {
    static BuiltinClassDesc<BitmapTex> desc("Bitmap", TEXMAP_CLASS_ID, BMTEX_CLASS_ID, "Maps");
    return &desc;
}
