// The frame record of one frame or field, and the part of the bitmap the frame renders.

#include <algorithm>
#include <numbers>

#include "common/records/FrameData.h"
#include "host/core/Interface.h"
#include "host/core/ParamBlock2.h"
#include "host/render/Bitmap.h"
#include "host/render/ShadeContext.h"
#include "host/scene/Camera.h"
#include "host/scene/INode.h"
#include "plugin/renderer/ORender.h"
#include "plugin/renderer/RendererParams.h"
#include "plugin/renderer/TickRounding.h"

namespace {

using namespace rparam;

// A mask with another value means a single field, which halves the heights, the pixel aspect and
// the vertical window.
constexpr int kWholeFrame = 3;

// Works on its own copy because NoScale changes the matrix in place; the matrix in the view
// parameters must keep its scale.
Matrix3 withoutScale(Matrix3 m) {
    m.NoScale();
    return m;
}

} // namespace

// Needs the copies Open took and leaves the full bitmap size in bitmapWidth_ and bitmapHeight_,
// which frameRegion reads, so it has to run before frameRegion. When it answers false the record
// is only partly filled and must not be used.
bool ORender::setupFrameData(FrameData& fd, TimeValue t, int fieldMask, FrameRendParams& frp,
                             ViewParams* viewPar, Bitmap* bm, int frameComplete, int firstField,
                             bool distributed) {
    ConsoleRef log = console();
    IParamBlock2* moblur = block(kBlockMotionBlur);
    IParamBlock2* dof = block(kBlockDOF);
    IParamBlock2* env = block(kBlockEnvironment);
    IParamBlock2* camera = block(kBlockCamera);
    IParamBlock2* gbuffer = block(kBlockGBuffer);
    // A missing block reads as zero, so its switches count as off and the code below needs no null
    // checks of its own.
    auto intOf = [t](IParamBlock2* b, ParamID id) { return b ? b->GetInt(id, t) : 0; };
    auto floatOf = [t](IParamBlock2* b, ParamID id) { return b ? b->GetFloat(id, t) : 0.0f; };

    // Time and motion-blur interval.
    fd.time = t;
    if (!intOf(moblur, moblur_on)) {
        fd.mbStart = fd.mbEnd = t;
    } else {
        const double d = floatOf(moblur, moblur_duration);
        const double c = floatOf(moblur, moblur_intervalCenter);
        const double T = GetCOREInterface()->GetTicksPerFrame();
        // The centre shifts the interval and the duration spreads it evenly around that point,
        // both in frames. With 160 ticks per frame, t = 320 and duration 1, centre 0 gives 240 to
        // 400 and centre 0.5 gives 320 to 480.
        fd.mbStart = toTicks(t + T * (d * -0.5 + c));
        fd.mbEnd = toTicks(t + T * (d * 0.5 + c));
    }

    // The frame's colours.
    log.log(LOG_RENDERER, 500, "Extracting frame data from FrameParams.\n");
    fd.ambient = frp.ambient;
    fd.background = frp.background;
    fd.globalLight = frp.globalLightLevel;
    log.log(LOG_RENDERER, 500, "Extracting frame data from ORender Environment params.\n");
    // An override that is off falls back to the frame's background, so fd.background has to be set
    // first. A null environment block also takes that way out and is never dereferenced.
    auto envColor = [&](ParamID enable, ParamID color, ParamID mult) {
        if (!intOf(env, enable))
            return fd.background;
        return env->GetColor(color, t) * env->GetFloat(mult, t);
    };
    fd.giEnvColor = envColor(environment_enable, environment_color, environment_colorMultiplier);
    fd.reflEnvColor =
        envColor(reflEnvironment_enable, reflEnvironment_color, reflEnvironment_colorMultiplier);

    // Sizes and fields.
    log.log(LOG_RENDERER, 500, "Extracting frame data for fields.\n");
    const bool field = fieldMask != kWholeFrame;
    bitmapWidth_ = bm ? bm->Width() : 0;
    bitmapHeight_ = bm ? bm->Height() : 0;
    fd.fieldMask = fieldMask;
    fd.bitmapWidth = bitmapWidth_;
    fd.bitmapHeight = field ? bitmapHeight_ / 2 : bitmapHeight_;
    // A field spreads half the rows over the same picture: 480 rows with aspect 1.0 become 240
    // rows with aspect 0.5.
    fd.pixelAspect = (bm ? bm->Aspect() : 0.0f) * (field ? 0.5f : 1.0f);
    // A zero size in the render parameters falls back to the bitmap. The height falls back to the
    // full bitmapHeight_, not to fd.bitmapHeight, because the field halving comes afterwards and
    // would otherwise be applied twice.
    fd.imageWidth = rendParams_.width ? rendParams_.width : fd.bitmapWidth;
    fd.imageHeight = rendParams_.height ? rendParams_.height : bitmapHeight_;
    if (field)
        fd.imageHeight /= 2;
    fd.fieldOrder = rendParams_.fieldOrder;
    fd.firstField = firstField;
    fd.frameComplete = frameComplete;

    // Camera and projection.
    ViewParams* vp = viewPar ? viewPar : &viewParams_;
    // View parameters passed for this frame win over the view node; with neither of them, the copy
    // taken by Open is used.
    if (viewNode_ && !viewPar) {
        log.log(LOG_RENDERER, 500, "Extracting frame data from node (%s).\n",
                viewNode_->GetName());
        Object* obj = viewNode_->EvalWorldState(t).obj;
        if (!obj || obj->SuperClassID() != CAMERA_CLASS_ID)
            return false;
        CameraState cs;
        Interval valid = FOREVER;
        static_cast<CameraObject*>(obj)->EvalCameraState(t, valid, &cs);
        // The camera is placed at the start of the blur interval, while its lens state above is
        // read at t. Without motion blur both are the same time.
        fd.cameraToWorld = withoutScale(viewNode_->GetObjectTM(fd.mbStart));
        fd.worldToCamera = Inverse(fd.cameraToWorld);
        fd.fov = cs.fov;
        fd.nearRange = cs.nearRange;
        fd.farRange = cs.farRange;
        fd.manualClip = cs.manualClip ? 1 : 0;
        fd.hither = cs.hither;
        fd.yon = cs.yon;
        fd.ortho = cs.isOrtho ? 1 : 0;
        fd.orthoScale = 1.0f;
        fd.orthoViewport = 0;
        // The block's own distance counts only for a perspective camera with the option off.
        // Otherwise the focus is the distance to the camera's target node, or the camera's stored
        // target distance when it has no target.
        if (!intOf(dof, dof_getFromCamera) && !fd.ortho) {
            fd.dofFocus = floatOf(dof, dof_distance);
        } else if (INode* target = viewNode_->GetTarget()) {
            fd.dofFocus =
                Length(target->GetNodeTM(t).GetTrans() - fd.cameraToWorld.GetTrans());
        } else {
            fd.dofFocus = cs.tdist;
        }
        // Here vp points at viewParams_, so these matrices reach fd.viewParams in the copy at the
        // end. The previous position is taken two ticks before the interval starts.
        viewParams_.affineTM = fd.worldToCamera;
        viewParams_.prevAffineTM = Inverse(viewNode_->GetObjectTM(fd.mbStart - 2));
    } else {
        log.log(LOG_RENDERER, 500, "Extracting frame data from ViewParams.\n");
        // View parameters hold the world-to-camera matrix, the opposite direction of the node
        // matrix above, so here the other matrix is the one derived by inversion.
        fd.worldToCamera = withoutScale(vp->affineTM);
        fd.cameraToWorld = Inverse(fd.worldToCamera);
        fd.nearRange = vp->nearRange;
        fd.farRange = vp->farRange;
        fd.hither = vp->hither;
        fd.yon = vp->yon;
        fd.manualClip = 0;
        if (vp->projType != PROJ_PERSPECTIVE) {
            fd.ortho = 1;
            fd.orthoViewport = 1;
            fd.fov = 1.5707964f;
            fd.dofFocus = 1.0f;
            // Half the image width times the zoom over a 400-pixel reference width; the width
            // cancels, which also keeps an image without width finite.
            fd.orthoScale = 200.0f * vp->zoom;
        } else {
            fd.ortho = 0;
            fd.orthoViewport = 0;
            fd.orthoScale = 1.0f;
            fd.fov = vp->fov;
            fd.dofFocus = floatOf(dof, dof_distance);
        }
    }
    fd.dofAperture = floatOf(dof, dof_shutterSize);
    // Comes after both branches so that it replaces the angle from the camera as well as from the
    // view. The factor is 1/180: 90 degrees become about 1.5708 radians. Orthographic views keep
    // their angle.
    if (intOf(camera, camera_overrideFof) && fd.ortho != 1)
        fd.fov = floatOf(camera, camera_fov) * std::numbers::pi_v<float> * 0.0055555557f;
    fd.cylHeight = floatOf(camera, camera_cyl_height);
    fd.fishAuto = intOf(camera, camera_fish_auto);
    fd.fishDist = floatOf(camera, camera_fish_dist);
    fd.fishCurve = floatOf(camera, camera_fish_curve);

    // Colour mapping: none in the material editor.
    if (rendParams_.inMtlEdit) {
        fd.darkMult = fd.brightMult = 1.0f;
    } else {
        fd.darkMult = floatOf(gbuffer, colorMapping_darkMult);
        fd.brightMult = floatOf(gbuffer, colorMapping_brightMult);
    }

    // The window of a blow-up or crop render; the whole storage otherwise.
    if (rendParams_.rendType == RENDTYPE_BLOWUP || rendParams_.rendType == RENDTYPE_REGIONCROP) {
        // The upper bounds are exclusive: regxmin 100 and regxmax 300 give a width of 200.
        fd.windowX = float(frp.regxmin);
        fd.windowY = float(frp.regymin);
        fd.windowWidth = float(frp.regxmax - frp.regxmin);
        fd.windowHeight = float(frp.regymax - frp.regymin);
    } else {
        fd.windowX = fd.windowY = 0.0f;
        fd.windowWidth = float(bitmapWidth_);
        fd.windowHeight = float(bitmapHeight_);
    }
    if (field) {
        fd.windowY *= 0.5f;
        fd.windowHeight *= 0.5f;
    }

    fd.outputBitmap = distributed ? nullptr : bm;
    fd.viewParams = *vp;
    return true;
}

// Answers in the rows of the field when a field is rendered. A default RegionRect stands for an
// empty result, which RenderAtTime checks for.
RegionRect ORender::frameRegion(const FrameData& fd, const FrameRendParams& frp) const {
    int x0 = 0, y0 = 0, w = bitmapWidth_, h = bitmapHeight_;
    // Blow-up and crop renders fill the whole bitmap and choose their part of the picture through
    // the record's window instead.
    if (rendParams_.rendType == RENDTYPE_REGION) {
        x0 = frp.regxmin;
        y0 = frp.regymin;
        w = frp.regxmax - frp.regxmin;
        h = frp.regymax - frp.regymin;
    }
    // Must precede the clipping, since fd.bitmapHeight already counts field rows: rows 100 to 300
    // become 50 to 150.
    if (fd.fieldMask != kWholeFrame) {
        y0 /= 2;
        h /= 2;
    }
    // The far edges are computed before the origin is clamped. With x0 = -20 and w = 100 the
    // region ends at 80; clamping first would wrongly move that edge to 100.
    const int x1 = std::min(x0 + w, fd.bitmapWidth);
    const int y1 = std::min(y0 + h, fd.bitmapHeight);
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    RegionRect r;
    if (x1 <= x0 || y1 <= y0)
        return r;
    r.x0 = x0;
    r.y0 = y0;
    r.x1 = x1;
    r.y1 = y1;
    r.width = x1 - x0;
    r.height = y1 - y0;
    r.index = 0;
    return r;
}
