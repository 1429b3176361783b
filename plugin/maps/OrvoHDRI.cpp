/*
 * Looks up the colour of an environment image by direction. LoadMapFiles reads the file named in
 * the parameter block into pixels_, and Update caches the multiplier, map type, rotations and
 * flips; both must have run before EvalColor gives meaningful colours. EvalColor obtains a world
 * direction and lookup rotates it, has imagePosition turn it into fractional pixel coordinates by
 * map type, and blends four texels fetched through pixel. A new file name clears loaded_, which
 * makes the next LoadMapFiles read again.
 */
#include "plugin/maps/OrvoHDRI.h"

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <numbers>
#include <sys/stat.h>
#include <unistd.h>

#include "core/render/RayContext.h"
#include "host/core/HostDebug.h"
#include "host/core/ParamBlock2.h"
#include "host/core/NameEnumCallback.h"
#include "host/render/ShadeContext.h"
#include "host/ui/CommonDialogs.h"
#include "host/ui/Window.h"
#include "plugin/maps/MapBaseChunk.h"
#include "plugin/maps/RGBEReader.h"
#include "plugin/renderer/PluginClassList.h"
#include "plugin/renderer/PluginStrings.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Opens a file the user named for reading: links are followed, but only a regular file is
// opened (a fifo, a device or a folder is refused without blocking on it).
std::FILE* openUserFile(const std::string& name) {
    if (name.empty())
        return nullptr;
    // Without O_NONBLOCK, opening a fifo for reading would wait until someone opens it for
    // writing.
    int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info;
    int flags = ::fcntl(fd, F_GETFL);
    // The test is made on the open descriptor, not the name, so the object checked is the one that
    // gets read. The non-blocking flag is then taken off again for ordinary reads.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes both; only a failed fdopen
    // leaves it to be closed here.
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f)
        ::close(fd);
    return f;
}

void declareParams(ParamBlockDesc2& d) {
    const std::string spin = "Spin";
    // The name shows in an edit box; the Browse button beside it is the dialog procedure's.
    d.addParam(ParamDef::Filename(kHDRIMapName, "HDRIMapName").local(spin).ui(editBox(1001)))
        .addParam(ParamDef::Float(kHDRIMultiplier, "multiplier")
                      .def(1.0)
                      .range(-1e6, 1e6)
                      .local(spin)
                      .ui(spinner(1002, 1003, 0.1f)))
        .addParam(ParamDef::Int(kHDRIMapType, "mapType")
                      .def(kHDRIAngular)
                      .range(0, 3)
                      .local(spin)
                      .ui(radio({1004, 1005, 1006, 1007})))
        .addParam(ParamDef::Angle(kHDRIHorizontalRotation, "horizontalRotation")
                      .animatable()
                      .def(0.0)
                      .range(-1e6, 1e6)
                      .local(spin)
                      .ui(spinner(1008, 1009, 1.0f)))
        .addParam(ParamDef::Angle(kHDRIVerticalRotation, "verticalRotation")
                      .animatable()
                      .def(0.0)
                      .range(-1e6, 1e6)
                      .local(spin)
                      .ui(spinner(1010, 1011, 1.0f)))
        .addParam(ParamDef::Bool(kHDRIHorizontalFlip, "horizontalFlip")
                      .def(0)
                      .local(spin)
                      .ui(checkBox(1012)))
        .addParam(ParamDef::Bool(kHDRIVerticalFlip, "verticalFlip")
                      .def(0)
                      .local(spin)
                      .ui(checkBox(1013)));
}

const PluginClassEntry hdriEntry(kClassOrvoHDRI, &GetOrvoHDRIDesc());

// Brings an index into 0 to n - 1. The remainder keeps the sign of i, so wrap(-1, 8) gets -1 and
// adds 8 to reach 7. n must be positive.
inline int wrap(int i, int n) {
    int r = i % n;
    return r < 0 ? r + n : r;
}

} // namespace

// ---- class descriptor ----

void* OrvoHDRIClassDesc::Create(BOOL) {
    return static_cast<Animatable*>(new OrvoHDRI);
}

HINSTANCE OrvoHDRIClassDesc::HInstance() {
    return pluginModuleHandle();
}

namespace {

// declareParams adds to the static block on each call, so this may run once only; the static
// reference in GetOrvoHDRIDesc ensures it.
ParamBlockDesc2& declareBlock(OrvoHDRIClassDesc& cd) {
    static ParamBlockDesc2 d(kOrvoHDRIBlockID, "Params", LocalName(std::string("Params")), &cd,
                             P_AUTO_CONSTRUCT | P_AUTO_UI, 0, 0,
                             LocalName(std::string("Parameters")));
    declareParams(d);
    return d;
}

} // namespace

OrvoHDRIClassDesc& GetOrvoHDRIDesc() {
    static OrvoHDRIClassDesc desc;
    static ParamBlockDesc2& block = declareBlock(desc);
    (void)block;
    return desc;
}

// ---- the map ----

OrvoHDRI::OrvoHDRI() {
    GetOrvoHDRIDesc().MakeAutoParamBlocks(this);
    if (!pblock_)
        assert1(__LINE__, "OrvoHDRI");
}

OrvoHDRI::~OrvoHDRI() {
    DeleteAllRefsFromMe();
}

RefTargetHandle OrvoHDRI::GetReference(int i) {
    return i == 0 ? pblock_ : nullptr;
}

void OrvoHDRI::SetReference(int i, RefTargetHandle target) {
    if (i == 0)
        pblock_ = static_cast<IParamBlock2*>(target);
}

Animatable* OrvoHDRI::SubAnim(int i) {
    return i == 0 ? pblock_ : nullptr;
}

std::string OrvoHDRI::SubAnimName(int i) {
    return i == 0 ? "Params" : std::string();
}

IParamBlock2* OrvoHDRI::GetParamBlockByID(BlockID id) {
    return pblock_ && pblock_->ID() == id ? pblock_ : nullptr;
}

// Gives the copy its own block, owned by it, in place of the one its constructor asked for. No
// pixels or cached values are copied here; they come from the copy's own Update and LoadMapFiles.
RefTargetHandle OrvoHDRI::Clone(RemapDir& remap) {
    auto* copy = new OrvoHDRI;
    copy->CloneBaseFrom(this, remap);
    if (pblock_) {
        RefTargetHandle block = remap.CloneRef(pblock_);
        if (auto* pb = dynamic_cast<IParamBlock2*>(block))
            pb->SetOwner(copy);
        copy->ReplaceReference(0, block);
    }
    BaseClone(this, copy, remap);
    return copy;
}

RefResult OrvoHDRI::NotifyRefChanged(Interval, RefTargetHandle target, PartID&,
                                     RefMessage message) {
    if (message == REFMSG_CHANGE && pblock_ && target == pblock_) {
        // A negative id names no single parameter, so the file name may have changed too. The old
        // pixels stay in use until LoadMapFiles runs again, since lookup tests the image size and
        // not loaded_.
        if (pblock_->LastNotifyParamID() == kHDRIMapName || pblock_->LastNotifyParamID() < 0)
            loaded_ = false;
        GetOrvoHDRIDesc().InvalidateUI(pblock_->GetDesc());
    }
    return REF_SUCCEED;
}

IOResult OrvoHDRI::Save(ISave* isave) {
    return saveMapBase(isave, *this);
}

IOResult OrvoHDRI::Load(ILoad* iload) {
    return loadMapBase(iload, *this);
}

void OrvoHDRI::Update(TimeValue t, Interval& valid) {
    // Collected apart from the caller's interval, so that Validity reports what this map alone
    // allows. It is narrowed by the rotations and flips; the intervals of multiplier and type are
    // dropped, as neither is declared animatable.
    Interval ours = FOREVER;
    if (pblock_) {
        Interval ignored = FOREVER;
        pblock_->GetValue(kHDRIMultiplier, t, multiplier_, ignored);
        pblock_->GetValue(kHDRIMapType, t, mapType_, ignored);
        pblock_->GetValue(kHDRIHorizontalRotation, t, hRotation_, ours);
        pblock_->GetValue(kHDRIVerticalRotation, t, vRotation_, ours);
        int flip = 0;
        pblock_->GetValue(kHDRIHorizontalFlip, t, flip, ours);
        hFlip_ = flip != 0;
        flip = 0;
        pblock_->GetValue(kHDRIVerticalFlip, t, flip, ours);
        vFlip_ = flip != 0;
    }
    validity_ = ours;
    valid &= ours;
}

Interval OrvoHDRI::Validity(TimeValue) {
    return validity_;
}

// With both sizes at zero, lookup and EvalColor answer transparent black and do not touch pixels_.
void OrvoHDRI::freeImage() {
    width_ = height_ = 0;
    pixels_ = {};
    loaded_ = false;
}

// Returns 1 when an image is ready and 0 otherwise. A failure leaves loaded_ false, so the next
// call tries the file again.
int OrvoHDRI::LoadMapFiles(TimeValue t) {
    if (loaded_)
        return 1;
    // The old image goes before the new file is opened; a bad name thus shows no image rather than
    // the previous one.
    freeImage();
    std::string name = pblock_ ? pblock_->GetStr(kHDRIMapName, t) : std::string();
    std::FILE* f = openUserFile(name);
    if (!f)
        return 0;
    int length = 0, count = 0;
    // The size is checked against kMaxPixels before memory is asked for. An image of 1024 by 512
    // then needs 1,572,864 floats, three per pixel.
    if (readRGBEHeader(f, &length, &count, nullptr) == 0 &&
        checkRGBEImageSize(length, count, kMaxPixels) == 0) {
        std::vector<float> pixels;
        try {
            pixels.resize(size_t(length) * size_t(count) * 3);
        } catch (const std::bad_alloc&) {
            rgbeError(RGBE_ERROR_MEMORY, "unable to allocate image");
        }
        // Pixels are read into a local vector and moved into the map only when all have arrived,
        // so a broken file leaves no half-filled image. After a failed allocation the vector is
        // empty and the read is skipped.
        if (!pixels.empty() && readRGBEPixelsRLE(f, pixels.data(), length, count) == 0) {
            pixels_ = std::move(pixels);
            width_ = length;
            height_ = count;
            loaded_ = true;
        }
    }
    std::fclose(f);
    return loaded_ ? 1 : 0;
}

// Reports the image file by the caller's flags; with neither flag set nothing is recorded. The
// missing-only test comes first and wins when both are set. A file counts as missing when
// openUserFile refuses it, which includes folders and unreadable files.
void OrvoHDRI::EnumOwnAuxFiles(NameEnumCallback& cb, DWORD flags) {
    std::string name = pblock_ ? pblock_->GetStr(kHDRIMapName, 0) : std::string();
    if (name.empty())
        return;
    if (flags & FILE_ENUM_MISSING_ONLY) {
        if (std::FILE* f = openUserFile(name)) {
            std::fclose(f);
            return;
        }
        cb.RecordName(name.c_str());
    } else if (flags & FILE_ENUM_RENDER) {
        cb.RecordName(name.c_str());
    }
}

// ---- Browse ----

bool OrvoHDRI::browse(HWND owner) {
    // The list holds pairs of description and pattern and ends with an empty string; the literal's
    // own terminator supplies that last zero.
    static const char kFilter[] = "Radiance HDR image (*.hdr)\0*.hdr\0";
    std::string name = pblock_ ? pblock_->GetStr(kHDRIMapName, 0) : std::string();
    // Room for the current name and any name the dialog may answer.
    std::vector<char> buffer(name.size() + 65536, '\0');
    // The buffer is filled with zeros, so the copied name is already terminated.
    std::copy(name.begin(), name.end(), buffer.begin());
    OPENFILENAME ofn;
    ofn.hwndOwner = owner;
    ofn.hInstance = pluginModuleHandle();
    ofn.lpstrFilter = kFilter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = DWORD(buffer.size());
    ofn.lpstrTitle = "Choose HDR image";
    // Cancelling leaves both the name and the loaded image as they were.
    if (!GetOpenFileName(&ofn))
        return false;
    if (pblock_)
        pblock_->SetValue(kHDRIMapName, 0, std::string(buffer.data()));
    // Set here as well, so that choosing the same file again also has it read anew.
    loaded_ = false;
    return true;
}

INT_PTR OrvoHDRIDlgProc::DlgProc(TimeValue, IParamMap2*, HWND hWnd, UINT msg, WPARAM wParam,
                                 LPARAM) {
    // The low word of wParam carries the control's id. The message counts as handled even if the
    // user cancels the dialog.
    if (msg == WM_COMMAND && LOWORD(wParam) == kHDRIBrowseButton && map_) {
        map_->browse(hWnd);
        return TRUE;
    }
    return FALSE;
}

// ---- lookup ----

const float* OrvoHDRI::pixel(int x, int y) const {
    // Needs a loaded image, since a width or height of 0 would divide by zero in wrap; lookup
    // checks that first.
    x = wrap(x, width_);
    // Rows of a spherical image end at the poles, so they are clamped: row -1 reads row 0 and not
    // the opposite pole.
    y = mapType_ == kHDRISpherical ? std::clamp(y, 0, height_ - 1) : wrap(y, height_);
    // Flipping comes after wrapping, so the mirrored index stays in range: in a width of 8, x = -1
    // wraps to 7 and flips to 0.
    if (hFlip_)
        x = width_ - 1 - x;
    if (vFlip_)
        y = height_ - 1 - y;
    return &pixels_[(size_t(y) * size_t(width_) + size_t(x)) * 3];
}

// Expects a direction of unit length and returns fractional pixel coordinates. They may reach the
// image's far border, which pixel then wraps or clamps.
Point2 OrvoHDRI::imagePosition(const Point3& D) const {
    const float W = float(width_), H = float(height_);
    const float X = D.x, Y = D.y, Z = D.z;
    switch (mapType_) {
    case kHDRIAngular: {
        // The centre looks along +Y, the rim along -Y; -Y itself (and +Y, where the
        // formula divides by zero too) get fixed points.
        float s = std::sqrt(X * X + Z * Z);
        if (!(s > 0.0f))
            return Y > 0.0f ? Point2(0.5f * W, 0.5f * H) : Point2(0.5f * W, 0.0f);
        // The distance from the centre grows evenly with the angle from +Y. For (1, 0, 0) s is 1
        // and the angle a quarter of a full turn, so r = 0.25 and the point is (0.75 W, 0.5 H),
        // halfway to the rim.
        float r = std::acos(std::clamp(Y, -1.0f, 1.0f)) / (2.0f * kPi * s);
        return Point2((0.5f + X * r) * W, (0.5f - Z * r) * H);
    }
    case kHDRICubic: {
        // The image is a cross of 3 columns by 4 rows of faces; pixels left over by the divisions
        // are not used.
        const int w3 = width_ / 3, h4 = height_ / 4;
        float ax = std::fabs(X), ay = std::fabs(Y), az = std::fabs(Z);
        float a, b, c;
        int col, row;
        // The component of largest size picks the face, with X winning ties over Y and Y over Z. c
        // is that size, and a and b are the coordinates across the face, each within -c to c.
        if (ax >= ay && ax >= az) {
            if (X > 0)
                a = -Y, b = -Z, c = X, col = 2, row = 1;
            else
                a = Y, b = -Z, c = -X, col = 0, row = 1;
        } else if (ay >= az) {
            if (Y > 0)
                a = X, b = -Z, c = Y, col = 1, row = 1;
            else
                a = X, b = Z, c = -Y, col = 1, row = 3;
        } else {
            if (Z > 0)
                a = X, b = Y, c = Z, col = 1, row = 0;
            else
                a = X, b = -Y, c = -Z, col = 1, row = 2;
        }
        // A zero direction has no face and would divide 0 by 0.
        if (!(c > 0.0f))
            return Point2(0.0f, 0.0f);
        float U = std::max(0.0f, 0.5f + 0.5f * a / c);
        float V = std::max(0.0f, 0.5f + 0.5f * b / c);
        // Scaling by w3 - 1 puts U = 1 on the face's last column with no fraction, so the
        // neighbouring cell gets no weight. In a 768 by 1024 image (1, 0, 0) has U = V = 0.5 in
        // column 2, row 1, giving (639.5, 383.5).
        return Point2(U * float(w3 - 1) + float(col * w3), V * float(h4 - 1) + float(row * h4));
    }
    case kHDRISpherical: {
        float U, V;
        // Near the poles the angle about Z means nothing, so the middle column is used, in the top
        // row for +Z and at the bottom for -Z.
        if (X * X + Y * Y >= 1e-12f) {
            U = std::atan2(Y, X) / kPi;
            V = std::acos(std::clamp(Z, -1.0f, 1.0f)) / kPi;
        } else {
            U = 0.0f;
            V = Z > 0.0f ? 0.0f : 1.0f;
        }
        // U runs from -1 to 1 about the middle: (0, 1, 0) has U = 0.5 and V = 0.5 and lands at
        // (0.75 W, 0.5 H).
        return Point2((0.5f + 0.5f * U) * W, V * H);
    }
    default: { // kHDRIMirroredBall
        // (0, -1, 0) is the whole rim of the ball; it gets the rim's top point.
        Point3 n(-X, -(Y + 1.0f), Z);
        // n is the ball's surface normal that mirrors the view into D, still to be normalised. (0,
        // 1, 0) gives (0, -1, 0) and so the image centre; (1, 0, 0) gives n.x of about -0.707 and
        // x of about 0.146 W.
        float l = std::sqrt(n % n);
        if (!(l > 1e-20f))
            return Point2(0.5f * W, 0.0f);
        n = n * (1.0f / l);
        return Point2((0.5f + 0.5f * n.x) * W, (0.5f - 0.5f * n.z) * H);
    }
    }
}

AColor OrvoHDRI::lookup(const Point3& dir) const {
    if (width_ <= 0 || height_ <= 0)
        return AColor(0, 0, 0, 0);
    Point3 d = dir;
    float len2 = d % d;
    // Rescales only when needed; a zero or infinite length is left alone, as it cannot be
    // normalised.
    if (len2 > 0.0f && std::isfinite(len2) && std::fabs(len2 - 1.0f) > 1e-6f)
        d = d * (1.0f / std::sqrt(len2));

    // Vertical rotation about X, then horizontal about Z.
    float cv = std::cos(vRotation_), sv = std::sin(vRotation_);
    float ch = std::cos(hRotation_), sh = std::sin(hRotation_);
    // y1 and z1 both need the unrotated y and z, and the horizontal turn then works on y1, so the
    // order matters. Angles are in radians; a vertical quarter turn takes +Y to +Z.
    float y1 = d.y * cv - d.z * sv;
    float z1 = d.z * cv + d.y * sv;
    Point3 D(d.x * ch - y1 * sh, y1 * ch + d.x * sh, z1);

    Point2 uv = imagePosition(D);
    // Converting a NaN or a value beyond the range of int is undefined, so both are dealt with
    // before the casts below.
    float u = std::isfinite(uv.x) ? std::clamp(uv.x, -1e9f, 1e9f) : 0.0f;
    float v = std::isfinite(uv.y) ? std::clamp(uv.y, -1e9f, 1e9f) : 0.0f;

    // Bilinear, the four neighbours wrapped.
    int x0 = int(u), y0 = int(v);
    // The cast cuts toward zero, so negative values need one less: -0.25 becomes column -1 with
    // fraction 0.75.
    if (u < 0.0f)
        --x0;
    if (v < 0.0f)
        --y0;
    float fx = u - float(x0), fy = v - float(y0);
    const float* p00 = pixel(x0, y0);
    const float* p10 = pixel(x0 + 1, y0);
    const float* p11 = pixel(x0 + 1, y0 + 1);
    const float* p01 = pixel(x0, y0 + 1);
    float c[3];
    // The four weights sum to 1: fx = 0.25 and fy = 0.5 give 0.375 to p00 and p01 and 0.125 to p10
    // and p11. The multiplier scales the colour alone; alpha stays 1.
    for (int i = 0; i < 3; ++i)
        c[i] = ((1 - fy) * ((1 - fx) * p00[i] + fx * p10[i]) +
                fy * (fx * p11[i] + (1 - fx) * p01[i])) *
               multiplier_;
    return AColor(c[0], c[1], c[2], 1.0f);
}

AColor OrvoHDRI::EvalColor(ShadeContext& sc) {
    if (width_ <= 0 || height_ <= 0)
        return AColor(0, 0, 0, 0);
    Point3 dir;
    // This renderer's context carries the view direction of its ray; under any other, the
    // context's view vector is converted to world space, where the map's axes are defined.
    if (sc.globContext && sc.ClassID() == RayContext::kClassID)
        dir = static_cast<RayContext&>(sc).ray.view;
    else
        dir = sc.VectorTo(sc.V(), REF_WORLD);
    return lookup(dir);
}
