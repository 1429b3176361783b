#pragma once
// FilterTable: the pixel filter precomputed for one subdivision count n. A pixel is cut into
// n x n sub-pixel cells; for the cell (row i, column j) list i*n + j holds, for every pixel
// within the tap radius R of the sample's own pixel, the weight that a sample at the cell's
// centre gives to that pixel. A sample's contribution to its neighbours thus costs one
// multiply-add per channel and tap. Weights are not normalised: the image samplers divide each
// pixel's sums by the weights it received.
//
// Built once per sequence by the sampler's init and read by every region thread; owns its taps.

#include <cstdint>
#include <span>
#include <vector>

class PixelFilter;

struct FilterTap {
    std::int32_t dx = 0, dy = 0; // target pixel relative to the sample's pixel
    float weight = 0;
};

class FilterTable {
public:
    // Taps in order dy = -R .. R (outer), dx = -R .. R (inner). withSum adds one more list whose
    // weights are the sums over all n^2 lists.
    void build(const PixelFilter& filter, int n, bool withSum);
    void clear();

    int n = 0;         // sub-pixel positions per pixel side
    int R = 0;         // tap radius in pixels
    int positions = 0; // n^2
    int tapCount = 0;  // (2R + 1)^2

    std::span<const FilterTap> list(int position) const {
        return {taps_.data() + static_cast<std::size_t>(position) * tapCount,
                static_cast<std::size_t>(tapCount)};
    }
    bool hasSummed() const { return !summed_.empty(); }
    std::span<const FilterTap> summed() const { return summed_; }

private:
    std::vector<FilterTap> taps_; // positions lists of tapCount taps
    std::vector<FilterTap> summed_;
};
