#pragma once
// Writing a rendered bitmap to an image file (OpenImageIO), chosen by the file's extension:
// - ".png": red, green, blue and alpha with 8 or 16 bits per component (the bitmap's 16-bit
//   components, rounded to 8 bits when asked);
// - ".exr": red, green, blue and alpha as 32-bit floats (component / 65535), and every
//   G-buffer channel the bitmap has as named float channels: "Z", "MaterialID", "NodeID",
//   "N.X" "N.Y" "N.Z" (camera-space normal), "RealPixel.R" ".G" ".B" (unclamped colour),
//   "Coverage" (0 .. 1), "RenderID", "Color.R" ".G" ".B", "Transparency.R" ".G" ".B"
//   (0 .. 1), "Velocity.X" ".Y".
// The image is encoded in memory and replaces the file atomically, so an existing file is
// never left half written. Any thread, one bitmap at a time.

#include <filesystem>
#include <memory>
#include <string>

class Bitmap;

// Empty when the file name has one of the two extensions, else why it cannot be written.
std::string CheckBitmapFileName(const std::filesystem::path& file);
// Empty when `file` can be created before anything is rendered into it: a known extension, a
// folder that exists and is writable, and no link, folder or other non-file in its place.
// Else why not.
std::string CheckBitmapOutput(const std::filesystem::path& file);

// Empty on success, else why the file was not written (naming it).
std::string WriteBitmapFile(Bitmap& bm, const std::filesystem::path& file, int pngBits = 16);

// Writes the image file of a frame while it renders: made before the render, it encodes an
// EXR file's rows as the renderer marks them final in the bitmap (Bitmap::MarkFinal), on a
// thread of its own, and finish() encodes the rest once the frame is done. The file is the
// one WriteBitmapFile writes of the finished bitmap (its date is when it was completed);
// PNG files are written whole by finish(). One frame, one bitmap, one finish or abandon;
// the bitmap outlives the writer.
class BitmapFileWriter {
public:
    BitmapFileWriter(Bitmap& bm, std::filesystem::path file, int pngBits = 16);
    // Abandons the file if finish() was not called.
    ~BitmapFileWriter();
    BitmapFileWriter(const BitmapFileWriter&) = delete;
    BitmapFileWriter& operator=(const BitmapFileWriter&) = delete;

    // The frame is done (nothing writes the bitmap any more): writes the file. As
    // WriteBitmapFile: empty on success, else why not.
    std::string finish();
    // The frame failed: stops, and writes nothing.
    void abandon();

private:
    class Stream;
    Bitmap& bm_;
    std::filesystem::path file_;
    int pngBits_;
    std::unique_ptr<Stream> stream_;
};
