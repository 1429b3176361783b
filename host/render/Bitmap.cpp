#include "host/render/Bitmap.h"

#include <algorithm>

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
