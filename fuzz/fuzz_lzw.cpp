// Fuzz target of the TIFF and GIF LZW decoders, checked against the plain prefix-table
// model (lzwmodel.h, shared with the decoder tests). Byte 0: bit 7 set for GIF, its low
// four bits the code size; bytes 1-3 the output room (up to 256 KB); the rest the packed
// bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/lzwdecoders.h"
#include "fuzz/lzwmodel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const bool gif = data[0] & 0x80;
    const int codeSize = data[0] & 0x0F;
    const size_t room = (data[1] | data[2] << 8 | data[3] << 16) & 0x3FFFF;
    const std::vector<uint8_t> packed(data + 4, data + size);
    std::vector<uint8_t> out(room, 0xEE);
    const uint8_t* src = packed.data();
    uint8_t* dst = out.data();
    if (gif)
        lx::TGIFLZWDecoder(static_cast<uint8_t>(codeSize))
            .Decode(src, dst, static_cast<int32_t>(packed.size()), static_cast<int32_t>(room));
    else
        lx::TTIFFLZWDecoder().Decode(src, dst, static_cast<int32_t>(packed.size()), static_cast<int32_t>(room));
    const std::vector<uint8_t> model = lx::test::ModelLZW(packed.data(), packed.size(), room, gif, gif ? codeSize : 8);
    if (model.size() > room || (!model.empty() && std::memcmp(model.data(), out.data(), model.size()) != 0))
        std::abort();
    for (size_t i = model.size(); i < room; ++i)
        if (out[i] != 0xEE) std::abort();
    return 0;
}
