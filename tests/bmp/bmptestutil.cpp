/*
 * Builds hand-made BMP files for the tests and decodes byte vectors with a fresh TBmpDecoder.
 * Build writes the 14-byte file header, then either a 12-byte core header or an info header
 * followed by HeaderTail, then the table, BeforeData and the pixel data in that order.
 */
#include "bmptestutil.h"

#include "../common/testutil.h"
#include "base/bytes.h"

namespace lx::bmptest {

void DecodeBytes(const std::vector<uint8_t>& bytes, TLxBitmap& image) {
    TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
    TBmpDecoder decoder;
    decoder.ReadImage(stream, &image);
}

TBmpBuilder& TBmpBuilder::GreyTable(int n) {
    Table.clear();
    for (int i = 0; i < n; ++i) {
        // Up to 16 entries spread grey over 0..255 in steps of 17 (entry 15 is 255); beyond that
        // entry i is i, so 256 entries span 0..255.
        uint8_t v = static_cast<uint8_t>(n <= 16 ? i * 17 : i);
        Table.insert(Table.end(), {v, v, v, 0});
    }
    return *this;
}

std::vector<uint8_t> TBmpBuilder::Build() const {
    std::vector<uint8_t> out(14 + 40);
    // The offset counts 40 bytes plus HeaderTail, independent of the HeaderSize written into
    // biSize.
    const uint32_t headerBytes = HeaderSize == 12 ? 12 : static_cast<uint32_t>(40 + HeaderTail.size());
    // Example: a 40-byte header and a 256-entry grey table of 1024 bytes give 14 + 40 + 1024 =
    // 1078.
    const int64_t off = OffBits >= 0 ? OffBits : 14 + headerBytes + Table.size() + BeforeData.size();
    TBITMAPFILEHEADER fh;
    fh.bfType = kBmpType;
    fh.bfOffBits = static_cast<uint32_t>(off);
    fh.bfSize = static_cast<uint32_t>(off + Data.size());
    bmp::SerializeFileHeader(fh, out.data());
    if (HeaderSize == 12) {
        // The 40 bytes reserved for an info header shrink to the 12 of the core layout: size,
        // 16-bit width and height, planes, bit count.
        out.resize(14 + 12);
        StoreLE32(&out[14], 12);
        StoreLE16(&out[18], static_cast<uint16_t>(Width));
        StoreLE16(&out[20], static_cast<uint16_t>(Height));
        StoreLE16(&out[22], 1);
        StoreLE16(&out[24], BitCount);
    } else {
        TBITMAPINFOHEADER ih;
        ih.biSize = HeaderSize;
        ih.biWidth = Width;
        ih.biHeight = Height;
        ih.biPlanes = 1;
        ih.biBitCount = BitCount;
        ih.biCompression = Compression;
        ih.biClrUsed = ClrUsed;
        bmp::SerializeInfoHeader(ih, &out[14]);
        out.insert(out.end(), HeaderTail.begin(), HeaderTail.end());
    }
    out.insert(out.end(), Table.begin(), Table.end());
    out.insert(out.end(), BeforeData.begin(), BeforeData.end());
    out.insert(out.end(), Data.begin(), Data.end());
    return out;
}

}  // namespace lx::bmptest
