/*
 * Wraps a handle of the dynamic loader: `load` opens a library, `symbol` looks names up in it, and
 * `unload`, also run by the destructor and before a new handle is taken, closes it. Failures are
 * kept as text in `error_`.
 */
#include "platform/Library.h"

#include <dlfcn.h>
#include <utility>

namespace platform {

namespace {

// `dlerror` gives null when no error is pending, and a `std::string` cannot be made from null.
std::string loaderError(const char* fallback) {
    const char* text = dlerror();
    return text ? text : fallback;
}

} // namespace

Library::~Library() {
    unload();
}

Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), file_(std::move(other.file_)),
      error_(std::move(other.error_)) {}

Library& Library::operator=(Library&& other) noexcept {
    // Without this check a self-move would unload the library and end up with no handle.
    if (this != &other) {
        unload();
        handle_ = std::exchange(other.handle_, nullptr);
        file_ = std::move(other.file_);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool Library::load(const std::filesystem::path& file) {
    unload();
    file_ = file;
    if (file.empty()) {
        error_ = "no library file name given";
        return false;
    }
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        error_ = "cannot load library " + file.string() + ": " + loaderError("unknown error");
        return false;
    }
    error_.clear();
    return true;
}

// Keeps `file_` and `error_`. Addresses obtained from `symbol` must not be used afterwards, as the
// loader may unmap them.
void Library::unload() {
    if (handle_) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

void* Library::symbol(const char* name) {
    if (!handle_) {
        error_ = std::string("cannot look up '") + (name ? name : "") + "': no library loaded";
        return nullptr;
    }
    if (!name || !*name) {
        error_ = "cannot look up a symbol without a name in " + file_.string();
        return nullptr;
    }
    // A symbol may legitimately be at address 0, so the loader's error state tells a miss.
    dlerror();
    void* address = dlsym(handle_, name);
    if (const char* text = dlerror()) {
        error_ = std::string("symbol '") + name + "' not found in " + file_.string() + ": " + text;
        return nullptr;
    }
    error_.clear();
    return address;
}

} // namespace platform
