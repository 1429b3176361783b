#pragma once
// The host's progress display during a render: a title, a done/total count that also asks
// whether to go on, the scene statistics and the field being rendered. The host owns it; a
// renderer calls it on the host's thread only.

// Answers of Progress.
constexpr int RENDPROG_CONTINUE = 1;
constexpr int RENDPROG_ABORT = 0;

// Fields for SetCurField.
constexpr int FIELD_NONE = -1;
constexpr int FIELD_EVEN = 0;
constexpr int FIELD_ODD = 1;

class RendProgressCallback {
public:
    virtual ~RendProgressCallback() = default;
    virtual void SetTitle(const char* title) = 0;
    // RENDPROG_CONTINUE to go on, RENDPROG_ABORT when the user cancelled.
    virtual int Progress(int done, int total) = 0;
    virtual void SetCurField(int which) { (void)which; }
    virtual void SetSceneStats(int nlights, int nrayTraced, int nshadowed, int nobj,
                               int nfaces) {
        (void)nlights; (void)nrayTraced; (void)nshadowed; (void)nobj; (void)nfaces;
    }
};
