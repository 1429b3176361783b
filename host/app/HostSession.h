#pragma once
// What every command of `orvo` that works on a scene does first: start the host with the
// plug-ins of a folder, load the scene (or the built-in Cornell box) and make sure it has a
// renderer (the scene's, or the only renderer class there is).

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/file/HostSceneFiles.h"
#include "host/file/SceneDocument.h"

class ClassDesc;
class Renderer;

std::vector<ClassDesc*> RendererClasses();
std::string NoRendererMessage(const std::filesystem::path& pluginFolder);
// Starts the host and reports plug-ins that failed to load (they do not stop the program).
void StartOrvoHost(const std::filesystem::path& pluginFolder, std::ostream& err);
// A new renderer of the only renderer class present; null with `error` set otherwise.
Renderer* CreateOnlyRenderer(const std::filesystem::path& pluginFolder, std::string& error);

// A loaded scene, installed as the host's scene for as long as the session lives.
class HostSession {
public:
    // Starts the host, loads `scene` (empty: the built-in Cornell box) and gives it a
    // renderer; false with `error` set.
    bool open(const std::string& scene, const std::filesystem::path& pluginFolder, std::ostream& err,
              std::string& error);
    SceneDocument& doc() { return *files_.document(); }
    Renderer* renderer() { return files_.document()->renderer(); }
    // Writes the scene to `path`; the error, or empty.
    std::string save(const std::string& path);

private:
    HostSceneFiles files_;
};
