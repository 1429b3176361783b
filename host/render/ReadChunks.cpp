/*
 * Walks one chunk level, leaving the meaning of each id to the callback.
 */
#include "host/render/ReadChunks.h"

IOResult ReadChunks(ILoad* iload, const std::function<IOResult(unsigned short id)>& readChunk) {
    IOResult res;
    while ((res = iload->OpenChunk()) == IO_OK) {
        IOResult r = readChunk(iload->CurChunkID());
        // Closing precedes both checks, so a failed callback still leaves its chunk closed.
        IOResult c = iload->CloseChunk();
        if (r != IO_OK)
            return r;
        if (c != IO_OK)
            return c;
    }
    return res == IO_END ? IO_OK : res;
}
