/*
 * Gathers class descriptors from the host and from plug-in libraries into one ordered list, and
 * answers lookups and instance creation from it. A folder scan filters and sorts files, then hands
 * them one by one to loadPlugin, which checks the library's entry points, version and class count
 * before any descriptor reaches add. Built-in classes pass through the same add, so the rule of
 * one descriptor per superclass and Class_ID covers both sources. Lookups scan the list linearly
 * in the order of adding. Failures become messages in errors_ rather than exceptions, so one bad
 * library does not stop the rest of a folder.
 */
#include "host/core/ClassDirectory.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <system_error>

#include "host/core/Interface.h"
#include "host/core/PluginApi.h"
#include "platform/Library.h"

namespace {

// Kept in lower case with the leading dot, because isPluginFile lowers the file's extension before
// comparing.
constexpr std::array<const char*, 11> kPluginExtensions = {
    ".dlr", ".dlu", ".dlm", ".dlo", ".dle", ".dlt", ".dlc", ".dlk", ".bmi", ".flt", ".gup"};

// More classes than any library offers: a count beyond it is a broken library.
constexpr int kMaxClassesPerLibrary = 10000;

// Pads to eight digits, so 16 becomes "0x00000010": ten characters and the terminator, which fit
// the buffer.
std::string hex(ULONG v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", unsigned(v));
    return buf;
}

// Describes a class for an error message; a null class name is shown as an empty one, since
// std::string cannot be built from null.
std::string classText(ClassDesc* cd) {
    const char* name = cd->ClassName();
    Class_ID id = cd->ClassID();
    return "\"" + std::string(name ? name : "") + "\" (superclass " + hex(cd->SuperClassID()) +
           ", Class_ID " + hex(id.PartA()) + ", " + hex(id.PartB()) + ")";
}

}  // namespace

// One loaded library with the resolved path by which loadPlugin recognises it when it is asked for
// again.
struct ClassDirectory::Library {
    platform::Library lib;
    std::filesystem::path canonical;
};

// Defined here and not in the header because the vector of unique_ptr needs the complete Library
// type, which only this file has.
ClassDirectory::ClassDirectory() = default;

ClassDirectory::~ClassDirectory() {
    // The descriptors live in the libraries: forget them before the libraries go, and
    // unload in the reverse order of loading.
    entries_.clear();
    // Popping from the back fixes the order; clearing the vector in one call would leave the order
    // of destruction to the library.
    while (!libraries_.empty())
        libraries_.pop_back();
}

ClassDirectory& ClassDirectory::instance() {
    // Allocated and never deleted, so the destructor above runs only for directories made
    // elsewhere.
    static ClassDirectory* dir = new ClassDirectory;
    return *dir;
}

// Looks only at the last extension of the name: "A.DLR" is accepted, "a.dlr.bak" is not. The file
// itself is not touched.
bool ClassDirectory::isPluginFile(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return std::find(kPluginExtensions.begin(), kPluginExtensions.end(), ext) !=
           kPluginExtensions.end();
}

void ClassDirectory::error(std::string message) {
    // Printed before the move on the next line empties the message.
    std::fprintf(stderr, "%s\n", message.c_str());
    errors_.push_back(std::move(message));
}

// The gate for every descriptor: true only when a new entry was made, which is what loadPlugin
// counts. The first descriptor with a given pair of ids wins, and source is used only to word the
// message.
bool ClassDirectory::add(ClassDesc* cd, const std::string& source) {
    if (!cd)
        return false;
    SClass_ID sid = cd->SuperClassID();
    Class_ID id = cd->ClassID();
    for (const Entry& e : entries_)
        if (e.superClass == sid && e.id == id) {
            // The same descriptor offered twice is refused silently; only a different one with the
            // same ids is a conflict worth reporting.
            if (e.desc != cd)
                error("Class " + classText(cd) + " of " + source +
                      " is already known; the second one is ignored.");
            return false;
        }
    // The ids are stored beside the pointer, so later searches compare them without calling into
    // the plug-in.
    entries_.push_back({cd, sid, id});
    return true;
}

bool ClassDirectory::addBuiltin(ClassDesc* cd) { return add(cd, "the host"); }

bool ClassDirectory::loadPlugin(const std::filesystem::path& file) {
    std::error_code ec;
    // Resolves relative parts and links, so two spellings of one path compare equal. If that
    // fails, the path is compared as given.
    std::filesystem::path canonical = std::filesystem::weakly_canonical(file, ec);
    if (ec)
        canonical = file;
    for (const auto& l : libraries_)
        if (l->canonical == canonical)
            return true;

    const std::string name = "plug-in \"" + file.string() + "\"";
    // Held locally until every check has passed; each early return below destroys the Library, and
    // nothing in the directory refers to it yet.
    auto loaded = std::make_unique<Library>();
    loaded->canonical = canonical;
    if (!loaded->lib.load(file)) {
        error("Cannot load " + name + ": " + loaded->lib.error());
        return false;
    }
    auto* describe = loaded->lib.function<LibDescriptionProc>("LibDescription");
    auto* number = loaded->lib.function<LibNumberClassesProc>("LibNumberClasses");
    auto* classDesc = loaded->lib.function<LibClassDescProc>("LibClassDesc");
    auto* version = loaded->lib.function<LibVersionProc>("LibVersion");
    // Names the first entry point that is absent, in this order, so a library lacking several gets
    // one message.
    const char* missing = !describe ? "LibDescription"
                          : !number ? "LibNumberClasses"
                          : !classDesc ? "LibClassDesc"
                          : !version ? "LibVersion"
                                     : nullptr;
    if (missing) {
        error("The " + name + " has no entry point " + missing + "; it is not loaded.");
        return false;
    }
    // Checked before the other entry points are called, so a library built for another API is
    // asked for nothing but its version.
    const ULONG v = version();
    if (!IsCompatiblePluginVersion(v)) {
        error("The " + name + " was built for host API " + std::to_string(PluginApiNumber(v)) +
              " (version stamp " + hex(v) + "); this host has API " +
              std::to_string(ORVO_HOST_API_NUMBER) + ". It is not loaded.");
        return false;
    }
    // Zero is accepted: such a library stays loaded with a class count of 0.
    const int n = number();
    if (n < 0 || n > kMaxClassesPerLibrary) {
        error("The " + name + " reports " + std::to_string(n) +
              " classes; it is not loaded.");
        return false;
    }

    PluginInfo info;
    info.file = file;
    const char* text = describe();
    info.description = text ? text : "";
    info.version = v;
    // Null and duplicate descriptors are skipped without failing the library, so classCount may be
    // less than n.
    for (int i = 0; i < n; i++)
        if (add(classDesc(i), name))
            info.classCount++;
    // Kept even if no class was taken, so that loading the same file again stops at the path
    // check. The library and its info are appended together and share an index.
    libraries_.push_back(std::move(loaded));
    infos_.push_back(std::move(info));
    return true;
}

int ClassDirectory::loadPluginFolder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // The error code ends the loop as well as the end iterator does. After an error nothing is
    // loaded, not even the files already collected.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end;
         it.increment(ec))
        if (isPluginFile(it->path()) && it->is_regular_file(ec))
            files.push_back(it->path());
    if (ec) {
        error("Cannot read the plug-in folder \"" + dir.string() + "\": " + ec.message());
        return 0;
    }
    // Directory iteration has no defined order; sorting makes it repeatable which of two duplicate
    // classes comes first and is kept.
    std::sort(files.begin(), files.end());
    int loaded = 0;
    for (const auto& f : files)
        if (loadPlugin(f))
            loaded++;
    return loaded;
}

int ClassDirectory::loadPluginFolders(Interface& ip) {
    int loaded = 0;
    // The count is read anew on each pass, so a folder added while plug-ins load is visited as
    // well.
    for (int i = 0; i < ip.GetPlugInEntryCount(); i++)
        if (const char* dir = ip.GetPlugInDir(i))
            loaded += loadPluginFolder(dir);
    return loaded;
}

// Visibility is asked of the descriptor on each call, not stored in the entry.
std::vector<ClassDesc*> ClassDirectory::classes(SClass_ID superClass, bool publicOnly) const {
    std::vector<ClassDesc*> out;
    for (const Entry& e : entries_)
        if (e.superClass == superClass && (!publicOnly || e.desc->IsPublic()))
            out.push_back(e.desc);
    return out;
}

ClassDesc* ClassDirectory::find(SClass_ID superClass, Class_ID id) const {
    for (const Entry& e : entries_)
        if (e.superClass == superClass && e.id == id)
            return e.desc;
    return nullptr;
}

// The result is untyped: the caller must cast it to the type that belongs to superClass. It is
// also null when the descriptor's Create returns null.
void* ClassDirectory::create(SClass_ID superClass, Class_ID id, bool loading) const {
    ClassDesc* cd = find(superClass, id);
    return cd ? cd->Create(loading ? TRUE : FALSE) : nullptr;
}

void* CreateInstance(SClass_ID superClass, Class_ID id) {
    return ClassDirectory::instance().create(superClass, id);
}
