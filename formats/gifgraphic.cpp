#include "formats/gifgraphic.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/format.h"
#include "base/zeroedbuffer.h"
#include "formats/graphicstrings.h"
#include "formats/lzwdecoders.h"

namespace lx {

namespace gs = graphicstrings;

namespace {

constexpr const char kLabel[] = "GIF";
constexpr const char kReadError[] = "Stream read error";
constexpr size_t kHeaderSize = 6;
constexpr size_t kScreenSize = 7;
constexpr size_t kDescriptorSize = 9;

// A code of at most 12 bits stands for at most 4096 pixels, so a data byte for at most
// 2731; an image of up to 4096 pixels may come from any amount of data.
constexpr uint64_t kLzwPixelsPerByte = (4096 * 8 + 11) / 12;
constexpr uint64_t kLzwSlackPixels = 4096;

// Flags of the logical screen and the image descriptor: bit 7 a colour table follows,
// bits 0-2 its size code s (2 shl s entries of red, green, blue).
bool HasTable(uint8_t flags) { return (flags & 0x80) != 0; }
uint32_t TableEntries(uint8_t flags) { return 2u << (flags & 7); }
uint8_t TableBits(uint8_t flags) { return static_cast<uint8_t>((flags & 7) + 1); }

struct TScreen {
    uint16_t Width, Height;
    uint8_t Flags;
};
TScreen ParseScreen(const uint8_t* p) { return TScreen{LoadLE16(p), LoadLE16(p + 2), p[4]}; }

struct TDescriptor {
    uint16_t Width, Height;
    uint8_t Flags;  // bit 7 local colour table, bit 6 interlaced
};
TDescriptor ParseDescriptor(const uint8_t* p) { return TDescriptor{LoadLE16(p + 4), LoadLE16(p + 6), p[8]}; }

bool IsSignature(const uint8_t* p) {
    return (p[0] & 0xDF) == 'G' && (p[1] & 0xDF) == 'I' && (p[2] & 0xDF) == 'F';
}

// The version's two digits ("87a", "89a") as a number.
uint32_t VersionNumber(const uint8_t* header) {
    const uint8_t a = header[3], b = header[4];
    if (a < '0' || a > '9' || b < '0' || b > '9') {
        const char text[3] = {static_cast<char>(a), static_cast<char>(b), 0};
        throw EConvertError(Format("'%s' is not a valid integer value", text));
    }
    return static_cast<uint32_t>((a - '0') * 10 + (b - '0'));
}

// The image's size: the descriptor's, a side of 0 replaced by the screen's.
uint32_t ImageSide(uint16_t side, uint16_t screenSide) { return side != 0 ? side : screenSide; }

// A colour table into a logical palette, entry colour = the file's red, green, blue.
void ReadTable(TBoundedReader& r, uint32_t entries, TMaxLogPalette& palette) {
    const uint8_t* p = r.Take(3 * size_t{entries});
    palette.palNumEntries = static_cast<uint16_t>(entries);
    for (uint32_t i = 0; i < entries; ++i, p += 3) {
        // The record holds blue, green and red in its first three bytes.
        palette.palPalEntry[i].peRed = p[2];
        palette.palPalEntry[i].peGreen = p[1];
        palette.palPalEntry[i].peBlue = p[0];
        palette.palPalEntry[i].peFlags = 0;
    }
}

// Skips data sub-blocks up to and including the zero-length terminator.
void SkipSubBlocks(TBoundedReader& r) {
    for (uint8_t length; (length = r.U8()) != 0;) r.Skip(length);
}

}  // namespace

bool TGIFGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) {
        if (r.Remaining() <= 22) return false;
        const uint8_t* p = r.TryTake(kHeaderSize);
        return p && IsSignature(p);
    });
}

char TGIFGraphic::SkipExtensions(TBoundedReader& r) {
    for (;;) {
        const uint8_t b = r.U8();
        if (b == ',' || b == ';') return static_cast<char>(b);
        if (b != '!') continue;
        // Plain text, graphic control, comment, application and every other label: the
        // extension's blocks are data sub-blocks, so none of its bytes is taken for a
        // separator.
        r.U8();
        SkipSubBlocks(r);
    }
}

bool TGIFGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
    TVantixGraphic::ReadImageProperties(stream, imageIndex);
    TBoundedReader r(stream);
    r.SetShortfall<EReadError>(kReadError);
    uint8_t header[kHeaderSize];
    if (!r.TryRead(header, kHeaderSize) || !IsSignature(header)) return false;
    TImageProperties& p = ImageProperties;
    p.Version = VersionNumber(header);
    const TScreen screen = ParseScreen(r.Take(kScreenSize));
    p.ColorScheme = csIndexed;
    p.SamplesPerPixel = 1;
    p.BitsPerSample = 8;
    p.Compression = ctLZW;
    if (HasTable(screen.Flags)) {
        p.BitsPerSample = TableBits(screen.Flags);
        r.Skip(3 * int64_t{TableEntries(screen.Flags)});
    }
    if (SkipExtensions(r) == ',') {
        const TDescriptor d = ParseDescriptor(r.Take(kDescriptorSize));
        p.Width = ImageSide(d.Width, screen.Width);
        p.Height = ImageSide(d.Height, screen.Height);
        p.Interlaced = (d.Flags & 0x40) != 0;
        p.LocalColorTable = HasTable(d.Flags);
        if (p.LocalColorTable) p.BitsPerSample = TableBits(d.Flags);
    }
    p.BitsPerPixel = static_cast<uint8_t>(p.SamplesPerPixel * p.BitsPerSample);
    return true;
}

void TGIFGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    ReadHeader(stream, 0, kLabel);
    stream.Seek(BasePosition, soFromBeginning);
    Framed([&] {
        ProgressStart(gs::vxspreparing);
        TBoundedReader r(stream);
        r.SetShortfall<EReadError>(kReadError);
        r.Skip(kHeaderSize);
        const TScreen screen = ParseScreen(r.Take(kScreenSize));
        TMaxLogPalette palette{};
        palette.palVersion = 0x300;
        if (HasTable(screen.Flags)) ReadTable(r, TableEntries(screen.Flags), palette);
        // Entries past the table read black, not the colours of an earlier load.
        auto setPalette = [&] {
            Palette.fill(0);
            SetLogPalette(&palette);
        };

        if (SkipExtensions(r) != ',') {
            // No image: an 8-bit bitmap of the size it had, with the global palette.
            if (!BitmapData || GetPixelFormat() != pf8bit) SetPixelFormat(pf8bit);
            setPalette();
            return;
        }
        ProgressEnd();

        ProgressStart(gs::vxsloadingdata);
        const TDescriptor d = ParseDescriptor(r.Take(kDescriptorSize));
        const uint32_t width = ImageSide(d.Width, screen.Width);
        const uint32_t height = ImageSide(d.Height, screen.Height);
        const bool interlaced = (d.Flags & 0x40) != 0;
        if (HasTable(d.Flags)) ReadTable(r, TableEntries(d.Flags), palette);

        // Code sizes the decoder cannot take (wider roots would index past its tables).
        const uint8_t codeSize = r.U8();
        if (codeSize < 2 || codeSize > 11) RaiseInvalidImage();

        // The data sub-blocks, every one in the file up to the terminator.
        const int64_t dataStart = r.Position();
        uint64_t total = 0;
        for (uint8_t length; (length = r.U8()) != 0;) {
            r.Skip(length);
            total += length;
        }
        // Refused before anything is sized: an image no store holds or the decode limit
        // does not allow, and one larger than its data can fill.
        const uint64_t pixels = uint64_t{width} * height;
        if (!CheckImageGeometry(width, height, 8) || total > 0x7FFFFFFF) RaiseInvalidImage();
        if (!InputCanCover(pixels, total, kLzwPixelsPerByte, kLzwSlackPixels)) r.Fail();
        StartImage(pf8bit, width, height);
        setPalette();

        ChargeMemory(static_cast<int64_t>(total));
        TZeroedBuffer packed(static_cast<size_t>(total));
        r.Seek(dataStart);
        size_t filled = 0;
        for (uint8_t length; (length = r.U8()) != 0; filled += length) {
            if (length > total - filled) RaiseInvalidImage();  // the stream changed under the load
            r.Read(packed.data() + filled, length);
        }

        // Rows in file order: straight into the store (its rows are contiguous), or, when
        // interlaced, into a buffer that the passes take apart.
        TZeroedBuffer rows;
        uint8_t* target = GetScanLine(0);
        if (interlaced) {
            ChargeMemory(static_cast<int64_t>(pixels));
            rows.Allocate(static_cast<size_t>(pixels));
            target = rows.data();
        }
        {
            TGIFLZWDecoder decoder(codeSize);
            const uint8_t* source = packed.data();
            decoder.DecodeInit();
            decoder.Decode(source, target, static_cast<int32_t>(total), static_cast<int32_t>(pixels));
            decoder.DecodeEnd();
        }
        packed = TZeroedBuffer();
        ProgressEnd();

        ProgressStart(gs::vxstransfering);
        if (!interlaced) {
            for (uint32_t y = 0; y < height; ++y) ProgressRow(y + 1);
            return;
        }
        // Passes of every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
        static constexpr uint32_t kStart[4] = {0, 4, 2, 1};
        static constexpr uint32_t kStep[4] = {8, 8, 4, 2};
        const uint8_t* row = rows.data();
        for (int pass = 0; pass < 4; ++pass)
            for (uint32_t y = kStart[pass]; y < height; y += kStep[pass], row += width) {
                std::memcpy(GetScanLine(static_cast<int32_t>(y)), row, width);
                if (pass == 3) ProgressRow(y + 1);
            }
    });
}

}  // namespace lx
