/*
 * Passes clearing, loading, saving and size queries on to one irradiance map, and turns an
 * incomplete load or a failed save into a warning for the render's console, or for the debug
 * output while none is set.
 */
#include "core/gi/GIMapStore.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "common/gi/IrradianceMap.h"
#include "common/records/ByteImage.h"
#include "host/core/HostDebug.h"
#include "platform/SafeFile.h"

void IrradianceMapStore::clear() {
    map_.clear();
}

void IrradianceMapStore::load(const char* fileName) {
    const IrradianceMapLoadReport r = map_.load(fileName);
    if (!r.incomplete())
        return;
    warn("Warning: irradiance map file \"%s\" is incomplete or damaged: %i of %i samples "
         "read\r\n",
         fileName, r.loaded, r.declared);
}

void IrradianceMapStore::save(const char* fileName) {
    const std::error_code e = map_.save(fileName);
    if (e)
        warn("Warning: irradiance map not saved to \"%s\" (%s); the file is unchanged\r\n",
             fileName, platform::fileErrorText(e).c_str());
}

int IrradianceMapStore::count() const {
    return map_.count();
}

unsigned IrradianceMapStore::bytes() const {
    return map_.bytes();
}

void IrradianceMapStore::warn(const char* format, ...) const {
    // A longer message is cut to 1023 characters and still terminated.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The text goes through "%s" because a percent sign in a file name would otherwise be read as
    // a format.
    if (console_)
        console_.log(LOG_GIMAP, 0, "%s", text);
    else
        DebugPrint("Orvo: %s", text);
}
