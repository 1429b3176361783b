/*
 * Creates image samplers by number and camera samplers by kind; the caller owns the result and
 * must still initialise it.
 */
#include "core/sampling/OrvoSamplerFactory.h"

#include "core/sampling/AdaptiveSubdivisionImageSampler.h"
#include "core/sampling/CameraModels.h"
#include "core/sampling/FixedRateImageSampler.h"
#include "core/sampling/TwoLevelImageSampler.h"

std::unique_ptr<ImageSampler> OrvoSamplerFactory::createImageSampler(int type) {
    // Held by its base type because setBucketFactory is declared there and not in ImageSampler.
    std::unique_ptr<ImageSamplerBase> sampler;
    switch (type) {
    case 0:
        sampler = std::make_unique<FixedRateImageSampler>();
        break;
    case 1:
        sampler = std::make_unique<TwoLevelImageSampler>();
        break;
    case 2:
        sampler = std::make_unique<AdaptiveSubdivisionImageSampler>();
        break;
    default:
        return nullptr;
    }
    // The sampler gets its own copy, so a factory set later reaches only samplers made afterwards.
    sampler->setBucketFactory(bucketFactory_);
    return sampler;
}

std::unique_ptr<CameraSampler> OrvoSamplerFactory::createCameraSampler(CameraKind kind) {
    return makeCameraSampler(kind);
}
