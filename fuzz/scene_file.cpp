// The scene reader on any text: a load either gives a document or an error message.
// The plug-ins are loaded first, so that their classes (the renderer, shadows, maps)
// read their parameters and data blocks too. Relative file names start in a folder that
// does not exist.

#include <cstdint>
#include <string>

#include "host/file/HostStartup.h"
#include "host/file/SceneFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartHost({ORVO_PLUGIN_DIR});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SceneLoadResult r = SceneFile::parse(text, "fuzz.json", "/nonexistent-orvo-fuzz");
    if (!r.doc == r.error.empty())
        __builtin_trap(); // a load answers a document or a message, never both or neither
    return 0;
}
