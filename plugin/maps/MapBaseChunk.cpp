/*
 * Stores a texture map's name as one chunk and reads it back, leaving the map's name alone when
 * the string cannot be read.
 */
#include "plugin/maps/MapBaseChunk.h"

#include <string>

#include "host/core/ChunkIO.h"
#include "host/mtl/MtlBase.h"

IOResult saveMapBase(ISave* isave, MtlBase& map) {
    isave->BeginChunk(kMapBaseChunk);
    IOResult r = isave->WriteCString(map.GetName());
    // The chunk is closed even after a failed write, whose error then takes precedence.
    IOResult end = isave->EndChunk();
    return r == IO_OK ? end : r;
}

IOResult loadMapBase(ILoad* iload, MtlBase& map) {
    IOResult r;
    while ((r = iload->OpenChunk()) == IO_OK) {
        if (iload->CurChunkID() == kMapBaseChunk) {
            std::string name;
            if (iload->ReadCStringChunk(name) == IO_OK)
                map.SetName(std::move(name));
        }
        if (iload->CloseChunk() != IO_OK)
            return IO_ERROR;
    }
    // Running out of chunks is the normal end.
    return r == IO_END ? IO_OK : r;
}
