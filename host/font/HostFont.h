#pragma once
// The host's font engine: a font made from a LOGFONT record, which measures a line of text
// and draws it in black into a TextCanvas.
//
// The face is looked up by the record's face name through fontconfig (with its weight and
// italic flag) and rasterised by FreeType at the record's height: a negative height is the
// character height in pixels, a positive one the cell height (ascent plus descent), 0 the
// default of 13 pixels; heights beyond kMaxHeight are taken as kMaxHeight. The quality byte
// chooses the rasterising: NONANTIALIASED_QUALITY one bit a pixel, anything else grey
// levels. A face without the asked weight or slant is emboldened or slanted. The built-in
// bitmap font (BuiltinFont.h) stands in when the face name is kBuiltinFace, when no face is
// found or when a face cannot be read; it is scaled by a whole number, the height divided by
// its cell height (at least 1). Text is UTF-8; bytes that are not are drawn as '?'.
//
// A font is used by one thread at a time; fonts are independent of each other.

#include <memory>
#include <string>
#include <string_view>

#include "host/ui/CommonDialogs.h"

class TextCanvas;

constexpr uint8_t NONANTIALIASED_QUALITY = 3;
constexpr uint8_t ANTIALIASED_QUALITY = 4;
constexpr int32_t FW_NORMAL = 400;
constexpr int32_t FW_BOLD = 700;

struct TextExtent {
    int width = 0;
    int height = 0;
};

class HostFont {
public:
    // The face name that asks for the built-in bitmap font.
    static constexpr const char* kBuiltinFace = "Orvo Bitmap";
    static constexpr int kMaxHeight = 1024;
    static constexpr int kDefaultHeight = 13;

    // Never null: the built-in font stands in for a face that cannot be had.
    static std::unique_ptr<HostFont> create(const LOGFONT& record);

    virtual ~HostFont() = default;
    // The width of `text` on one line and the font's line height.
    virtual TextExtent measure(std::string_view text) const = 0;
    // Draws `text` on one line with the top of its line at (x, y); what falls outside the
    // canvas is clipped.
    virtual void draw(TextCanvas& canvas, int x, int y, std::string_view text) const = 0;
    // The file of the face in use; empty for the built-in font.
    virtual std::string faceFile() const = 0;
    bool isBuiltin() const { return faceFile().empty(); }
};

// The built-in bitmap font at a whole-number scale (1 or more).
std::unique_ptr<HostFont> CreateBuiltinFont(int scale);
