#pragma once
// The scene steps of the static road, installed into a core object: the host scene setup, the
// static geometry compilation, the static tracer (sharing one set of accelerators) and the GI
// manager. The library installs them into its one core object when it loads; tests install
// them into cores of their own. Call before a sequence starts, on the caller's thread.

class Orvo;

void installSceneSteps(Orvo& core);
