#pragma once
// Reads the chunks of the current level of a load: for every chunk, opens it, lets
// `readChunk` read it by id (unknown ids are left alone and skipped), and closes it. Stops
// at the first failure of the reader or of the stream and answers it; IO_OK at the end of
// the level.

#include <functional>

#include "host/core/ChunkIO.h"

IOResult ReadChunks(ILoad* iload, const std::function<IOResult(unsigned short id)>& readChunk);
