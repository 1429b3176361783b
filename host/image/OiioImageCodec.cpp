// The image codec of liborvo-image.so, over OpenImageIO.

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include "host/image/ImageCodec.h"

namespace {

OIIO_NAMESPACE_USING

TypeDesc typeOf(image::SampleType t) {
    switch (t) {
    case image::SampleType::UInt8:
        return TypeDesc::UINT8;
    case image::SampleType::UInt16:
        return TypeDesc::UINT16;
    case image::SampleType::Float:
        break;
    }
    return TypeDesc::FLOAT;
}

class OiioEncoder final : public image::Encoder {
public:
    explicit OiioEncoder(std::vector<unsigned char>& out) : proxy_(out) {}

    // Opens the image writer of `name`'s type on the memory proxy; false with `error` set.
    bool open(const std::string& name, const image::EncodeSpec& s, std::string& error) {
        ImageSpec spec(s.width, s.height, s.channels, typeOf(s.type));
        if (!s.channelNames.empty())
            spec.channelnames = s.channelNames;
        if (s.alphaChannel >= 0)
            spec.alpha_channel = s.alphaChannel;
        if (s.zChannel >= 0)
            spec.z_channel = s.zChannel;
        if (!s.dateTime.empty())
            spec.attribute("DateTime", s.dateTime);
        type_ = spec.format;
        out_ = ImageOutput::create(name);
        if (!out_) {
            error = OIIO::geterror();
            return false;
        }
        if (!out_->supports("ioproxy")) {
            error = "the image writer cannot write to memory";
            return false;
        }
        out_->set_ioproxy(&proxy_);
        if (!out_->open(name, spec)) {
            error = out_->geterror();
            return false;
        }
        return true;
    }

    bool writeImage(const void* pixels) override { return out_->write_image(type_, pixels); }
    bool writeRows(int y0, int y1, const float* pixels) override {
        return out_->write_scanlines(y0, y1, 0, TypeDesc::FLOAT, pixels);
    }
    bool close() override { return out_->close(); }
    std::string error() override { return out_->geterror(); }

private:
    Filesystem::IOVecOutput proxy_;
    std::unique_ptr<ImageOutput> out_;
    TypeDesc type_;
};

class OiioDecoder final : public image::Decoder {
public:
    OiioDecoder(const char* bytes, std::size_t size)
        : proxy_(const_cast<char*>(bytes), size) {}

    // Makes the reader of `name`'s type on the memory proxy and opens it; false with `error`
    // set. Made and opened in two steps, so that a failed open's message is taken from the
    // reader itself (and cleared there). The proxy is named in the open's configuration as
    // well: some readers (OpenEXR's) take it only from there, and would read the file by its
    // name instead.
    bool open(const std::string& name, std::string& error) {
        ImageSpec config;
        Filesystem::IOProxy* proxy = &proxy_;
        config.attribute("oiio:ioproxy", TypeDesc::PTR, &proxy);
        in_ = ImageInput::create(name, false, &config, &proxy_);
        if (!in_) {
            error = OIIO::geterror();
            return false;
        }
        ImageSpec opened;
        if (!in_->open(name, opened, config)) {
            error = in_->geterror();
            return false;
        }
        const ImageSpec& s = in_->spec();
        spec_.width = s.width;
        spec_.height = s.height;
        spec_.depth = s.depth;
        spec_.channels = s.nchannels;
        spec_.alphaChannel = s.alpha_channel;
        const auto base = TypeDesc::BASETYPE(s.format.basetype);
        spec_.floatingPoint =
            base == TypeDesc::FLOAT || base == TypeDesc::HALF || base == TypeDesc::DOUBLE;
        return true;
    }

    const image::DecodedSpec& spec() const override { return spec_; }
    bool readFloats(float* pixels) override {
        return in_->read_image(0, 0, 0, spec_.channels, TypeDesc::FLOAT, pixels);
    }
    std::string error() override { return in_->geterror(); }

private:
    Filesystem::IOMemReader proxy_;
    std::unique_ptr<ImageInput> in_;
    image::DecodedSpec spec_;
};

class OiioCodec final : public image::Codec {
public:
    std::unique_ptr<image::Encoder> encode(const std::string& name, const image::EncodeSpec& spec,
                                           std::vector<unsigned char>& out,
                                           std::string& error) const override {
        auto e = std::make_unique<OiioEncoder>(out);
        if (!e->open(name, spec, error))
            return nullptr;
        return e;
    }

    std::unique_ptr<image::Decoder> decode(const std::string& name, const char* bytes,
                                           std::size_t size, std::string& error) const override {
        auto d = std::make_unique<OiioDecoder>(bytes, size);
        if (!d->open(name, error))
            return nullptr;
        return d;
    }
};

} // namespace

extern "C" const image::Codec* OrvoImageCodec() {
    static const OiioCodec codec;
    return &codec;
}
