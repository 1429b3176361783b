/*
 * Finds the files that the scene's objects need and cannot locate, and lets the user continue or
 * cancel the render. checkMissingFiles drives it: collectMissingFiles walks the node tree and then
 * the sequence's atmosphere, effect and environment maps, and each object reports into one
 * MissingFilesCollector. The collector's referrer is shared state that has to be set before each
 * walk, since RecordName stamps it on whatever is reported next. The resulting entries feed the
 * dialog, its clipboard text and the log.
 */
#include "plugin/missing/MissingFiles.h"

#include <unordered_set>

#include "common/Console.h"
#include "common/records/SequenceData.h"
#include "host/core/HostDebug.h"
#include "host/core/Interface.h"
#include "host/core/ParamBlock2.h"
#include "host/mtl/Texmap.h"
#include "host/render/Atmospheric.h"
#include "host/render/Effect.h"
#include "host/scene/INode.h"
#include "host/ui/CommonDialogs.h"
#include "host/ui/Dialog.h"
#include "host/ui/DialogTemplate.h"
#include "plugin/renderer/PluginStrings.h"
#include "plugin/renderer/PluginUi.h"
#include "plugin/renderer/RendererParams.h"

namespace {

// The host is told not to recurse because Walk follows the references itself.
constexpr DWORD kMissingFileFlags =
    FILE_ENUM_RENDER | FILE_ENUM_MISSING_ONLY | FILE_ENUM_DONT_RECURSE | FILE_ENUM_CHECK_AWORK1;
constexpr int kLogLevel = 20;

// The objects one check has asked, whose host marks are cleared when the check ends.
class Walk {
public:
    explicit Walk(MissingFilesCollector& c) : collector_(c) {}
    // order_ holds plain pointers, so the objects must outlive the Walk.
    ~Walk() {
        for (ReferenceTarget* t : order_)
            t->ClearAFlag(A_WORK1);
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    // Asks `root` and everything it reaches through references, depth first in reference
    // order, each at most once per check.
    void enumerate(ReferenceTarget* root) {
        // An explicit stack keeps long reference chains off the call stack.
        std::vector<ReferenceTarget*> stack{root};
        while (!stack.empty()) {
            ReferenceTarget* t = stack.back();
            stack.pop_back();
            // The test is made on popping, so an object may wait on the stack twice but is asked
            // once, and reference cycles end here. An object shared by two nodes is reported under
            // the first one only.
            if (!t || !visited_.insert(t).second)
                continue;
            order_.push_back(t);
            // A mark left by an earlier walk of the host must not hide the object.
            t->ClearAFlag(A_WORK1);
            t->EnumAuxFiles(collector_, kMissingFileFlags);
            // Pushed last to first so that reference 0 is popped first: with three references the
            // pushes are 2, 1, 0 and the visits 0, 1, 2.
            for (int i = t->NumRefs() - 1; i >= 0; i--)
                if (ReferenceTarget* r = t->GetReference(i))
                    stack.push_back(r);
        }
    }

private:
    MissingFilesCollector& collector_;
    std::unordered_set<ReferenceTarget*> visited_;
    std::vector<ReferenceTarget*> order_;
};

void walkNodes(Walk& walk, MissingFilesCollector& collector, INode* root) {
    std::vector<INode*> stack{root};
    while (!stack.empty()) {
        INode* n = stack.back();
        stack.pop_back();
        if (!n)
            continue;
        // Set before the walk, so files found anywhere below this node's references carry its
        // name.
        collector.referrer = n->GetName();
        walk.enumerate(n);
        // Children are pushed even when enumerate skipped a node already reached through a
        // reference, so no subtree is lost.
        for (int i = n->NumberOfChildren() - 1; i >= 0; i--)
            stack.push_back(n->GetChildNode(i));
    }
}

void logList(Console& console, const std::vector<MissingFileEntry>& list) {
    console.log(LOG_RENDERER, kLogLevel, "The following files are missing:\n");
    DebugPrint("Orvo: the following files are missing:\n");
    console.indent();
    for (const MissingFileEntry& e : list) {
        console.log(LOG_RENDERER, kLogLevel, "\"%s\" referred by %s\n", e.fileName.c_str(),
                    e.referrer.c_str());
        DebugPrint("  \"%s\" referred by %s\n", e.fileName.c_str(), e.referrer.c_str());
    }
    console.unindent();
}

} // namespace

void MissingFilesCollector::RecordName(const char* name) {
    // Repeats are kept: a file missing from two objects gives two entries. A null name becomes an
    // empty one, as a std::string cannot be built from null.
    entries.push_back({referrer, name ? name : ""});
}

// Returns 1 when at least one file is missing, else 0; entries of an earlier check are dropped
// first.
int collectMissingFiles(MissingFilesCollector& collector, const SequenceData& sd) {
    collector.entries.clear();
    collector.entries.reserve(20);
    {
        // One Walk serves the nodes and the extras, so a map already reached from a node is not
        // listed again under a label below. The inner scope clears the marks before the result is
        // returned.
        Walk walk(collector);
        walkNodes(walk, collector, sd.scene);
        // An override equal to the environment map becomes null and is skipped. If the GI and
        // reflection maps are the same object but differ from the environment map, its files
        // appear under the GI label alone.
        const struct {
            const char* referrer;
            ReferenceTarget* object;
        } extras[] = {
            {"<Atmospheres>", sd.atmosphere},
            {"<Effects>", sd.renderEffect},
            {"<Environment map>", sd.envMap},
            {"<Orvo env.GI map>", sd.giEnvMap != sd.envMap ? sd.giEnvMap : nullptr},
            {"<Orvo Refl/Refr map>", sd.reflEnvMap != sd.envMap ? sd.reflEnvMap : nullptr},
        };
        for (const auto& x : extras) {
            if (!x.object)
                continue;
            collector.referrer = x.referrer;
            walk.enumerate(x.object);
        }
    }
    return collector.entries.empty() ? 0 : 1;
}

std::string missingFilesText(const std::vector<MissingFileEntry>& list) {
    std::string text;
    for (const MissingFileEntry& e : list)
        text += e.referrer + "\t" + e.fileName + "\r\n";
    return text;
}

void registerMissingFilesTemplate(HINSTANCE module) {
    using K = ControlKind;
    DialogTemplate t;
    t.id = kDlgMissingFiles;
    t.caption = "Missing files";
    t.width = 300;
    t.height = 186;
    t.add(K::Label, -1, "The following files are missing:", {7, 7, 200, 8});
    ControlTemplate& list = t.add(K::ListBox, kMissingList, "", {7, 18, 286, 120});
    // The box sorts its lines, while the clipboard text and the log keep the order of the walk.
    list.sorted = true;
    t.add(K::CheckBox, kMissingCheckAgain, "Check for missing files in the future",
          {7, 144, 200, 10});
    t.add(K::Button, kMissingContinue, "Continue", {7, 164, 60, 14}).defaultButton = true;
    t.add(K::Button, kMissingCancel, "Cancel render", {72, 164, 60, 14});
    t.add(K::Button, kMissingCopy, "Copy list to clipboard", {193, 164, 100, 14});
    RegisterDialogTemplate(module, t);
}

INT_PTR missingFilesDlgProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored the pointer, and some messages arrive before that, hence
    // the tests of data below.
    auto* data = reinterpret_cast<MissingFilesDialogData*>(GetWindowLongPtr(hWnd, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG: {
        data = reinterpret_cast<MissingFilesDialogData*>(lParam);
        SetWindowLongPtr(hWnd, DWLP_USER, lParam);
        SendDlgItemMessage(hWnd, kMissingList, LB_SETHORIZONTALEXTENT, 2000, 0);
        static int tabStop = 150;
        // The tab stop lines up the file names in a second column after the referrers.
        SendDlgItemMessage(hWnd, kMissingList, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&tabStop));
        if (data && data->list)
            for (const MissingFileEntry& e : *data->list) {
                const std::string line = e.referrer + "\t" + e.fileName;
                SendDlgItemMessage(hWnd, kMissingList, LB_ADDSTRING, 0,
                                   reinterpret_cast<LPARAM>(line.c_str()));
            }
        SendDlgItemMessage(hWnd, kMissingCheckAgain, BM_SETCHECK,
                           data && data->checkAgain ? BST_CHECKED : BST_UNCHECKED, 0);
        return 1;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (id == kMissingContinue || id == kMissingCancel) {
            // The check box is read for Cancel as well as Continue, before EndDialog hands the
            // button's id back as the result of DialogBoxParam.
            if (data)
                data->checkAgain =
                    SendDlgItemMessage(hWnd, kMissingCheckAgain, BM_GETCHECK, 0, 0) == BST_CHECKED;
            EndDialog(hWnd, id);
        } else if (id == kMissingCopy && data && data->list) {
            // Copying leaves the dialog open.
            SetClipboardText(missingFilesText(*data->list));
        }
        return 1;
    }
    case WM_CLOSE:
        // Closing the box is its Cancel.
        return missingFilesDlgProc(hWnd, WM_COMMAND, MAKEWPARAM(kMissingCancel, BN_CLICKED), 0);
    default:
        return 0;
    }
}

void checkMissingFiles(Console& console, IParamBlock2* system, const SequenceData& sd,
                       bool netServer) {
    console.setTitle("Checking for missing files...");
    console.log(LOG_RENDERER, kLogLevel, "Checking for missing files.\n");
    MissingFilesCollector collector;
    if (!collectMissingFiles(collector, sd))
        return;
    // A net server gets no dialog, which would wait for an answer; it only logs the list and the
    // render goes on.
    if (!netServer) {
        ensurePluginUi();
        MissingFilesDialogData data;
        // The dialog borrows the entries; this is sound because DialogBoxParam returns only after
        // the box has closed.
        data.list = &collector.entries;
        data.checkAgain = 1;
        const INT_PTR r = DialogBoxParam(pluginModuleHandle(), kDlgMissingFiles,
                                         GetCOREInterface()->GetMainHWnd(), missingFilesDlgProc,
                                         reinterpret_cast<LPARAM>(&data));
        // Any other result, such as -1 when the box could not be created, leaves the stored
        // setting alone and does not abort.
        if (r == kMissingContinue || r == kMissingCancel) {
            if (system)
                system->SetValue(rparam::checkmissfiles, 0, data.checkAgain);
            if (r == kMissingCancel)
                console.setAbort(1);
        }
    }
    // Reached whichever button was pressed, so a cancelled render still has its list in the log.
    logList(console, collector.entries);
}
