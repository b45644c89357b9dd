// Fuzz target of the deflate decoder over zlib. Byte 0: bit 0 automatic reset, bit 1
// finish instead of partial flush; byte 1 the input piece size; byte 2 the output piece
// size; the rest is the zlib data, fed in pieces as the readers do. The pointers must
// stay inside the blocks and move by what zlib reports.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/lz77decoder.h"

namespace {
void Check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const bool autoReset = data[0] & 1;
    const int flush = (data[0] & 2) ? Z_FINISH : Z_PARTIAL_FLUSH;
    const size_t inPiece = 1 + data[1];
    const size_t outPiece = 1 + data[2] * 37;
    const std::vector<uint8_t> packed(data + 3, data + size);
    lx::TLZ77Decoder decoder(flush, autoReset);
    decoder.DecodeInit();
    std::vector<uint8_t> out(outPiece);
    size_t in = 0;
    for (int calls = 0; calls < 100000 && in < packed.size(); ++calls) {
        const size_t n = std::min(inPiece, packed.size() - in);
        const std::vector<uint8_t> piece(packed.begin() + static_cast<long>(in),
                                         packed.begin() + static_cast<long>(in + n));
        const uint8_t* src = piece.data();
        uint8_t* dst = out.data();
        decoder.Decode(src, dst, static_cast<int32_t>(n), static_cast<int32_t>(out.size()));
        Check(src >= piece.data() && src <= piece.data() + n);
        Check(dst >= out.data() && dst <= out.data() + out.size());
        const size_t used = static_cast<size_t>(src - piece.data());
        Check(used + decoder.AvailableInput() == n);
        Check(static_cast<size_t>(dst - out.data()) + decoder.AvailableOutput() == out.size() ||
              decoder.ZLibResult != Z_OK);
        if (!autoReset && decoder.ZLibResult != Z_OK) break;  // ended or failed: nothing more
        in += used ? used : n;
    }
    decoder.DecodeEnd();
    decoder.DecodeEnd();
    return 0;
}
