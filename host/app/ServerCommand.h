#pragma once
// `orvo server`: the host in network-server mode. It loads the plug-ins (the distributed-
// rendering module takes the render-server role at the start-up notification), tells the
// server it has booted by writing "ready" into "ToServer.txt" in TempDir (from OrvoSpawner.ini
// in the root folder, else a private folder of this process), then loads the scenes the
// server receives on its main thread until SIGTERM or SIGINT, and ends cleanly (exit 0).
//
// Also the render set-up both `orvo render` and the server hand the renderer: the render
// parameters from the scene's render settings, its camera and its default lights.

#include <filesystem>
#include <ostream>

#include "host/app/CommandLine.h"
#include "host/render/RenderSetup.h"

class SceneDocument;
class FrameRendParams;

// The render parameters, camera and default lights of `doc` (the named or first camera when
// `camera` is null).
RenderSetup MakeRenderSetup(SceneDocument& doc, INode* camera = nullptr);
FrameRendParams MakeFrameRendParams(SceneDocument& doc);

int RunServerCommand(const ServerOptions& o, const std::filesystem::path& pluginFolder,
                     std::ostream& err);
