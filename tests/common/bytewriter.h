// Byte writers of the tests' hand-built files: fields appended to a growing file,
// or stored at an offset of one laid out in advance, in either byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bytes.h"

namespace lx::test {

inline void PutLE16(std::vector<uint8_t>& b, uint32_t v) { b.resize(b.size() + 2); StoreLE16(&b[b.size() - 2], static_cast<uint16_t>(v)); }
inline void PutLE32(std::vector<uint8_t>& b, uint32_t v) { b.resize(b.size() + 4); StoreLE32(&b[b.size() - 4], v); }
inline void PutBE16(std::vector<uint8_t>& b, uint32_t v) { b.resize(b.size() + 2); StoreBE16(&b[b.size() - 2], static_cast<uint16_t>(v)); }
inline void PutBE32(std::vector<uint8_t>& b, uint32_t v) { b.resize(b.size() + 4); StoreBE32(&b[b.size() - 4], v); }

inline void Store16At(std::vector<uint8_t>& b, size_t at, uint16_t v, bool bigEndian) {
    if (bigEndian)
        StoreBE16(&b[at], v);
    else
        StoreLE16(&b[at], v);
}
inline void Store32At(std::vector<uint8_t>& b, size_t at, uint32_t v, bool bigEndian) {
    if (bigEndian)
        StoreBE32(&b[at], v);
    else
        StoreLE32(&b[at], v);
}

}  // namespace lx::test
