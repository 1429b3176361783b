#pragma once
// The scene steps of the static road, installed into a core object: the host scene setup, the
// static geometry compilation, the static tracer (sharing one set of accelerators) and the GI
// manager. Whoever sets up the library's core object (orvoCore()) installs them there, with
// the sampler factory; tests install them into cores of their own. Call before a sequence
// starts, on the caller's thread.

class HostSceneSetup;
class GlobIllumMap;
class Orvo;
struct SceneAccelerators;

// The installed steps, owned by the core; valid until the core replaces them.
struct SceneSteps {
    HostSceneSetup* setup = nullptr;
    GlobIllumMap* gi = nullptr;
    SceneAccelerators* accelerators = nullptr;
};

SceneSteps installSceneSteps(Orvo& core);
