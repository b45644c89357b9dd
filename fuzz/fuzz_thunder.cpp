// Fuzz target of the ThunderScan decoder. Bytes 0-1: the width; bytes 2-4: the output
// room (up to 1 MB); the rest the packed bytes, each in a block of its exact size.
#include <cstdint>
#include <vector>

#include "formats/thunderdecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint32_t width = data[0] | data[1] << 8;
    const size_t room = (data[2] | data[3] << 8 | data[4] << 16) & 0xFFFFF;
    const std::vector<uint8_t> packed(data + 5, data + size);
    std::vector<uint8_t> out(room);
    const uint8_t* src = packed.data();
    uint8_t* dst = out.data();
    lx::TThunderDecoder(width).Decode(src, dst, static_cast<int32_t>(packed.size()), static_cast<int32_t>(room));
    return 0;
}
