#pragma once
// IntRegion: cuts an image rectangle into a grid of buckets and hands them out one per call in
// one of four orders, computing each bucket from the running count (no table is kept).
//
// Buckets are (x, y, width, height) relative to the image's top-left corner, rows growing
// downwards. A cell (c, r) is at (c * bw, r * bh) and is bw by bh; the last column and the last
// row take what is left of the image (more than a bucket when the grid was made by count).
//
// Orders: 0 "Top->Bottom" (rows from the top), 1 "Left->Right" (columns from the left),
// 2 "Checker" (cells with c + r even first, then the odd ones, row pair by row pair), 3 "Spiral"
// (a square spiral from the centre outwards: down 1, right 1, up 2, left 2, down 3, ...,
// skipping cells outside the grid).
//
// Use: SetType, InitBySize or InitByCount, Reset, then total() calls of GetNextRegion. One
// thread at a time.

#include <cstddef>

class IntRegion {
public:
    static constexpr int kTopBottom = 0;
    static constexpr int kLeftRight = 1;
    static constexpr int kChecker = 2;
    static constexpr int kSpiral = 3;

    IntRegion() = default;

    // Copies the order's name, at most `length` characters, into `buffer` (length + 1 bytes)
    // and terminates it; answers the number of characters copied. An unknown order raises an
    // assertion report and gives the empty name.
    static int GetTypeName(char* buffer, int length, int order);

    // Stores the order; one above 3 raises an assertion report (and is stored). Answers 0.
    int SetType(int order);

    // A grid of ceil(W / bw) by ceil(H / bh) buckets of bw by bh. Answers 0; -1 (with an
    // assertion report, and an empty grid) for a bucket size or image size below 1 or a grid of
    // more than INT_MAX cells.
    int InitBySize(int width, int height, int bucketWidth, int bucketHeight);
    // A grid of `across` by `down` buckets of floor(W / across) by floor(H / down). Answers 0;
    // -1 as above for a count or image size below 1, or more cells than pixels in a direction.
    int InitByCount(int width, int height, int across, int down);

    // Starts handing out again from the order's first bucket. Answers 0.
    int Reset();

    // Writes the next bucket and answers 0. Answers -1 and writes nothing once total() buckets
    // were handed out since the last reset, or for an unknown order (with an assertion report).
    int GetNextRegion(int& x, int& y, int& width, int& height);

    int total() const { return total_; }
    int count() const { return count_; }
    int across() const { return across_; }
    int down() const { return down_; }
    int order() const { return order_; }

private:
    void cellGeometry(int c, int r, int& x, int& y, int& width, int& height) const;
    void NextTopBottom(int n, int& c, int& r) const;
    void NextLeftRight(int n, int& c, int& r) const;
    void NextChecker(int n, int& c, int& r) const;
    void NextSpiral(int& c, int& r);
    void spiralStep();
    void clearGrid();

    int bucketWidth_ = 0, bucketHeight_ = 0;
    int imageWidth_ = 0, imageHeight_ = 0;
    int across_ = 0, down_ = 0;
    int count_ = 0, total_ = 0;
    int order_ = 0;
    // The spiral's state.
    int stepX_ = 0, stepY_ = 1;
    int minColumn_ = 0, minRow_ = 0, maxColumn_ = 0, maxRow_ = 0;
    int column_ = 0, row_ = 0;
};
