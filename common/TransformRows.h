#pragma once
// Copies the twelve floats (four rows of three) of a transform and returns the destination; the
// destination's identity flags are left as they were.

#include "host/core/Matrix3.h"

inline Matrix3& copyTransformRows(Matrix3& destination, const Matrix3& source)
{
    for (int i = 0; i < 4; i++)
        destination[i] = source[i];
    return destination;
}
