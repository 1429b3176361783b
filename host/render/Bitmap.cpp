/*
 * Records refresh rectangles and the progress line under one mutex, and tracks finished pixels
 * without taking it. SetFinalRowsListener sizes a bit mask and per-row counters; MarkFinal sets
 * bits, raises the counters and reports runs of rows that reach full width. RowFinal reads the
 * same counters, so it must not overlap with marking.
 */
#include "host/render/Bitmap.h"

#include <algorithm>
#include <bit>

Bitmap::Bitmap(int width, int height, float aspect)
    : storage_(std::make_unique<BitmapStorage>(width, height, aspect)) {}

void Bitmap::RefreshWindow(const Box2* rect) {
    Box2 r(0, 0, Width() - 1, Height() - 1);
    if (rect) {
        r.left = std::max(rect->left, 0);
        r.top = std::max(rect->top, 0);
        r.right = std::min(rect->right, Width() - 1);
        r.bottom = std::min(rect->bottom, Height() - 1);
        if (r.IsEmpty())
            return;
    }
    std::lock_guard<std::mutex> lock(windowLock_);
    refreshed_.push_back(r);
}

std::vector<Box2> Bitmap::RefreshedRects() const {
    std::lock_guard<std::mutex> lock(windowLock_);
    return refreshed_;
}

void Bitmap::ClearRefreshedRects() {
    std::lock_guard<std::mutex> lock(windowLock_);
    refreshed_.clear();
}

void Bitmap::ShowProgressLine(int y) {
    std::lock_guard<std::mutex> lock(windowLock_);
    progressLine_ = (y >= 0 && y < Height()) ? y : -1;
}

int Bitmap::ProgressLine() const {
    std::lock_guard<std::mutex> lock(windowLock_);
    return progressLine_;
}

void Bitmap::SetFinalRowsListener(FinalRowsListener listener) {
    finalListener_ = std::move(listener);
    finalBits_.clear();
    finalCount_.clear();
    finalWords_ = 0;
    if (finalListener_) {
        // Rounds up to whole words, so a width of 100 takes 2.
        finalWords_ = (size_t(Width()) + 63) / 64;
        finalBits_.assign(finalWords_ * size_t(Height()), 0);
        finalCount_.assign(size_t(Height()), 0);
    }
}

void Bitmap::MarkFinal(int x0, int y0, int x1, int y1) {
    if (!finalListener_)
        return;
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, Width()), y1 = std::min(y1, Height());
    if (x0 >= x1 || y0 >= y1)
        return;
    int runStart = -1;
    for (int y = y0; y < y1; y++) {
        const bool wasFinal = finalCount_[size_t(y)] == Width();
        uint64_t* row = finalBits_.data() + size_t(y) * finalWords_;
        for (int x = x0; x < x1;) {
            // The bits of x .. min(x1, next word) in x's word.
            const int bit = x & 63;
            const int n = std::min(x1 - x, 64 - bit);
            // Shifting a 64-bit value by 64 is undefined, so a full word gets its own mask. For x0
            // = 60, x1 = 70 the first pass sets bits 60 to 63, the second bits 0 to 5 of the next
            // word.
            const uint64_t mask = (n == 64 ? ~uint64_t(0) : ((uint64_t(1) << n) - 1)) << bit;
            uint64_t& word = row[size_t(x) / 64];
            // Counts only bits not yet set, so marking a pixel twice cannot complete a row early.
            finalCount_[size_t(y)] += std::popcount(mask & ~word);
            word |= mask;
            x += n;
        }
        const bool nowFinal = !wasFinal && finalCount_[size_t(y)] == Width();
        if (nowFinal && runStart < 0)
            runStart = y;
        // A row that was final before this call also ends the run, so it is not reported twice.
        if (!nowFinal && runStart >= 0) {
            finalListener_(runStart, y);
            runStart = -1;
        }
    }
    if (runStart >= 0)
        finalListener_(runStart, y1);
}

bool Bitmap::RowFinal(int y) const {
    return y >= 0 && size_t(y) < finalCount_.size() && finalCount_[size_t(y)] == Width();
}
