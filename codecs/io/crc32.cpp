#include "codecs/io/crc32.h"

#include <cstring>

#include "base/bytes.h"

namespace lx {

namespace {
// Eight tables for slicing by eight: table k gives the CRC of a byte followed by k zero bytes.
struct CrcTables {
    uint32_t t[8][256];
    constexpr CrcTables() : t() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[0][n] = c;
        }
        for (uint32_t n = 0; n < 256; ++n)
            for (int k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
};
constexpr CrcTables kTables{};

constexpr std::array<uint32_t, 256> MakeTable0() {
    std::array<uint32_t, 256> a{};
    for (int i = 0; i < 256; ++i) a[i] = kTables.t[0][i];
    return a;
}
constexpr std::array<uint32_t, 256> kTable0 = MakeTable0();
}  // namespace

const std::array<uint32_t, 256>& Crc32Table = kTable0;

uint32_t Crc32UpdateRegister(uint32_t c, const uint8_t* p, size_t n) {
    const auto& t = kTables.t;
    while (n >= 8) {
        uint32_t a = LoadLE32(p) ^ c;
        uint32_t b = LoadLE32(p + 4);
        c = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][b & 0xFF] ^
            t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
    return c;
}

}  // namespace lx
