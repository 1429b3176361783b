#pragma once
// The render API of the render core: the plain functions through which the renderer plug-in
// and the render server drive a render, and the map services of the renderer's dialogs. They
// work on the library's one core object (Orvo.h).
//
// Order: beginSequence once; per frame (or field) beginFrame, any number of renderRegion calls
// (concurrently, each thread with its own region record), endFrame; finally endSequence. The
// callers own the records; the core copies the sequence and frame records, sizes the region's
// channel buffers and leaves freeing them to the record's owner. Failures are reported through
// the sequence's console and the render goes on; nothing is returned.
//
// The map services run on the caller's thread between renders; a missing file name is refused
// with a message on the host's debug output.

#include "host/render/RenderGlobalContext.h"

struct SequenceData;
struct FrameData;
struct OVRegionData;

#define ORVO_API __attribute__((visibility("default")))

ORVO_API void beginSequence(SequenceData* sd);
ORVO_API void beginFrame(FrameData* fd);
ORVO_API void renderRegion(OVRegionData* rd);
// For a region thread that has no region left to take: traces part of a region that another
// thread is rendering. 1 when it helped, 0 when no region had work to share, -1 when helping
// failed (reported through the console).
ORVO_API int helpRenderRegions();
ORVO_API void endFrame();
ORVO_API void endSequence();
// The core object as the host's render-global context.
ORVO_API RenderGlobalContext* getRenderGlobalContext();

// Number of stored irradiance samples or photons and the memory they take in bytes.
ORVO_API void getIrradianceMapInfo(int& count, unsigned& bytes);
ORVO_API void getPhotonMapInfo(int& count, unsigned& bytes);       // caustic photon map
ORVO_API void getGlobalPhotonMapInfo(int& count, unsigned& bytes); // global photon map
ORVO_API void saveIrradianceMap(const char* file);
ORVO_API void savePhotonMap(const char* file);       // caustic photon map
ORVO_API void saveGlobalPhotonMap(const char* file); // global photon map
ORVO_API void resetIrradianceMap();
// Empties both photon maps.
ORVO_API void resetPhotonMaps();
