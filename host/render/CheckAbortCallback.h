#pragma once
// How a long operation that the renderer starts (a render effect) reports progress and
// learns that the user cancelled. Implemented by the renderer; called on the thread that
// runs the operation.

class CheckAbortCallback {
public:
    virtual ~CheckAbortCallback() = default;
    // True when the operation should stop.
    virtual bool Check() = 0;
    // Reports done of total and answers as Check.
    virtual bool Progress(int done, int total) = 0;
    virtual void SetTitle(const char* title) = 0;
};
