// The reader of the render presets file: listing the presets and removing one from any
// bytes. A removal that succeeds must leave a file that reads back whole, with the same
// presets but the removed one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/renderer/PresetsReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    PresetScan scan = scanPresets(bytes);
    std::string kept, error;
    if (removePreset(bytes, "Test", kept, error) && scan.error.empty()) {
        PresetScan again = scanPresets(kept);
        std::vector<std::string> expected;
        for (const std::string& n : scan.names)
            if (n != "Test")
                expected.push_back(n);
        if (!again.error.empty() || again.names != expected)
            __builtin_trap();
    }
    return 0;
}
