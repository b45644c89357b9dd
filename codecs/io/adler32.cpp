#include "codecs/io/adler32.h"

namespace lx {

uint32_t Adler32UpdateBlock(uint32_t adler, const uint8_t* p, size_t n) {
    // 5552 is the largest run for which s2 cannot overflow 32 bits before the modulo.
    constexpr size_t kNMax = 5552;
    uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    while (n > 0) {
        size_t k = n < kNMax ? n : kNMax;
        n -= k;
        while (k >= 8) {
            s1 += p[0]; s2 += s1;
            s1 += p[1]; s2 += s1;
            s1 += p[2]; s2 += s1;
            s1 += p[3]; s2 += s1;
            s1 += p[4]; s2 += s1;
            s1 += p[5]; s2 += s1;
            s1 += p[6]; s2 += s1;
            s1 += p[7]; s2 += s1;
            p += 8;
            k -= 8;
        }
        while (k--) {
            s1 += *p++;
            s2 += s1;
        }
        s1 %= 65521;
        s2 %= 65521;
    }
    return s2 << 16 | s1;
}

}  // namespace lx
