#include "host/file/BitmapFile.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include "host/render/Bitmap.h"
#include "platform/ParallelBlocks.h"
#include "platform/SafeFile.h"

namespace {

namespace fs = std::filesystem;
OIIO_NAMESPACE_USING

// One G-buffer channel as float image channels.
struct ChannelOut {
    uint32_t chan;
    std::vector<std::string> names;
};

const ChannelOut kChannels[] = {
    {GB_CHAN_Z, {"Z"}},
    {GB_CHAN_MTL_ID, {"MaterialID"}},
    {GB_CHAN_NODE_ID, {"NodeID"}},
    {GB_CHAN_NORMAL, {"N.X", "N.Y", "N.Z"}},
    {GB_CHAN_REALPIX, {"RealPixel.R", "RealPixel.G", "RealPixel.B"}},
    {GB_CHAN_COVERAGE, {"Coverage"}},
    {GB_CHAN_NODE_RENDER_ID, {"RenderID"}},
    {GB_CHAN_COLOR, {"Color.R", "Color.G", "Color.B"}},
    {GB_CHAN_TRANSP, {"Transparency.R", "Transparency.G", "Transparency.B"}},
    {GB_CHAN_VELOC, {"Velocity.X", "Velocity.Y"}},
};

// The float values of element i of a channel.
void channelValues(uint32_t chan, const void* data, size_t i, float* out) {
    switch (chan) {
    case GB_CHAN_Z:
        out[0] = static_cast<const float*>(data)[i];
        break;
    case GB_CHAN_MTL_ID:
        out[0] = static_cast<const uint8_t*>(data)[i];
        break;
    case GB_CHAN_COVERAGE:
        out[0] = static_cast<const uint8_t*>(data)[i] / 255.0f;
        break;
    case GB_CHAN_NODE_ID:
    case GB_CHAN_NODE_RENDER_ID:
        out[0] = static_cast<const uint16_t*>(data)[i];
        break;
    case GB_CHAN_NORMAL: {
        const Point3 n = UnpackNormal(static_cast<const uint32_t*>(data)[i]);
        out[0] = n.x, out[1] = n.y, out[2] = n.z;
        break;
    }
    case GB_CHAN_REALPIX: {
        const Color c = UnpackRealPixel(static_cast<const uint32_t*>(data)[i]);
        out[0] = c.r, out[1] = c.g, out[2] = c.b;
        break;
    }
    case GB_CHAN_COLOR:
    case GB_CHAN_TRANSP: {
        const Color24 c = static_cast<const Color24*>(data)[i];
        out[0] = c.r / 255.0f, out[1] = c.g / 255.0f, out[2] = c.b / 255.0f;
        break;
    }
    case GB_CHAN_VELOC: {
        const Point2 v = static_cast<const Point2*>(data)[i];
        out[0] = v.x, out[1] = v.y;
        break;
    }
    default:
        break;
    }
}

std::string lowerExtension(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

} // namespace

std::string CheckBitmapFileName(const fs::path& file) {
    const std::string ext = lowerExtension(file);
    if (ext != ".png" && ext != ".exr")
        return file.string() + ": the image type is chosen by the extension, .png or .exr";
    return {};
}

std::string CheckBitmapOutput(const fs::path& file) {
    if (std::string e = CheckBitmapFileName(file); !e.empty())
        return e;
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::error_code ec;
    const fs::file_status folderStatus = fs::status(folder, ec);
    if (!fs::exists(folderStatus))
        return file.string() + ": cannot be written: the folder " + folder.string() +
               " does not exist";
    if (!fs::is_directory(folderStatus))
        return file.string() + ": cannot be written: " + folder.string() + " is not a folder";
    // The write makes a temporary file beside the target; so does this check, and removes it.
    std::string probe = (folder / ".orvo-out-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return file.string() + ": cannot be written: the folder " + folder.string() +
               " is not writable (" + std::error_code(errno, std::generic_category()).message() +
               ")";
    ::close(fd);
    ::unlink(probe.c_str());
    const fs::file_status target = fs::symlink_status(file, ec);
    if (fs::is_symlink(target))
        return file.string() + ": cannot be written: " +
               platform::fileErrorText(
                   std::make_error_code(std::errc::too_many_symbolic_link_levels));
    if (fs::exists(target) && !fs::is_regular_file(target))
        return file.string() + ": cannot be written: it exists and is not a regular file";
    return {};
}

std::string WriteBitmapFile(Bitmap& bm, const fs::path& file, int pngBits) {
    const std::string name = file.string();
    const std::string ext = lowerExtension(file);
    if (std::string e = CheckBitmapFileName(file); !e.empty())
        return e;
    if (ext == ".png" && pngBits != 8 && pngBits != 16)
        return name + ": not written: PNG files have 8 or 16 bits per component";
    const int w = bm.Width(), h = bm.Height();
    const size_t pixels = size_t(w) * size_t(h);
    // Large images are converted on every processor: rows and pixels are independent.
    constexpr size_t kLeastRows = 64;
    std::vector<BMM_Color_64> rgba;
    if (ext == ".png") {
        rgba.resize(pixels);
        platform::forEachBlock(size_t(h), kLeastRows, [&](size_t y0, size_t y1) {
            for (size_t y = y0; y < y1; y++)
                bm.GetLinearPixels(0, int(y), w, rgba.data() + y * size_t(w));
        });
    }

    ImageSpec spec;
    std::unique_ptr<float[]> floats;
    std::vector<uint16_t> shorts;
    std::vector<uint8_t> bytes;
    const void* data = nullptr;
    TypeDesc type;
    if (ext == ".png") {
        spec = ImageSpec(w, h, 4, pngBits == 8 ? TypeDesc::UINT8 : TypeDesc::UINT16);
        if (pngBits == 8) {
            bytes.resize(pixels * 4);
            for (size_t i = 0; i < pixels; i++) {
                const uint16_t c[4] = {rgba[i].r, rgba[i].g, rgba[i].b, rgba[i].a};
                for (int k = 0; k < 4; k++)
                    bytes[4 * i + size_t(k)] = uint8_t((c[k] * 255u + 32767u) / 65535u);
            }
            data = bytes.data();
            type = TypeDesc::UINT8;
        } else {
            shorts.resize(pixels * 4);
            for (size_t i = 0; i < pixels; i++) {
                shorts[4 * i] = rgba[i].r, shorts[4 * i + 1] = rgba[i].g;
                shorts[4 * i + 2] = rgba[i].b, shorts[4 * i + 3] = rgba[i].a;
            }
            data = shorts.data();
            type = TypeDesc::UINT16;
        }
    } else {
        BitmapStorage* st = bm.Storage();
        std::vector<std::string> names = {"R", "G", "B", "A"};
        std::vector<std::pair<const ChannelOut*, const void*>> present;
        for (const ChannelOut& c : kChannels) {
            GBufElemType et;
            if (st && (st->ChannelsPresent() & c.chan))
                if (const void* p = st->GetChannel(c.chan, et)) {
                    present.push_back({&c, p});
                    names.insert(names.end(), c.names.begin(), c.names.end());
                }
        }
        const size_t nch = names.size();
        spec = ImageSpec(w, h, int(nch), TypeDesc::FLOAT);
        spec.channelnames = names;
        spec.alpha_channel = 3;
        if (std::find(names.begin(), names.end(), "Z") != names.end())
            spec.z_channel = int(std::find(names.begin(), names.end(), "Z") - names.begin());
        // Not zero-filled first: every value is written below, on the thread that uses it,
        // from a row of the bitmap read in the same pass.
        floats.reset(new float[pixels * nch]);
        platform::forEachBlock(size_t(h), kLeastRows, [&](size_t y0, size_t y1) {
            std::vector<BMM_Color_64> row(static_cast<size_t>(w));
            for (size_t y = y0; y < y1; y++) {
                bm.GetLinearPixels(0, int(y), w, row.data());
                for (size_t x = 0; x < size_t(w); x++) {
                    const size_t i = y * size_t(w) + x;
                    float* px = floats.get() + i * nch;
                    px[0] = row[x].r / 65535.0f, px[1] = row[x].g / 65535.0f;
                    px[2] = row[x].b / 65535.0f, px[3] = row[x].a / 65535.0f;
                    size_t k = 4;
                    for (const auto& cp : present) {
                        channelValues(cp.first->chan, cp.second, i, px + k);
                        k += cp.first->names.size();
                    }
                }
            }
        });
        data = floats.get();
        type = TypeDesc::FLOAT;
    }

    auto out = ImageOutput::create(name);
    if (!out)
        return name + ": not written: " + OIIO::geterror();
    std::vector<unsigned char> encoded;
    Filesystem::IOVecOutput proxy(encoded);
    if (!out->supports("ioproxy"))
        return name + ": not written: the image writer cannot write to memory";
    out->set_ioproxy(&proxy);
    if (!out->open(name, spec) || !out->write_image(type, data) || !out->close())
        return name + ": not written: " + out->geterror();
    out.reset();
    const std::string_view view(reinterpret_cast<const char*>(encoded.data()), encoded.size());
    if (std::error_code ec = platform::writeFileAtomically(file, view))
        return name + ": cannot be written: " + platform::fileErrorText(ec);
    return {};
}
