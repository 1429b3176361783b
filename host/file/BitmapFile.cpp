#include "host/file/BitmapFile.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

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

// The float channels of an EXR file of the bitmap: red, green, blue, alpha, then every
// G-buffer channel the bitmap has, in kChannels order.
struct ExrLayout {
    std::vector<std::string> names;
    std::vector<std::pair<const ChannelOut*, const void*>> present;

    bool operator==(const ExrLayout&) const = default;
};

ExrLayout exrLayout(Bitmap& bm) {
    ExrLayout l;
    l.names = {"R", "G", "B", "A"};
    BitmapStorage* st = bm.Storage();
    for (const ChannelOut& c : kChannels) {
        GBufElemType et;
        if (st && (st->ChannelsPresent() & c.chan))
            if (const void* p = st->GetChannel(c.chan, et)) {
                l.present.push_back({&c, p});
                l.names.insert(l.names.end(), c.names.begin(), c.names.end());
            }
    }
    return l;
}

ImageSpec exrSpec(const ExrLayout& l, int w, int h) {
    ImageSpec spec(w, h, int(l.names.size()), TypeDesc::FLOAT);
    spec.channelnames = l.names;
    spec.alpha_channel = 3;
    if (auto z = std::find(l.names.begin(), l.names.end(), "Z"); z != l.names.end())
        spec.z_channel = int(z - l.names.begin());
    return spec;
}

// Rows [y0, y1) of the bitmap as the file's floats, pixel by pixel, into `out` (row y0
// first). Large row counts are converted on every processor: rows and pixels are
// independent. Every value is written, on the thread that uses it, from a row of the bitmap
// read in the same pass.
void exrRows(Bitmap& bm, const ExrLayout& l, size_t y0, size_t y1, float* out) {
    constexpr size_t kLeastRows = 64;
    const size_t w = size_t(bm.Width()), nch = l.names.size();
    platform::forEachBlock(y1 - y0, kLeastRows, [&](size_t from, size_t to) {
        std::vector<BMM_Color_64> row(w);
        for (size_t y = y0 + from; y < y0 + to; y++) {
            bm.GetLinearPixels(0, int(y), int(w), row.data());
            for (size_t x = 0; x < w; x++) {
                const size_t i = y * w + x;
                float* px = out + ((y - y0) * w + x) * nch;
                px[0] = row[x].r / 65535.0f, px[1] = row[x].g / 65535.0f;
                px[2] = row[x].b / 65535.0f, px[3] = row[x].a / 65535.0f;
                size_t k = 4;
                for (const auto& cp : l.present) {
                    channelValues(cp.first->chan, cp.second, i, px + k);
                    k += cp.first->names.size();
                }
            }
        }
    });
}

// An image writer of the file's type that encodes into `proxy`, opened with `spec`; null
// with `error` set when it cannot be.
std::unique_ptr<ImageOutput> openInMemory(const std::string& name, const ImageSpec& spec,
                                          Filesystem::IOVecOutput& proxy, std::string& error) {
    auto out = ImageOutput::create(name);
    if (!out) {
        error = name + ": not written: " + OIIO::geterror();
        return nullptr;
    }
    if (!out->supports("ioproxy")) {
        error = name + ": not written: the image writer cannot write to memory";
        return nullptr;
    }
    out->set_ioproxy(&proxy);
    if (!out->open(name, spec)) {
        error = name + ": not written: " + out->geterror();
        return nullptr;
    }
    return out;
}

// Replaces the file with the encoded image; empty on success.
std::string saveEncoded(const fs::path& file, const std::vector<unsigned char>& encoded) {
    const std::string_view view(reinterpret_cast<const char*>(encoded.data()), encoded.size());
    if (std::error_code ec = platform::writeFileAtomically(file, view))
        return file.string() + ": cannot be written: " + platform::fileErrorText(ec);
    return {};
}

// The image writer's form of a date and time ("2026:01:31 23:59:58"), local time.
std::string imageDateTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &tm);
    return text;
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

    ImageSpec spec;
    std::unique_ptr<float[]> floats;
    std::vector<uint16_t> shorts;
    std::vector<uint8_t> bytes;
    const void* data = nullptr;
    TypeDesc type;
    if (ext == ".png") {
        // Large images are read on every processor: rows are independent.
        constexpr size_t kLeastRows = 64;
        std::vector<BMM_Color_64> rgba(pixels);
        platform::forEachBlock(size_t(h), kLeastRows, [&](size_t y0, size_t y1) {
            for (size_t y = y0; y < y1; y++)
                bm.GetLinearPixels(0, int(y), w, rgba.data() + y * size_t(w));
        });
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
        const ExrLayout layout = exrLayout(bm);
        spec = exrSpec(layout, w, h);
        floats.reset(new float[pixels * layout.names.size()]);
        exrRows(bm, layout, 0, size_t(h), floats.get());
        data = floats.get();
        type = TypeDesc::FLOAT;
    }

    std::vector<unsigned char> encoded;
    Filesystem::IOVecOutput proxy(encoded);
    std::string error;
    auto out = openInMemory(name, spec, proxy, error);
    if (!out)
        return error;
    if (!out->write_image(type, data) || !out->close())
        return name + ": not written: " + out->geterror();
    out.reset();
    return saveEncoded(file, encoded);
}

// The EXR file of a frame, encoded while it renders. The bitmap's listener (on the render
// threads) records the final rows; the writer's thread encodes the final rows from the top,
// in increasing y as the file holds them, a block at a time, and finish() encodes the rest.
// The header is written when the first rows are encoded (the channels exist by then); its
// date is set again at finish, to when the file was completed, as the one-shot writer dates
// it.
class BitmapFileWriter::Stream {
public:
    explicit Stream(Bitmap& bm, const fs::path& file)
        : bm_(bm), name_(file.string()) {
        bm_.SetFinalRowsListener([this](int, int) { rowsFinal(); });
        thread_ = std::thread([this] { run(); });
    }
    ~Stream() { stop(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Ends the thread after the block it is encoding, and leaves the bitmap alone.
    void stop() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
        bm_.SetFinalRowsListener(nullptr);
    }

    // The file of the finished bitmap, with what was encoded; false when the stream cannot
    // give it (nothing encoded, a failure, or channels that changed since the header), and
    // the one-shot writer is to write it.
    bool finish(std::vector<unsigned char>& file, std::string& error) {
        stop();
        if (!out_ || failed_ || exrLayout(bm_) != layout_)
            return false;
        constexpr int kFinishRows = 128;
        const size_t w = size_t(bm_.Width()), nch = layout_.names.size();
        std::vector<float> floats;
        for (int y = next_; y < bm_.Height(); y += kFinishRows) {
            const int y1 = std::min(y + kFinishRows, bm_.Height());
            floats.resize(size_t(y1 - y) * w * nch);
            exrRows(bm_, layout_, size_t(y), size_t(y1), floats.data());
            if (!out_->write_scanlines(y, y1, 0, TypeDesc::FLOAT, floats.data())) {
                error = name_ + ": not written: " + out_->geterror();
                return true;
            }
        }
        if (!out_->close()) {
            error = name_ + ": not written: " + out_->geterror();
            return true;
        }
        out_.reset();
        const std::string date = imageDateTime(std::time(nullptr));
        if (dateAt_ > 0 && date.size() == dateSize_)
            std::copy(date.begin(), date.end(), encoded_.begin() + std::ptrdiff_t(dateAt_));
        file.swap(encoded_);
        return true;
    }

private:
    // On a render thread, with the renderer's frame-buffer lock held (so the bitmap's final
    // rows may be read): the run of final rows from the top may have grown.
    void rowsFinal() {
        bool more = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            while (finalTop_ < bm_.Height() && bm_.RowFinal(finalTop_)) {
                finalTop_++;
                more = true;
            }
        }
        if (more)
            wake_.notify_one();
    }

    void run() {
        // Blocks of about this many rows: at least one 16-row block of the file's
        // compression, and a few to compress side by side.
        constexpr int kBlockRows = 64;
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [&] { return stop_ || finalTop_ > next_; });
            if (stop_ || failed_)
                return;
            const int y0 = next_, y1 = std::min(finalTop_, next_ + kBlockRows);
            hold.unlock();
            const bool ok = encode(y0, y1);
            hold.lock();
            if (!ok) {
                failed_ = true;
                return;
            }
            next_ = y1;
        }
    }

    // Rows [y0, y1), all final, into the file; false on a failure.
    bool encode(int y0, int y1) {
        try {
            if (!out_ && !open())
                return false;
            const size_t w = size_t(bm_.Width()), nch = layout_.names.size();
            rows_.resize(size_t(y1 - y0) * w * nch);
            exrRows(bm_, layout_, size_t(y0), size_t(y1), rows_.data());
            return out_->write_scanlines(y0, y1, 0, TypeDesc::FLOAT, rows_.data());
        } catch (...) {
            return false;
        }
    }

    bool open() {
        layout_ = exrLayout(bm_);
        ImageSpec spec = exrSpec(layout_, bm_.Width(), bm_.Height());
        // A placeholder of the date's size, found in the header and set at finish.
        const std::string date = imageDateTime(std::time(nullptr));
        spec.attribute("DateTime", date);
        std::string error;
        out_ = openInMemory(name_, spec, proxy_, error);
        if (!out_)
            return false;
        const std::string key("capDate\0string\0", 15);
        const auto at = std::search(encoded_.begin(), encoded_.end(), key.begin(), key.end());
        if (at != encoded_.end() &&
            size_t(encoded_.end() - at) >= key.size() + 4 + date.size()) {
            const size_t value = size_t(at - encoded_.begin()) + key.size() + 4;
            if (std::equal(date.begin(), date.end(), encoded_.begin() + std::ptrdiff_t(value))) {
                dateAt_ = value;
                dateSize_ = date.size();
            }
        }
        return true;
    }

    Bitmap& bm_;
    const std::string name_;
    std::mutex lock_;
    std::condition_variable wake_;
    int finalTop_ = 0;           // rows [0, finalTop_) are final; under lock_
    int next_ = 0;               // rows [0, next_) are encoded; under lock_
    bool stop_ = false;          // under lock_
    bool failed_ = false;        // under lock_
    std::thread thread_;
    // The writer's thread's until it ends, then finish's.
    ExrLayout layout_;
    std::vector<unsigned char> encoded_;
    Filesystem::IOVecOutput proxy_{encoded_};
    std::unique_ptr<ImageOutput> out_;
    std::vector<float> rows_;
    size_t dateAt_ = 0, dateSize_ = 0;
};

BitmapFileWriter::BitmapFileWriter(Bitmap& bm, fs::path file, int pngBits)
    : bm_(bm), file_(std::move(file)), pngBits_(pngBits) {
    if (lowerExtension(file_) == ".exr")
        stream_ = std::make_unique<Stream>(bm_, file_);
}

BitmapFileWriter::~BitmapFileWriter() = default;

std::string BitmapFileWriter::finish() {
    if (stream_) {
        const std::unique_ptr<Stream> stream = std::move(stream_);
        std::vector<unsigned char> encoded;
        std::string error;
        if (stream->finish(encoded, error))
            return error.empty() ? saveEncoded(file_, encoded) : error;
    }
    return WriteBitmapFile(bm_, file_, pngBits_);
}

void BitmapFileWriter::abandon() {
    stream_.reset();
}
