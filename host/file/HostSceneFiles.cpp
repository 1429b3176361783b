/*
 * Keeps the host interface's root node and scene pointing into the document owned here: both are
 * switched together when a document is set, and on destruction each is cleared only if it still
 * points into that document.
 */
#include "host/file/HostSceneFiles.h"

#include "host/file/SceneFile.h"

HostSceneFiles::~HostSceneFiles() {
    Interface& ip = *GetCOREInterface();
    if (doc_ && ip.GetRootNode() == doc_->root())
        ip.SetRootNode(nullptr);
    if (doc_ && ip.GetScene() == &doc_->scene())
        ip.SetScene(nullptr);
    if (installed_)
        ip.SetSceneFileHandler(nullptr);
}

void HostSceneFiles::install() {
    GetCOREInterface()->SetSceneFileHandler(this);
    installed_ = true;
}

bool HostSceneFiles::loadScene(const std::string& path) {
    SceneLoadResult r = SceneFile::load(path);
    if (!r.doc) {
        lastError_ = r.error;
        return false;
    }
    lastError_.clear();
    setDocument(std::move(r.doc));
    return true;
}

bool HostSceneFiles::saveScene(const std::string& path) {
    if (!doc_) {
        lastError_ = path + ": not saved: there is no scene";
        return false;
    }
    lastError_ = SceneFile::save(*doc_, path);
    return lastError_.empty();
}

void HostSceneFiles::setDocument(std::unique_ptr<SceneDocument> doc) {
    Interface& ip = *GetCOREInterface();
    // The interface is switched before the move assignment destroys the previous document, so it
    // is not left pointing into a freed one. A null doc clears both pointers.
    ip.SetRootNode(doc ? doc->root() : nullptr);
    ip.SetScene(doc ? &doc->scene() : nullptr);
    doc_ = std::move(doc);
}
