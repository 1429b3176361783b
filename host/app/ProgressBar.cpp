/*
 * Turns the renderer's progress calls into text on a stream and answers each with continue or
 * abort. SetTitle and Progress write only when the stored title or percentage changes; draw
 * repaints one line in place, while plainLine adds a new one. The functions that change the
 * display take the lock, and draw and plainLine rely on their caller holding it, because the mutex
 * is not recursive.
 */
#include "host/app/ProgressBar.h"

#include <algorithm>

namespace {
constexpr int kBarWidth = 30;
}

ProgressBar::ProgressBar(std::ostream& out, std::function<bool()> cancelRequested, bool terminal)
    : out_(out), cancelRequested_(std::move(cancelRequested)), terminal_(terminal) {}

void ProgressBar::SetTitle(const char* title) {
    std::lock_guard<std::mutex> guard(lock_);
    std::string t = title ? title : "";
    // Titles come padded with blanks to cover longer ones on a redrawn line.
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    if (t != title_) {
        title_ = t;
        if (terminal_) {
            draw();
        } else if (!title_.empty()) {
            // A new stage counts its tenths from zero again, otherwise its early ones would be
            // held back by those of the stage before.
            decile_ = 0;
            plainLine(false);
        }
    }
}

int ProgressBar::Progress(int done, int total) {
    if (total > 0) {
        std::lock_guard<std::mutex> guard(lock_);
        // Clamped, then cut to a whole percent: 1 of 3 gives 33, which is tenth 3 in plain mode.
        const int p = int(std::clamp(double(done) / double(total), 0.0, 1.0) * 100.0);
        if (p != percent_) {
            percent_ = p;
            if (terminal_) {
                draw();
            } else if (p / 10 > decile_) {
                decile_ = p / 10;
                plainLine(true);
            }
        }
    }
    // Asked even when the total is zero or the percentage stands still, so a cancel never waits
    // for visible progress.
    if (cancelReported_ || (cancelRequested_ && cancelRequested_())) {
        cancelReported_ = true;
        return RENDPROG_ABORT;
    }
    return RENDPROG_CONTINUE;
}

void ProgressBar::setFrame(int index, int count) {
    std::lock_guard<std::mutex> guard(lock_);
    frame_ = index;
    frames_ = count;
    percent_ = 0;
    decile_ = 0;
    if (terminal_)
        draw();
    else
        title_.clear(); // each frame names its stages again
}

void ProgressBar::plainLine(bool withPercent) {
    std::string line = "frame " + std::to_string(frame_) + " of " + std::to_string(frames_) + ": " +
                       (title_.empty() ? "working" : title_);
    if (withPercent)
        line += " " + std::to_string(decile_ * 10) + "%";
    out_ << line << "\n" << std::flush;
}

void ProgressBar::draw() {
    const int p = std::max(percent_, 0);
    // Rounds down, so 50% fills 15 of the 30 cells and only 100% fills the last.
    const int filled = p * kBarWidth / 100;
    std::string line = "\rframe " + std::to_string(frame_) + " of " + std::to_string(frames_) +
                       " [" + std::string(size_t(filled), '#') +
                       std::string(size_t(kBarWidth - filled), ' ') + "] ";
    const std::string pct = std::to_string(p) + "%";
    // Right-aligns the percentage in four columns, so the title stays put from 7% to 100%.
    line += std::string(4 - std::min<size_t>(4, pct.size()), ' ') + pct;
    if (!title_.empty())
        line += " " + title_;
    // Blanks over what a longer line before left on the screen.
    const size_t len = line.size();
    if (len < lastLength_)
        line += std::string(lastLength_ - len, ' ');
    // Keeps the length without the padding, so blanks are not carried on to later lines.
    lastLength_ = len;
    out_ << line << std::flush;
    drawn_ = true;
}

void ProgressBar::finish() {
    std::lock_guard<std::mutex> guard(lock_);
    if (drawn_)
        out_ << "\n" << std::flush;
    drawn_ = false;
    lastLength_ = 0;
}

void ProgressBar::message(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (drawn_ && terminal_) {
        // Over the bar, blanked to its length, then the bar again below the text.
        if (line.size() < lastLength_)
            line += std::string(lastLength_ - line.size(), ' ');
        out_ << "\r" << line << "\n";
        // The bar restarts on a fresh line, where there is nothing to blank out.
        lastLength_ = 0;
        draw();
    } else {
        out_ << line << "\n" << std::flush;
    }
}
