/*
 * Reads and writes Targa images. CanLoad and ReadImageProperties parse the 18-byte little-endian
 * header. A load then runs PlanImage, which builds on those properties: it refuses unknown types
 * and bad type and pixel-size pairs, skips the ID field, sets the colour layouts and format, reads
 * or skips the colour map through PlanPalette and weighs the remaining data, all before StartImage
 * sizes the bitmap. Raw files are read row by row and run-length files decoded as one packet
 * stream; rows are placed bottom or top first and reversed when stored right to left. Saving
 * writes a top-first header, a 256-entry map for 8-bit images and each row raw or as its own
 * packets.
 */
#include "formats/targagraphic.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/boundedreader.h"
#include "base/bytes.h"
#include "base/zeroedbuffer.h"
#include "core/palette.h"
#include "core/rowkernels.h"
#include "formats/graphicstrings.h"
#include "formats/rledecoders.h"

namespace lx {

namespace gs = graphicstrings;

namespace targa {

constexpr const char kLabel[] = "Targa";
constexpr size_t kHeaderSize = 18;

// Header fields at their byte offsets; bytes 8 to 11, the image origin, are not read.
struct THeader {
    uint8_t IDLength = 0;
    uint8_t ColorMapType = 0;
    uint8_t ImageType = 0;
    uint16_t ColorMapFirst = 0;
    uint16_t ColorMapLength = 0;
    uint8_t ColorMapEntrySize = 0;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint8_t PixelSize = 0;
    uint8_t Descriptor = 0;

    THeader() = default;
    explicit THeader(const uint8_t* p) {
        IDLength = p[0];
        ColorMapType = p[1];
        ImageType = p[2];
        ColorMapFirst = LoadLE16(p + 3);
        ColorMapLength = LoadLE16(p + 5);
        ColorMapEntrySize = p[7];
        Width = LoadLE16(p + 12);
        Height = LoadLE16(p + 14);
        PixelSize = p[16];
        Descriptor = p[17];
    }
    // Types 3 and 11 are grey, types 9 to 11 run-length; descriptor bit 5 means top first and bit
    // 4 right to left.
    bool Grey() const { return ImageType == 3 || ImageType == 11; }
    bool RunLength() const { return ImageType >= 9 && ImageType <= 11; }
    bool TopDown() const { return (Descriptor & 0x20) != 0; }
    bool RightToLeft() const { return (Descriptor & 0x10) != 0; }
    // Entry bits are rounded up to bytes: 256 entries of 15 bits take 512 bytes, of 24 bits 768.
    size_t ColorMapBytes() const { return size_t{ColorMapLength} * ((ColorMapEntrySize + 7u) / 8); }
};

// The 18-byte header at the reader's position, as far as the data hold it (the rest zero);
// false when they hold less.
bool ParseHeader(TBoundedReader& r, THeader& h) {
    // The buffer is zeroed first, so a short header reads as zero fields.
    uint8_t bytes[kHeaderSize] = {};
    const size_t got = r.ReadSome(bytes, kHeaderSize);
    h = THeader(bytes);
    return got == kHeaderSize;
}

// A 5-bit colour-map sample in the high bits of a byte.
uint8_t Widen5(uint32_t v) { return static_cast<uint8_t>(v << 3); }

// These are the pixel sizes that PlanImage and the decoder handle.
bool KnownPixelSize(uint8_t bits) { return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// Whole pixels that the packets in size bytes describe, counted up to want.
uint64_t PacketPixels(const uint8_t* p, size_t size, size_t pixelBytes, uint64_t want) {
    // Walks the packets as TTargaRLEDecoder does: a run counts only when its pixel is whole, a raw
    // packet only its whole pixels. Example with 3-byte pixels: $82 plus 3 bytes gives 3 pixels;
    // $04 with 7 bytes left gives 2 and stops.
    uint64_t pixels = 0;
    size_t i = 0;
    while (pixels < want && i < size) {
        const uint8_t b = p[i++];
        const size_t count = (b & 0x7Fu) + 1;
        if (b & 0x80) {
            if (size - i < pixelBytes) break;
            i += pixelBytes;
            pixels += count;
        } else {
            const size_t whole = std::min(count, (size - i) / pixelBytes);
            pixels += whole;
            if (whole < count) break;
            i += count * pixelBytes;
        }
    }
    return pixels;
}

// Reverses the order of count pixels of size bytes in a row.
void ReverseRow(uint8_t* row, size_t count, size_t size) {
    if (count < 2) return;
    uint8_t* a = row;
    uint8_t* b = row + (count - 1) * size;
    // Eight bytes hold any pixel passed here; FinishRow passes at most 4.
    uint8_t t[8];
    // Pixels are swapped from both ends toward the middle; an odd middle pixel stays where it is.
    for (; a < b; a += size, b -= size) {
        std::memcpy(t, a, size);
        std::memcpy(a, b, size);
        std::memcpy(b, t, size);
    }
}

}  // namespace targa

// ---------------------------------------------------------------- signature and header

bool TTargaGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) {
        targa::THeader h;
        if (r.Remaining() <= static_cast<int64_t>(targa::kHeaderSize) || !targa::ParseHeader(r, h)) return false;
        // Types 0 to 3 and 9 to 11 pass. The colour-map entry size must be 15, 16, 24 or 32,
        // whatever the map type.
        const bool type = h.ImageType < 4 || (h.ImageType >= 9 && h.ImageType <= 11);
        const uint8_t entry = h.ColorMapEntrySize;
        return type && h.ColorMapType <= 1 && (entry == 15 || entry == 16 || entry == 24 || entry == 32) &&
               targa::KnownPixelSize(h.PixelSize);
    });
}

bool TTargaGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
    TVantixGraphic::ReadImageProperties(stream, imageIndex);
    targa::THeader h;
    {
        TBoundedReader r(stream);
        // The result is not checked: a short header leaves zero fields, and a PixelSize of 0 gives
        // csUnknown.
        targa::ParseHeader(r, h);
    }
    TImageProperties& p = ImageProperties;
    p.Width = h.Width;
    p.Height = h.Height;
    p.BitsPerSample = 8;
    switch (h.PixelSize) {
        case 8:
            // 8-bit pixels are grey levels in types 3 and 11, palette indices otherwise.
            p.ColorScheme = h.Grey() ? csG : csIndexed;
            p.SamplesPerPixel = 1;
            break;
        case 15:
        case 16:
            // A 15-bit grey image takes the 5-bit RGB branch, and PlanImage then refuses it for a
            // grey type.
            if (h.Grey() && h.PixelSize == 16) {
                // Grey and alpha, a byte each.
                p.ColorScheme = csGA;
                p.SamplesPerPixel = 2;
            } else {
                p.ColorScheme = csRGB;
                p.BitsPerSample = 5;
                p.SamplesPerPixel = 3;
            }
            break;
        case 24:
            p.ColorScheme = csRGB;
            p.SamplesPerPixel = 3;
            break;
        case 32:
            p.ColorScheme = csRGBA;
            p.SamplesPerPixel = 4;
            break;
        default:
            p.ColorScheme = csUnknown;
            p.SamplesPerPixel = 0;
            break;
    }
    p.BitsPerPixel = static_cast<uint8_t>(p.SamplesPerPixel * p.BitsPerSample);
    p.Compression = h.RunLength() ? ctRLE : ctNone;
    return true;
}

// ---------------------------------------------------------------- reading

struct TTargaGraphic::TPlan {
    TImagePlan Image;
    targa::THeader Header;
    // The bytes of one file pixel, 1 to 4.
    size_t PixelBytes = 1;
    bool GreyAlpha = false;  // 16-bit greyscale: grey and alpha, a byte each
};

// The palette: the grey ramp for greyscale, the colour map of an 8-bit colour-mapped image
// (a map the image does not use is passed over), the grey ramp for indices without a map.
void TTargaGraphic::PlanPalette(TBoundedReader& r, TPlan& plan) {
    const targa::THeader& h = plan.Header;
    TImagePlan& image = plan.Image;
    // Grey images, and mapped files whose pixels are not 8-bit, step over the map bytes so the
    // reader ends at the pixel data.
    if (h.Grey() || (h.ColorMapType == 1 && image.Format != pf8bit)) {
        if (h.ColorMapType == 1) r.Skip(static_cast<int64_t>(h.ColorMapBytes()));
        if (h.Grey() && image.Format == pf8bit) image.Palette = TImagePlan::plGrey;
        return;
    }
    if (image.Format != pf8bit) return;
    if (h.ColorMapType != 1) {
        // Indices without a colour map: shown as grey levels.
        image.Target.BitsPerSample = 8;
        image.Palette = TImagePlan::plGrey;
        return;
    }
    image.Palette = TImagePlan::plGiven;
    // The whole map is taken, including entries ReadColorMap drops, so the reader ends at the
    // pixel data.
    image.LogPalette = ReadColorMap(r.Take(h.ColorMapBytes()), h);
}

// Entry k of the map is palette entry first + k; entries past 255 are dropped.
TMaxLogPalette TTargaGraphic::ReadColorMap(const uint8_t* map, const targa::THeader& h) {
    TMaxLogPalette palette{};
    // Example: first 250 and length 20 keep 6 entries, 250 to 255, and palNumEntries becomes 256;
    // entries below first stay zero.
    const uint32_t first = std::min<uint32_t>(h.ColorMapFirst, 256);
    const uint32_t count = std::min<uint32_t>(h.ColorMapLength, 256 - first);
    palette.palVersion = 0x300;
    palette.palNumEntries = static_cast<uint16_t>(first + count);
    switch (h.ColorMapEntrySize) {
        case 15:
        case 16:
            for (uint32_t k = 0; k < count; ++k) {
                const uint16_t w = LoadLE16(map + 2 * k);
                tagPALETTEENTRY& e = palette.palPalEntry[first + k];
                e.peBlue = targa::Widen5((w >> 10) & 31);  // byte 2: red
                e.peGreen = targa::Widen5((w >> 5) & 31);
                e.peRed = targa::Widen5(w & 31);  // byte 0: blue
            }
            return *BuildLogPalette(palette);
        case 24:
        case 32: {
            // The colour manager turns the 3- or 4-byte entries into palette entries, which are
            // then copied in from slot first on.
            const TMaxLogPalette entries = ColorManager->CreateColorPalette(
                {map}, h.ColorMapEntrySize == 24 ? pfInterlaced8Triple : pfInterlaced8Quad, count, true);
            std::copy(entries.palPalEntry, entries.palPalEntry + count, palette.palPalEntry + first);
            return palette;
        }
        default:
            // Entries of another size: the map is passed over, no colours.
            palette.palNumEntries = 0;
            return palette;
    }
}

TTargaGraphic::TPlan TTargaGraphic::PlanImage(TBoundedReader& r) {
    TPlan plan;
    targa::THeader& h = plan.Header;
    // A header shorter than 18 bytes fails the reader.
    if (!targa::ParseHeader(r, h)) r.Fail();
    switch (h.ImageType) {
        case 1:
        case 2:
        case 3:
        case 9:
        case 10:
        case 11: break;
        default: RaiseInvalidImage();  // no image data (type 0), or a type of no known coding
    }
    // The image ID field lies between the header and the colour map.
    r.Skip(h.IDLength);
    const TImageProperties& ip = ImageProperties;
    TImagePlan& image = plan.Image;
    image.Source = TSampleLayout(ip.ColorScheme, ip.BitsPerSample, ip.SamplesPerPixel);
    // Grey and alpha targets BGRA; every other scheme targets BGR.
    image.Target = TSampleLayout(ip.ColorScheme == csGA ? csBGRA : csBGR, ip.BitsPerSample, ip.SamplesPerPixel);
    ColorManager->SetLayout(image.Source, image.Target);

    // Image types and the pixel sizes each one takes: indices of 8 bits, colours of more,
    // grey levels of 8 bits or grey and alpha.
    const uint8_t bits = h.PixelSize;
    plan.GreyAlpha = ip.ColorScheme == csGA;
    // Example: type 10 with 8-bit pixels, or type 3 with 15-bit pixels, raises the invalid colour
    // format.
    const bool known = h.ImageType == 1 || h.ImageType == 9   ? bits == 8
                       : h.ImageType == 2 || h.ImageType == 10 ? bits != 8
                                                               : bits == 8 || plan.GreyAlpha;
    if (!known) vantix::RaiseInvalidGraphicFmt(gs::vxsinvalidcolorformat, targa::kLabel);
    plan.PixelBytes = (bits + 7u) / 8;
    static const TPixelFormat kFormats[] = {pf8bit, pf8bit, pf15bit, pf24bit, pf32bit};
    // Formats by bytes per pixel: 1 → pf8bit, 2 → pf15bit, 3 → pf24bit, 4 → pf32bit; grey and
    // alpha pairs are widened to pf32bit.
    image.Format = plan.PixelBytes == 2 && plan.GreyAlpha ? pf32bit : kFormats[std::min<size_t>(plan.PixelBytes, 4)];
    image.Width = h.Width;
    image.Height = h.Height;
    // The palette step reads or skips the map, so it must follow the ID skip and come before the
    // remaining bytes are weighed.
    PlanPalette(r, plan);

    const uint64_t pixels = uint64_t{h.Width} * h.Height;
    const uint64_t left = static_cast<uint64_t>(r.Remaining());
    // Run-length data is weighed as a count byte plus one pixel per pixel, with 128, the most
    // pixels one packet covers; raw data must hold width × height × bytes. A failure refuses the
    // file before StartImage.
    const bool possible = h.RunLength() ? InputCanCover(pixels * (1 + plan.PixelBytes), left, 128)
                                        : InputCanCover(pixels * plan.PixelBytes, left, 1);
    if (!possible) r.Fail();
    return plan;
}

uint8_t* TTargaGraphic::LineOf(const TPlan& plan, int32_t fileRow) {
    return GetScanLine(plan.Header.TopDown() ? fileRow : static_cast<int32_t>(plan.Image.Height) - 1 - fileRow);
}

void TTargaGraphic::FinishRow(const TPlan& plan, uint8_t* line) {
    // Grey and alpha pixels take 4 bytes in the bitmap, so they are reversed at that size.
    if (plan.Header.RightToLeft())
        targa::ReverseRow(line, plan.Header.Width, plan.Image.Format == pf32bit ? 4 : plan.PixelBytes);
}

void TTargaGraphic::ReadRawRows(TBoundedReader& r, const TPlan& plan) {
    const size_t rowBytes = size_t{plan.Header.Width} * plan.PixelBytes;
    // The grey-and-alpha kernel widens each pair to a 32-bit pixel; other rows are read straight
    // into their line.
    const TRowKernel greyAlpha = plan.GreyAlpha ? SelectRowKernel(TRowLayout::GreyAlpha8, 32) : nullptr;
    for (int32_t i = 0; i < plan.Image.Height; ++i) {
        uint8_t* line = LineOf(plan, i);
        if (greyAlpha)
            greyAlpha(r.Take(rowBytes), line, plan.Header.Width, 1);
        else
            r.Read(line, rowBytes);
        FinishRow(plan, line);
        ProgressRow(static_cast<uint32_t>(i + 1));
    }
}

// One packet stream for the whole image: packets may run on into the next row. It is decoded
// in file order (into the store, or a buffer of grey and alpha pairs), then the rows are put
// in place.
void TTargaGraphic::ReadPackedRows(TBoundedReader& r, const TPlan& plan) {
    const int32_t height = static_cast<int32_t>(plan.Image.Height);
    const uint32_t width = plan.Header.Width;
    const uint64_t pixels = uint64_t{width} * plan.Header.Height;
    const int64_t left = r.Remaining();
    // All remaining bytes are taken at once, charged first, because packets may cross rows.
    ChargeMemory(left);
    const uint8_t* packed = r.Take(static_cast<size_t>(left));
    TZeroedBuffer pairs;
    // Decoding writes the pixels in file order, straight into the bitmap's bits unless pairs must
    // be widened.
    uint8_t* target = BitmapData->Bits;
    // Decoded into the store as one block: its claim was weighed against the packets.
    if (!plan.GreyAlpha) BitmapData->PrepareAllRows();
    if (plan.GreyAlpha) {
        ChargeMemory(static_cast<int64_t>(pixels * 2));
        pairs.Allocate(pixels * 2);
        target = pairs.data();
    }
    TTargaRLEDecoder decoder(plan.Header.PixelSize);
    const uint8_t* source = packed;
    // The packed size is capped to fit the decoder's 32-bit parameter.
    const int32_t packedSize = static_cast<int32_t>(std::min<int64_t>(left, 0x7FFFFFFF));
    decoder.DecodeInit();
    decoder.Decode(source, target, packedSize, static_cast<int32_t>(pixels));
    // A Source short of the end means the output filled. Only a stop at the end needs PacketPixels
    // to count what the packets held; fewer than width × height pixels fails the reader.
    decoder.DecodeEnd();
    // The packets ran out: were there enough of them?
    if (source >= packed + packedSize &&
        targa::PacketPixels(packed, static_cast<size_t>(packedSize), plan.PixelBytes, pixels) < pixels)
        r.Fail();
    const TRowKernel greyAlpha = plan.GreyAlpha ? SelectRowKernel(TRowLayout::GreyAlpha8, 32) : nullptr;
    // For a bottom-up file, decoded row i is swapped with row height - 1 - i, so each row sits
    // where LineOf places it. Grey and alpha rows are placed through LineOf in the next loop
    // instead.
    if (!greyAlpha && !plan.Header.TopDown()) {
        const size_t rowBytes = size_t{width} * plan.PixelBytes;
        std::vector<uint8_t> swap(rowBytes);
        for (int32_t i = 0, j = height - 1; i < j; ++i, --j) {
            std::memcpy(swap.data(), GetScanLine(i), rowBytes);
            std::memcpy(GetScanLine(i), GetScanLine(j), rowBytes);
            std::memcpy(GetScanLine(j), swap.data(), rowBytes);
        }
    }
    // The last pass widens pair rows, reverses right-to-left rows and reports progress.
    for (int32_t i = 0; i < height; ++i) {
        uint8_t* line = LineOf(plan, i);
        if (greyAlpha) greyAlpha(pairs.data() + static_cast<size_t>(i) * width * 2, line, width, 1);
        FinishRow(plan, line);
        ProgressRow(static_cast<uint32_t>(i + 1));
    }
}

void TTargaGraphic::LoadFromStream(TStream& stream) {
    RunLoad(stream, TLoadFrame{targa::kLabel}, [&](TBoundedReader& r) {
        const TPlan plan = PlanImage(r);
        StartImage(plan.Image);
        Phase(gs::vxstransfering);
        // Run-length types decode as one stream; the others are read row by row.
        if (plan.Header.RunLength()) ReadPackedRows(r, plan);
        else ReadRawRows(r, plan);
    });
}

// ---------------------------------------------------------------- writing

void TTargaGraphic::SaveToStream(TStream& stream) { SaveToStreamCompressed(stream, true); }

void TTargaGraphic::WriteHeader(TStream& stream, uint32_t bytesPerPixel, bool compressed) {
    // One byte per pixel is written as colour-mapped, type 1 or 9; wider pixels as true colour,
    // type 2 or 10.
    const bool mapped = bytesPerPixel == 1;
    uint8_t header[targa::kHeaderSize] = {};
    header[1] = mapped ? 1 : 0;
    header[2] = static_cast<uint8_t>(mapped ? (compressed ? 9 : 1) : (compressed ? 10 : 2));
    // Map length 256 and entry size 24 are written for every file; CanLoad requires such a size
    // even when there is no map.
    StoreLE16(header + 5, 256);
    header[7] = 24;
    StoreLE16(header + 12, static_cast<uint16_t>(GetWidth()));
    StoreLE16(header + 14, static_cast<uint16_t>(GetHeight()));
    header[16] = static_cast<uint8_t>(bytesPerPixel * 8);
    // Descriptor bit 5 marks rows stored top first, matching the write loops from y = 0.
    header[17] = 0x20;
    stream.Write(header, targa::kHeaderSize);
    if (!mapped) return;
    // 256 entries, blue, green, red; entries past the palette's count are black.
    uint8_t map[256 * 3] = {};
    // A palette count outside 0 to 256 is clamped; missing entries stay black.
    const int32_t count = std::clamp(PaletteCount, 0, 256);
    for (int32_t i = 0; i < count; ++i) {
        map[3 * i] = GetBValue(Palette[i]);
        map[3 * i + 1] = GetGValue(Palette[i]);
        map[3 * i + 2] = GetRValue(Palette[i]);
    }
    stream.Write(map, sizeof map);
}

void TTargaGraphic::SaveToStreamCompressed(TStream& stream, bool compressed) {
    ProgressRect = TRect{0, 0, GetWidth(), 1};
    Progress(this, psStarting, 0, false, ProgressRect, gs::vxspreparing);
    TPixelFormat format = GetPixelFormat();
    // 1- and 4-bit images are converted in place to 8 bits before writing.
    if (format == pf1bit || format == pf4bit) {
        SetPixelFormat(pf8bit);
        format = pf8bit;
    }
    uint32_t bytesPerPixel;
    switch (format) {
        case pf8bit: bytesPerPixel = 1; break;
        case pf15bit:
        case pf16bit: bytesPerPixel = 2; break;
        case pf24bit:
        case pf48bit: bytesPerPixel = 3; break;
        case pf32bit:
        case pf64bit: bytesPerPixel = 4; break;
        // Any other format takes the screen's bits per pixel divided by 8.
        default: bytesPerPixel = static_cast<uint32_t>(GetDeviceCaps(nullptr, BITSPIXEL)) / 8; break;
    }
    if (GetEmpty() || !BitmapData || !BitmapData->Bits) return;
    // The header holds 16-bit sizes.
    if (GetWidth() > 0xFFFF || GetHeight() > 0xFFFF)
        throw EInvalidGraphic("Targa files hold at most 65535 x 65535 pixels.");

    const uint32_t width = static_cast<uint32_t>(GetWidth());
    const int32_t height = GetHeight();
    WriteHeader(stream, bytesPerPixel, compressed);
    const size_t rowBytes = size_t{bytesPerPixel} * width;
    Progress(this, psEnding, 0, false, ProgressRect, "");
    Progress(this, psStarting, 0, false, ProgressRect, gs::vxstransfering);

    // Rows whose store layout is not the file's are made over in a row of their own: 5-6-5
    // words become 5-5-5, 16-bit samples keep their high byte.
    std::vector<uint8_t> converted(format == pf16bit || format == pf48bit || format == pf64bit ? rowBytes : 0);
    // Example for 5-6-5 words: pure green $07E0 becomes $03E0, 5-bit green 31. Blue's 5 bits are
    // kept, red and green move down one bit, and green's lowest bit is dropped.
    auto fileRow = [&](int32_t y) -> const uint8_t* {
        const uint8_t* line = GetScanLine(y);
        switch (format) {
            case pf16bit:
                for (uint32_t x = 0; x < width; ++x) {
                    const uint16_t w = LoadLE16(line + 2 * x);
                    StoreLE16(&converted[2 * x], static_cast<uint16_t>((w >> 1 & 0x7FE0) | (w & 0x1F)));
                }
                return converted.data();
            case pf48bit:
            case pf64bit: {
                // rowBytes counts output samples, 3 or 4 per pixel, each taken from byte 2i + 1 of
                // its 16-bit pair. A 10-pixel 48-bit row reads 60 bytes and writes 30.
                const size_t samples = rowBytes;
                for (size_t i = 0; i < samples; ++i) converted[i] = line[2 * i + 1];
                return converted.data();
            }
            default: return line;
        }
    };
    if (compressed) {
        TTargaRLEDecoder encoder(static_cast<int32_t>(bytesPerPixel * 8));
        // Each row is encoded on its own, so packets never cross rows; the buffer holds the worst
        // case for one row.
        std::vector<uint8_t> packed(encoder.EncodedSizeBound(width));
        encoder.EncodeInit();
        for (int32_t y = 0; y < height; ++y) {
            uint32_t stored = 0;
            encoder.Encode(fileRow(y), packed.data(), width, stored);
            stream.WriteBuffer(packed.data(), stored);
            Progress(this, psRunning, 0, true, ProgressRect, "");
            // The progress rectangle moves down one row for each row written.
            ++ProgressRect.Top;
            ++ProgressRect.Bottom;
        }
        encoder.EncodeEnd();
    } else {
        for (int32_t y = 0; y < height; ++y) {
            stream.WriteBuffer(fileRow(y), static_cast<int64_t>(rowBytes));
            Progress(this, psRunning, 0, true, ProgressRect, "");
            ++ProgressRect.Top;
            ++ProgressRect.Bottom;
        }
    }
    Progress(this, psEnding, 0, false, ProgressRect, "");
}

}  // namespace lx
