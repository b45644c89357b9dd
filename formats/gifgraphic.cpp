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

// The six bytes of signature and version, consumed; false when they are too few or the
// signature is not "GIF" in any letter case.
bool ParseSignature(TBoundedReader& r, uint8_t (&header)[kHeaderSize]) {
    return r.TryRead(header, kHeaderSize) && IsSignature(header);
}

// The logical screen and its colour table, into palette or, without one, skipped.
TScreen ReadScreen(TBoundedReader& r, TMaxLogPalette* palette) {
    const TScreen screen = ParseScreen(r.Take(kScreenSize));
    if (HasTable(screen.Flags)) {
        if (palette)
            ReadTable(r, TableEntries(screen.Flags), *palette);
        else
            r.Skip(3 * int64_t{TableEntries(screen.Flags)});
    }
    return screen;
}

// The image descriptor after its separator, and with a palette to fill its local colour
// table.
TDescriptor ReadDescriptor(TBoundedReader& r, TMaxLogPalette* palette) {
    const TDescriptor d = ParseDescriptor(r.Take(kDescriptorSize));
    if (palette && HasTable(d.Flags)) ReadTable(r, TableEntries(d.Flags), *palette);
    return d;
}

}  // namespace

bool TGIFGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) {
        uint8_t header[kHeaderSize];
        return r.Remaining() > 22 && ParseSignature(r, header);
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
    r.SetShortfall<EReadError>(SReadError);
    uint8_t header[kHeaderSize];
    if (!ParseSignature(r, header)) return false;
    TImageProperties& p = ImageProperties;
    p.Version = VersionNumber(header);
    const TScreen screen = ReadScreen(r, nullptr);
    p.ColorScheme = csIndexed;
    p.SamplesPerPixel = 1;
    p.BitsPerSample = HasTable(screen.Flags) ? TableBits(screen.Flags) : 8;
    p.Compression = ctLZW;
    if (SkipExtensions(r) == ',') {
        const TDescriptor d = ReadDescriptor(r, nullptr);
        p.Width = ImageSide(d.Width, screen.Width);
        p.Height = ImageSide(d.Height, screen.Height);
        p.Interlaced = (d.Flags & 0x40) != 0;
        p.LocalColorTable = HasTable(d.Flags);
        if (p.LocalColorTable) p.BitsPerSample = TableBits(d.Flags);
    }
    p.BitsPerPixel = static_cast<uint8_t>(p.SamplesPerPixel * p.BitsPerSample);
    return true;
}

TGIFGraphic::TPlan TGIFGraphic::PlanImage(TBoundedReader& r, uint32_t screenWidth, uint32_t screenHeight,
                                          TMaxLogPalette& palette) {
    const TDescriptor d = ReadDescriptor(r, &palette);
    TPlan plan;
    plan.Image.Format = pf8bit;
    plan.Image.Width = ImageSide(d.Width, screenWidth);
    plan.Image.Height = ImageSide(d.Height, screenHeight);
    plan.Interlaced = (d.Flags & 0x40) != 0;
    // Code sizes the decoder cannot take (wider roots would index past its tables).
    plan.CodeSize = r.U8();
    if (plan.CodeSize < 2 || plan.CodeSize > 11) RaiseInvalidImage();
    // The data sub-blocks, every one in the file up to the terminator.
    plan.DataStart = r.Position();
    for (uint8_t length; (length = r.U8()) != 0;) {
        r.Skip(length);
        plan.DataBytes += length;
    }
    if (plan.DataBytes > 0x7FFFFFFF) RaiseInvalidImage();
    return plan;
}

void TGIFGraphic::SetGIFPalette(const TMaxLogPalette& palette) {
    // Entries past the table read black, not the colours of an earlier load.
    Palette.fill(0);
    SetLogPalette(&palette);
}

void TGIFGraphic::DecodeImage(TBoundedReader& r, const TPlan& plan, uint8_t* target) {
    const uint64_t total = plan.DataBytes;
    const uint64_t pixels = static_cast<uint64_t>(plan.Image.Width) * static_cast<uint64_t>(plan.Image.Height);
    ChargeMemory(static_cast<int64_t>(total));
    TZeroedBuffer packed(static_cast<size_t>(total));
    r.Seek(plan.DataStart);
    size_t filled = 0;
    for (uint8_t length; (length = r.U8()) != 0; filled += length) {
        if (length > total - filled) RaiseInvalidImage();  // the stream changed under the load
        r.Read(packed.data() + filled, length);
    }
    TGIFLZWDecoder decoder(plan.CodeSize);
    const uint8_t* source = packed.data();
    decoder.DecodeInit();
    decoder.Decode(source, target, static_cast<int32_t>(total), static_cast<int32_t>(pixels));
    decoder.DecodeEnd();
}

void TGIFGraphic::PlaceInterlacedRows(const uint8_t* rows, const TPlan& plan) {
    // Passes of every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
    static constexpr uint32_t kStart[4] = {0, 4, 2, 1};
    static constexpr uint32_t kStep[4] = {8, 8, 4, 2};
    const uint32_t width = static_cast<uint32_t>(plan.Image.Width), height = static_cast<uint32_t>(plan.Image.Height);
    const uint8_t* row = rows;
    for (int pass = 0; pass < 4; ++pass)
        for (uint32_t y = kStart[pass]; y < height; y += kStep[pass], row += width) {
            std::memcpy(GetScanLine(static_cast<int32_t>(y)), row, width);
            if (pass == 3) ProgressRow(y + 1);
        }
}

void TGIFGraphic::LoadFromStream(TStream& stream) {
    RunLoad(stream, TLoadFrame{kLabel}, [&](TBoundedReader& r) {
        uint8_t header[kHeaderSize];
        if (!ParseSignature(r, header)) r.Fail();
        TMaxLogPalette palette{};
        palette.palVersion = 0x300;
        const TScreen screen = ReadScreen(r, &palette);
        // A file without an image (its trailer first) has no picture: refused as one cut
        // before its image, and the bitmap stays as it was.
        if (SkipExtensions(r) != ',') RaiseInvalidImage();
        Phase(gs::vxsloadingdata);
        const TPlan plan = PlanImage(r, screen.Width, screen.Height, palette);
        // Refused before a buffer is filled: an image no store holds or the decode limit does
        // not allow (the invalid-image message), and one larger than its data can fill.
        AdmitImage(plan.Image);
        const uint64_t pixels = static_cast<uint64_t>(plan.Image.Width) * static_cast<uint64_t>(plan.Image.Height);
        if (!InputCanCover(pixels, plan.DataBytes, kLzwPixelsPerByte, kLzwSlackPixels)) r.Fail();
        StartImage(plan.Image);
        SetGIFPalette(palette);

        // Rows in file order: straight into the store (its rows are contiguous), or, when
        // interlaced, into a buffer that the passes take apart.
        TZeroedBuffer rows;
        if (!plan.Interlaced) BitmapData->PrepareAllRows();  // one block, its claim weighed
        uint8_t* target = GetScanLine(0);
        if (plan.Interlaced) {
            ChargeMemory(static_cast<int64_t>(pixels));
            rows.Allocate(static_cast<size_t>(pixels));
            target = rows.data();
        }
        DecodeImage(r, plan, target);
        Phase(gs::vxstransfering);
        if (plan.Interlaced) {
            PlaceInterlacedRows(rows.data(), plan);
            return;
        }
        for (uint32_t y = 0; y < static_cast<uint32_t>(plan.Image.Height); ++y) ProgressRow(y + 1);
    });
}

}  // namespace lx
