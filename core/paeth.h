// The Paeth predictor of the PNG filters, shared by the PNG decoder and writer of the codec
// library and the PNG reader of the extended family.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace lx {

// The neighbour (left, above or upper left) nearest to left + above - upperLeft; ties
// prefer left, then above.
inline uint8_t PaethPredictor(uint8_t left, uint8_t above, uint8_t upperLeft) {
    const int pa = std::abs(int{above} - int{upperLeft});
    const int pb = std::abs(int{left} - int{upperLeft});
    const int pc = std::abs(int{left} + int{above} - 2 * int{upperLeft});
    if (pa <= pb && pa <= pc) return left;
    if (pb <= pc) return above;
    return upperLeft;
}

}  // namespace lx
