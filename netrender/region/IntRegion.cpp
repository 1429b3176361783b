/*
 * Divides an image into a grid of buckets and hands them out one at a time in the chosen order. An
 * Init call fixes the grid, and each GetNextRegion turns count_ into a column and row, then into a
 * pixel rectangle. Three orders compute the cell from count_ alone; the spiral also carries its
 * position and direction between calls and starts over only when count_ is 0. A successful Init
 * leaves count_ as it was, so a new walk needs Reset.
 */
#include "netrender/region/IntRegion.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "host/core/HostDebug.h"

namespace {

// Indexed by the order value, so the names must stand in the sequence of the constants up to
// kSpiral.
constexpr const char* kOrderNames[] = {"Top->Bottom", "Left->Right", "Checker", "Spiral"};

} // namespace

int IntRegion::GetTypeName(char* buffer, int length, int order) {
    if (!buffer || length < 0)
        return 0;
    const char* name = "";
    if (order >= 0 && order <= kSpiral)
        name = kOrderNames[order];
    else
        assert1(__LINE__, __FILE__, "IntRegion::GetTypeName: unknown order");
    int n = int(std::strlen(name));
    // length leaves out the terminator, so the buffer must hold length + 1 bytes; a longer name is
    // cut.
    if (n > length)
        n = length;
    std::memcpy(buffer, name, size_t(n));
    buffer[n] = '\0';
    return n;
}

int IntRegion::SetType(int order) {
    if (order > kSpiral)
        assert1(__LINE__, __FILE__, "IntRegion::SetType: unknown order");
    order_ = order;
    return 0;
}

// An empty grid has total_ 0, so after a failed Init GetNextRegion answers -1 at once.
void IntRegion::clearGrid() {
    bucketWidth_ = bucketHeight_ = imageWidth_ = imageHeight_ = 0;
    across_ = down_ = total_ = count_ = 0;
}

int IntRegion::InitBySize(int width, int height, int bucketWidth, int bucketHeight) {
    if (width < 1 || height < 1 || bucketWidth < 1 || bucketHeight < 1) {
        assert1(__LINE__, __FILE__, "IntRegion::InitBySize: sizes must be positive");
        clearGrid();
        return -1;
    }
    // Rounded up so that a partial bucket covers the rest: width 100 with buckets of 32 gives 131
    // / 32 = 4 across, the last 4 wide. 64 bits keep the sum and the product from overflowing.
    const int64_t across = (int64_t(width) + bucketWidth - 1) / bucketWidth;
    const int64_t down = (int64_t(height) + bucketHeight - 1) / bucketHeight;
    if (across * down > INT_MAX) {
        assert1(__LINE__, __FILE__, "IntRegion::InitBySize: too many buckets");
        clearGrid();
        return -1;
    }
    imageWidth_ = width;
    imageHeight_ = height;
    bucketWidth_ = bucketWidth;
    bucketHeight_ = bucketHeight;
    across_ = int(across);
    down_ = int(down);
    total_ = int(across * down);
    return 0;
}

int IntRegion::InitByCount(int width, int height, int across, int down) {
    if (width < 1 || height < 1 || across < 1 || down < 1 || across > width || down > height ||
        int64_t(across) * down > INT_MAX) {
        assert1(__LINE__, __FILE__, "IntRegion::InitByCount: counts must be 1 to the image size");
        clearGrid();
        return -1;
    }
    imageWidth_ = width;
    imageHeight_ = height;
    // Rounded down, and the last column takes the remainder: width 100 in 3 gives buckets of 33,
    // the last 34 wide. Counts above the image size are refused because the bucket size would be
    // 0.
    bucketWidth_ = width / across;
    bucketHeight_ = height / down;
    across_ = across;
    down_ = down;
    total_ = across * down;
    return 0;
}

int IntRegion::Reset() {
    count_ = 0;
    return 0;
}

void IntRegion::cellGeometry(int c, int r, int& x, int& y, int& width, int& height) const {
    x = c * bucketWidth_;
    y = r * bucketHeight_;
    width = bucketWidth_;
    height = bucketHeight_;
    if (c == across_ - 1 || x + width > imageWidth_)
        width = imageWidth_ - x;
    if (r == down_ - 1 || y + height > imageHeight_)
        height = imageHeight_ - y;
}

void IntRegion::NextTopBottom(int n, int& c, int& r) const {
    r = n / across_;
    c = n % across_;
}

void IntRegion::NextLeftRight(int n, int& c, int& r) const {
    c = n / down_;
    r = n % down_;
}

void IntRegion::NextChecker(int n, int& c, int& r) const {
    // An even row and the odd row below it together hold across_ cells of one pass. In a 3 by 3
    // grid n = 0 to 4 give (0,0), (2,0), (1,1), (0,2), (2,2); n = 5 gives r = 3, outside the grid,
    // so the second pass starts with p = 0 at (1,0).
    const int even = (across_ + 1) / 2;
    const int odd = across_ / 2;
    // First pass: the cells with c + r even.
    int k = n / across_, m = n % across_;
    if (m < even) {
        c = 2 * m;
        r = 2 * k;
    } else {
        c = 2 * (m - even) + 1;
        r = 2 * k + 1;
    }
    if (r < down_)
        return;
    // Second pass: the odd cells.
    const int firstPass = across_ * (down_ / 2) + ((down_ % 2) ? even : 0);
    const int p = n - firstPass;
    k = p / across_;
    m = p % across_;
    if (m < odd) {
        c = 2 * m + 1;
        r = 2 * k;
    } else {
        c = 2 * (m - odd);
        r = 2 * k + 1;
    }
}

// Walks down, right, up, left. Passing the bound on one side moves that bound out by one and
// turns, so each leg reaches one cell further than the last one on its side.
void IntRegion::spiralStep() {
    if (column_ > maxColumn_) {
        maxColumn_++;
        stepX_ = 0;
        stepY_ = -1;
    } else if (row_ > maxRow_) {
        maxRow_++;
        stepX_ = 1;
        stepY_ = 0;
    } else if (column_ < minColumn_) {
        minColumn_--;
        stepX_ = 0;
        stepY_ = 1;
    } else if (row_ < minRow_) {
        minRow_--;
        stepX_ = -1;
        stepY_ = 0;
    }
    column_ += stepX_;
    row_ += stepY_;
}

void IntRegion::NextSpiral(int& c, int& r) {
    if (count_ == 0) {
        column_ = minColumn_ = maxColumn_ = (across_ - 1) / 2;
        row_ = minRow_ = maxRow_ = (down_ - 1) / 2;
        stepX_ = 0;
        stepY_ = 1;
    }
    // This cell was found by the previous call, or is the centre; the rest looks for the next one.
    // After the last cell no search is made, because it would never end.
    c = column_;
    r = row_;
    spiralStep();
    // The spiral grows by one ring per four turns, so it reaches the next cell of the grid
    // after a bounded number of steps.
    if (count_ + 1 < total_)
        while (column_ < 0 || column_ >= across_ || row_ < 0 || row_ >= down_)
            spiralStep();
}

int IntRegion::GetNextRegion(int& x, int& y, int& width, int& height) {
    if (count_ >= total_)
        return -1;
    int c = 0, r = 0;
    switch (order_) {
    case kTopBottom:
        NextTopBottom(count_, c, r);
        break;
    case kLeftRight:
        NextLeftRight(count_, c, r);
        break;
    case kChecker:
        NextChecker(count_, c, r);
        break;
    case kSpiral:
        NextSpiral(c, r);
        break;
    default:
        assert1(__LINE__, __FILE__, "IntRegion::GetNextRegion: unknown order");
        return -1;
    }
    cellGeometry(c, r, x, y, width, height);
    count_++;
    return 0;
}
