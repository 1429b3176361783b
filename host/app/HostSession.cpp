/*
 * Brings the host up and puts a scene with a renderer in place for the commands that need one.
 * HostSession::open keeps a fixed order: it loads the plug-ins, checks that they offer a renderer
 * class, reads the scene, installs it as the host's scene and only then fills in a missing
 * renderer. Failures travel back as text beside a false or null result, while plug-in load errors
 * are printed as warnings and do not stop the start.
 */
#include "host/app/HostSession.h"

#include "host/app/BuiltinScene.h"
#include "host/core/ClassDirectory.h"
#include "host/core/Interface.h"
#include "host/file/HostStartup.h"
#include "host/file/SceneFile.h"
#include "host/render/Renderer.h"

namespace fs = std::filesystem;

std::vector<ClassDesc*> RendererClasses() {
    return ClassDirectory::instance().classes(RENDERER_CLASS_ID, false);
}

std::string NoRendererMessage(const fs::path& pluginFolder) {
    return "no renderer was found: no plug-in in " + pluginFolder.string() +
           " offers a renderer class";
}

void StartOrvoHost(const fs::path& pluginFolder, std::ostream& err) {
    for (const std::string& e : StartHost({pluginFolder}).errors)
        err << "orvo: warning: " << e << "\n";
}

Renderer* CreateOnlyRenderer(const fs::path& pluginFolder, std::string& error) {
    const std::vector<ClassDesc*> classes = RendererClasses();
    if (classes.empty()) {
        error = NoRendererMessage(pluginFolder);
        return nullptr;
    }
    // No class is picked by default: two classes A and B give the names as ("A", "B") in the
    // error, and the scene has to choose.
    if (classes.size() > 1) {
        error = "several renderers are present (";
        for (ClassDesc* cd : classes)
            error += std::string(cd == classes.front() ? "" : ", ") + "\"" +
                     (cd->ClassName() ? cd->ClassName() : "?") + "\"";
        error += "); name one in the scene's render settings";
        return nullptr;
    }
    auto* r = dynamic_cast<Renderer*>(static_cast<Animatable*>(classes.front()->Create(FALSE)));
    if (!r)
        error = "the renderer class \"" + std::string(classes.front()->ClassName()) +
                "\" made no renderer";
    return r;
}

bool HostSession::open(const std::string& scene, const fs::path& pluginFolder, std::ostream& err,
                       std::string& error) {
    StartOrvoHost(pluginFolder, err);
    if (RendererClasses().empty()) {
        error = NoRendererMessage(pluginFolder);
        return false;
    }
    SceneLoadResult loaded = scene.empty()
                                 ? SceneFile::parse(kBuiltinCornellBox, "built-in Cornell box", {})
                                 : SceneFile::load(scene);
    if (!loaded.doc) {
        error = loaded.error;
        return false;
    }
    // Reached only with a parsed document, so a failed load installs nothing. The document moves
    // into files_, hence doc() from here on instead of loaded.doc.
    files_.install();
    files_.setDocument(std::move(loaded.doc));
    GetCOREInterface()->SetCurFileName(scene);
    if (!doc().renderer()) {
        Renderer* r = CreateOnlyRenderer(pluginFolder, error);
        if (!r)
            return false;
        doc().setRenderer(r);
    }
    return true;
}

std::string HostSession::save(const std::string& path) { return SceneFile::save(doc(), path); }
