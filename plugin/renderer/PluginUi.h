#pragma once
// The plug-in's user interface set-up: once per process, the dialog templates are registered,
// the hand cursor (cursor resource 168) is loaded and the web-link window class registered.
// It runs on first use (the render settings page, the web link); the cursor and the class go
// when the library is unloaded.

#include "host/ui/CommonDialogs.h"

void ensurePluginUi();
HCURSOR pluginHandCursor();
