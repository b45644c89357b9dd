// Adler-32 of RFC 1950, the checksum of a zlib stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lx {

// One byte: s1 := (s1 + b) mod 65521, s2 := (s2 + s1) mod 65521.
inline uint32_t Adler32Update(uint32_t adler, uint8_t b) {
    uint32_t s1 = ((adler & 0xFFFF) + b) % 65521;
    uint32_t s2 = ((adler >> 16) + s1) % 65521;
    return s2 << 16 | s1;
}

// The same over a block, with the modulo taken only every 5552 bytes.
uint32_t Adler32UpdateBlock(uint32_t adler, const uint8_t* data, size_t count);

}  // namespace lx
