#pragma once
// The base data of the plug-in's texture maps in a saved scene: chunk 0x1000 holding the
// map's name.

#include "host/core/Animatable.h"

class ISave;
class ILoad;
class MtlBase;

inline constexpr unsigned short kMapBaseChunk = 0x1000;

IOResult saveMapBase(ISave* isave, MtlBase& map);
// Reads the chunks of the map's own data; unknown chunks are skipped.
IOResult loadMapBase(ILoad* iload, MtlBase& map);
