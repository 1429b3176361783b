#pragma once
// The host's class directory: every class the host can create, by superclass and Class_ID.
//
// Classes come from plug-in libraries, loaded from the plug-in folders through their entry
// points (PluginApi.h), and from the host itself (addBuiltin). Within a superclass a
// Class_ID names one class: a second descriptor with the same ids is refused. Classes keep
// the order in which they were added ("directory order"). The directory does not own the
// descriptors; it owns the loaded libraries, which stay loaded as long as the directory
// lives. The process-wide directory (instance()) is never destroyed, so the libraries stay
// mapped until the process ends: objects made from their classes may outlive every
// owner. Used on the host's thread.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/core/ClassDesc.h"

class Interface;

// A loaded plug-in library.
struct PluginInfo {
    std::filesystem::path file;
    std::string description;
    ULONG version = 0;
    int classCount = 0;  // descriptors taken into the directory
};

class ClassDirectory {
public:
    ClassDirectory();
    ~ClassDirectory();
    ClassDirectory(const ClassDirectory&) = delete;
    ClassDirectory& operator=(const ClassDirectory&) = delete;

    static ClassDirectory& instance();

    // Whether `file` has one of the extensions of plug-in libraries (in any letter case).
    static bool isPluginFile(const std::filesystem::path& file);

    // Adds a class the host itself provides. False for null or a duplicate.
    bool addBuiltin(ClassDesc* cd);

    // Loads one plug-in library and takes its classes. False, with the reason in
    // errors(), when the file cannot be loaded, lacks an entry point or was built for
    // another API; a library loaded before (by any path to the same file) is not loaded
    // again and answers true. Refused duplicate classes are reported but do not fail the
    // library.
    bool loadPlugin(const std::filesystem::path& file);
    // Loads every plug-in file of `dir` in file-name order; answers how many loaded.
    int loadPluginFolder(const std::filesystem::path& dir);
    // Loads the plug-in folders of the host interface in its order.
    int loadPluginFolders(Interface& ip);

    // Every problem met while loading, one clear message each, oldest first.
    const std::vector<std::string>& errors() const { return errors_; }
    const std::vector<PluginInfo>& plugins() const { return infos_; }

    // The classes of a superclass in directory order (the public ones unless asked).
    std::vector<ClassDesc*> classes(SClass_ID superClass, bool publicOnly = true) const;
    // The descriptor of a class, public or not; null when unknown.
    ClassDesc* find(SClass_ID superClass, Class_ID id) const;
    // A new instance of a class; null when the class is unknown.
    void* create(SClass_ID superClass, Class_ID id, bool loading = false) const;

private:
    struct Library;
    struct Entry {
        ClassDesc* desc;
        SClass_ID superClass;
        Class_ID id;
    };
    bool add(ClassDesc* cd, const std::string& source);
    void error(std::string message);

    std::vector<Entry> entries_;
    std::vector<std::unique_ptr<Library>> libraries_;
    std::vector<PluginInfo> infos_;
    std::vector<std::string> errors_;
};

// A new instance from the process-wide directory; null when the class is unknown.
void* CreateInstance(SClass_ID superClass, Class_ID id);
