// A plain model of the LZW decoders for cross-checks: the table as prefix codes and
// suffix bytes, strings rebuilt on a stack, codes taken from a bit accumulator one
// packed byte at a time. It follows the same rules as the decoders (only root codes
// after a clear code, no entries once the table is full, codes naming no entry and GIF
// end codes skipped, or ending the block when they end in its last byte) by a
// different road.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lx::test {

inline std::vector<uint8_t> ModelLZW(const uint8_t* src, size_t packed, size_t room, bool gif, int rootBits) {
    std::vector<uint8_t> out;
    if (rootBits < 2 || rootBits > 11) return out;
    constexpr uint32_t kNone = 4096;
    const uint32_t clearCode = 1u << rootBits, endCode = clearCode + 1;
    uint32_t prefix[4096], suffix[4096];
    for (uint32_t i = 0; i < clearCode; ++i) prefix[i] = kNone, suffix[i] = i;
    uint8_t stack[4096];
    int width = rootBits + 1;
    uint32_t freeCode = clearCode + 2, oldCode = kNone, firstChar = 0;
    uint64_t acc = 0, consumed = 0;
    int held = 0;
    for (size_t i = 0; i < packed && out.size() < room; ++i) {
        if (gif)
            acc |= static_cast<uint64_t>(src[i]) << held;
        else
            acc = acc << 8 | src[i];
        held += 8;
        while (held >= width && out.size() < room) {
            uint32_t code;
            if (gif) {
                code = static_cast<uint32_t>(acc & ((1u << width) - 1));
                acc >>= width;
            } else {
                code = static_cast<uint32_t>(acc >> (held - width)) & ((1u << width) - 1);
            }
            held -= width;
            consumed += static_cast<uint64_t>(width);
            if (!gif) acc &= (uint64_t{1} << held) - 1;
            if (code == clearCode) {
                width = rootBits + 1, freeCode = clearCode + 2, oldCode = kNone;
                continue;
            }
            // The end code (GIF) and a code naming nothing end the block when they end in
            // its last byte; otherwise decoding goes on with the next code.
            const bool inLastByte = (consumed + 7) / 8 >= packed;
            if (code == endCode) {
                if (!gif || inLastByte) return out;
                continue;
            }
            if (oldCode == kNone) {
                if (code >= clearCode) continue;
                firstChar = code;
                out.push_back(static_cast<uint8_t>(code));
                oldCode = code;
                continue;
            }
            if (code > freeCode) {
                if (inLastByte) return out;
                continue;
            }
            const uint32_t inCode = code;
            int sp = 0;
            if (code == freeCode) {
                stack[sp++] = static_cast<uint8_t>(firstChar);
                code = oldCode;
            }
            while (code > clearCode) {
                stack[sp++] = static_cast<uint8_t>(suffix[code]);
                code = prefix[code];
            }
            firstChar = suffix[code];
            stack[sp++] = static_cast<uint8_t>(firstChar);
            if (freeCode < 4096) {
                prefix[freeCode] = oldCode;
                suffix[freeCode] = firstChar;
                if (gif) {
                    if (freeCode == (1u << width) - 1 && width < 12) ++width;
                    ++freeCode;
                } else {
                    ++freeCode;
                    if (freeCode == (1u << width) - 1 && width < 12) ++width;
                }
            }
            oldCode = inCode;
            while (sp > 0 && out.size() < room) out.push_back(stack[--sp]);
        }
    }
    return out;
}

}  // namespace lx::test
