/*
 * Gives the inline slab templates ordinary function addresses and arranges them in two tables, one
 * per interval precision. A traversal looks up a function by axis and direction class and applies
 * it to its own ray record. Clips narrow that record's interval in place, so each test continues
 * from the result of the one before.
 */
#include "common/SlabTest.h"

using namespace slab;

int slabZeroX(const Box& b, SlabRay& r) { return zeroTest<0>(b, r); }
int slabZeroY(const Box& b, SlabRay& r) { return zeroTest<1>(b, r); }
int slabZeroZ(const Box& b, SlabRay& r) { return zeroTest<2>(b, r); }
int slabClipXPos(const Box& b, SlabRay& r) { return clipPositive<0>(b, r); }
int slabClipYPos(const Box& b, SlabRay& r) { return clipPositive<1>(b, r); }
int slabClipZPos(const Box& b, SlabRay& r) { return clipPositive<2>(b, r); }
int slabClipXNeg(const Box& b, SlabRay& r) { return clipNegative<0>(b, r); }
int slabClipYNeg(const Box& b, SlabRay& r) { return clipNegative<1>(b, r); }
int slabClipZNeg(const Box& b, SlabRay& r) { return clipNegative<2>(b, r); }

int slabZeroXD(const Box& b, SlabRayD& r) { return zeroTest<0>(b, r); }
int slabZeroYD(const Box& b, SlabRayD& r) { return zeroTest<1>(b, r); }
int slabZeroZD(const Box& b, SlabRayD& r) { return zeroTest<2>(b, r); }
int slabClipXPosD(const Box& b, SlabRayD& r) { return clipPositive<0>(b, r); }
int slabClipYPosD(const Box& b, SlabRayD& r) { return clipPositive<1>(b, r); }
int slabClipZPosD(const Box& b, SlabRayD& r) { return clipPositive<2>(b, r); }
int slabClipXNegD(const Box& b, SlabRayD& r) { return clipNegative<0>(b, r); }
int slabClipYNegD(const Box& b, SlabRayD& r) { return clipNegative<1>(b, r); }
int slabClipZNegD(const Box& b, SlabRayD& r) { return clipNegative<2>(b, r); }

// Columns must follow the DirClass values. For example, [1][2] clips y for a negative direction:
// with origin 10, inverse -0.5 and a box from 2 to 4, the interval 0 to 100 becomes 3 to 4.
const SlabFunc SlabTest[3][3] = {
    {slabZeroX, slabClipXPos, slabClipXNeg},
    {slabZeroY, slabClipYPos, slabClipYNeg},
    {slabZeroZ, slabClipZPos, slabClipZNeg},
};

const SlabFuncD SlabTestD[3][3] = {
    {slabZeroXD, slabClipXPosD, slabClipXNegD},
    {slabZeroYD, slabClipYPosD, slabClipYNegD},
    {slabZeroZD, slabClipZPosD, slabClipZNegD},
};
