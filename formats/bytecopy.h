// Exact copies and fills of short, varying lengths for the decompressors' inner loops:
// a few fixed-size moves that overlap each other instead of a call or a byte loop, and
// never a byte outside [dest, dest + count).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lx::graphiccompression {

template <size_t N>
inline void MoveFixed(uint8_t* dest, const uint8_t* source) {
    uint8_t piece[N];
    std::memcpy(piece, source, N);
    std::memcpy(dest, piece, N);
}

// Copies count bytes; the two blocks must not overlap.
inline void CopyExact(uint8_t* dest, const uint8_t* source, size_t count) {
    if (count >= 16) {
        for (size_t i = 0; i + 16 < count; i += 16) MoveFixed<16>(dest + i, source + i);
        MoveFixed<16>(dest + count - 16, source + count - 16);
    } else if (count >= 8) {
        MoveFixed<8>(dest, source);
        MoveFixed<8>(dest + count - 8, source + count - 8);
    } else if (count >= 4) {
        MoveFixed<4>(dest, source);
        MoveFixed<4>(dest + count - 4, source + count - 4);
    } else if (count >= 2) {
        MoveFixed<2>(dest, source);
        MoveFixed<2>(dest + count - 2, source + count - 2);
    } else if (count == 1) {
        dest[0] = source[0];
    }
}

// Writes count copies of value.
inline void FillExact(uint8_t* dest, uint8_t value, size_t count) {
    uint8_t piece[16];
    std::memset(piece, value, 16);
    if (count >= 16) {
        for (size_t i = 0; i + 16 < count; i += 16) std::memcpy(dest + i, piece, 16);
        std::memcpy(dest + count - 16, piece, 16);
    } else if (count >= 8) {
        std::memcpy(dest, piece, 8);
        std::memcpy(dest + count - 8, piece, 8);
    } else if (count >= 4) {
        std::memcpy(dest, piece, 4);
        std::memcpy(dest + count - 4, piece, 4);
    } else if (count >= 2) {
        std::memcpy(dest, piece, 2);
        std::memcpy(dest + count - 2, piece, 2);
    } else if (count == 1) {
        dest[0] = value;
    }
}

}  // namespace lx::graphiccompression
