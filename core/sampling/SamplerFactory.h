#pragma once
// SamplerFactory: makes the sequence's image sampler and the frame's camera sampler for the
// core object. This base makes none, so a core without samplers renders every region empty
// (black, fully transparent). The sampler implementations come with their own factory, which
// the core is given with Orvo::setSamplerFactory.

#include <memory>

#include "core/sampling/CameraSampler.h"
#include "core/sampling/ImageSampler.h"

class SamplerFactory {
public:
    virtual ~SamplerFactory() = default;
    // The sampler of imageSampler_type (0 fixed rate, 1 two-level, 2 adaptive subdivision), or
    // null when there is none for the type.
    virtual std::unique_ptr<ImageSampler> createImageSampler(int type) {
        (void)type;
        return nullptr;
    }
    // The camera sampler of the model, or null.
    virtual std::unique_ptr<CameraSampler> createCameraSampler(CameraKind kind) {
        (void)kind;
        return nullptr;
    }
};
