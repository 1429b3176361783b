#pragma once
// The host's scene file: a JSON document (nlohmann-json) that describes a SceneDocument.
//
// Top level: {"orvoScene": 1, "maps": [...], "materials": [...], "nodes": [...],
// "render": {...}}. Maps and materials are listed once and used by name ("id" when given,
// else "name"); nodes nest through "children". Objects are meshes (inline, or "obj" files
// with their MTL materials), the host's primitives, cameras and lights, or plug-in objects
// by class name. Plug-in objects (also materials, maps, modifiers, shadow types, the
// renderer) carry their parameter values by block and parameter name ("params"), the
// bytes their Save writes ("data", base64) and their other references ("refs"). Node
// transforms, visibility and the animatable parameters of plug-ins may be keyframed:
// {"keys": [{"frame": 0, "value": ...}, ...]}. Angles are in degrees, times in frames.
// Relative file names are taken from the folder of the file that names them.
//
// Reading checks every field: a missing required field, a value of the wrong kind or out of
// range, an unknown key, a name that refers to nothing, a file that cannot be read. The
// first problem ends the load with a message that names the file, the path inside it (a
// JSON pointer) and what was expected there. Saving writes everything a load restores, so a
// saved document loads back into an equal one; the file is replaced atomically.
//
// Plug-in classes come from the process-wide class directory (load the plug-ins first);
// the host's own material, map and filter classes are registered by the reader itself.
// Host's thread only.

#include <filesystem>
#include <memory>
#include <string>

#include "host/file/SceneDocument.h"

struct SceneLoadResult {
    std::unique_ptr<SceneDocument> doc; // null on failure
    std::string error;                  // empty on success
};

class SceneFile {
public:
    // The format version this host writes and reads.
    static constexpr int kVersion = 1;
    // Largest scene file read.
    static constexpr size_t kMaxFileBytes = size_t(256) << 20;

    static SceneLoadResult load(const std::filesystem::path& file);
    // Reads a document from text; `name` names it in messages and `baseDir` is where
    // relative file names start.
    static SceneLoadResult parse(const std::string& text, const std::string& name,
                                 const std::filesystem::path& baseDir);

    // Writes the document; empty on success, else why it failed. Relative names are not
    // made: file names are written as the objects hold them.
    static std::string save(SceneDocument& doc, const std::filesystem::path& file);
    static std::string toText(SceneDocument& doc);
};
