/*
 * Turns a numeric id into display text: GetString searches a compiled-in table and copies the
 * match into one static buffer, whose address it returns. The buffer's size is computed from the
 * same table during compilation. At run time control starts in attachModule, which the loader runs
 * by itself and which stores the library's load address in gModule. Both public functions read
 * that handle, and GetString gives no text while it is null. The buffer is shared and has no lock,
 * which is why all lookups have to stay on one thread.
 */
#include "plugin/renderer/PluginStrings.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <dlfcn.h>
#include <utility>

namespace {

// The string table. Ids 1 and 2 (the library description and the renderer's category) are
// deliberately absent.
constexpr std::pair<int, const char*> kStrings[] = {
    {5, "Parameters"},
    {6, "Spin"},
    {12, "About Orvo"},
    {13, "Image Sampler"},
    {59, "Global Photon Map"},
    {60, "notUsed"},
    {123, "on"},
    {125, "type"},
    {127, "size0"},
    {129, "size1"},
    {131, "size2"},
    {133, "subdivs"},
    {135, "color"},
    {137, "multiplier"},
    {139, "doubleSided"},
    {141, "invisible"},
    {143, "ignoreNormals"},
    {146, "normalizeColor"},
    {148, "noDecay"},
    {150, "storeWithIrradMap"},
    {167, "skylightPortal"},
    {169, "Global switches"},
    {173, "Causes only directly visible GI samples to be used during interpolation; this will prevent light leaking through walls, for example, at the expense of slightly longer rendering time."},
    {175, "Displaces the samples within a pixel to avoid aliasing artifacts with strongly horizontal/vertical lines."},
    {177, "Performs multiple AA passes on the rendered image (edge tracing) to produce better antialiasing of long thin lines."},
    {179, "Always supersample object edges (with max rate)."},
    {181, "Always supersample between different material IDs (with max rate)"},
    {183, "Always supersample if angle between normals is more than a given threshold."},
    {185, "Threshold to determine when two surface normals are too different."},
    {187, "The number of samples per pixel (2 means four samples per pixel, 3 means nine samples per pixel etc)."},
    {189, "The minimal difference between colors of neighboring pixels that will cause them to be supersampled. Lower values will produce better antialiasing, but will increase rendering time."},
    {191, "The number of samples for the base image sampling pass (2 means four samples per pixel, 3 means nine samples per pixel etc)."},
    {193, "The number of samples for the second (higher quality) image sampling pass (2 means four samples per pixel, 3 means nine samples, 4 means sixteen samples etc)."},
    {195, "Initial image sampling rate; 0 means one sample at pixel corners, -1 means one sample every two pixels, -2 means one sample every four pixels etc."},
    {197, "Maximum image sampling rate (or pixel subdivision depth); 1 means pixels will be subdivided at most once, 2 means at most 2 times etc."},
    {199, "The minimal difference between colors of neighboring samples that will cause them to be supersampled. Lower values will produce better antialiasing, but will increase rendering time."},
    {201, "Always supersample if the sample z-value difference (in world units) is more than a given threshold."},
    {203, "The threshold used to determine if z-value difference (in world units) is big enough to supersample."},
    {205, "Enable image filtering."},
    {207, "Enable depth-of-field camera effect."},
    {209, "Distance to the focal plane in world units; ignored if \"Get from camera\" is checked and the current view is a camera view."},
    {211, "Indicates that the focal distance should be equal to the distance to the camera's target, if rendering a camera view."},
    {213, "Radius of camera shutter in world units; higer values produce more blur."},
    {216, "The maximum number of samples for the depth-of-field effect. Note that the actual number of samples depends also on the settings in the QMC Sampler roll-out; 3 means max. nine samples, 5 means max. 25 samples, 10 means max. 100 samples etc."},
    {219, "Enable indirect (global) illumination."},
    {221, "The maximum number of samples used to compute diffuse indirect illumination. Note that the actual number of samples also depends on the settings in the QMC Sampler roll-out; 3 means max. nine samples, 5 means max. 25 samples, 50 means max. 2500 samples."},
    {224, "The inital image pre-pass rate; 0 means one sample per pixel, -1 means one sample every two pixels, -2 means one sample every four pixels, -3 means one sample every eight pixels etc."},
    {227, "The maximum image pre-pass rate; 0 means at most one sample per pixel, 1 means at most four samples per pixel, 2 means at most eight samples per pixel etc."},
    {229, "Number of closest GI samples that will be used to interpolate the diffuse illumination during the actual rendering. Higher values will produce smoother, but also more blurry global illumination."},
    {232, "The effect of color variation on the density of GI samples. Lower values will cause more samples to be computed and will therefore provide better approximation of the indirect illumination."},
    {235, "The effect of surface normal variation on the density of GI samples; lower values will cause more samples to be computed for areas with varying normals."},
    {237, "The effect of object proximity on the density of GI samples; higher values will cause more samples to be concentrated around corners and places where objects meet; this is particularly useful in animations."},
    {240, "The maximum number of samples for secondary diffuse bounces; in most cases there will be no need to change the default value of 1."},
    {243, "Maximum depth (number of bounces) for diffuse indirect illumination."},
    {245, "Show the individual GI samples in the irradiance map. Useful for tuning your scene to make sure that samples go in the areas that most need them."},
    {247, "Multiplier for the diffuse indirect illumination effect."},
    {249, "Multiplier for secondary diffuse bounces. Note that the result from *each* secondary bounce is multiplied by this number."},
    {251, "Shows the irradiance map as it is being computed. Useful for preview purposes."},
    {253, "Shows direct illumination while the irradiance map is being computed. Useful for preview purposes."},
    {255, "The maximum number of samples used to compute diffuse indirect illumination for a single GI sample. Note that the actual number of samples also depends on the settings in the QMC Sampler roll-out; 3 means max. nine samples, 10 means max. 100 samples, 50 means max. 2500 samples."},
    {257, "smoothSurfaceShadows"},
    {267, "orvoversion\nfilename\nframe\nrendertime\ncomputername \ndate\ntime\nram\nvmem\nmhz\n"
          "cpu\nos\ncamera"},
    {277, "Override output settings"},
    {278, "Image sampler (antialiasing)"},
    {279, "Override output settings"},
    {280, "Global switches"},
    {281, "Depth of field/Antialiasing filter"},
    {282, "Indirect illumination (GI)"},
    {283, "Advanced irradiance map"},
    {284, "Global photon map"},
    {285, "Caustics"},
    {286, "Environment"},
    {287, "Motion Blur"},
    {288, "QMC Sampler"},
    {289, "G-Buffer/Color mapping"},
    {290, "Camera"},
    {291, "System"},
    {292, "About"},
    {293, " "},
};

// Sized from the table, so that no text is cut (the longest tooltips pass 255 characters).
constexpr std::size_t longestString() {
    // The walk runs during compilation, because its result is used as an array bound below. That
    // needs a length function that is constexpr, which char_traits offers and strlen does not
    // promise.
    std::size_t n = 0;
    for (const auto& s : kStrings)
        n = std::max(n, std::char_traits<char>::length(s.second));
    // The terminating zero is not counted, so the buffer declaration has to add 1.
    return n;
}
// With a longest text of 100 characters, 101 bytes would do but 256 are reserved; with 300
// characters the size becomes 301. A longer text added to the table enlarges the buffer at the
// next build, with no number to change here.
char gBuffer[std::max<std::size_t>(256, longestString() + 1)];
// Null is a constant initialiser, so it is in place before attachModule runs and no later start-up
// step resets the recorded handle.
HINSTANCE gModule = nullptr;

// The library's entry function: runs when the library is mapped. It only records the module;
// nothing slow runs at load (the processor clock is measured when first asked for).
__attribute__((constructor)) void attachModule() {
    Dl_info info{};
    // dladdr describes the loaded object that contains the given address, so passing a function of
    // this library finds this library and not the program that loaded it. It returns 0 on failure;
    // the handle then stays null and GetString returns null for every id.
    if (dladdr(reinterpret_cast<void*>(&attachModule), &info) && info.dli_fbase)
        gModule = info.dli_fbase;
}

} // namespace

// The stored value is handed out unchecked, so callers get null if the lookup in attachModule
// failed.
HINSTANCE pluginModuleHandle() { return gModule; }

// Ids are matched exactly: 6 gives "Spin", while 7, which is not in the table, gives null. Entry
// 293 is a single space and still comes back as a non-null text. Two ids may share a text, as 277
// and 279 do, so a text does not lead back to one id.
const char* GetString(int id) {
    // The table could be read without the handle; this test makes an unknown module look to
    // callers just like an unknown id, so one null check covers both.
    if (!gModule)
        return nullptr;
    // The scan stops at the first match, so the table need not be sorted, but a second entry with
    // the same id would never be returned.
    auto it = std::find_if(std::begin(kStrings), std::end(kStrings),
                           [id](const auto& s) { return s.first == id; });
    // This comes before the buffer is touched, so an unknown id leaves the previous call's text in
    // place.
    if (it == std::end(kStrings))
        return nullptr;
    // strncpy fills the rest of its range with zeros, so nothing of a longer earlier text remains
    // behind a short one such as "on".
    std::strncpy(gBuffer, it->second, sizeof gBuffer - 1);
    // strncpy writes no terminator when the text fills its whole range. The longest entry does
    // exactly that, since the buffer is its length plus 1, so the last byte is set here.
    gBuffer[sizeof gBuffer - 1] = '\0';
    // Each successful call returns the same address. Two results used in one expression would
    // therefore both show the text of whichever call ran last.
    return gBuffer;
}
