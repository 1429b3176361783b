#pragma once
// The host's built-in bitmap font: printable ASCII (32 to 126) in fixed cells of 6 by 8
// pixels, each glyph 5 by 7 pixels in the cell's top-left corner, no antialiasing. Other
// characters draw as blanks.

#include <string_view>

constexpr int kFontCellWidth = 6;
constexpr int kFontCellHeight = 8;

// Whether the glyph of `c` sets the pixel (column, row) of its cell.
bool FontPixel(char c, int column, int row);

// Calls setPixel(x, y) for every pixel the text sets, with its first cell's top-left corner
// at (x0, y0), top row first, clipped to width x height.
template <class SetPixel>
void DrawBitmapText(std::string_view text, int x0, int y0, int width, int height,
                    SetPixel setPixel) {
    for (std::size_t i = 0; i < text.size(); i++) {
        const int cx = x0 + int(i) * kFontCellWidth;
        if (cx >= width)
            break;
        for (int row = 0; row < kFontCellHeight; row++)
            for (int col = 0; col < kFontCellWidth; col++) {
                const int x = cx + col, y = y0 + row;
                if (x >= 0 && y >= 0 && x < width && y < height && FontPixel(text[i], col, row))
                    setPixel(x, y);
            }
    }
}
