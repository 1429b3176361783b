#pragma once
// The host's scene load and save (Interface::LoadFromFile, SaveToFile) through scene files:
// the handler owns the current document, and a load replaces it and makes its root the
// host interface's root node. A failed load keeps the current document; the reason is in
// lastError(). Install() makes it the host interface's handler. Host's thread only.

#include <memory>
#include <string>

#include "host/core/Interface.h"
#include "host/file/SceneDocument.h"

class HostSceneFiles : public SceneFileHandler {
public:
    HostSceneFiles() = default;
    ~HostSceneFiles() override;

    // Makes this the host interface's scene-file handler.
    void install();

    bool loadScene(const std::string& path) override;
    bool saveScene(const std::string& path) override;

    // Takes `doc` as the current document and makes its root the host's root node.
    void setDocument(std::unique_ptr<SceneDocument> doc);
    SceneDocument* document() const { return doc_.get(); }
    const std::string& lastError() const { return lastError_; }

private:
    std::unique_ptr<SceneDocument> doc_;
    std::string lastError_;
    bool installed_ = false;
};
