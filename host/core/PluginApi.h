#pragma once
// What a plug-in library offers the host: four functions with C linkage.
//
//   const char* LibDescription();   a description of the library (may be null)
//   int LibNumberClasses();         how many class descriptors LibClassDesc offers
//   ClassDesc* LibClassDesc(int i); descriptor i, null past the end (a null is skipped)
//   ULONG LibVersion();             the version stamp the library was built against
//
// A version stamp is (host release << 16) | (API number << 8) | SDK revision. The host
// loads a library whose API number is its own; releases and revisions may differ, as
// libraries built for an earlier release of the same API work unchanged.

#include "host/core/ClassDesc.h"

constexpr ULONG ORVO_HOST_RELEASE = 5100;
constexpr ULONG ORVO_HOST_API_NUMBER = 8;
constexpr ULONG ORVO_HOST_SDK_REVISION = 0;
constexpr ULONG ORVO_HOST_API_VERSION =
    (ORVO_HOST_RELEASE << 16) | (ORVO_HOST_API_NUMBER << 8) | ORVO_HOST_SDK_REVISION;

constexpr ULONG PluginApiNumber(ULONG version) { return (version >> 8) & 0xFFu; }
constexpr ULONG PluginRelease(ULONG version) { return version >> 16; }
constexpr bool IsCompatiblePluginVersion(ULONG version) {
    return PluginApiNumber(version) == ORVO_HOST_API_NUMBER;
}

using LibDescriptionProc = const char*();
using LibNumberClassesProc = int();
using LibClassDescProc = ClassDesc*(int);
using LibVersionProc = ULONG();

// Marks a plug-in entry point: C linkage, visible outside the library.
#define ORVO_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
