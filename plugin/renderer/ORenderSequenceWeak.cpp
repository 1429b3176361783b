// Stand-ins for the render sequence while ORenderSequence.cpp is not linked in: the renderer
// then opens nothing and renders nothing. The sequence's own definitions replace these.

#include "plugin/renderer/ORender.h"

__attribute__((weak)) int ORender::Open(INode*, INode*, ViewParams*, RendParams&, HWND,
                                        DefaultLight*, int) {
    return 0;
}

__attribute__((weak)) int ORender::Render(TimeValue, Bitmap*, FrameRendParams&, HWND,
                                          RendProgressCallback*, ViewParams*) {
    return 0;
}

__attribute__((weak)) void ORender::Close(HWND) {}

__attribute__((weak)) int ORender::RenderAtTime(TimeValue, int, FrameRendParams&, ViewParams*,
                                                Bitmap*, int, int) {
    return 0;
}
