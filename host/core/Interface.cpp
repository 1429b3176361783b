/*
 * Implements the host's shared settings and the operations plug-ins call, all on one process-wide
 * object that starts in the state Reset gives it. Directories, plug-in folders, prompts and the
 * file name are read and written under textLock_; the other state is accessed without it. Scene
 * files go through an installed handler, and selection sets are read from the scene that was set,
 * so both answer with failure or empty values until the host installs them.
 */
#include "host/core/Interface.h"

#include "host/scene/Scene.h"

#include <algorithm>

#include "platform/UserDirs.h"

namespace {

// A folder of the user's with '/' at the end; the private temp folder when the user has
// no home (so a default never becomes the file system's root).
std::string userFolder(const std::filesystem::path& p) {
    std::string s = (p.empty() ? platform::userTempDir() : p).string();
    if (s.empty() || s.back() != '/')
        s += '/';
    return s;
}

}  // namespace

Interface::Interface() { Reset(); }

std::string Interface::withSlash(const std::string& path) {
    // An empty path stays empty; adding a slash would turn it into the file system's root.
    if (path.empty() || path.back() == '/')
        return path;
    return path + '/';
}

// Also serves the constructor. It holds textLock_ throughout, so it must not call methods that
// take the lock, such as SetCurFileName.
void Interface::Reset() {
    std::lock_guard<std::mutex> guard(textLock_);
    std::string root = userFolder(platform::userStateDir());
    // This table decides which ids exist: SetDir replaces entries but adds none.
    dirs_ = {{APP_ROOT_DIR, root},
             {APP_SCENE_DIR, root + "scenes/"},
             {APP_IMAGE_DIR, root + "images/"},
             {APP_PLUGCFG_DIR, userFolder(platform::userConfigDir())},
             {APP_TEMP_DIR, userFolder(platform::userTempDir())}};
    plugInDirs_.clear();
    scene_ = nullptr;
    netServer_ = FALSE;
    netServerOptions_ = NetServerOptions{};
    quietMode_ = FALSE;
    multiThread_ = TRUE;
    useEnvMap_ = TRUE;
    time_ = 0;
    root_ = nullptr;
    renderer_ = nullptr;
    mainWnd_ = nullptr;
    curFile_.clear();
    redrawOff_ = 0;
    autoBackup_ = TRUE;
    prompts_.clear();
    tempPrompt_.clear();
    hasTempPrompt_ = false;
    tempPromptMsec_ = 0;
    // The handler and the exit callbacks are forgotten too, so a host must install them again
    // after a reset.
    sceneFiles_ = nullptr;
    exitCallbacks_.clear();
    atmospherics_.clear();
    effects_.clear();
    freeBitmapsCount_ = 0;
}

const char* Interface::GetDir(int which) {
    std::lock_guard<std::mutex> guard(textLock_);
    for (const auto& [id, path] : dirs_)
        if (id == which)
            return path.c_str();
    return "";
}

BOOL Interface::SetDir(int which, const std::string& path) {
    std::lock_guard<std::mutex> guard(textLock_);
    for (auto& [id, dir] : dirs_)
        if (id == which) {
            dir = withSlash(path);
            return TRUE;
        }
    return FALSE;
}

int Interface::GetPlugInEntryCount() {
    std::lock_guard<std::mutex> guard(textLock_);
    return int(plugInDirs_.size());
}

// The pointer leads into the stored list, so copy the text before adding or clearing folders.
const char* Interface::GetPlugInDir(int i) {
    std::lock_guard<std::mutex> guard(textLock_);
    return i >= 0 && i < int(plugInDirs_.size()) ? plugInDirs_[size_t(i)].c_str() : nullptr;
}

void Interface::AddPlugInDir(const std::string& path) {
    if (path.empty())
        return;
    std::lock_guard<std::mutex> guard(textLock_);
    plugInDirs_.push_back(withSlash(path));
}

void Interface::ClearPlugInDirs() {
    std::lock_guard<std::mutex> guard(textLock_);
    plugInDirs_.clear();
}

namespace {

// The range test comes before the cast to size_t, which would turn a negative index into a huge
// one.
template <class T> T* itemAt(const std::vector<T*>& v, int i) {
    return i >= 0 && i < int(v.size()) ? v[size_t(i)] : nullptr;
}

// Later items move down by one, so a loop that deletes several should run from the last index to
// the first. Only the pointer is removed; the object is not deleted.
template <class T> void eraseAt(std::vector<T*>& v, int i) {
    if (i >= 0 && i < int(v.size()))
        v.erase(v.begin() + i);
}

}  // namespace

Atmospheric* Interface::GetAtmospheric(int i) const { return itemAt(atmospherics_, i); }

void Interface::AddAtmosphere(Atmospheric* atmos) {
    if (atmos)
        atmospherics_.push_back(atmos);
}

void Interface::DeleteAtmosphere(int i) { eraseAt(atmospherics_, i); }

Effect* Interface::GetEffect(int i) const { return itemAt(effects_, i); }

void Interface::AddEffect(Effect* effect) {
    if (effect)
        effects_.push_back(effect);
}

void Interface::DeleteEffect(int i) { eraseAt(effects_, i); }

std::string Interface::GetCurFileName() {
    std::lock_guard<std::mutex> guard(textLock_);
    return curFile_;
}

void Interface::SetCurFileName(const std::string& path) {
    std::lock_guard<std::mutex> guard(textLock_);
    curFile_ = path;
}

void Interface::DisableSceneRedraw() { redrawOff_++; }

// Disables nest: after two of them one enable leaves the counter at 1 and redraw still off.
// Stopping at zero keeps a stray enable from cancelling a later disable.
void Interface::EnableSceneRedraw() {
    if (redrawOff_ > 0)
        redrawOff_--;
}

void Interface::PushPrompt(const char* text) {
    std::lock_guard<std::mutex> guard(textLock_);
    prompts_.emplace_back(text ? text : "");
}

void Interface::PopPrompt() {
    std::lock_guard<std::mutex> guard(textLock_);
    if (!prompts_.empty())
        prompts_.pop_back();
}

// With an empty stack the text becomes its first prompt, so back() always has an element.
void Interface::ReplacePrompt(const char* text) {
    std::lock_guard<std::mutex> guard(textLock_);
    if (prompts_.empty())
        prompts_.emplace_back();
    prompts_.back() = text ? text : "";
}

// Only stores the duration; no timer runs here, so the text stays until RemoveTempPrompt. A second
// call replaces the first.
void Interface::DisplayTempPrompt(const char* text, int msec) {
    std::lock_guard<std::mutex> guard(textLock_);
    tempPrompt_ = text ? text : "";
    hasTempPrompt_ = true;
    tempPromptMsec_ = msec;
}

void Interface::RemoveTempPrompt() {
    std::lock_guard<std::mutex> guard(textLock_);
    tempPrompt_.clear();
    hasTempPrompt_ = false;
}

std::string Interface::GetPromptText() {
    std::lock_guard<std::mutex> guard(textLock_);
    // The flag is tested rather than the text, so an empty temporary text still hides the prompts
    // below it.
    if (hasTempPrompt_)
        return tempPrompt_;
    return prompts_.empty() ? std::string() : prompts_.back();
}

int Interface::GetTempPromptMsec() {
    std::lock_guard<std::mutex> guard(textLock_);
    return tempPromptMsec_;
}

// The second argument is unnamed and has no effect. The file name changes only after the handler
// succeeds, so a failed load keeps the previous one. The handler runs without textLock_ held and
// may call the interface's text methods.
BOOL Interface::LoadFromFile(const char* path, BOOL) {
    if (!sceneFiles_ || !path || !*path)
        return FALSE;
    if (!sceneFiles_->loadScene(path))
        return FALSE;
    SetCurFileName(path);
    return TRUE;
}

// Does not change the current file name, so saving under another path leaves later save commands
// on the old one.
BOOL Interface::SaveToFile(const char* path) {
    if (!sceneFiles_ || !path || !*path)
        return FALSE;
    return sceneFiles_->saveScene(path) ? TRUE : FALSE;
}

BOOL Interface::ExecuteCommand(int id) {
    if (id == HOSTCOM_SAVE_SCENE) {
        std::string name = GetCurFileName();
        // A scene without a file name gives an empty path, which SaveToFile refuses, so the
        // command answers FALSE.
        return SaveToFile(name.c_str());
    }
    return FALSE;
}

// Null and repeated registrations are ignored, so each callback is asked once and one unregister
// removes it.
void Interface::RegisterExitCallback(ExitCallback* cb) {
    if (cb && std::find(exitCallbacks_.begin(), exitCallbacks_.end(), cb) == exitCallbacks_.end())
        exitCallbacks_.push_back(cb);
}

void Interface::UnRegisterExitCallback(ExitCallback* cb) {
    std::erase(exitCallbacks_, cb);
}

BOOL Interface::QueryExit() {
    // A copy: a callback may unregister itself while it is asked.
    const std::vector<ExitCallback*> callbacks = exitCallbacks_;
    // The first refusal ends the round; callbacks registered later are then not asked.
    for (ExitCallback* cb : callbacks)
        if (!cb->Exit(mainWnd_))
            return FALSE;
    return TRUE;
}

namespace {

// Created as the derived IObjParam so that both accessors below can hand out the same object. It
// is built on first use.
IObjParam& coreInterface() {
    static IObjParam ip;
    return ip;
}

}  // namespace

Interface* GetCOREInterface() { return &coreInterface(); }

IObjParam* GetIObjParam() { return &coreInterface(); }

void ResetCOREInterface() { coreInterface().Reset(); }

// Answers 0 without a scene, so the range checks in the functions below also keep them from using
// a null scene_.
int Interface::GetNumNamedSelSets() const { return scene_ ? int(scene_->NamedSelSets().size()) : 0; }

std::string Interface::GetNamedSelSetName(int i) const {
    return i >= 0 && i < GetNumNamedSelSets() ? scene_->NamedSelSets()[size_t(i)].name : std::string();
}

int Interface::GetNamedSelSetItemCount(int i) const {
    return i >= 0 && i < GetNumNamedSelSets() ? int(scene_->NamedSelSets()[size_t(i)].nodes.size()) : 0;
}

INode* Interface::GetNamedSelSetItem(int i, int j) const {
    // One test covers both indexes: a bad i gives a count of 0, and then no j is in range.
    if (j < 0 || j >= GetNamedSelSetItemCount(i))
        return nullptr;
    return scene_->NamedSelSets()[size_t(i)].nodes[size_t(j)];
}
