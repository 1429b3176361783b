#pragma once
// The plug-in's string table and module identity: texts by string id, as the host's resource
// lookup gives them, and the handle of the library that holds them.

#include "host/core/HostTypes.h"

// Text `id` of the string table copied into one shared buffer (at least 256 bytes, large
// enough for every text), or null when the module is not yet known or the table has no such
// text. The buffer is overwritten by the next call: callers copy the text before asking
// again. Host's thread only.
const char* GetString(int id);

// The library's module handle (its load address); null until the library's entry function
// has run.
HINSTANCE pluginModuleHandle();
