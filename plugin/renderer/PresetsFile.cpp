/*
 * Saves, loads, lists and deletes groups of parameter values in a text file, and drives the dialog
 * that offers this. Saving turns parameter blocks into text and hands it to rewrite, which locks,
 * reads the file, drops the old entry, appends the new one and replaces the file. Loading walks
 * the file with PresetTokenizer and sets values in the blocks as it meets them, without taking the
 * lock. The block index ties the steps together: it is the bit in a mask, the number in the file
 * and the item data in the list box. Failures come back as a PresetsOutcome, which the dialog
 * shows.
 */
#include "plugin/renderer/PresetsFile.h"

#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>

#include "host/core/Interface.h"
#include "host/core/MessageBox.h"
#include "host/core/ParamBlock2.h"
#include "host/ui/CommonDialogs.h"
#include "host/ui/Dialog.h"
#include "platform/SafeFile.h"
#include "plugin/renderer/ORender.h"
#include "plugin/renderer/PluginStrings.h"
#include "plugin/renderer/PresetsReader.h"
#include "plugin/renderer/RendererTemplates.h"

namespace {

constexpr int kFirstRollout = 1;
constexpr int kLastRollout = 14;

// A non-zero string id wins over the stored text. Returning a std::string copies the title out of
// GetString's shared buffer before the next lookup overwrites it, and an unknown id becomes an
// empty title instead of a null pointer.
std::string blockTitle(IParamBlock2* pb) {
    const LocalName& n = pb->GetLocalName();
    const char* text = n.stringId ? GetString(n.stringId) : n.text.c_str();
    return text ? text : "";
}

// Reads the file; a missing file is empty. False (with the reason) when it cannot be read.
bool readPresets(const std::string& path, std::string& bytes, std::string& error) {
    bytes.clear();
    std::error_code ec = platform::readFileNoFollow(path, bytes, 16u << 20);
    // Treating a missing file as empty lets the very first save take the same path as later ones.
    if (!ec || ec == std::errc::no_such_file_or_directory) {
        if (ec)
            bytes.clear();
        return true;
    }
    error = "cannot read " + path + ": " + ec.message();
    return false;
}

// An exclusive lock beside the file for the length of one rewrite.
class RewriteLock {
public:
    // The lock is on a separate file because the presets file is replaced by a rename: a lock on
    // the replaced file would not hold back a process that opens the new one. Failure is not
    // thrown, so the caller has to ask locked().
    explicit RewriteLock(const std::string& path) {
        std::error_code ec;
        fd_ = platform::openNoFollow(path + ".lock", O_RDWR | O_CREAT, ec, 0600);
        if (fd_) {
            // flock waits for the other holder, and a signal can interrupt that wait. Only that
            // case is tried again; another error leaves locked_ false.
            int r;
            do
                r = flock(fd_.get(), LOCK_EX);
            while (r != 0 && errno == EINTR);
            locked_ = r == 0;
        }
    }
    // The unlock runs before fd_ is destroyed, while the descriptor is still open. The lock file
    // itself stays on disk.
    ~RewriteLock() {
        if (locked_)
            flock(fd_.get(), LOCK_UN);
    }
    bool locked() const { return locked_; }

private:
    platform::UniqueFd fd_;
    bool locked_ = false;
};

void appendLine(std::string& out, const std::string& line) {
    out += line;
    out += "\r\n";
}

// The result is cut at 639 characters. Three floats of the largest size need at most 47 characters
// each with "%.6f", so they fit; string values are joined outside this function and are not cut.
std::string format(const char* fmt, auto... args) {
    char buf[640];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// The written form of the block's parameters; string values with a double quote are left
// out (the file has no escapes) and named in `skipped`.
void writeRollout(std::string& out, int index, IParamBlock2* pb, TimeValue t, std::string& skipped) {
    appendLine(out, format("  rollup %i \"%s\" {", index, blockTitle(pb).c_str()));
    ParamBlockDesc2* d = pb->GetDesc();
    for (int i = 0; i < d->Count(); i++) {
        const ParamDef& p = d->ParamByIndex(i);
        std::string value;
        Interval valid = FOREVER;
        if (p.isFloat()) {
            float f = 0;
            pb->GetValue(p.id, t, f, valid);
            value = format("%.6f", double(f));
        } else if (p.type == TYPE_INT) {
            value = format("%d", pb->GetInt(p.id, t));
        } else if (p.type == TYPE_BOOL) {
            value = format("%i", pb->GetInt(p.id, t));
        } else if (p.isTriple()) {
            Point3 v = pb->GetPoint3(p.id, t);
            // A colour is fetched again as a Color and its r, g and b take the places of x, y and
            // z; readParameter makes the reverse choice by the same type test.
            if (p.type == TYPE_RGBA) {
                Color c = pb->GetColor(p.id, t);
                v = Point3(c.r, c.g, c.b);
            }
            value = format("%.6f %.6f %.6f", double(v.x), double(v.y), double(v.z));
        } else if (p.isString()) {
            std::string s = pb->GetStr(p.id, t);
            // A quote inside the value would end the string early on reading, and a value longer
            // than kMaxToken would make the tokenizer fail, after which rewrite would refuse the
            // whole file. A skipped parameter gets no line, so a later load leaves its current
            // value alone.
            if (s.find('"') != std::string::npos || s.size() > PresetTokenizer::kMaxToken) {
                skipped += (skipped.empty() ? "" : ", ") + p.internalName;
                continue;
            }
            value = "\"" + s + "\"";
        }
        // The id is written as a signed 16-bit number and may carry a minus sign, which
        // readInteger accepts. Loading goes by this id; the name is read back but not used.
        appendLine(out, format("    parameter %d \"%s\" ", int(short(p.id)), p.internalName.c_str()) + value);
    }
    appendLine(out, "  }");
}

// Reads one parameter value of the declared type and sets it; an id the block lacks is
// passed over with its value.
void readParameter(PresetTokenizer& t, IParamBlock2* pb, ParamID id, TimeValue time) {
    const ParamDef* p = pb->GetDesc()->GetParamDef(id);
    if (!p) {
        // An unread value would stop the next readIdentifier at its digit or quote and so end the
        // rollout's parameter loop early.
        t.skipValues();
        return;
    }
    if (p->isFloat()) {
        float f;
        if (t.readReal(f))
            pb->SetValue(id, time, f);
    } else if (p->isInt()) {
        int v;
        if (t.readInteger(v))
            pb->SetValue(id, time, v);
    } else if (p->isTriple()) {
        float x, y, z;
        // All three numbers must be read before anything is set, so a triple that fails to read
        // leaves the parameter as it was.
        if (t.readReal(x) && t.readReal(y) && t.readReal(z)) {
            if (p->type == TYPE_RGBA)
                pb->SetValue(id, time, Color(x, y, z));
            else
                pb->SetValue(id, time, Point3(x, y, z));
        }
    } else if (p->isString()) {
        std::string s;
        if (t.readString(s))
            pb->SetValue(id, time, s);
    }
}

std::string fileProblem(const std::string& path, const std::string& error) {
    return path + " cannot be read to its end (" + error + ")";
}

} // namespace

std::string presetsFilePath() {
    return std::string(GetCOREInterface()->GetDir(APP_PLUGCFG_DIR)) + "orvo.cfg";
}

// Names found before a reading error are still returned, so a filled list does not prove that the
// file could be read to its end. On success `problem` is set to an empty string.
std::vector<std::string> listPresets(const std::string& path, std::string* problem) {
    std::string bytes, error;
    if (!readPresets(path, bytes, error)) {
        if (problem)
            *problem = error;
        return {};
    }
    PresetScan scan = scanPresets(bytes);
    if (problem)
        *problem = scan.error.empty() ? std::string() : fileProblem(path, scan.error);
    return scan.names;
}

namespace {
// Rewrites the file without `name`, then with `addition` appended; under the lock.
PresetsOutcome rewrite(const std::string& path, const std::string& name, const std::string& addition) {
    std::error_code ec;
    // The result is ignored on purpose of the next step: without the folder, the lock file cannot
    // be opened and the locked() test reports it.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // Taken before the read, because the new contents are computed from the old ones. Two
    // processes that both read first would each write a file without the other's new preset.
    RewriteLock lock(path);
    if (!lock.locked())
        return {false, "cannot lock " + path + " for rewriting; the file is unchanged"};
    std::string bytes, error, kept;
    if (!readPresets(path, bytes, error))
        return {false, error + "; the file is unchanged"};
    if (!removePreset(bytes, name, kept, error))
        return {false, fileProblem(path, error) + "; it is not rewritten"};
    kept += addition;
    if (std::error_code ec = platform::writeFileAtomically(path, kept))
        return {false, "cannot write " + path + ": " + ec.message() + "; the old file is kept"};
    return {};
}
} // namespace

// A name that is not in the file is no error: everything is kept and the outcome is ok.
PresetsOutcome deletePreset(const std::string& path, const std::string& name) {
    return rewrite(path, name, "");
}

PresetsOutcome savePreset(const std::string& path, const std::string& name, uint32_t mask, ORender* r) {
    if (name.empty())
        return {false, "a preset needs a name"};
    if (name.find('"') != std::string::npos || name.size() > PresetTokenizer::kMaxToken)
        return {false, "a preset name cannot hold a double quote or pass 511 characters"};
    if (!r)
        return {false, "no renderer"};
    const TimeValue t = GetCOREInterface()->GetTime();
    std::string text, skipped;
    appendLine(text, "preset \"" + name + "\" {");
    // With mask 6 (binary 110) blocks 1 and 2 are written. Blocks that the renderer lacks are
    // passed over without a warning, and a mask of 0 gives a preset without rollouts.
    for (int i = kFirstRollout; i <= kLastRollout; i++)
        if (mask & (1u << i))
            if (IParamBlock2* pb = r->GetParamBlock(i))
                writeRollout(text, i, pb, t, skipped);
    appendLine(text, "}");
    // The text is complete before rewrite takes the lock, so other processes wait only for the
    // file work.
    PresetsOutcome o = rewrite(path, name, text);
    if (o.ok && !skipped.empty())
        o.message = "left out of the preset (a double quote cannot be stored): " + skipped;
    return o;
}

PresetsOutcome loadPreset(const std::string& path, const std::string& name, uint32_t mask, ORender* r) {
    std::string bytes, error;
    if (!readPresets(path, bytes, error))
        return {false, error};
    if (!r)
        return {false, "no renderer"};
    const TimeValue time = GetCOREInterface()->GetTime();
    PresetTokenizer t(bytes);
    std::string word;
    bool found = false;
    // readIdentifier returns false at a brace or at the end without raising an error, and the
    // nested loops below rely on that to stop in front of a closing brace. Of two presets with the
    // same name, the first is loaded.
    while (!found && t.readIdentifier(word)) {
        if (word != "preset")
            continue;
        std::string presetName;
        if (!t.readString(presetName))
            break;
        if (!t.readOpenBrace())
            continue;
        if (presetName != name) {
            // This also consumes the preset's closing brace, so the next word is read at the top
            // level again.
            t.skipBody();
            continue;
        }
        found = true;
        while (t.readIdentifier(word)) {
            if (word != "rollup")
                continue;
            int index = 0;
            std::string title;
            // The title has to be present but is not compared; the index alone picks the block.
            if (!t.readInteger(index) || !t.readString(title) || !t.readOpenBrace())
                break;
            IParamBlock2* pb = r->GetParamBlock(index);
            if (!pb) {
                t.fail("a rollup of block " + std::to_string(index) + ", which the renderer has not");
                break;
            }
            // Block 0 lies below the saved range and is not applied whatever the mask says. The &
            // 31 keeps the shift within the width of the mask.
            if (index == 0 || !(mask & (1u << (index & 31)))) {
                t.skipBody();
                continue;
            }
            std::string pname;
            while (t.readIdentifier(word)) {
                int id = 0;
                if (!t.readInteger(id) || !t.readString(pname))
                    break;
                // Each value takes effect at once, so an error further on leaves the parameters
                // already read changed.
                readParameter(t, pb, ParamID(id), time);
            }
            if (!t.readCloseBrace())
                break;
        }
        t.readCloseBrace();
    }
    // Tested before `found`, since a reading error ahead of the wanted preset would otherwise be
    // reported as a missing preset.
    if (t.failed())
        return {false, "reading preset \"" + name + "\" stopped: " + t.error()};
    if (!found)
        return {false, "there is no preset \"" + name + "\" in " + path};
    return {};
}

// Bits 1 to 14 add up to 0x7FFE; bit 0 stays clear.
uint32_t allPresetRollouts() {
    uint32_t m = 0;
    for (int i = kFirstRollout; i <= kLastRollout; i++)
        m |= 1u << i;
    return m;
}

int presetRolloutOfTitle(ORender* r, const std::string& title) {
    for (int i = kFirstRollout; r && i <= kLastRollout; i++)
        if (IParamBlock2* pb = r->GetParamBlock(i); pb && strcasecmp(blockTitle(pb).c_str(), title.c_str()) == 0)
            return i;
    return -1;
}

void listRollouts(ORender* r, HWND list) {
    SendMessage(list, LB_RESETCONTENT, 0, 0);
    for (int i = 0; r && i < ORender::kNumBlocks; i++) {
        IParamBlock2* pb = r->GetParamBlock(i);
        if (!pb || strcasecmp(blockTitle(pb).c_str(), "about") == 0)
            continue;
        const std::string title = blockTitle(pb);
        // A sorted list box may insert the title anywhere, so the returned position is used to
        // attach the block index. selectedMask later reads that index and not the position.
        int item = int(SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(title.c_str())));
        SendMessage(list, LB_SETITEMDATA, WPARAM(item), i);
    }
    // Position -1 addresses every item of a multiple-selection list box.
    SendMessage(list, LB_SETSEL, TRUE, -1);
}

namespace {

std::string comboText(HWND hWnd) {
    // The cut keeps a typed name within the length that savePreset accepts.
    std::string name = GetDlgItemText(hWnd, 897);
    return name.substr(0, PresetTokenizer::kMaxToken);
}

uint32_t selectedMask(HWND hWnd) {
    HWND list = GetDlgItem(hWnd, 20095);
    uint32_t mask = 0;
    const int n = int(SendMessage(list, LB_GETCOUNT, 0, 0));
    // LB_GETSEL is positive for a selected item and -1 on error, so the test takes selected items
    // only. Selected items with data 1 and 3 give the mask 2 + 8 = 10.
    for (int i = 0; i < n; i++)
        if (SendMessage(list, LB_GETSEL, WPARAM(i), 0) > 0)
            mask |= 1u << (SendMessage(list, LB_GETITEMDATA, WPARAM(i), 0) & 31);
    return mask;
}

void fillPresets(HWND hWnd) {
    HWND combo = GetDlgItem(hWnd, 897);
    // CB_RESETCONTENT clears the edit field too, so the typed name is kept aside and put back
    // after the refill.
    const std::string keep = GetWindowText(combo);
    SendMessage(combo, CB_RESETCONTENT, 0, 0);
    for (const std::string& n : listPresets(presetsFilePath()))
        SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n.c_str()));
    SetWindowText(combo, keep.c_str());
}

void report(HWND hWnd, const PresetsOutcome& o) {
    if (!o.message.empty())
        MessageBox(hWnd, o.message.c_str(), "Orvo", MB_OK | (o.ok ? MB_ICONWARNING : MB_ICONERROR));
}

} // namespace

INT_PTR presetsDlgProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored the pointer, which matters because a dialog receives
    // some messages before that one.
    auto* r = reinterpret_cast<ORender*>(GetWindowLongPtr(hWnd, GWLP_USERDATA));
    switch (msg) {
    case WM_INITDIALOG:
        SetWindowLongPtr(hWnd, GWLP_USERDATA, lParam);
        r = reinterpret_cast<ORender*>(lParam);
        fillPresets(hWnd);
        listRollouts(r, GetDlgItem(hWnd, 20095));
        SetDlgItemText(hWnd, 20087, presetsFilePath().c_str());
        return TRUE;
    case WM_ACTIVATE:
        // The host's keyboard shortcuts are off while the dialog is active, so that typing a name
        // does not trigger them. The closing branches switch them on again as well.
        if (LOWORD(wParam) == WA_INACTIVE)
            EnableAccelerators();
        else
            DisableAccelerators();
        return FALSE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam), code = HIWORD(wParam);
        if (id == 20093) {
            if (code == BN_CLICKED)
                report(hWnd, savePreset(presetsFilePath(), comboText(hWnd), selectedMask(hWnd), r));
            fillPresets(hWnd);
        } else if (id == 20092 && code == BN_CLICKED) {
            const std::string name = comboText(hWnd);
            if (!name.empty())
                report(hWnd, loadPreset(presetsFilePath(), name, selectedMask(hWnd), r));
        } else if (id == 897 && code == CBN_DBLCLK) {
            // Both messages are queued in this order, so the load is handled before the close,
            // each through the same branch as its button.
            PostMessage(hWnd, WM_COMMAND, MAKEWPARAM(20092, BN_CLICKED), 0);
            PostMessage(hWnd, WM_COMMAND, MAKEWPARAM(20094, BN_CLICKED), 0);
        } else if ((id == 20094 && code == BN_CLICKED) || id == IDCANCEL) {
            EnableAccelerators();
            EndDialog(hWnd, IDOK);
        } else {
            return FALSE;
        }
        return TRUE;
    }
    case WM_CLOSE:
        EnableAccelerators();
        EndDialog(hWnd, IDOK);
        return TRUE;
    default: return FALSE;
    }
}

// The call is modal and returns after EndDialog, so `r` has to stay valid only until then.
void openPresetsDialog(ORender* r) {
    DialogBoxParam(pluginModuleHandle(), kDlgPresets, GetCOREInterface()->GetMainHWnd(), presetsDlgProc,
                   reinterpret_cast<LPARAM>(r));
}
