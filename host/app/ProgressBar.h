#pragma once
// The render progress callback of the program. On a terminal, a one-line bar on standard
// error, "frame 2 of 5 [##########          ]  50% Rendering", redrawn in place when the
// percentage or the title changes. Elsewhere (a pipe, a log file) plain lines only, nothing
// drawn over: "frame 2 of 5: Rendering" once per stage and "frame 2 of 5: Rendering 50%" at
// each tenth of it. Progress answers RENDPROG_ABORT once the cancel test says so (the
// program's Ctrl-C), and keeps answering it. Host's thread only.

#include <functional>
#include <mutex>
#include <ostream>
#include <string>

#include "host/render/RendProgressCallback.h"

class ProgressBar : public RendProgressCallback {
public:
    // `terminal`: whether `out` is a terminal, where the bar is drawn in place.
    ProgressBar(std::ostream& out, std::function<bool()> cancelRequested, bool terminal = true);

    void SetTitle(const char* title) override;
    int Progress(int done, int total) override;

    // The frame the next progress belongs to (1-based) and how many there are.
    void setFrame(int index, int count);
    // Ends the bar's line when one was drawn.
    void finish();
    // A line of text of its own (the host's debug output) above the bar, which is then drawn
    // again. Any thread may call it.
    void message(const std::string& text);
    // Whether a Progress call has reported the cancel.
    bool cancelReported() const { return cancelReported_; }

private:
    void draw();
    // The plain line of the stage, with the percentage when it is not the stage's start.
    void plainLine(bool withPercent);

    std::mutex lock_; // one writer at a time: messages come from render threads too
    std::ostream& out_;
    std::function<bool()> cancelRequested_;
    std::string title_;
    int frame_ = 1, frames_ = 1;
    int percent_ = -1;
    bool drawn_ = false;
    size_t lastLength_ = 0;
    bool cancelReported_ = false;
    bool terminal_ = true;
    int decile_ = 0; // plain lines: the last tenth of the stage written
};
