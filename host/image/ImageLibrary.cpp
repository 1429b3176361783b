#include "host/image/ImageLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace {

namespace fs = std::filesystem;

std::string loaderError() {
    const char* text = dlerror();
    return text ? text : "unknown error";
}

// The folder of the shared object that holds this code.
fs::path ownFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ImageLibraryPath), &info) && info.dli_fname)
        return fs::path(info.dli_fname).parent_path();
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

struct Loaded {
    std::once_flag once;
    const image::Codec* codec = nullptr;
    std::string error;
};

Loaded& loaded() {
    // Never destroyed: threads may still ask while the process exits.
    static Loaded* l = new Loaded;
    return *l;
}

} // namespace

fs::path ImageLibraryPath() {
    return ownFolder() / ORVO_IMAGE_LIBRARY;
}

const image::Codec* LoadImageCodec(const fs::path& file, std::string& error) {
    const std::string prefix = "cannot load the image library " + file.string() + ": ";
    // The codec's symbols stay to itself. Functions are bound on their first call, as at a
    // program's start: binding all of the image library's dependencies' functions now would
    // cost a third more of the load.
    void* handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        error = prefix + loaderError();
        return nullptr;
    }
    dlerror();
    auto* entry = reinterpret_cast<const image::Codec* (*)()>(dlsym(handle, "OrvoImageCodec"));
    if (!entry) {
        error = prefix + loaderError();
        return nullptr;
    }
    const image::Codec* codec = entry();
    if (!codec)
        error = prefix + "it offers no codec";
    return codec;
}

const image::Codec* ImageCodec(std::string& error) {
    Loaded& l = loaded();
    std::call_once(l.once, [&l] { l.codec = LoadImageCodec(ImageLibraryPath(), l.error); });
    if (!l.codec)
        error = l.error;
    return l.codec;
}
