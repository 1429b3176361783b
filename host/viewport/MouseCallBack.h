#pragma once
// Interactive creation: the host hands each mouse event in a viewport to the creation
// callback of the object being made, with the node's creation transform to fill.

#include "host/core/Matrix3.h"
#include "host/core/Point.h"

class ViewExp;

// Mouse messages.
constexpr int MOUSE_ABORT = 0;
constexpr int MOUSE_POINT = 1;
constexpr int MOUSE_MOVE = 2;
// Answers of the callback.
constexpr int CREATE_STOP = 0;
constexpr int CREATE_CONTINUE = 1;
constexpr int CREATE_ABORT = -1;

class CreateMouseCallBack {
public:
    virtual ~CreateMouseCallBack() = default;
    // `point` counts the clicks so far (0 the first); `mat` is the node's creation transform.
    virtual int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) = 0;
};
