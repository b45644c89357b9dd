// The pick button's icon: a pipette over a small checkerboard.
#include <memory>

#include "app/mainform.h"

namespace lx {

namespace {
// '#' black, 'o' white, 'g' grey, '.' not shown.
const char* const kIcon[23] = {
    "...................##..",
    "..................####.",
    ".................######",
    "................#######",
    "..............#########",
    "...............#######.",
    "..............#o#####..",
    ".............#ooo###...",
    "............#ooo#.#....",
    "...........#ooo#.......",
    "..........#ooo#........",
    ".........#ooo#.........",
    "........#ooo#..........",
    ".......#ooo#...........",
    "......#ooo#............",
    ".....#ooo#.............",
    "ggoo#ooo#..............",
    "ggo#ooo#...............",
    "oo#ooo#................",
    "oo#oo#.................",
    "gg##o#.................",
    "ggoo#..................",
    "oogg...................",
};
}  // namespace

// Builds the 23 x 23 icon from kIcon, one character a pixel: black, white or grey pixels, and a
// mask bit set for each pixel that is shown.
void MakePickIcon(widgets::TBitmapHandle& bitmap, widgets::TMaskHandle& mask) {
    auto b = std::make_shared<widgets::TBitmapHandleData>();
    auto m = std::make_shared<widgets::TMaskHandleData>();
    b->Width = m->Width = 23;
    b->Height = m->Height = 23;
    // Three bytes a row hold the 23 mask bits, the last bit of the third byte unused; all start
    // cleared, so '.' pixels stay hidden.
    m->RowBytes = 3;
    m->Bits.assign(3 * 23, 0);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 23; ++x) {
            char c = kIcon[y][x];
            // Pixels are appended row by row, so pixel (x, y) lands at y * 23 + x; hidden pixels
            // get 0, and the mask alone hides them.
            b->Pixels.push_back(c == '#' ? 0x000000 : c == 'o' ? 0xFFFFFF : c == 'g' ? 0xA0A0A0 : 0);
            // Bit x & 7 of byte x / 8 in row y, lowest bit first: x = 10 sets bit 2 of byte 1.
            if (c != '.') m->Bits[static_cast<size_t>(y * 3 + x / 8)] |= static_cast<uint8_t>(1u << (x & 7));
        }
    bitmap = std::move(b);
    mask = std::move(m);
}

}  // namespace lx
