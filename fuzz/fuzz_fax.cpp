// Fuzz target of the fax decoders. Byte 0 picks the coding (Group 3, Group 3 with 2-D
// rows, modified Huffman, the same word-aligned, Group 4), bytes 1-2 the width, bytes
// 3-5 the output room (up to 1 MB); the rest are the coded bytes. The same bytes stored
// in the other fill order must decode to the same rows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/faxdecoders.h"

namespace {
std::unique_ptr<lx::TDecoder> Make(int kind, uint32_t width, bool swap) {
    switch (kind) {
        case 0:
            return std::make_unique<lx::TCCITTFax3Decoder>(0, swap, false, width);
        case 1:
            return std::make_unique<lx::TCCITTFax3Decoder>(1, swap, false, width);
        case 2:
            return std::make_unique<lx::TCCITTMHDecoder>(0, swap, false, width);
        case 3:
            return std::make_unique<lx::TCCITTMHDecoder>(0, swap, true, width);
        default:
            return std::make_unique<lx::TCCITTFax4Decoder>(0, swap, false, width);
    }
}
std::vector<uint8_t> Decode(int kind, uint32_t width, bool swap, const std::vector<uint8_t>& packed, size_t room) {
    std::vector<uint8_t> out(room, 0xEE);
    const uint8_t* src = packed.data();
    uint8_t* dst = out.data();
    Make(kind, width, swap)->Decode(src, dst, static_cast<int32_t>(packed.size()), static_cast<int32_t>(room));
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const int kind = data[0] % 5;
    uint32_t width = data[1] | data[2] << 8;
    if (data[0] & 0x80) width |= 0xFFFF0000u;  // absurd widths too
    const size_t room = (data[3] | data[4] << 8 | data[5] << 16) & 0xFFFFF;
    const std::vector<uint8_t> packed(data + 6, data + size);
    std::vector<uint8_t> reversed(packed);
    for (uint8_t& b : reversed) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i) r |= static_cast<uint8_t>(((b >> i) & 1) << (7 - i));
        b = r;
    }
    const std::vector<uint8_t> a = Decode(kind, width, false, packed, room);
    const std::vector<uint8_t> b = Decode(kind, width, true, reversed, room);
    if (a != b) std::abort();
    return 0;
}
