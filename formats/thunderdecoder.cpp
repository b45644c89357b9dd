#include "formats/thunderdecoder.h"

#include <algorithm>

#include "base/bitreader.h"

namespace lx {

namespace {

// Packet kinds in a byte's top two bits.
constexpr uint8_t kRun = 0x00, kTwoBitDeltas = 0x40, kThreeBitDeltas = 0x80;
// Index 2 of the two-bit deltas and index 4 of the three-bit deltas put no pixel.
constexpr int kTwoBitDelta[4] = {0, 1, 0, -1};
constexpr int kThreeBitDelta[8] = {0, 1, 2, 3, 0, -3, -2, -1};
constexpr int kTwoBitSkip = 2, kThreeBitSkip = 4;

// One row of 4-bit pixels, cut at its end and at the output's end.
class TNibbleRow {
public:
    TNibbleRow(uint8_t* row, size_t pixels) : FRow(row), FPixels(pixels) {}
    bool Full() const { return FCount >= FPixels; }
    void Put(int value) {
        FLast = value & 0xF;
        if (FCount >= FPixels) return;
        uint8_t& b = FRow[FCount >> 1];
        if (FCount & 1)
            b = static_cast<uint8_t>(b | FLast);
        else
            b = static_cast<uint8_t>(FLast << 4);
        ++FCount;
    }
    void Repeat(size_t count) {
        count = std::min(count, FPixels - FCount);
        for (size_t i = 0; i < count; ++i) Put(FLast);
    }
    int Last() const { return FLast; }

private:
    uint8_t* FRow;
    size_t FPixels;
    size_t FCount = 0;
    int FLast = 0;
};

}  // namespace

void TThunderDecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) {
    if (Width == 0) return;
    TInCursor in(Source, PackedSize > 0 ? static_cast<size_t>(PackedSize) : 0);
    const size_t room = UnpackedSize > 0 ? static_cast<size_t>(UnpackedSize) : 0;
    const size_t rowBytes = (static_cast<size_t>(Width) + 1) / 2;
    for (size_t start = 0; start < room && !in.Empty(); start += rowBytes) {
        // The last row may be cut by the output's end.
        const size_t pixels = std::min<size_t>(Width, (room - start) * 2);
        TNibbleRow row(Dest + start, pixels);
        uint8_t b;
        while (!row.Full() && in.Get(b)) {
            switch (b & 0xC0) {
                case kRun:
                    row.Repeat(b & 0x3F);
                    break;
                case kTwoBitDeltas:
                    for (int shift : {4, 2, 0}) {
                        const int index = (b >> shift) & 3;
                        if (index != kTwoBitSkip) row.Put(row.Last() + kTwoBitDelta[index]);
                    }
                    break;
                case kThreeBitDeltas:
                    for (int shift : {3, 0}) {
                        const int index = (b >> shift) & 7;
                        if (index != kThreeBitSkip) row.Put(row.Last() + kThreeBitDelta[index]);
                    }
                    break;
                default:  // a raw pixel
                    row.Put(b);
                    break;
            }
        }
    }
}

}  // namespace lx
