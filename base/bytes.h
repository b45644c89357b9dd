// Byte-order loads and stores: the one place where multi-byte fields of files are
// put together from bytes and taken apart again.
#pragma once

#include <cstdint>
#include <cstring>

namespace lx {

enum class TByteOrder { LittleEndian, BigEndian };

// The bytes are promoted to int before the shift: {0x34, 0x12} gives 0x1234.
inline uint16_t LoadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t LoadLE32(const uint8_t* p) {
    // Each byte is widened to uint32_t before shifting, so p[3] << 24 never lands in an int's sign
    // bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
// {0x12, 0x34} gives 0x1234, the first byte being the high one.
inline uint16_t LoadBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t LoadBE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}
// Eight bytes as one number in a single load (the hot bit readers refill with them).
inline uint64_t LoadLE64(const uint8_t* p) {
    uint64_t v;
    // memcpy loads the eight bytes in memory order with no alignment needed at p.
    std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}
inline uint64_t LoadBE64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // On a little-endian host the swap turns memory order into the big-endian value; on a
    // big-endian one it already is.
    v = __builtin_bswap64(v);
#endif
    return v;
}
// Any order other than BigEndian reads little-endian.
inline uint16_t Load16(const uint8_t* p, TByteOrder order) { return order == TByteOrder::BigEndian ? LoadBE16(p) : LoadLE16(p); }
inline uint32_t Load32(const uint8_t* p, TByteOrder order) { return order == TByteOrder::BigEndian ? LoadBE32(p) : LoadLE32(p); }

// Stores are the inverse of the loads: StoreLE16(p, 0x1234) writes 0x34, then 0x12.
inline void StoreLE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void StoreBE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// 0x1234 becomes 0x3412; the cast drops the bits shifted above 16.
inline uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>(v << 8 | v >> 8); }
inline uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace lx
