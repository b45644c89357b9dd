#include "formats/pcddecoder.h"

#include <algorithm>
#include <vector>

#include "base/boundedreader.h"

namespace lx {

namespace {

// The bit window: the next 32 bits of the data, taken from the top, with bytes
// entering at the bottom; it starts as 32 zero bits ahead of the data. Right after a
// take of 8 or 16 bits, the low byte or word holds the bytes that just entered. The
// bytes come from a bounded reader over the stream, whose end raises the read error.
class TPCDBits {
public:
    explicit TPCDBits(TBoundedReader& reader) : FReader(reader) {}
    uint32_t Sum() const { return FSum; }
    void Take(int n) {
        FSum = n >= 32 ? 0 : FSum << n;
        FCount -= n;
        while (FCount <= 24) {
            FSum |= static_cast<uint32_t>(FReader.U8()) << (24 - FCount);
            FCount += 8;
        }
    }
    bool AtSync() const { return (FSum & 0xFFFFFF00u) == 0xFFFFFE00u; }
    // Skips to the next row sync.
    void Synchronise() {
        while ((FSum & 0x00FFF000u) != 0x00FFF000u) Take(8);
        while (!AtSync()) Take(1);
    }

private:
    TBoundedReader& FReader;
    uint32_t FSum = 0;
    int FCount = 32;
};

struct TPCDCode {
    uint8_t Length;
    uint32_t Code;  // left-aligned
    uint32_t Mask;  // the top Length bits
    int Key;        // a signed difference
};

}  // namespace

void TPCDDecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) {
    uint8_t* const* planes = reinterpret_cast<uint8_t* const*>(Source);
    DecodePlanes(planes[0], planes[1], planes[2], PackedSize, UnpackedSize);
}

void TPCDDecoder::DecodePlanes(uint8_t* luma, uint8_t* chroma1, uint8_t* chroma2, int32_t stride, int32_t rows) {
    if (stride <= 0) return;
    if (!Stream) throw EReadError(SReadError);
    TBoundedReader reader(*Stream);
    reader.SetShortfall<EReadError>(SReadError);
    TPCDBits bits(reader);
    const int tableCount = stride > 1536 ? 3 : 1;
    std::vector<TPCDCode> tables[3];
    for (int t = 0; t < tableCount; ++t) {
        bits.Take(8);
        const int count = static_cast<int>(bits.Sum() & 0xFF) + 1;
        for (int i = 0; i < count; ++i) {
            TPCDCode c;
            bits.Take(8);
            const int length = static_cast<int>(bits.Sum() & 0xFF) + 1;
            if (length > 16) return;
            c.Length = static_cast<uint8_t>(length);
            bits.Take(16);
            c.Code = (bits.Sum() & 0xFFFF) << 16;
            bits.Take(8);
            c.Key = static_cast<int>(static_cast<int8_t>(bits.Sum() & 0xFF));
            c.Mask = ~(0xFFFFFFFFu >> length);
            tables[t].push_back(c);
        }
    }

    bits.Take(16);
    bits.Take(16);
    bits.Synchronise();
    const int32_t chromaRows = rows > 0 ? (rows + 1) / 2 : 0;
    const std::vector<TPCDCode>* table = &tables[0];
    size_t length = 0;       // entries of the current table to search
    uint8_t* target = luma;  // the next sample of the current row
    size_t room = 0;         // samples of the row still to come
    for (;;) {
        if (bits.AtSync()) {
            bits.Take(16);
            const int32_t row = static_cast<int32_t>((bits.Sum() >> 9) & 0x1FFF);
            if (row == rows) return;
            bits.Take(8);
            const uint32_t plane = bits.Sum() >> 30;
            bits.Take(16);
            room = 0;
            switch (plane) {
                case 0:
                    table = &tables[0];
                    if (row < rows && luma) {
                        target = luma + static_cast<size_t>(row) * stride;
                        room = static_cast<size_t>(stride);
                    }
                    break;
                case 2:
                case 3:
                    table = &tables[plane - 1];
                    target = plane == 2 ? chroma1 : chroma2;
                    if (row / 2 < chromaRows && target) {
                        target += static_cast<size_t>(row / 2) * stride;
                        room = static_cast<size_t>(stride / 2);
                    }
                    break;
                default:
                    throw EAbort();
            }
            length = table->size();
            continue;
        }
        const uint32_t sum = bits.Sum();
        const TPCDCode* match = nullptr;
        for (size_t i = 0; i < length; ++i)
            if ((sum & (*table)[i].Mask) == (*table)[i].Code) {
                match = &(*table)[i];
                break;
            }
        if (!match) {
            bits.Synchronise();
            continue;
        }
        if (room > 0) {
            *target = static_cast<uint8_t>(std::clamp(*target + match->Key, 0, 255));
            ++target;
            --room;
        }
        bits.Take(match->Length);
    }
}

}  // namespace lx
