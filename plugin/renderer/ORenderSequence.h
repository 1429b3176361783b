#pragma once
// The steps of the renderer's render sequence that stand on their own: the field split of a
// frame, the clearing of the frame buffer's previous contents before a frame, and the switch
// of the GI maps to their auto-saved files after a sequence. ORender's Open, Render, Close and
// RenderAtTime (ORenderSequence.cpp) use them on the host's thread.

#include <functional>

#include "host/core/Time.h"

class Bitmap;
class IParamBlock2;

// Renders one frame or field: (time, field mask, frameComplete, firstField) -> 1 on success.
using FieldRenderFn = std::function<int(TimeValue, int, int, int)>;

// Without field rendering one call with mask 3 at t. With it, the two fields at t and at t
// plus half the frame duration (truncated): masks 1 then 2 for field order 0, 2 then 1
// otherwise; the second only when the first succeeded. 1 when every call succeeded.
int renderFields(bool fieldRender, int fieldOrder, TimeValue t, TimeValue frameDuration,
                 const FieldRenderFn& render);

// Changes what the bitmap shows before a frame is rendered over it, row by row: 0 nothing,
// 1 a checkerboard of cleared pixels (row plus column odd), 2 every even row cleared, 3 colour
// dimmed to two thirds (alpha kept). Any other value changes nothing. The whole window is
// refreshed after a change.
void clearPreviousContents(Bitmap* bitmap, int preshade);

// After a sequence that was not aborted, switches the irradiance map (GIAdvanced block), the
// caustic photon map (Caustics block) and the global photon map (Global photon map block)
// whose auto-save and switch options are on and whose auto-save file is named to loading
// that file: the mode becomes "from file" and the auto-save name the load name. The
// irradiance map in bucket mode and maps already loaded from a file keep their settings.
// Null blocks are skipped.
void switchToSavedMaps(IParamBlock2* giAdvanced, IParamBlock2* caustics, IParamBlock2* photonMap,
                       bool aborted);
