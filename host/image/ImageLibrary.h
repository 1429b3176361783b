#pragma once
// The image library (liborvo-image.so, the codec of ImageCodec.h), loaded on first use.
//
// It is found beside the host SDK's own library (lib/ of the build) and loaded once per
// process, by the first thread that asks, while other askers wait; it is never unloaded.
// Loading it takes the dynamic loader a few tenths of a second, for most of which no other
// thread of the process can load a library or start a thread; so the callers ask only when
// they need it (the streamed writer of a frame once the frame's first rows are final, while
// the render goes on), not early.

#include <filesystem>
#include <string>

#include "host/image/ImageCodec.h"

// The process's codec, loaded on the first call; null with the reason in `error` ("cannot
// load the image library PATH: WHY") when the library cannot be loaded. Any thread.
const image::Codec* ImageCodec(std::string& error);

// Where ImageCodec loads the library from.
std::filesystem::path ImageLibraryPath();

// Loads the library at `file` and looks up its codec; null with the reason in `error` as
// ImageCodec gives it. Each call loads anew (the loader counts the loads); ImageCodec loads
// once.
const image::Codec* LoadImageCodec(const std::filesystem::path& file, std::string& error);
