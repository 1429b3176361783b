#pragma once
// OrvoSamplerFactory: the core's image and camera samplers, installed in the core object with
// Orvo::setSamplerFactory. Image samplers by imageSampler_type (0 fixed rate, 1 two-level,
// 2 adaptive subdivision; none for another value); camera samplers by model.

#include "core/sampling/RegionSampling.h"
#include "core/sampling/SamplerFactory.h"

class OrvoSamplerFactory : public SamplerFactory {
public:
    std::unique_ptr<ImageSampler> createImageSampler(int type) override;
    std::unique_ptr<CameraSampler> createCameraSampler(CameraKind kind) override;

    // Hands every image sampler it makes the maker of the GI bucket mode's region maps.
    void setBucketFactory(RegionIrradianceFactory factory) { bucketFactory_ = std::move(factory); }

private:
    RegionIrradianceFactory bucketFactory_;
};
