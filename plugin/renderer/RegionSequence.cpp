/*
 * Computes the bucket grid of a frame rectangle and fills a table with its cells in one of four
 * orders. The calls build on each other: setup sizes the grid and allocates the table, generate
 * maps each table index to a column and row and lets place work out the pixels, setReverse puts
 * the cursor at an end, and nextRegion walks from there. A refused setup leaves a count of 0,
 * which turns the later steps into no-ops.
 */
#include "plugin/renderer/RegionSequence.h"

#include <cstdio>

int RegionSequence::freeTable() {
    if (!table_)
        return -1;
    table_.reset();
    return 0;
}

int RegionSequence::getName(char* buffer, int length) const {
    if (buffer && length > 0)
        std::snprintf(buffer, static_cast<std::size_t>(length), "%s", name());
    return 0;
}

// The old table and counts go before the arguments are checked, so a refused call cannot leave the
// previous frame's buckets behind.
int RegionSequence::setup(int x0, int y0, int width, int height, int rsx, int rsy, int means) {
    x0_ = x0;
    y0_ = y0;
    width_ = width;
    height_ = height;
    freeTable();
    count_ = 0;
    countX_ = countY_ = 0;
    bucketW_ = bucketH_ = 0;
    cursor_ = 0;
    if (rsx < 1 || rsy < 1 || width < 0 || height < 0)
        return -1;

    long long cx, cy;
    if (means == 1) {
        cx = rsx;
        cy = rsy;
        bucketW_ = width / rsx;
        bucketH_ = height / rsy;
    } else if (means == 0) {
        // Rounds up so that a partial bucket covers the edge: 100 x 50 pixels in 32 x 32 buckets
        // give 131 / 32 = 4 columns and 81 / 32 = 2 rows. Widening first keeps the sum from
        // overflowing an int.
        cx = (static_cast<long long>(width) + rsx - 1) / rsx;
        cy = (static_cast<long long>(height) + rsy - 1) / rsy;
        bucketW_ = rsx;
        bucketH_ = rsy;
    } else {
        return -1;
    }
    // Checked in 64 bits before the counts are narrowed, so the int product below cannot overflow.
    if (cx * cy > kMaxRegions) {
        bucketW_ = bucketH_ = 0;
        return -1;
    }
    countX_ = static_cast<int>(cx);
    countY_ = static_cast<int>(cy);
    count_ = countX_ * countY_;
    table_ = std::make_unique<SequenceRegion[]>(static_cast<std::size_t>(count_));
    return 0;
}

void RegionSequence::setReverse(int reverse) {
    reverse_ = reverse != 0;
    // With no buckets a reversed cursor becomes -1, which nextRegion refuses like any position
    // outside the table.
    cursor_ = reverse_ ? count_ - 1 : 0;
}

SequenceRegion* RegionSequence::nextRegion(int& index) {
    index = -1;
    if (!table_ || cursor_ < 0 || cursor_ >= count_)
        return nullptr;
    index = cursor_;
    cursor_ += reverse_ ? -1 : 1;
    return &table_[static_cast<std::size_t>(index)];
}

SequenceRegion* RegionSequence::nearestFreeRegion(int& index) {
    index = -1;
    double best = 1e10;
    for (int i = count_ - 1; table_ && i >= 0; i--) {
        const SequenceRegion& r = table_[static_cast<std::size_t>(i)];
        if (r.taken)
            continue;
        const double dx = (r.x0 + r.x1) / 2.0 - refX_;
        const double dy = (r.y0 + r.y1) / 2.0 - refY_;
        const double d = dx * dx + dy * dy;
        // Scanning downwards, a lower index wins only when strictly nearer.
        if (d < best) {
            best = d;
            index = i;
        }
    }
    return index < 0 ? nullptr : &table_[static_cast<std::size_t>(index)];
}

void RegionSequence::place(int i, int col, int row) {
    const int xo = col * bucketW_;
    const int yo = row * bucketH_;
    // Subtracting the offset gives the last column exactly what is left: width 100 in 3 columns
    // gives 33, 33 and 34.
    const int w = col == countX_ - 1 ? width_ - xo : bucketW_;
    const int h = row == countY_ - 1 ? height_ - yo : bucketH_;
    SequenceRegion& r = table_[static_cast<std::size_t>(i)];
    r.x0 = x0_ + xo;
    r.y0 = y0_ + yo;
    r.x1 = r.x0 + w;
    r.y1 = r.y0 + h;
    r.width = w;
    r.height = h;
    r.taken = false;
}

void TopBottomSequence::generate() {
    for (int i = 0; i < getCount(); i++)
        place(i, i % countX_, i / countX_);
}

void LeftRightSequence::generate() {
    for (int i = 0; i < getCount(); i++)
        place(i, i / countY_, i % countY_);
}

void CheckerSequence::generate() {
    const int a = countX_, b = countY_;
    const int half = a / 2;
    const int c = half + a % 2; // first-pass cells in an even row
    // Each full pair of rows holds `a` cells of the first colour; an odd last row adds its even
    // columns. A 3 x 3 grid has 3 + 2 = 5.
    const int firstPass = (b / 2) * a + (b % 2 ? c : 0);
    for (int i = 0; i < getCount(); i++) {
        // First pass: in each pair of rows the even row's even columns, then the odd row's
        // odd columns.
        int q = i / a, r = i % a;
        int row = r < c ? 2 * q : 2 * q + 1;
        int col = r < c ? 2 * r : 2 * (r - c) + 1;
        // In a 3 x 3 grid index 5 gives q = 1, r = 2 and so row 3, past the end; it becomes
        // second-pass cell 0, at column 1, row 0.
        if (row >= b) {
            // Second pass: the other colour, the even row's odd columns, then the odd row's
            // even columns.
            const int j = i - firstPass;
            q = j / a;
            r = j % a;
            row = r < half ? 2 * q : 2 * q + 1;
            col = r < half ? 2 * r + 1 : 2 * (r - half);
        }
        place(i, col, row);
    }
}

void SpiralSequence::generate() {
    const int count = getCount();
    if (count == 0)
        return;
    // An even count has no middle cell, so the lower one is taken: 4 columns start at column 1.
    int col = (countX_ - 1) / 2, row = (countY_ - 1) / 2;
    int minX = col, maxX = col, minY = row, maxY = row;
    int dcol = 0, drow = 1;
    const auto outside = [&] { return col < 0 || row < 0 || col >= countX_ || row >= countY_; };
    for (int i = 0; i < count; i++) {
        place(i, col, row);
        // Once the last cell is placed, the walk below would find no further cell inside the grid
        // and would not end.
        if (i == count - 1)
            break;
        // Cells outside the grid are walked over without using up an index, so a long, narrow grid
        // is still filled completely. In a 3 x 3 grid the walk goes (1,1), (1,2), (2,2), (2,1),
        // (2,0), (1,0), (0,0), (0,1), (0,2) as column and row.
        do {
            // Turn once the walk has left the current ring, widening the ring on that side.
            if (col > maxX) {
                dcol = 0, drow = -1;
                maxX++;
            } else if (row > maxY) {
                dcol = 1, drow = 0;
                maxY++;
            } else if (col < minX) {
                dcol = 0, drow = 1;
                minX--;
            } else if (row < minY) {
                dcol = -1, drow = 0;
                minY--;
            }
            col += dcol;
            row += drow;
        } while (outside());
    }
}
