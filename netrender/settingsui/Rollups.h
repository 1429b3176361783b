#pragma once
// Rollups: a modeless dialog that holds one rollup control, makes its pages from page
// descriptors and binds edit-plus-spinner pairs on the pages to numbered values through
// binding tables (table k belongs to page k). Subclasses supply the pages' handling and the
// values behind the bindings.
//
// The dialog keeps its width and height from its creation: it can be made narrower (down to
// 30) but never wider than that, nor lower than 18, and the rollup control follows its size.

#include <vector>

#include "host/core/HostTypes.h"
#include "host/ui/CustomControls.h"
#include "host/ui/RollupWindow.h"
#include "host/ui/Window.h"

namespace netrender {

class Rollups;

struct RollupPageDesc {
    int templateId = 0;
    DWORD flags = 0;             // for the rollup window's append
    const char* title = nullptr;
    Rollups* owner = nullptr;    // filled in when the page is added
    int index = 0;               // filled in when the page is added
};

struct SpinnerBinding {
    enum Type : int { kInt = 0, kFloat = 1 };
    int type = kInt;
    int index = 0;      // the bound value's number for the owner's get and set
    float min = 0, max = 0;
    float scale = 0;
    float defaultValue = 0;
    int editId = 0;
    int spinnerId = 0;

    static SpinnerBinding integer(int index, int min, int max, float scale, int defaultValue,
                                  int editId, int spinnerId);
    static SpinnerBinding floating(int index, float min, float max, float scale,
                                   float defaultValue, int editId, int spinnerId);
};

// Find operations search from the last binding to the first; null when none matches.
class SpinnerBindingTable {
public:
    void add(const SpinnerBinding& b) { bindings_.push_back(b); }
    const SpinnerBinding* findByEdit(int editId) const;
    const SpinnerBinding* findBySpinner(int spinnerId) const;
    int count() const { return int(bindings_.size()); }
    const SpinnerBinding& at(int i) const { return bindings_[std::size_t(i)]; }

private:
    std::vector<SpinnerBinding> bindings_;
};

class Rollups {
public:
    // Window sizes the dialog keeps to.
    static constexpr int kMinWidth = 30;
    static constexpr int kMinHeight = 18;
    static constexpr int kMinRollupHeight = 10;
    // What create answers when the module has no such dialog.
    static constexpr int kNoDialog = 1812;

    Rollups() = default;
    Rollups(const Rollups&) = delete;
    Rollups& operator=(const Rollups&) = delete;
    // Destroys the dialog when it is still there.
    virtual ~Rollups();

    // Makes the modeless dialog (its owner is `parent`) and takes the rollup window of
    // control `rollupId`. 0, kNoDialog, or -2 when the control has no rollup window.
    int create(HINSTANCE module, int dialogId, int rollupId, HWND parent, bool show);
    void addPageDescs(const RollupPageDesc* descs, int count);
    void addBindingTable(SpinnerBindingTable* table) { tables_.push_back(table); }
    // Appends every page to the rollup window, then sets up their spinners.
    virtual void addPages();
    void initSpinners(HWND page);
    // A spinner of a page changed: the bound value is set (last table first).
    virtual int onSpinnerChange(int spinnerId, HWND spinner);
    virtual INT_PTR dialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    virtual INT_PTR pageProc(RollupPageDesc* page, int pageId, HWND hwnd, UINT msg, WPARAM wp,
                             LPARAM lp);
    // The values behind the bindings; the base has none (assertion report, -1).
    virtual int getFloat(int index, float& out);
    virtual int getInt(int index, int& out);
    virtual int setFloat(int index, float value);
    virtual int setInt(int index, int value);
    // Deletes the pages, lets go of the rollup window and destroys the dialog.
    void destroy();

    HWND window() const { return hwnd_; }
    RollupWindow* rollup() const { return rollup_; }
    int createdWidth() const { return width_; }
    int createdHeight() const { return height_; }

private:
    // Deletes the pages and destroys the dialog; quietly: without telling its handling.
    void teardown(bool quietly);
    static INT_PTR mainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static INT_PTR pageDlgProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

    HWND hwnd_ = nullptr;
    HINSTANCE module_ = nullptr;
    int rollupId_ = 0;
    RollupWindow* rollup_ = nullptr;
    std::vector<RollupPageDesc> pages_;
    std::vector<SpinnerBindingTable*> tables_;
    int width_ = 0, height_ = 0;
};

} // namespace netrender
