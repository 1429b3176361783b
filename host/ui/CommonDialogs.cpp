/*
 * Turns dialog calls into plain request objects, hands them to the installed responder and writes
 * an accepted answer back to the caller. ScriptedDialogResponder logs each request and pops the
 * next queued answer, both under its own lock. The clipboard and the cursor table are process-wide
 * and each has its own mutex, while the responder pointer and the accelerator flag are atomics.
 */
#include "host/ui/CommonDialogs.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace {

DefaultDialogResponder defaultResponder;
std::atomic<DialogResponder*> current{nullptr};

// Null in current stands for the default responder. Only a pointer is read here, so an installed
// responder must stay alive until calls using it have returned.
DialogResponder& responder() {
    DialogResponder* r = current.load();
    return r ? *r : defaultResponder;
}

std::vector<std::pair<std::string, std::string>> parseFilter(const char* f) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!f)
        return out;
    // Pairs until an empty string; a list of at most 64 pairs is read.
    for (int n = 0; *f && n < 64; n++) {
        std::string label = f;
        f += label.size() + 1;
        std::string pattern = f;
        f += pattern.size() + 1;
        // An empty pattern means the zero byte that ends the list has been consumed, so reading on
        // would run past it. "Images\0*.png\0\0" gives one pair, Images and *.png.
        const bool last = pattern.empty();
        out.emplace_back(std::move(label), std::move(pattern));
        if (last)
            break;
    }
    return out;
}

BOOL fileDialog(OPENFILENAME* ofn, bool save) {
    if (!ofn)
        return FALSE;
    FileDialogRequest r;
    r.save = save;
    r.owner = ofn->hwndOwner;
    r.filter = parseFilter(ofn->lpstrFilter);
    r.filterIndex = int(ofn->nFilterIndex);
    // The buffer may lack a terminator, so the scan stops at nMaxFile.
    if (ofn->lpstrFile && ofn->nMaxFile)
        r.initialName.assign(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile));
    r.title = ofn->lpstrTitle ? ofn->lpstrTitle : "";
    r.flags = ofn->Flags;
    r.defaultExtension = ofn->lpstrDefExt ? ofn->lpstrDefExt : "";
    std::optional<std::string> path = responder().file(r);
    if (!path)
        return FALSE;
    std::string p = *path;
    const size_t slash = p.find_last_of('/');
    const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    // Only the part after the last slash decides: v1.2/scene with extension txt becomes
    // v1.2/scene.txt, while a.b stays as it is.
    if (!r.defaultExtension.empty() && !base.empty() && base.find('.') == std::string::npos)
        p += "." + r.defaultExtension;
    // The terminator counts too: a path of 10 characters needs nMaxFile of at least 11. On failure
    // the caller's buffer keeps its contents.
    if (!ofn->lpstrFile || p.size() + 1 > ofn->nMaxFile)
        return FALSE;
    std::memcpy(ofn->lpstrFile, p.c_str(), p.size() + 1);
    return TRUE;
}

std::mutex clipLock;
std::string clipboard;

std::mutex cursorLock;
// Never destroyed: plug-ins let go of their cursors when they are unloaded, which may be
// after this library's static objects are gone.
std::map<std::pair<HINSTANCE, int>, std::unique_ptr<int>>& cursors() {
    static auto* c = new std::map<std::pair<HINSTANCE, int>, std::unique_ptr<int>>;
    return *c;
}
HCURSOR currentCursor = nullptr;

std::atomic<bool> accelerators{true};

} // namespace

BOOL GetOpenFileName(OPENFILENAME* ofn) { return fileDialog(ofn, false); }
BOOL GetSaveFileName(OPENFILENAME* ofn) { return fileDialog(ofn, true); }

BOOL BrowseForFolder(HWND owner, const char* title, const char* initial, std::string& out) {
    std::optional<std::string> p =
        responder().folder(FolderDialogRequest{owner, title ? title : "", initial ? initial : ""});
    if (!p)
        return FALSE;
    out = *p;
    return TRUE;
}

BOOL ChooseFont(CHOOSEFONT* cf) {
    if (!cf || !cf->lpLogFont)
        return FALSE;
    FontDialogRequest r{cf->hwndOwner, {}, cf->Flags};
    // Without the flag the request carries a zeroed font, though lpLogFont is still needed to
    // receive the answer.
    if (cf->Flags & CF_INITTOLOGFONTSTRUCT)
        r.font = *cf->lpLogFont;
    std::optional<LOGFONT> f = responder().font(r);
    if (!f)
        return FALSE;
    *cf->lpLogFont = *f;
    // A responder may fill all 32 bytes of the name; the last is forced to zero so it can be read
    // as a C string.
    cf->lpLogFont->lfFaceName[sizeof cf->lpLogFont->lfFaceName - 1] = 0;
    return TRUE;
}

std::optional<std::string> DefaultDialogResponder::file(const FileDialogRequest& r) {
    std::fprintf(stderr, "[file dialog] %s \"%s\" -> Cancel\n", r.save ? "save" : "open", r.title.c_str());
    return std::nullopt;
}

std::optional<std::string> DefaultDialogResponder::folder(const FolderDialogRequest& r) {
    std::fprintf(stderr, "[folder dialog] \"%s\" -> Cancel\n", r.title.c_str());
    return std::nullopt;
}

std::optional<LOGFONT> DefaultDialogResponder::font(const FontDialogRequest&) {
    std::fprintf(stderr, "[font dialog] -> Cancel\n");
    return std::nullopt;
}

void ScriptedDialogResponder::pushFile(std::optional<std::string> p) {
    std::lock_guard<std::mutex> g(lock_);
    files_.push_back(std::move(p));
}

void ScriptedDialogResponder::pushFolder(std::optional<std::string> p) {
    std::lock_guard<std::mutex> g(lock_);
    folders_.push_back(std::move(p));
}

void ScriptedDialogResponder::pushFont(std::optional<LOGFONT> f) {
    std::lock_guard<std::mutex> g(lock_);
    fonts_.push_back(f);
}

namespace {
// An empty queue and a queued Cancel both come back as nullopt. The caller must hold lock_, since
// the queue is changed here.
template <class T> std::optional<T> take(std::deque<std::optional<T>>& q) {
    if (q.empty())
        return std::nullopt;
    std::optional<T> v = std::move(q.front());
    q.pop_front();
    return v;
}
} // namespace

std::optional<std::string> ScriptedDialogResponder::file(const FileDialogRequest& r) {
    std::lock_guard<std::mutex> g(lock_);
    fileRequests_.push_back(r);
    return take(files_);
}

std::optional<std::string> ScriptedDialogResponder::folder(const FolderDialogRequest& r) {
    std::lock_guard<std::mutex> g(lock_);
    folderRequests_.push_back(r);
    return take(folders_);
}

std::optional<LOGFONT> ScriptedDialogResponder::font(const FontDialogRequest& r) {
    std::lock_guard<std::mutex> g(lock_);
    fontRequests_.push_back(r);
    return take(fonts_);
}

std::vector<FileDialogRequest> ScriptedDialogResponder::fileRequests() const {
    std::lock_guard<std::mutex> g(lock_);
    return fileRequests_;
}

std::vector<FolderDialogRequest> ScriptedDialogResponder::folderRequests() const {
    std::lock_guard<std::mutex> g(lock_);
    return folderRequests_;
}

std::vector<FontDialogRequest> ScriptedDialogResponder::fontRequests() const {
    std::lock_guard<std::mutex> g(lock_);
    return fontRequests_;
}

// Returns the raw pointer, null if the default was in use, so passing it back later restores the
// earlier state.
DialogResponder* SetDialogResponder(DialogResponder* r) { return current.exchange(r); }

void SetClipboardText(const std::string& text) {
    std::lock_guard<std::mutex> g(clipLock);
    clipboard = text;
}

std::string GetClipboardText() {
    std::lock_guard<std::mutex> g(clipLock);
    return clipboard;
}

// The handle is the address of an int on the heap, so it stays the same as the map grows. Loads
// are not counted: one DestroyCursor ends the handle for everyone who loaded that pair.
HCURSOR LoadCursor(HINSTANCE module, int id) {
    std::lock_guard<std::mutex> g(cursorLock);
    std::unique_ptr<int>& c = cursors()[{module, id}];
    if (!c)
        c = std::make_unique<int>(id);
    return c.get();
}

void DestroyCursor(HCURSOR c) {
    std::lock_guard<std::mutex> g(cursorLock);
    for (auto it = cursors().begin(); it != cursors().end(); ++it)
        if (it->second.get() == c) {
            cursors().erase(it);
            // Cleared so that GetCursor does not hand out a freed handle.
            if (currentCursor == c)
                currentCursor = nullptr;
            return;
        }
}

HCURSOR SetCursor(HCURSOR c) {
    std::lock_guard<std::mutex> g(cursorLock);
    HCURSOR old = currentCursor;
    currentCursor = c;
    return old;
}

HCURSOR GetCursor() {
    std::lock_guard<std::mutex> g(cursorLock);
    return currentCursor;
}

// Compares addresses instead of dereferencing c, so a destroyed or foreign handle is never read.
int CursorResourceId(HCURSOR c) {
    std::lock_guard<std::mutex> g(cursorLock);
    for (auto& [key, value] : cursors())
        if (value.get() == c)
            return *value;
    return 0;
}

// A flag, not a count: one EnableAccelerators undoes any number of disables.
void DisableAccelerators() { accelerators = false; }
void EnableAccelerators() { accelerators = true; }
bool AcceleratorsEnabled() { return accelerators; }
