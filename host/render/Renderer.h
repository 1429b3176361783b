#pragma once
// The renderer interface of the host. The host renders a sequence of frames with three
// calls on its own thread: Open once, Render once per frame, Close once. A renderer is a
// scene object (superclass 0xF00): it saves its settings with the scene (Save and Load of
// ReferenceMaker) and offers a page of settings through CreateParamDialog.

#include "host/core/Animatable.h"
#include "host/core/HostTypes.h"
#include "host/core/Time.h"

class INode;
class Bitmap;
class RendParams;
class FrameRendParams;
class ViewParams;
class RendProgressCallback;
class RendParamDlg;
class IRendParams;
struct DefaultLight;

class Renderer : public ReferenceTarget {
public:
    SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }

    // Starts a sequence: the scene's root node, the camera node (null for a viewport
    // render, then viewPar describes the view), the render parameters and the lights to
    // use when the scene has none. Answers 1 when the sequence started, 0 otherwise.
    virtual int Open(INode* scene, INode* vnode, ViewParams* viewPar, RendParams& rp,
                     HWND hwnd, DefaultLight* defaultLights = nullptr,
                     int numDefLights = 0) = 0;
    // Renders the frame at t into `tobm`. The progress callback and the view parameters
    // may be null. Answers 1 when the frame rendered, 0 otherwise.
    virtual int Render(TimeValue t, Bitmap* tobm, FrameRendParams& frp, HWND hwnd,
                       RendProgressCallback* prog = nullptr,
                       ViewParams* viewPar = nullptr) = 0;
    // Ends the sequence that Open started.
    virtual void Close(HWND hwnd) = 0;
    // The settings page; `prog` is true while a render runs. The host releases the page
    // with RendParamDlg::DeleteThis. Null when the renderer offers none.
    virtual RendParamDlg* CreateParamDialog(IRendParams* ir, bool prog = false) = 0;
    // Back to the default settings.
    virtual void ResetParams() = 0;
};
