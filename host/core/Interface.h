#pragma once
// The host interface: what plug-ins ask of the host application itself.
//
// One process-wide instance, reached through GetCOREInterface(). It holds the host's
// settings and state that the plug-ins read (directories, plug-in folders, the
// network-server flag, the multithreaded-rendering setting, the current time, scene root,
// file name, renderer, main window) and the operations they call (scene redraw and
// auto-backup switches, prompt texts, scene load and save, exit callbacks). The host
// program (and tests) fill it through the setters; ResetCOREInterface() puts everything
// back to the defaults. Host objects it points at (root node, renderer) are not owned.
// Settings are written on the host's thread; render threads only read them. Texts are
// guarded, so the prompt may be set from another thread.

#include <mutex>
#include <string>
#include <vector>

#include "host/core/HostTypes.h"
#include "host/core/Time.h"

class INode;
class Renderer;
class Scene;
class Atmospheric;
class Effect;

// Directory ids for GetDir.
constexpr int APP_SCENE_DIR = 1;
constexpr int APP_IMAGE_DIR = 7;
constexpr int APP_PLUGCFG_DIR = 9;
constexpr int APP_ROOT_DIR = 18;
constexpr int APP_TEMP_DIR = 19;

// Host command ids for ExecuteCommand.
constexpr int HOSTCOM_SAVE_SCENE = 133;  // saves the scene under the current file name

// Loads and saves scenes for the host interface; the host program installs one.
class SceneFileHandler {
public:
    virtual ~SceneFileHandler() = default;
    virtual bool loadScene(const std::string& path) = 0;
    virtual bool saveScene(const std::string& path) = 0;
};

// Asked when the host is about to exit; FALSE keeps the host running.
class ExitCallback {
public:
    virtual ~ExitCallback() = default;
    virtual BOOL Exit(HWND mainWindow) = 0;
};

// How a host started as a render server takes managers: the address its ports are bound to,
// the managers' subnets it accepts ("ADDR[/BITS]"; none: loopback only), the largest scene
// it takes, and the computer name it announces (empty: the host name).
struct NetServerOptions {
    std::string bindAddress = "127.0.0.1";
    std::vector<std::string> allow;
    long long maxSceneBytes = 1LL << 30;
    std::string name;
};

class Interface {
public:
    Interface();
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

    // Directories by id, each ending in '/'. "" for an unknown id. Defaults: the root in
    // the user's state folder, scenes and images below it, plug-in configuration in the
    // user's configuration folder, temporary files in the user's private temp folder.
    // The text stays valid until that directory is set again or the interface is reset.
    const char* GetDir(int which);
    // Sets a directory; a '/' is appended when missing. FALSE for an unknown id.
    BOOL SetDir(int which, const std::string& path);

    // The plug-in folders in search order, each ending in '/'; null out of range.
    int GetPlugInEntryCount();
    const char* GetPlugInDir(int i);
    void AddPlugInDir(const std::string& path);
    void ClearPlugInDirs();

    BOOL IsNetServer() const { return netServer_; }
    void SetNetServer(BOOL on) { netServer_ = on; }
    const NetServerOptions& GetNetServerOptions() const { return netServerOptions_; }
    void SetNetServerOptions(const NetServerOptions& o) { netServerOptions_ = o; }
    // Quiet mode: the host runs without a user at the screen (a batch render from the command
    // line); plug-ins must not wait on dialogs and boxes.
    BOOL GetQuietMode() const { return quietMode_; }
    void SetQuietMode(BOOL on) { quietMode_ = on; }
    // Whether rendering uses one thread per processor. On by default.
    BOOL GetRendMultiThread() const { return multiThread_; }
    void SetRendMultiThread(BOOL on) { multiThread_ = on; }
    // Whether renders use the environment map. On by default.
    BOOL GetUseEnvironmentMap() const { return useEnvMap_; }
    void SetUseEnvironmentMap(BOOL on) { useEnvMap_ = on; }

    TimeValue GetTime() const { return time_; }
    void SetTime(TimeValue t) { time_ = t; }
    int GetTicksPerFrame() const { return ::GetTicksPerFrame(); }

    INode* GetRootNode() const { return root_; }
    void SetRootNode(INode* root) { root_ = root; }
    // The scene whose named selection sets the host offers (not owned; none by default).
    void SetScene(Scene* s) { scene_ = s; }
    Scene* GetScene() const { return scene_; }
    // Named selection sets of the scene: count, name, members (null or empty out of range).
    int GetNumNamedSelSets() const;
    std::string GetNamedSelSetName(int i) const;
    int GetNamedSelSetItemCount(int i) const;
    INode* GetNamedSelSetItem(int i, int j) const;
    Renderer* GetCurrentRenderer() const { return renderer_; }
    void SetCurrentRenderer(Renderer* r) { renderer_ = r; }
    HWND GetMainHWnd() const { return mainWnd_; }
    void SetMainHWnd(HWND h) { mainWnd_ = h; }

    // The scene's atmospheric effects and render effects, in the scene's order (not owned).
    // Get answers null out of range; Add ignores null.
    int NumAtmospheric() const { return int(atmospherics_.size()); }
    Atmospheric* GetAtmospheric(int i) const;
    void AddAtmosphere(Atmospheric* atmos);
    void DeleteAtmosphere(int i);
    int NumEffects() const { return int(effects_.size()); }
    Effect* GetEffect(int i) const;
    void AddEffect(Effect* effect);
    void DeleteEffect(int i);

    // Asks the scene's bitmaps to let go of their images (they load again when used).
    // Counted: nothing headless holds images on the host's behalf.
    void FreeSceneBitmaps() { freeBitmapsCount_++; }
    int FreeSceneBitmapsCount() const { return freeBitmapsCount_; }

    // The current scene's file path; empty for a scene never saved.
    std::string GetCurFileName();
    void SetCurFileName(const std::string& path);

    // Scene redraw is off while any DisableSceneRedraw is not matched by an enable; an
    // enable without a disable is ignored.
    void DisableSceneRedraw();
    void EnableSceneRedraw();
    BOOL IsSceneRedrawDisabled() const { return redrawOff_ > 0; }

    BOOL AutoBackupEnabled() const { return autoBackup_; }
    void EnableAutoBackup(BOOL on) { autoBackup_ = on; }

    // The prompt line: a stack of prompts, and a temporary text shown over them until it
    // is removed. GetPromptText answers what the line shows.
    void PushPrompt(const char* text);
    void PopPrompt();
    void ReplacePrompt(const char* text);
    void DisplayTempPrompt(const char* text, int msec = 1000);
    void RemoveTempPrompt();
    std::string GetPromptText();
    // How long the last temporary text was to be shown.
    int GetTempPromptMsec();

    // Scene load and save through the installed handler (not owned). Loading sets the
    // current file name; both answer FALSE without a handler or a path.
    void SetSceneFileHandler(SceneFileHandler* h) { sceneFiles_ = h; }
    BOOL LoadFromFile(const char* path, BOOL refresh = TRUE);
    BOOL SaveToFile(const char* path);
    // Runs a host command; FALSE for an unknown id or when the command fails.
    BOOL ExecuteCommand(int id);

    // Exit callbacks (not owned), asked in registration order.
    void RegisterExitCallback(ExitCallback* cb);
    void UnRegisterExitCallback(ExitCallback* cb);
    // Asks every exit callback; TRUE when all let the host exit.
    BOOL QueryExit();

    // Back to the defaults (for tests and a new host session).
    void Reset();

private:
    static std::string withSlash(const std::string& path);

    std::mutex textLock_;
    std::vector<std::pair<int, std::string>> dirs_;
    std::vector<std::string> plugInDirs_;
    BOOL netServer_ = FALSE;
    NetServerOptions netServerOptions_;
    BOOL quietMode_ = FALSE;
    BOOL multiThread_ = TRUE;
    BOOL useEnvMap_ = TRUE;
    TimeValue time_ = 0;
    INode* root_ = nullptr;
    Scene* scene_ = nullptr;
    Renderer* renderer_ = nullptr;
    HWND mainWnd_ = nullptr;
    std::string curFile_;
    int redrawOff_ = 0;
    BOOL autoBackup_ = TRUE;
    std::vector<std::string> prompts_;
    std::string tempPrompt_;
    bool hasTempPrompt_ = false;
    int tempPromptMsec_ = 0;
    SceneFileHandler* sceneFiles_ = nullptr;
    std::vector<Atmospheric*> atmospherics_;
    std::vector<Effect*> effects_;
    int freeBitmapsCount_ = 0;
    std::vector<ExitCallback*> exitCallbacks_;
};

// The interface handed to objects whose parameters are edited in the command panel.
class IObjParam : public Interface {};

// The process-wide host interface; never null.
Interface* GetCOREInterface();
IObjParam* GetIObjParam();
void ResetCOREInterface();
