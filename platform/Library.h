#pragma once

#include <filesystem>
#include <string>

namespace platform {

// A shared library loaded by file name, with its symbols found by name. A path with a slash is
// loaded from there; a bare name is searched the way the dynamic loader searches. All symbols
// are bound at load, so a library with an unresolved reference fails to load rather than
// failing later. The library stays loaded while this object lives (loads of the same file are
// counted by the loader). Movable, not copyable; one thread at a time.
class Library {
public:
    Library() = default;
    ~Library();
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads `file`, unloading what this object held before. False on failure, with the reason
    // in `error()`.
    bool load(const std::filesystem::path& file);
    void unload();
    bool isLoaded() const { return handle_ != nullptr; }

    // The address of the symbol `name`, or nullptr with the reason in `error()`.
    void* symbol(const char* name);

    // The symbol `name` as a pointer to a function of type F.
    template <class F> F* function(const char* name) { return reinterpret_cast<F*>(symbol(name)); }

    // Why the last load or lookup failed; empty after a success.
    const std::string& error() const { return error_; }
    const std::filesystem::path& file() const { return file_; }

private:
    void* handle_ = nullptr;
    std::filesystem::path file_;
    std::string error_;
};

} // namespace platform
