#pragma once
// The common dialogs of the headless host (open and save file, choose folder, choose font),
// the clipboard, the mouse cursor and the host's keyboard accelerators.
//
// As with message boxes, a process-wide responder answers the dialogs: the default one
// cancels each (there is no user) and says so on standard error; tests and the command line
// install a ScriptedDialogResponder that answers from queues, records every request and
// cancels once a queue is used up. No lock is held while a responder answers.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/core/HostTypes.h"

// ---- file dialogs ----
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

struct OPENFILENAME {
    HWND hwndOwner = nullptr;
    HINSTANCE hInstance = nullptr;
    // Label and pattern pairs, each ended by a zero byte, the list by another.
    const char* lpstrFilter = nullptr;
    DWORD nFilterIndex = 0;
    char* lpstrFile = nullptr;  // in: the initial name; out: the chosen path
    DWORD nMaxFile = 0;
    const char* lpstrInitialDir = nullptr;
    const char* lpstrTitle = nullptr;
    DWORD Flags = 0;
    const char* lpstrDefExt = nullptr;
};

struct FileDialogRequest {
    bool save = false;
    HWND owner = nullptr;
    std::vector<std::pair<std::string, std::string>> filter;
    int filterIndex = 0;
    std::string initialName;
    std::string title;
    DWORD flags = 0;
    std::string defaultExtension;
};

// Both answer TRUE with the chosen path in lpstrFile; FALSE when cancelled or when the path
// (with the default extension added to a name without one) does not fit the buffer.
BOOL GetOpenFileName(OPENFILENAME* ofn);
BOOL GetSaveFileName(OPENFILENAME* ofn);

// ---- folder dialog ----
struct FolderDialogRequest {
    HWND owner = nullptr;
    std::string title;
    std::string initial;
};
// TRUE with the chosen folder in `out`.
BOOL BrowseForFolder(HWND owner, const char* title, const char* initial, std::string& out);

// ---- font dialog ----
struct LOGFONT {
    int32_t lfHeight = 0;
    int32_t lfWidth = 0;
    int32_t lfEscapement = 0;
    int32_t lfOrientation = 0;
    int32_t lfWeight = 0;
    uint8_t lfItalic = 0;
    uint8_t lfUnderline = 0;
    uint8_t lfStrikeOut = 0;
    uint8_t lfCharSet = 0;
    uint8_t lfOutPrecision = 0;
    uint8_t lfClipPrecision = 0;
    uint8_t lfQuality = 0;
    uint8_t lfPitchAndFamily = 0;
    char lfFaceName[32] = {};
};

constexpr DWORD CF_SCREENFONTS = 0x00000001;
constexpr DWORD CF_INITTOLOGFONTSTRUCT = 0x00000040;

struct CHOOSEFONT {
    HWND hwndOwner = nullptr;
    LOGFONT* lpLogFont = nullptr;
    DWORD Flags = 0;
};

struct FontDialogRequest {
    HWND owner = nullptr;
    LOGFONT font;  // what the dialog starts from (with CF_INITTOLOGFONTSTRUCT)
    DWORD flags = 0;
};
// TRUE with the chosen font in *lpLogFont.
BOOL ChooseFont(CHOOSEFONT* cf);

// ---- responders ----
class DialogResponder {
public:
    virtual ~DialogResponder() = default;
    virtual std::optional<std::string> file(const FileDialogRequest& r) = 0;
    virtual std::optional<std::string> folder(const FolderDialogRequest& r) = 0;
    virtual std::optional<LOGFONT> font(const FontDialogRequest& r) = 0;
};

// Cancels every dialog and says so on standard error.
class DefaultDialogResponder : public DialogResponder {
public:
    std::optional<std::string> file(const FileDialogRequest& r) override;
    std::optional<std::string> folder(const FolderDialogRequest& r) override;
    std::optional<LOGFONT> font(const FontDialogRequest& r) override;
};

class ScriptedDialogResponder : public DialogResponder {
public:
    // A file or folder answer; nullopt stands for Cancel.
    void pushFile(std::optional<std::string> path);
    void pushFolder(std::optional<std::string> path);
    void pushFont(std::optional<LOGFONT> font);

    std::optional<std::string> file(const FileDialogRequest& r) override;
    std::optional<std::string> folder(const FolderDialogRequest& r) override;
    std::optional<LOGFONT> font(const FontDialogRequest& r) override;

    std::vector<FileDialogRequest> fileRequests() const;
    std::vector<FolderDialogRequest> folderRequests() const;
    std::vector<FontDialogRequest> fontRequests() const;

private:
    mutable std::mutex lock_;
    std::deque<std::optional<std::string>> files_, folders_;
    std::deque<std::optional<LOGFONT>> fonts_;
    std::vector<FileDialogRequest> fileRequests_;
    std::vector<FolderDialogRequest> folderRequests_;
    std::vector<FontDialogRequest> fontRequests_;
};

// Installs `r` (not owned; null restores the default); answers the previous one.
DialogResponder* SetDialogResponder(DialogResponder* r);

// ---- clipboard ----
void SetClipboardText(const std::string& text);
std::string GetClipboardText();

// ---- cursor ----
using HCURSOR = void*;
constexpr int IDC_ARROW = 32512;
// A cursor of the module's resources (or, with no module, a system cursor): the same handle
// for the same pair; never null.
HCURSOR LoadCursor(HINSTANCE module, int id);
void DestroyCursor(HCURSOR c);
// Answers the previous cursor.
HCURSOR SetCursor(HCURSOR c);
HCURSOR GetCursor();
// The resource id behind a handle (0 for an unknown one).
int CursorResourceId(HCURSOR c);

// ---- keyboard accelerators ----
void DisableAccelerators();
void EnableAccelerators();
bool AcceleratorsEnabled();
