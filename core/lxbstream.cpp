// The library's own LXB stream format: "LXB", a 20-byte header and one zlib stream
// holding the palette (at 8 bits per pixel or fewer), the pixel byte count and the rows
// exactly as the pixel store keeps them.
#include <algorithm>
#include <array>
#include <cstring>

#include "base/format.h"
#include "base/zstreams.h"
#include "core/lxbitmap.h"

namespace lx {

namespace {
constexpr uint8_t kLxbVersion = 1;
constexpr int kHeaderSize = 20;  // after the three magic bytes

void PutInt32(uint8_t* p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

int32_t GetInt32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

// The packed header record, bytes 3 to 22 of the stream.
struct TLxBitmapStreamHeader {
    uint8_t Version = 0;
    uint8_t BitsPerPixel = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    bool Flag = false;     // written as 1, not read
    int32_t Number = 0;    // written as 100, not read
    bool Transparent = false;
    TColor TransparentColor = 0;

    void Pack(uint8_t* p) const {
        p[0] = Version;
        p[1] = BitsPerPixel;
        PutInt32(p + 2, Width);
        PutInt32(p + 6, Height);
        p[10] = Flag ? 1 : 0;
        PutInt32(p + 11, Number);
        p[15] = Transparent ? 1 : 0;
        PutInt32(p + 16, TransparentColor);
    }
    void Unpack(const uint8_t* p) {
        Version = p[0];
        BitsPerPixel = p[1];
        Width = GetInt32(p + 2);
        Height = GetInt32(p + 6);
        Flag = p[10] != 0;
        Number = GetInt32(p + 11);
        Transparent = p[15] != 0;
        TransparentColor = GetInt32(p + 16);
    }
};
}  // namespace

void TLxBitmap::SaveToStream(TStream& stream) {
    TLxBitmapStreamHeader header;
    header.Version = kLxbVersion;
    header.BitsPerPixel = BitmapData ? BitmapData->BitsPerPixel : 32;
    header.Width = GetWidth();
    header.Height = GetHeight();
    header.Flag = true;
    header.Number = 100;
    header.Transparent = GetTransparent();
    header.TransparentColor = TransparentColor;

    uint8_t head[3 + kHeaderSize] = {'L', 'X', 'B'};
    header.Pack(head + 3);
    stream.SetPosition(0);
    stream.WriteBuffer(head, sizeof head);

    TCompressionStream z(stream);
    if (header.BitsPerPixel <= 8) {
        uint8_t count[2] = {static_cast<uint8_t>(PaletteCount), static_cast<uint8_t>(PaletteCount >> 8)};
        z.WriteBuffer(count, 2);
        std::array<uint8_t, 256 * 4> entries{};
        for (int32_t i = 0; i < PaletteCount; ++i) PutInt32(entries.data() + 4 * i, Palette[static_cast<size_t>(i)]);
        z.WriteBuffer(entries.data(), 4 * PaletteCount);
    }
    const int32_t imageSize = GetImageSize();
    uint8_t size[4];
    PutInt32(size, imageSize);
    z.WriteBuffer(size, 4);
    if (imageSize > 0 && BitmapData->Bits) z.WriteBuffer(BitmapData->Bits, imageSize);
    z.Close();
    stream.SetPosition(0);
}

void TLxBitmap::LoadFromStream(TStream& stream) {
    uint8_t magic[3] = {};
    if (stream.Read(magic, 3) != 3 || std::memcmp(magic, "LXB", 3) != 0) throw EZelBitMapError("Not an LxBitmap Stream");
    uint8_t head[kHeaderSize];
    stream.ReadBuffer(head, kHeaderSize);
    TLxBitmapStreamHeader header;
    header.Unpack(head);
    if (header.Version != kLxbVersion) throw EZelBitMapError("Unsupported LxBitmap Stream Version");
    const TPixelFormat format = BitsPerPixelToPixelFormat(header.BitsPerPixel);
    const bool hasPalette = header.BitsPerPixel <= 8;
    const int storeBits = format == pfDevice ? 32 : header.BitsPerPixel;

    // Every claim is weighed before the bitmap is touched, so that a refused stream leaves it
    // as it was: the size at the size gate, as every decoder's (what a store holds, what this
    // thread may spend on a decode), then against the bytes that follow (a few bytes of zlib
    // data cannot make gigabytes). A picture with a side of 0 is an empty one, the stream's own.
    if (header.Width < 0 || header.Height < 0)
        throw EZelBitMapError(Format("Bitmap size not supported: %d x %d pixels", header.Width, header.Height));
    const int64_t lineLength = StoreRowBytes(header.Width, storeBits);
    const bool empty = header.Width == 0 || header.Height == 0;
    if (lineLength > kMaxImageBytes || (!empty && !CheckImageGeometry(header.Width, header.Height, storeBits)))
        throw EZelBitMapError(Format("Bitmap too large: %d x %d pixels at %d bits per pixel", header.Width, header.Height, storeBits));
    const int64_t imageSize = lineLength * header.Height;
    if (imageSize > 0) {
        const uint64_t claimed = static_cast<uint64_t>(imageSize) + 4 + (hasPalette ? 2 : 0);
        const int64_t left = std::max<int64_t>(stream.GetSize() - stream.GetPosition(), 0);
        if (!InputCanCover(claimed, static_cast<uint64_t>(left), kDeflateMaxExpansion, kClaimSlack))
            throw EZelBitMapError(Format("LxBitmap Stream too short: %lld bytes cannot hold a %d x %d image at %d bits per pixel",
                                         static_cast<long long>(left), header.Width, header.Height, storeBits));
    }

    TDecompressionStream z(stream);
    // The counts ahead of the pixels (palette entries, pixel bytes) are read and checked
    // before the bitmap is touched too.
    int32_t paletteCount = 0;
    std::array<uint8_t, 256 * 4> entries{};
    if (hasPalette) {
        uint8_t count[2];
        z.ReadBuffer(count, 2);
        paletteCount = count[0] | count[1] << 8;
        if (paletteCount > 256) throw EZelBitMapError(Format("LxBitmap Stream palette has %d entries; at most 256 are possible", paletteCount));
        z.ReadBuffer(entries.data(), 4 * paletteCount);
    }
    uint8_t size[4];
    z.ReadBuffer(size, 4);
    const int32_t pixelBytes = GetInt32(size);
    if (pixelBytes != imageSize)
        throw EZelBitMapError(Format("LxBitmap Stream holds %d pixel bytes; a %d x %d image at %d bits per pixel has %lld", pixelBytes,
                                     header.Width, header.Height, storeBits, static_cast<long long>(imageSize)));

    TDecodeScope decoding(this);
    // Emptied first so that the new size is allocated once. The palette is the one a new
    // bitmap of the format has, then the stream's entries: those it does not set show nothing
    // of the picture before.
    SetWidth(0);
    SetHeight(0);
    SetPixelFormat(format);
    StartPalette(format);
    // Sized for the claim: its pages come present as the rows are read into them.
    BitmapData->Allocate(header.Width, header.Height, true);
    SetTransparent(header.Transparent);
    if (GetTransparent()) SetTransparentColor(header.TransparentColor);
    if (hasPalette) {
        for (int32_t i = 0; i < paletteCount; ++i) Palette[static_cast<size_t>(i)] = GetInt32(entries.data() + 4 * i);
        PaletteCount = paletteCount;
        InvalidatePaletteCaches();
    }
    // Row by row: the pages come present as the rows are read into them (a stream cut short
    // or claiming more than it holds leaves the rest untouched).
    if (imageSize > 0)
        for (int32_t y = 0; y < GetHeight(); ++y) z.ReadBuffer(GetScanLine(y), BitmapData->LineLength);
    // The rest of the compressed stream, with its checksum, must be intact too.
    z.Finish();
    stream.SetPosition(0);
}

}  // namespace lx
