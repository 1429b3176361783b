#pragma once
// RegionSequence: the table of buckets of one frame region in one of the four bucket orders,
// and the cursor that hands them out. The renderer keeps one sequence per order in its
// RegionSequenceList; each frame's region dispatch sets the chosen one up, generates it, sets
// its direction and then takes buckets with nextRegion until it answers none.
//
// Bucket geometry is the same in every order: the frame rectangle is cut into countX x countY
// cells of bucketW x bucketH pixels, the last column and row taking what is left (the
// remainder of the division when the grid is given by count, the cut at the frame edge when
// it is given by bucket size). Only the order of the cells differs between the subclasses.
//
// Threads: a sequence is set up on the host's thread; during a dispatch its cursor and the
// taken flags are read and changed only under the dispatcher's lock.

#include <cstddef>
#include <memory>

// The order numbers, as the renderer's settings and distributed rendering store them.
enum RegionSequenceType : int {
    kSequenceTopBottom = 0,
    kSequenceLeftRight = 1,
    kSequenceChecker = 2,
    kSequenceSpiral = 3,
};

// One bucket: x1 and y1 exclusive, width and height derived, and whether a thread took it.
struct SequenceRegion {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width = 0, height = 0;
    bool taken = false;
};

class RegionSequence {
public:
    // More buckets than this are refused by setup (a region of 2^24 buckets is far beyond any
    // sensible bucket size for the largest image a bitmap may have).
    static constexpr long long kMaxRegions = 1LL << 24;

    virtual ~RegionSequence() = default;

    // Frees the table; -1 when there was none, else 0.
    int freeTable();
    int getCount() const { return count_; }
    // Copies the order's name into buffer (length bytes, terminator included; cut to fit) and
    // answers 0.
    int getName(char* buffer, int length) const;
    // The order's name ("Top->Bottom", "Left->Right", "Checker", "Spiral").
    virtual const char* name() const = 0;
    virtual int getType() const = 0;

    // Stores the frame rectangle and sizes the grid: means 1 takes rsx x rsy buckets, means 0
    // buckets of rsx x rsy pixels. Allocates the (not yet generated) table and answers 0; for
    // any other means, a bucket size or count below 1, a negative rectangle or a grid of more
    // than kMaxRegions buckets it answers -1 and leaves no table (count 0). The cursor is 0.
    int setup(int x0, int y0, int width, int height, int rsx, int rsy, int means);
    // Fills the table in the subclass's order.
    virtual void generate() = 0;
    // Stores the direction; the cursor goes to the last bucket when reversed, else the first.
    void setReverse(int reverse);

    // The bucket at the cursor and its index, moving the cursor on (backwards when reversed);
    // null and -1 once the cursor has left the table or when there is none.
    SequenceRegion* nextRegion(int& index);
    // The untaken bucket whose centre is nearest to the reference point (-1, -1), ties going
    // to the higher index; null and -1 when every bucket is taken.
    SequenceRegion* nearestFreeRegion(int& index);

    // The bucket at index i of the table (0 <= i < getCount()).
    const SequenceRegion& region(int i) const { return table_[static_cast<std::size_t>(i)]; }
    int countX() const { return countX_; }
    int countY() const { return countY_; }
    int bucketWidth() const { return bucketW_; }
    int bucketHeight() const { return bucketH_; }

protected:
    RegionSequence() = default;

    // Writes the bucket of grid cell (col, row) as table entry i, not taken.
    void place(int i, int col, int row);

    int countX_ = 0, countY_ = 0;

private:
    std::unique_ptr<SequenceRegion[]> table_;
    int count_ = 0;
    int cursor_ = -1;
    int x0_ = 0, y0_ = 0, width_ = 0, height_ = 0;
    int bucketW_ = 0, bucketH_ = 0;
    bool reverse_ = false;
    double refX_ = -1.0, refY_ = -1.0;
};

// Rows from the top, each row from left to right.
class TopBottomSequence final : public RegionSequence {
public:
    const char* name() const override { return "Top->Bottom"; }
    int getType() const override { return kSequenceTopBottom; }
    void generate() override;
};

// Columns from the left, each column from top to bottom.
class LeftRightSequence final : public RegionSequence {
public:
    const char* name() const override { return "Left->Right"; }
    int getType() const override { return kSequenceLeftRight; }
    void generate() override;
};

// The cells of one checkerboard colour, then those of the other, each pass by pairs of rows.
class CheckerSequence final : public RegionSequence {
public:
    const char* name() const override { return "Checker"; }
    int getType() const override { return kSequenceChecker; }
    void generate() override;
};

// Outwards from the centre cell in growing rings, starting downwards.
class SpiralSequence final : public RegionSequence {
public:
    const char* name() const override { return "Spiral"; }
    int getType() const override { return kSequenceSpiral; }

    void generate() override;
};
