#pragma once
// The host's built-in bitmap font: fixed cells of 6 by 11 pixels for the printable ASCII
// characters (0x20 to 0x7E), one bit per pixel, no antialiasing. Other characters draw as
// '?'. It needs no font files, so it is always there: for labels the host draws itself, for
// tests that need exact pixels, and as the face of last resort of the font engine. The glyphs
// were rasterised once from DejaVu Sans Mono at 10 pixels (Bitstream Vera licence).

#include <cstdint>

namespace builtinfont {

constexpr int kCellWidth = 6;
constexpr int kCellHeight = 11;
// Rows of a cell above the baseline.
constexpr int kAscent = 8;

// Whether pixel (x, y) of the character's cell is set (x from the left, y from the top);
// false outside the cell.
bool isSet(unsigned char c, int x, int y);

} // namespace builtinfont
