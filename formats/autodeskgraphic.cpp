#include "formats/autodeskgraphic.h"

#include <string>

#include "base/bytes.h"
#include "base/format.h"
#include "formats/graphicstrings.h"

namespace lx {

namespace gs = graphicstrings;

namespace {

constexpr const char kLabel[] = "Autodesk";
constexpr uint16_t kMagic = 0x9119;
constexpr size_t kHeaderSize = 30;    // after the magic
constexpr size_t kPaletteSize = 768;  // 256 entries of 3 six-bit components

struct TAutodeskHeader {
    uint16_t Width, Height;
    uint8_t Depth, Compression;
};

TAutodeskHeader ParseHeader(const uint8_t* h) {
    return TAutodeskHeader{LoadLE16(h), LoadLE16(h + 2), h[8], h[9]};
}

}  // namespace

bool TAutodeskGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) {
        if (r.Remaining() <= 32) return false;
        const uint8_t* p = r.TryTake(2 + kHeaderSize);
        if (!p || LoadLE16(p) != kMagic) return false;
        const TAutodeskHeader h = ParseHeader(p + 2);
        return h.Depth == 8 && h.Compression == 0;
    });
}

bool TAutodeskGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
    TVantixGraphic::ReadImageProperties(stream, imageIndex);
    uint8_t buffer[2 + kHeaderSize];
    if (stream.Read(buffer, sizeof buffer) != static_cast<int64_t>(sizeof buffer)) return false;
    if (LoadLE16(buffer) != kMagic) return false;
    const TAutodeskHeader h = ParseHeader(buffer + 2);
    TImageProperties& p = ImageProperties;
    p.Width = h.Width;
    p.Height = h.Height;
    p.ColorScheme = csIndexed;
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 1;
    p.BitsPerPixel = 8;
    p.Compression = ctNone;
    return true;
}

void TAutodeskGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    ReadHeader(stream, 0, kLabel);
    Stream = &stream;
    Framed([&] {
        stream.Seek(BasePosition, soFromBeginning);
        ProgressStart(gs::vxstransfering);
        const std::string shortfall = Format(gs::vxsinvalidimage, kLabel);
        TBoundedReader reader(stream);
        reader.SetShortfall<EInvalidGraphic>(shortfall.c_str());
        reader.Skip(2);
        const TAutodeskHeader h = ParseHeader(reader.Take(kHeaderSize));
        const uint32_t width = h.Width, height = h.Height;
        // The palette and every row must be in the file before the bitmap is sized.
        if (reader.Remaining() < static_cast<int64_t>(kPaletteSize) ||
            !InputCanCover(uint64_t{width} * height, reader.Remaining() - kPaletteSize, 1, 0))
            RaiseInvalidImage();

        // Six-bit components times 4, kept in a byte (64 and above wrap).
        const uint8_t* entries = reader.Take(kPaletteSize);
        TMaxLogPalette palette{};
        palette.palVersion = 0x300;
        palette.palNumEntries = 256;
        for (int i = 0; i < 256; ++i, entries += 3) {
            // The record holds blue, green and red in its first three bytes.
            palette.palPalEntry[i].peRed = static_cast<uint8_t>(entries[2] * 4);
            palette.palPalEntry[i].peGreen = static_cast<uint8_t>(entries[1] * 4);
            palette.palPalEntry[i].peBlue = static_cast<uint8_t>(entries[0] * 4);
        }
        StartImage(pf8bit, width, height);
        SetLogPalette(&palette);
        for (uint32_t y = 0; y < height; ++y) {
            reader.Read(GetScanLine(static_cast<int32_t>(y)), width);
            ProgressRow(y + 1);
        }
    });
}

}  // namespace lx
