/*
 * Turns a LOGFONT record into a font that measures text and draws it as coverage on a TextCanvas.
 * Creation asks fontconfig for a matching file and opens it with FreeType; when a step on that
 * path fails, the built-in bitmap font takes over, sized from the same record. Both kinds decode
 * UTF-8 first, then move a pen from left to right, taking y as the top of the line. The FreeType
 * kind loads glyphs into one slot of its face, so a glyph must be used before the next is loaded.
 */
#include "host/font/HostFont.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include "host/font/BuiltinFont.h"
#include "host/font/TextCanvas.h"

namespace {

// The code points of UTF-8 text; a byte that starts no valid sequence stands for '?'.
std::vector<char32_t> decodeUtf8(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b = uint8_t(s[i]);
        // The lead byte's high bits give the number of continuation bytes; -1 marks a byte that
        // cannot start a sequence.
        const int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        // Checked before the loop so that a sequence cut off at the end of the text is not read
        // past it.
        bool ok = extra >= 0 && i + size_t(extra) < s.size();
        for (int k = 1; ok && k <= extra; k++) {
            const auto c = uint8_t(s[i + size_t(k)]);
            ok = (c >> 6) == 2;
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 0xE9.
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok || cp > 0x10FFFF) {
            out.push_back(U'?');
            // Skips one byte only, so that a valid character after the bad byte survives: C3 41
            // gives '?' and 'A'.
            i++;
            continue;
        }
        out.push_back(cp);
        i += size_t(extra) + 1;
    }
    return out;
}

int clampedHeight(int32_t h) {
    // Widened first because the lowest 32-bit value has no positive counterpart. The sign is lost
    // here; callers that need its meaning test the record.
    const int64_t a = std::llabs(int64_t(h));
    return int(std::min<int64_t>(a, HostFont::kMaxHeight));
}

// Draws the fixed-cell bitmap font with each font pixel enlarged to a square of scale_ by scale_
// canvas pixels.
class BuiltinFont final : public HostFont {
public:
    explicit BuiltinFont(int scale) : scale_(std::clamp(scale, 1, kMaxHeight)) {}

    TextExtent measure(std::string_view text) const override {
        // Counts code points, not bytes: three characters at scale 2 are 36 pixels wide and 22
        // high.
        const int64_t w = int64_t(decodeUtf8(text).size()) * builtinfont::kCellWidth * scale_;
        return {int(std::min<int64_t>(w, INT32_MAX)), builtinfont::kCellHeight * scale_};
    }

    void draw(TextCanvas& canvas, int x, int y, std::string_view text) const override {
        int64_t penX = x;
        const int cellW = builtinfont::kCellWidth * scale_;
        for (char32_t cp : decodeUtf8(text)) {
            // The pen moves only right, so nothing after this point can be visible.
            if (penX >= canvas.width())
                break;
            if (penX + cellW > 0) {
                // Replaced before narrowing; a plain cast would turn U+0141 into 'A'.
                const auto c = cp < 0x80 ? static_cast<unsigned char>(cp) : '?';
                for (int gy = 0; gy < builtinfont::kCellHeight; gy++)
                    for (int gx = 0; gx < builtinfont::kCellWidth; gx++)
                        if (builtinfont::isSet(c, gx, gy))
                            fillBlock(canvas, penX + int64_t(gx) * scale_, int64_t(y) + int64_t(gy) * scale_);
            }
            penX += cellW;
        }
    }

    std::string faceFile() const override { return {}; }

private:
    void fillBlock(TextCanvas& canvas, int64_t x0, int64_t y0) const {
        // Clips the block to the canvas in 64 bits, so blocks partly outside are cut and the casts
        // below stay in range.
        const int64_t xa = std::max<int64_t>(x0, 0), xb = std::min<int64_t>(x0 + scale_, canvas.width());
        const int64_t ya = std::max<int64_t>(y0, 0), yb = std::min<int64_t>(y0 + scale_, canvas.height());
        for (int64_t yy = ya; yy < yb; yy++)
            for (int64_t xx = xa; xx < xb; xx++)
                canvas.cover(int(xx), int(yy), 255);
    }

    int scale_;
};

// The file and face index fontconfig matches for the record; false when it finds none.
bool findFace(const LOGFONT& r, std::string& file, int& index) {
    // A configuration of its own, loaded on each call and released at the end.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config)
        return false;
    FcPattern* pattern = FcPatternCreate();
    // The extra zero byte terminates a name that fills the whole field.
    char face[sizeof r.lfFaceName + 1] = {};
    std::memcpy(face, r.lfFaceName, sizeof r.lfFaceName);
    if (face[0])
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face));
    // 700 asks for bold and 300 for light; 0 and 400 both ask for regular.
    FcPatternAddInteger(pattern, FC_WEIGHT,
                        r.lfWeight >= 600 ? FC_WEIGHT_BOLD : r.lfWeight > 0 && r.lfWeight < 350
                                                                 ? FC_WEIGHT_LIGHT
                                                                 : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, r.lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Both substitutions must come before the match, which expects a completed pattern. The match
    // is the nearest font, so its family may differ from the one asked for.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    bool found = false;
    if (match) {
        FcChar8* path = nullptr;
        int i = 0;
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) {
            // The path belongs to the match and must be copied before that is destroyed.
            file = reinterpret_cast<const char*>(path);
            found = !file.empty();
        }
        if (FcPatternGetInteger(match, FC_INDEX, 0, &i) == FcResultMatch)
            index = i;
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return found;
}

// Owns the library and the face passed to it and releases both.
class FreeTypeFont final : public HostFont {
public:
    FreeTypeFont(FT_Library lib, FT_Face face, std::string file, const LOGFONT& r)
        : lib_(lib), face_(face), file_(std::move(file)) {
        mono_ = r.lfQuality == NONANTIALIASED_QUALITY;
        // Bold and slant are synthesised just when the matched face lacks them, so a face that is
        // already bold is not thickened twice.
        embolden_ = r.lfWeight >= 600 && !(face_->style_flags & FT_STYLE_FLAG_BOLD);
        oblique_ = r.lfItalic && !(face_->style_flags & FT_STYLE_FLAG_ITALIC);
        const int h = clampedHeight(r.lfHeight);
        int pixels = h == 0 ? kDefaultHeight : h;
        // A positive height means the whole cell, a negative one the em. For 2048 units per em and
        // 2400 from ascender to descender, a cell of 24 gives 20 pixels.
        if (r.lfHeight > 0 && FT_IS_SCALABLE(face_) && face_->ascender - face_->descender > 0)
            pixels = std::max(1, int(int64_t(h) * face_->units_per_EM /
                                     (face_->ascender - face_->descender)));
        FT_Set_Pixel_Sizes(face_, 0, FT_UInt(pixels));
        // Size metrics are in 1/64 pixel and are rounded up: 590 becomes 10. The descender is
        // negative below the baseline, hence the sign change.
        ascent_ = int((face_->size->metrics.ascender + 63) >> 6);
        descent_ = int((-face_->size->metrics.descender + 63) >> 6);
    }
    ~FreeTypeFont() override {
        // The face goes first, since closing the library would destroy it as well.
        FT_Done_Face(face_);
        FT_Done_FreeType(lib_);
    }

    TextExtent measure(std::string_view text) const override {
        int64_t w = 0;
        // Adds the same whole-pixel advances as draw and likewise passes over glyphs that fail to
        // load, so the width equals the pen's travel.
        for (char32_t cp : decodeUtf8(text))
            if (loadGlyph(cp, false))
                w += face_->glyph->advance.x >> 6;
        return {int(std::clamp<int64_t>(w, 0, INT32_MAX)), ascent_ + descent_};
    }

    void draw(TextCanvas& canvas, int x, int y, std::string_view text) const override {
        int64_t penX = x;
        for (char32_t cp : decodeUtf8(text)) {
            if (penX >= canvas.width())
                break;
            if (!loadGlyph(cp, true))
                continue;
            const FT_GlyphSlot g = face_->glyph;
            const FT_Bitmap& bm = g->bitmap;
            const int64_t left = penX + g->bitmap_left;
            // bitmap_top counts upward from the baseline: with y = 10, an ascent of 12 and a
            // bitmap_top of 9, the first row lands at 13.
            const int64_t top = int64_t(y) + ascent_ - g->bitmap_top;
            for (unsigned row = 0; row < bm.rows; row++) {
                const int64_t cy = top + row;
                if (cy < 0 || cy >= canvas.height())
                    continue;
                // Rows may be padded, so the step is the pitch rather than the width.
                const unsigned char* line = bm.buffer + int64_t(row) * bm.pitch;
                for (unsigned col = 0; col < bm.width; col++) {
                    const int64_t cx = left + col;
                    if (cx < 0 || cx >= canvas.width())
                        continue;
                    uint8_t cov = 0;
                    if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                        cov = (line[col / 8] & (0x80 >> (col % 8))) ? 255 : 0;
                    else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
                        cov = line[col];
                    canvas.cover(int(cx), int(cy), cov);
                }
            }
            penX += g->advance.x >> 6;
        }
    }

    std::string faceFile() const override { return file_; }

private:
    // Leaves the glyph in the face's slot, replacing the previous one. Slanting and emboldening
    // must precede rendering, as they reshape the outline; measuring skips the rendering.
    bool loadGlyph(char32_t cp, bool render) const {
        const FT_Int32 flags = mono_ ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL;
        if (FT_Load_Char(face_, cp, FT_LOAD_DEFAULT | flags) != 0)
            return false;
        FT_GlyphSlot g = face_->glyph;
        if (oblique_ && g->format == FT_GLYPH_FORMAT_OUTLINE)
            FT_GlyphSlot_Oblique(g);
        if (embolden_)
            FT_GlyphSlot_Embolden(g);
        if (render && g->format != FT_GLYPH_FORMAT_BITMAP &&
            FT_Render_Glyph(g, mono_ ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0)
            return false;
        return true;
    }

    FT_Library lib_;
    FT_Face face_;
    std::string file_;
    bool mono_ = false, embolden_ = false, oblique_ = false;
    int ascent_ = 0, descent_ = 0;
};

std::unique_ptr<HostFont> builtinFor(const LOGFONT& r) {
    const int h = clampedHeight(r.lfHeight);
    // Whole multiples of the 11-pixel cell: a height of 24 gives scale 2, while 8 is raised to
    // scale 1.
    return CreateBuiltinFont(h == 0 ? 1 : std::max(1, h / builtinfont::kCellHeight));
}

} // namespace

std::unique_ptr<HostFont> CreateBuiltinFont(int scale) {
    return std::make_unique<BuiltinFont>(scale);
}

std::unique_ptr<HostFont> HostFont::create(const LOGFONT& record) {
    // The comparison is bounded because the name may fill its field without a terminator.
    if (std::strncmp(record.lfFaceName, kBuiltinFace, sizeof record.lfFaceName) == 0)
        return builtinFor(record);
    std::string file;
    int index = 0;
    if (!findFace(record, file, index))
        return builtinFor(record);
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0)
        return builtinFor(record);
    FT_Face face = nullptr;
    // A face without a character map is rejected too, as code points could not be turned into
    // glyphs.
    if (FT_New_Face(lib, file.c_str(), index, &face) != 0 || !face->charmap) {
        if (face)
            FT_Done_Face(face);
        FT_Done_FreeType(lib);
        return builtinFor(record);
    }
    // From here the font object owns the library and the face; the failure paths above release
    // them themselves.
    return std::make_unique<FreeTypeFont>(lib, face, file, record);
}
