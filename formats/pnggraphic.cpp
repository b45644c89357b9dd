/*
 * Loads PNG images: ReadHeaderChunk checks the signature and IHDR, then ReadChunks walks the
 * chunks, sending PLTE, gAMA, bKGD and tRNS to their readers and the first IDAT to ReadImageData.
 * ReadImageData inflates rows through DecodeIDAT, undoes each row's filter with ApplyFilter and
 * hands it to TransferRow, pass by pass for Adam7. The methods share FReader, CurrentChunk, CRC,
 * RawBuffer, the Decoder and its input position. Each chunk's header must be read by
 * ReadChunkHeader, whose type CRC is stored in CRC, before ReadChunkData reads that chunk's data
 * and checks the CRC.
 */
#include "formats/pnggraphic.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/exceptions.h"
#include "base/zeroedbuffer.h"
#include "core/imagegeometry.h"
#include "core/paeth.h"
#include "formats/graphicstrings.h"

namespace lx {

namespace gs = graphicstrings;

namespace {

constexpr const char kLabel[] = "PNG";
// The eight bytes every PNG stream starts with, matched by ParseSignature.
constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// Chunk types are compared with bit 5 of every byte cleared (letter case ignored).
constexpr uint32_t kCaseMask = 0xDFDFDFDF;
// Packs four characters with the first in the top byte, the same order LoadBE32 gives a chunk's
// type field.
constexpr uint32_t ChunkType(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint32_t(uint8_t(name[3]));
}
constexpr uint32_t kIHDR = ChunkType("IHDR");
constexpr uint32_t kIDAT = ChunkType("IDAT");
constexpr uint32_t kIEND = ChunkType("IEND");
constexpr uint32_t kPLTE = ChunkType("PLTE");
constexpr uint32_t kGAMA = ChunkType("gAMA");
constexpr uint32_t kBKGD = ChunkType("bKGD");
constexpr uint32_t kTRNS = ChunkType("tRNS");
// IHDR data is 13 bytes: width (4), height (4), then five single bytes, as ParseIHDR reads them.
constexpr uint32_t kIHDRSize = 13;
// PNG limits chunk lengths, width and height to 2^31 - 1.
constexpr uint32_t kMaxPngValue = 0x7FFFFFFF;
// zlib takes its sizes as 32-bit counts: a long row is inflated in pieces.
constexpr uint64_t kMaxInflateStep = 0x40000000;

// Adam7: row start, column start, row step, column step, and the pixels of each group of
// eight that a pass delivers.
constexpr uint32_t kRowStart[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr uint32_t kColumnStart[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t kRowStep[7] = {8, 8, 8, 4, 4, 2, 2};
constexpr uint32_t kColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};
// Bit 7 stands for column 0 of a group of eight; pass 1 starts at column 4 with step 8, giving
// 0x08, and pass 5 covers columns 1, 3, 5 and 7, giving 0x55.
constexpr uint8_t kPassMask[7] = {0x80, 0x08, 0x88, 0x22, 0xAA, 0x55, 0xFF};

// Continues a running CRC (start with 0) by calling zlib's crc32 on pieces of at most 2^30 bytes,
// because zlib takes its length as a 32-bit uInt.
uint32_t Crc32(uint32_t crc, const uint8_t* data, uint64_t length) {
    while (length > 0) {
        const uInt piece = static_cast<uInt>(std::min<uint64_t>(length, 0x40000000));
        crc = static_cast<uint32_t>(crc32(crc, data, piece));
        data += piece;
        length -= piece;
    }
    return crc;
}

// Only picks the fields out of the 13 data bytes; callers check the values.
TPNGGraphic::TIHDRChunk ParseIHDR(const uint8_t* p) {
    TPNGGraphic::TIHDRChunk h;
    h.Width = LoadBE32(p);
    h.Height = LoadBE32(p + 4);
    h.BitDepth = p[8];
    h.ColorType = p[9];
    h.Compression = p[10];
    h.Filter = p[11];
    h.Interlace = p[12];
    return h;
}

// Whether the PNG standard allows the bit depth for the colour type.
bool ValidColorFormat(uint8_t colorType, uint8_t bitDepth) {
    // Colour types 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA; any other type is refused.
    switch (colorType) {
        case 0: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
        case 3: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
        case 2:
        case 4:
        case 6: return bitDepth == 8 || bitDepth == 16;
        default: return false;
    }
}

// Bytes of one filtered row (the filter byte included) of width pixels.
uint64_t RowBytes(uint64_t width, uint32_t bitDepth, uint32_t samplesFactor) {
    // samplesFactor is the number of samples per pixel (SourceBPP, halved for 16-bit depth), and
    // the added 1 is the filter byte at the start of the row.
    return PackedRowBytes(width, bitDepth) * samplesFactor + 1;
}

// The eight signature bytes, consumed; false when they are too few or another.
bool ParseSignature(TBoundedReader& r) {
    // TryTake gives null when fewer than eight bytes remain, so a short stream is a non-match
    // rather than an error.
    const uint8_t* p = r.TryTake(8);
    return p && std::memcmp(p, kSignature, 8) == 0;
}

}  // namespace

// Needs more than the signature's eight bytes, so a file holding the signature alone is not
// claimed.
bool TPNGGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) { return r.Remaining() > 8 && ParseSignature(r); });
}

// Clearing bit 5 of each byte makes "idat" match IDAT; the case bits that mark critical or
// ancillary chunks are thereby ignored here.
bool TPNGGraphic::IsChunk(uint32_t type) const { return (CurrentChunk.Type & kCaseMask) == (type & kCaseMask); }

void TPNGGraphic::RaiseMessage(const char* message) const { vantix::RaiseInvalidGraphicFmt(message, kLabel); }

// Rejects lengths above 2^31 - 1 and returns the CRC of the four type bytes, which callers store
// in CRC so ReadChunkData can continue it over the data.
uint32_t TPNGGraphic::ReadChunkHeader() {
    const uint8_t* raw = FReader->Take(8);
    CurrentChunk.Length = LoadBE32(raw);
    CurrentChunk.Type = LoadBE32(raw + 4);
    if (CurrentChunk.Length > kMaxPngValue) RaiseInvalidImage();
    return Crc32(0, raw + 4, 4);
}

void TPNGGraphic::ReadChunkData() {
    const uint64_t length = CurrentChunk.Length;
    // The data and its CRC must be in the stream before the buffer grows for them.
    if (length + 4 > static_cast<uint64_t>(FReader->Remaining())) FReader->Fail();
    // The buffer only grows, and only the growth is charged as memory; a shorter chunk reuses the
    // larger buffer.
    if (RawBuffer.size() < length) {
        ChargeMemory(static_cast<int64_t>(length - RawBuffer.size()));
        RawBuffer.resize(length);
    }
    FReader->Read(RawBuffer.data(), length);
    // CRC already covers the type bytes from ReadChunkHeader; the data are added here and the
    // result compared with the chunk's stored CRC.
    CRC = Crc32(CRC, RawBuffer.data(), length);
    if (CRC != LoadBE32(FReader->Take(4))) RaiseMessage(gs::vxsinvalidcrc);
}

// Needs the signature, an IHDR header, its 13 bytes and CRC; returns false when the first chunk is
// not a 13-byte IHDR or a dimension is 0 or above 2^31 - 1, and raises on a bad CRC.
bool TPNGGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
    TVantixGraphic::ReadImageProperties(stream, imageIndex);
    TBoundedReader r(stream);
    if (r.Remaining() < static_cast<int64_t>(8 + 8 + kIHDRSize + 4) || !ParseSignature(r)) return false;
    const uint8_t* chunk = r.Take(8 + kIHDRSize + 4);
    const uint32_t length = LoadBE32(chunk), type = LoadBE32(chunk + 4);
    if ((type & kCaseMask) != (kIHDR & kCaseMask) || length != kIHDRSize) return false;
    const uint8_t* data = chunk + 8;
    // The IHDR CRC covers the type bytes and then the data, as in ReadChunkData.
    if (Crc32(Crc32(0, chunk + 4, 4), data, kIHDRSize) != LoadBE32(data + kIHDRSize)) RaiseMessage(gs::vxsinvalidcrc);
    const TIHDRChunk h = ParseIHDR(data);
    if (h.Width == 0 || h.Height == 0 || h.Width > kMaxPngValue || h.Height > kMaxPngValue) return false;

    TImageProperties& p = ImageProperties;
    // PNG stores 16-bit samples most significant byte first.
    p.Options = TImageOptions{ioBigEndian};
    p.Width = h.Width;
    p.Height = h.Height;
    // Compression method 0 is deflate; any other becomes ctUnknown, which ReadHeaderChunk refuses
    // at load time.
    p.Compression = h.Compression == 0 ? ctLZ77 : ctUnknown;
    p.BitsPerSample = h.BitDepth;
    switch (h.ColorType) {
        case 0: p.ColorScheme = csG; p.SamplesPerPixel = 1; break;
        case 2: p.ColorScheme = csRGB; p.SamplesPerPixel = 3; break;
        case 3: p.ColorScheme = csIndexed; p.SamplesPerPixel = 1; break;
        case 4: p.ColorScheme = csGA; p.SamplesPerPixel = 2; break;
        case 6: p.ColorScheme = csRGBA; p.SamplesPerPixel = 4; break;
        default: p.ColorScheme = csUnknown; p.SamplesPerPixel = 1; break;
    }
    // For example RGBA at 16 bits gives 4 × 16 = 64.
    p.BitsPerPixel = static_cast<uint8_t>(p.SamplesPerPixel * p.BitsPerSample);
    p.FilterMode = h.Filter;
    p.Interlaced = h.Interlace != 0;
    p.HasAlpha = p.ColorScheme == csGA || p.ColorScheme == csRGBA || p.ColorScheme == csBGRA;

    // The chunks up to the first gAMA or IEND; whatever cannot be read ends the walk (the
    // load finds it again).
    for (;;) {
        const uint8_t* raw = r.TryTake(8);
        if (!raw) break;
        const uint64_t chunkLength = LoadBE32(raw);
        const uint32_t chunkType = LoadBE32(raw + 4);
        if ((chunkType & kCaseMask) == (kIEND & kCaseMask)) break;
        if ((chunkType & kCaseMask) == (kGAMA & kCaseMask)) {
            const uint8_t typeBytes[4] = {raw[4], raw[5], raw[6], raw[7]};
            // The gAMA value is read only when its length is 4, taking the value and its CRC
            // together (8 bytes).
            const uint8_t* value = chunkLength == 4 ? r.TryTake(8) : nullptr;
            if (!value) break;
            if (Crc32(Crc32(0, typeBytes, 4), value, 4) != LoadBE32(value + 4)) RaiseMessage(gs::vxsinvalidcrc);
            // The stored value is gamma times 100000, so 45455 becomes 0.45455.
            p.FileGamma = static_cast<float>(LoadBE32(value)) / 100000.0f;
            break;
        }
        // Skips the chunk's data and CRC; a chunk claiming more than remains ends the walk.
        if (chunkLength + 4 > static_cast<uint64_t>(r.Remaining()) || !r.TrySkip(static_cast<int64_t>(chunkLength) + 4))
            break;
    }
    return true;
}

// Checks the depth for the colour type, sets the colour manager's layouts, picks FPixelFormat,
// builds a grey palette for grey images, and returns the bytes per pixel used by the filters.
uint32_t TPNGGraphic::SetupColorManager(uint8_t colorType, uint8_t bitDepth) {
    if (!ValidColorFormat(colorType, bitDepth)) RaiseMessage(gs::vxsinvalidcolorformat);
    TColorManager& cm = *ColorManager;
    // Grey and palette rows keep sub-byte pixels (2 bits widened to 4); the rest become 8-bit.
    const uint8_t packedTarget = bitDepth == 2 ? 4 : bitDepth == 16 ? 8 : bitDepth;
    // Big-endian 16-bit samples; the gamma option stays as the load set it.
    const TConvertOptions sourceOptions = cm.SourceOptions, targetOptions = cm.TargetOptions;
    TSampleLayout source, target;
    uint32_t samples = 1;
    switch (colorType) {
        case 0: source = {csG, bitDepth, 1}; target = {csG, packedTarget, 1}; break;
        case 2: source = {csRGB, bitDepth, 3}; target = {csBGR, 8, 3}; samples = 3; break;
        case 3: source = {csIndexed, bitDepth, 1}; target = {csIndexed, packedTarget, 1}; break;
        case 4: source = {csGA, bitDepth, 1}; target = {csIndexed, 8, 1}; samples = 2; break;
        default: source = {csRGBA, bitDepth, 4}; target = {csBGRA, 8, 4}; samples = 4; break;  // 6
    }
    source.Options = sourceOptions;
    target.Options = targetOptions;
    cm.SetLayout(source, target);
    switch (colorType) {
        case 2: FPixelFormat = pf24bit; break;
        case 4: FPixelFormat = pf8bit; break;
        case 6: FPixelFormat = pf32bit; break;
        default: FPixelFormat = cm.GetPixelFormat(1); break;
    }
    if (colorType == 0 || colorType == 4) Palette = std::make_unique<TMaxLogPalette>(cm.CreateGrayscalePalette(false));
    // Bytes of a pixel for the filters: at least one, a palette index always one.
    if (colorType == 0) return (bitDepth + 7u) / 8u;
    if (colorType == 3) return 1;
    // For example RGB at 16 bits gives 16 × 3 / 8 = 6, grey with alpha at 8 bits gives 2; for
    // 1-bit grey the line above gives 1.
    return bitDepth * samples / 8u;
}

// An entry for every index of the pixel format: those past the file's palette stay black.
void TPNGGraphic::SetPalette(uint8_t bitDepth) {
    // With no PLTE read before the image, a zeroed palette is created so every index still has an
    // entry.
    if (!Palette) {
        Palette = std::make_unique<TMaxLogPalette>();
        std::memset(Palette.get(), 0, sizeof(TMaxLogPalette));
        Palette->palVersion = 0x300;
    }
    // 2-bit indices are widened to 4 bits, so they need 16 entries; 8-bit ones need 256.
    const uint16_t indices = static_cast<uint16_t>(1u << (bitDepth == 2 ? 4 : bitDepth));
    if (Palette->palNumEntries < indices) {
        for (uint32_t i = Palette->palNumEntries; i < indices; ++i) Palette->palPalEntry[i] = tagPALETTEENTRY{};
        Palette->palNumEntries = indices;
    }
}

// Undoes a PNG row filter in place; line excludes the filter byte and prevLine is the row above,
// already unfiltered (zeroed for the first row of an image or pass). Bytes before the first bpp
// have no left neighbour, which counts as zero; lead keeps those loops inside rows shorter than
// bpp.
void TPNGGraphic::ApplyFilter(uint8_t filter, uint8_t* line, const uint8_t* prevLine, uint32_t bpp,
                              uint64_t count) const {
    const uint64_t lead = std::min<uint64_t>(bpp, count);
    switch (filter) {
        case 0: break;
        case 1:
            for (uint64_t i = bpp; i < count; ++i) line[i] = static_cast<uint8_t>(line[i] + line[i - bpp]);
            break;
        case 2:
            for (uint64_t i = 0; i < count; ++i) line[i] = static_cast<uint8_t>(line[i] + prevLine[i]);
            break;
        case 3:
            // With the left byte taken as zero, the average is half the byte above.
            for (uint64_t i = 0; i < lead; ++i) line[i] = static_cast<uint8_t>(line[i] + prevLine[i] / 2);
            for (uint64_t i = bpp; i < count; ++i)
                line[i] = static_cast<uint8_t>(line[i] + (unsigned(line[i - bpp]) + prevLine[i]) / 2);
            break;
        case 4:
            // With left and upper-left taken as zero, the Paeth predictor picks the byte above, so
            // only that is added.
            for (uint64_t i = 0; i < lead; ++i) line[i] = static_cast<uint8_t>(line[i] + prevLine[i]);
            for (uint64_t i = bpp; i < count; ++i)
                line[i] = static_cast<uint8_t>(line[i] + PaethPredictor(line[i - bpp], prevLine[i], prevLine[i - bpp]));
            break;
        default:
            // Five filter types exist; any other byte is damaged image data.
            RaiseMessage(gs::vxscompression);
    }
}

// Inflates count bytes into buffer, moving to the next IDAT chunk whenever zlib's input runs out;
// returns fewer than count only when the image data end early. The first call needs CurrentChunk
// to be an IDAT whose header has been read.
uint64_t TPNGGraphic::DecodeIDAT(uint8_t* buffer, uint64_t count) {
    uint8_t* dest = buffer;
    uint64_t wanted = count;
    while (wanted > 0) {
        if (Decoder->AvailableInput() == 0 && !FInputEnded) {
            // The inner loop passes over IDAT chunks of length 0, since IDATSize stays 0 for them;
            // a chunk of another type marks the input as ended.
            IDATSize = 0;
            while (IDATSize == 0) {
                if (!IsChunk(kIDAT)) {
                    FInputEnded = true;
                    break;
                }
                ReadChunkData();
                CurrentSource = RawBuffer.data();
                IDATSize = CurrentChunk.Length;
                // The next chunk's header is read at once so the IsChunk check above sees what
                // follows, and CRC restarts from its type.
                CRC = ReadChunkHeader();
            }
        }
        // What is left of the chunk being inflated.
        const uint32_t input = CurrentSource ? IDATSize - static_cast<uint32_t>(CurrentSource - RawBuffer.data()) : 0;
        // zlib counts in 32 bits, so the output is asked for in pieces of at most 2^30 bytes; a 3
        // × 2^30 byte request takes three rounds.
        const uint32_t step = static_cast<uint32_t>(std::min(wanted, kMaxInflateStep));
        uint8_t* before = dest;
        Decoder->Decode(CurrentSource, dest, static_cast<int32_t>(input), static_cast<int32_t>(step));
        // Decode advances dest past the bytes it wrote, so the difference is this round's output.
        wanted -= static_cast<uint64_t>(dest - before);
        if (Decoder->ZLibResult == Z_STREAM_END) {
            // The zlib stream ending before the rows are filled, or with input left over, is extra
            // or damaged data.
            if (wanted > 0 || Decoder->AvailableInput() != 0) RaiseMessage(gs::vxsextracompresseddata);
            return count;
        }
        if (FInputEnded && dest == before) {
            // The image data ended: what zlib held is out, the rest of the rows stay as they are.
            if (Decoder->ZLibResult == Z_OK || Decoder->ZLibResult == Z_BUF_ERROR) return count - wanted;
        }
        // Any zlib result other than Z_OK that reaches here is damaged data.
        if (Decoder->ZLibResult != Z_OK) RaiseMessage(gs::vxscompression);
    }
    return count;
}

// Sets up the converter unless a PLTE did, checks the claimed data size against the rest of the
// file, inflates the first row before the bitmap is sized, transfers every row, then reads past
// the remaining IDAT chunks.
void TPNGGraphic::ReadImageData(const TIHDRChunk& header) {
    Phase(gs::vxstransfering);
    FInputEnded = false;
    if (!FPaletteSetUp) SourceBPP = SetupColorManager(header.ColorType, header.BitDepth);
    // For 16-bit samples SourceBPP counts two bytes each, so halving gives the sample count: RGB
    // at 16 bits, 6 becomes 3.
    const uint32_t samplesFactor = header.BitDepth == 16 ? SourceBPP / 2 : SourceBPP;
    // Palette images get an entry for every index their depth can hold.
    if (header.ColorType == 3) SetPalette(header.BitDepth);

    const uint64_t width = header.Width, height = header.Height;
    const uint64_t rowBytes = RowBytes(width, header.BitDepth, samplesFactor);
    // The image data the header claims, against what the rest of the file can inflate to.
    uint64_t claimed = 0;
    if (header.Interlace == 0) {
        claimed = rowBytes * height;
    } else {
        for (int pass = 0; pass < 7; ++pass) {
            if (kColumnStart[pass] >= width || kRowStart[pass] >= height) continue;
            // The pass's columns, rounded up: width 10 in pass 1 (start 4, step 8) gives (10 + 8 -
            // 4 - 1) / 8 = 1, column 4 alone.
            const uint64_t passWidth = (width + kColumnStep[pass] - kColumnStart[pass] - 1) / kColumnStep[pass];
            const uint64_t passRows = (height + kRowStep[pass] - kRowStart[pass] - 1) / kRowStep[pass];
            claimed += RowBytes(passWidth, header.BitDepth, samplesFactor) * passRows;
        }
    }
    // The remaining file bytes are weighed against the claimed size with kDeflateMaxExpansion
    // before any row buffer or bitmap is sized.
    if (!InputCanCover(claimed, static_cast<uint64_t>(FReader->Remaining()), kDeflateMaxExpansion, 0)) RaiseInvalidImage();
    // The converter must not read past the row's bytes.
    if (header.Interlace == 0 && ColorManager->SourceRowBytes(header.Width) > rowBytes - 1) RaiseInvalidImage();

    // Two zeroed rows, swapped after each row, so previous always holds the row above, already
    // unfiltered, and the first row's filters see zeros.
    ChargeMemory(static_cast<int64_t>(2 * rowBytes));
    TZeroedBuffer rows[2];
    rows[0].Allocate(rowBytes);
    rows[1].Allocate(rowBytes);
    uint8_t* current = rows[0].data();
    uint8_t* previous = rows[1].data();
    // The first row (of the first pass, which every interlaced image has) is inflated before
    // the bitmap is sized: image data that inflate to nothing at all (IDAT chunks that are
    // empty or hold a zlib header alone) are no picture, refused as a file without IDAT is,
    // and the bitmap stays as it was.
    const uint64_t firstRowBytes = header.Interlace == 0 ? rowBytes : RowBytes((width + 7) / 8, header.BitDepth, samplesFactor);
    // Inflated into current, which the first nextRow call then uses without decoding again.
    if (DecodeIDAT(current, firstRowBytes) == 0) RaiseInvalidImage();
    bool firstRowRead = true;
    // Skips the first decode because that row is already in current; every later call inflates the
    // next row.
    auto nextRow = [&](uint64_t bytes) {
        if (firstRowRead) firstRowRead = false;
        else DecodeIDAT(current, bytes);
    };
    // The bitmap is sized only once the first row has come out of the image data.
    StartImage(FPixelFormat, header.Width, header.Height);
    if (Palette) SetLogPalette(Palette.get());

    if (header.Interlace == 0) {
        for (uint32_t y = 0; y < header.Height; ++y) {
            nextRow(rowBytes);
            // Byte 0 is the row's filter type; the pixels start after it.
            ApplyFilter(current[0], current + 1, previous + 1, SourceBPP, rowBytes - 1);
            TransferRow({current + 1}, static_cast<int32_t>(y), header.Width);
            // The row just unfiltered becomes the one above for the next row.
            std::swap(current, previous);
            ProgressRow(y);
        }
    } else {
        for (int pass = 0; pass < 7; ++pass) {
            // A pass whose first column lies past the width has no pixels; with width 1, passes 1,
            // 3 and 5 are skipped. A pass whose first row lies past the height runs no rows below.
            if (kColumnStart[pass] >= width) continue;
            const uint64_t passWidth = (width + kColumnStep[pass] - kColumnStart[pass] - 1) / kColumnStep[pass];
            const uint64_t passRowBytes = RowBytes(passWidth, header.BitDepth, samplesFactor);
            // The first row of each pass has no row above it in that pass, so its filters see
            // zeros.
            std::memset(previous, 0, passRowBytes);
            // The converter reads no more of a row than the row holds.
            if (ColorManager->SourceRowBytes(static_cast<uint32_t>(passWidth)) > passRowBytes - 1) RaiseInvalidImage();
            for (uint32_t y = kRowStart[pass]; y < header.Height; y += kRowStep[pass]) {
                nextRow(passRowBytes);
                ApplyFilter(current[0], current + 1, previous + 1, SourceBPP, passRowBytes - 1);
                // The mask tells TransferRow which columns of each group of eight this pass fills.
                TransferRow({current + 1}, static_cast<int32_t>(y), header.Width, kPassMask[pass]);
                std::swap(current, previous);
                // Progress is reported only in the last pass, rows 1, 3, 5 and so on, each
                // reporting the next row capped at the height.
                if (pass == 6) ProgressRow(std::min(y + kRowStep[pass], header.Height));
            }
        }
    }

    // The rest of the image data is read (CRCs checked) and passed over.
    while (IsChunk(kIDAT)) {
        // The rest of the IDAT chunks are read only for their CRCs; the loop stops with the next
        // chunk's header already read, which ReadChunks then handles.
        ReadChunkData();
        CRC = ReadChunkHeader();
    }
}

// A palette background needs 1 byte, RGB 6, grey 2; the value is scaled to 8 bits and RGB is
// packed with red in the low byte.
void TPNGGraphic::ReadBackground(const TIHDRChunk& header) {
    const uint32_t needed = header.ColorType == 3 ? 1 : (header.ColorType == 2 || header.ColorType == 6) ? 6 : 2;
    if (CurrentChunk.Length < needed) RaiseInvalidImage();
    ReadChunkData();
    const uint8_t* d = RawBuffer.data();
    auto level = [&](const uint8_t* p) -> uint32_t {
        const uint16_t v = LoadBE16(p);
        // 16-bit levels are scaled to 0 to 255 by WordMulDiv.
        if (header.BitDepth == 16) return WordMulDiv(v, 255, 65535);
        // 2-bit grey is widened to 4 bits, so times 5 maps 0 to 3 onto 0, 5, 10 and 15.
        if (header.BitDepth == 2) return static_cast<uint8_t>(v * 5);
        return static_cast<uint8_t>(v);
    };
    switch (header.ColorType) {
        case 0:
        case 4: BackgroundColor = level(d); break;
        case 2:
        case 6: {
            auto part = [&](const uint8_t* p) -> uint32_t {
                const uint16_t v = LoadBE16(p);
                return header.BitDepth == 16 ? WordMulDiv(v, 255, 65535) : static_cast<uint8_t>(v);
            };
            BackgroundColor = part(d) | part(d + 2) << 8 | part(d + 4) << 16;
            break;
        }
        // A palette image's background is the index in the first byte.
        default: BackgroundColor = d[0]; break;
    }
}

// Grey needs 2 bytes and RGB 6; the palette form takes any length, and other colour types keep
// nothing.
void TPNGGraphic::ReadTransparency(const TIHDRChunk& header) {
    const uint32_t needed = header.ColorType == 0 ? 2 : header.ColorType == 2 ? 6 : 0;
    if (CurrentChunk.Length < needed) RaiseInvalidImage();
    ReadChunkData();
    const uint8_t* d = RawBuffer.data();
    switch (header.ColorType) {
        case 0: {
            const uint16_t v = LoadBE16(d);
            const uint32_t l = header.BitDepth == 16 ? WordMulDiv(v, 255, 65535)
                               : header.BitDepth == 2 ? static_cast<uint8_t>(v * 5)
                                                      : static_cast<uint8_t>(v);
            // The grey level is repeated in three bytes: level 0x80 gives 0x808080.
            TransparentColor = l | l << 8 | l << 16;
            break;
        }
        case 2: {
            auto part = [&](const uint8_t* p) -> uint32_t {
                const uint16_t v = LoadBE16(p);
                return header.BitDepth == 16 ? WordMulDiv(v, 255, 65535) : static_cast<uint8_t>(v);
            };
            TransparentColor = part(d) | part(d + 2) << 8 | part(d + 4) << 16;
            break;
        }
        case 3: {
            const uint32_t n = std::min<uint32_t>(CurrentChunk.Length, 256);
            // Alpha values come one per palette index, at most 256; indices past the chunk stay
            // opaque at 255.
            Transparency.assign(256, 255);
            std::copy(d, d + n, Transparency.begin());
            break;
        }
        default: break;
    }
}

// TRelease's destructor runs when the load ends, normally or by exception, dropping the decoder,
// buffer, palette and the pointer to the reader, which lives only inside RunLoad.
void TPNGGraphic::LoadFromStream(TStream& stream) {
    struct TRelease {
        TPNGGraphic& G;
        ~TRelease() {
            G.Decoder.reset();
            G.RawBuffer = {};
            G.CurrentSource = nullptr;
            G.Palette.reset();
            G.FReader = nullptr;
        }
    } release{*this};
    RunLoad(stream, TLoadFrame{kLabel}, [&](TBoundedReader& r) {
        // Every chunk method reads through FReader, so it must be set before the header is read.
        FReader = &r;
        const TIHDRChunk header = ReadHeaderChunk();
        ReadChunks(header);
    });
}

// Resets the per-load state, then checks the signature and IHDR and starts the decoder; the IHDR
// must be the first chunk.
TPNGGraphic::TIHDRChunk TPNGGraphic::ReadHeaderChunk() {
    if (!ParseSignature(*FReader)) FReader->Fail();
    Palette.reset();
    Transparency.clear();
    BackgroundColor = 0xFFFFFF;
    TransparentColor = 0x1FFFFFFF;
    FPaletteSetUp = false;
    FInputEnded = false;
    IDATSize = 0;
    CurrentSource = nullptr;
    SourceBPP = 1;
    // The first chunk header's type CRC starts CRC, which ReadChunkData completes.
    CRC = ReadChunkHeader();
    RawBuffer.clear();
    // 16-bit samples are big-endian, so the converter swaps them; gamma stays off until a gAMA
    // chunk turns it on.
    ColorManager->SourceOptions.Include(coNeedByteSwap);
    ColorManager->TargetOptions.Exclude(coApplyGamma);

    if (CurrentChunk.Length != kIHDRSize) RaiseInvalidImage();
    ReadChunkData();
    const TIHDRChunk header = ParseIHDR(RawBuffer.data());
    if (ImageProperties.Compression != ctLZ77)
        vantix::RaiseInvalidGraphicFmt(gs::vxsunsupportedfeature, gs::vxscompressionscheme, kLabel);
    // Only Adam7 (1) is an interlace method, and the standard's depth and colour type
    // pairs are the layouts there are.
    if (header.Interlace > 1) RaiseInvalidImage();
    if (!ValidColorFormat(header.ColorType, header.BitDepth)) RaiseMessage(gs::vxsinvalidcolorformat);
    // One decoder serves the whole load; DecodeIDAT feeds it the IDAT chunks in order.
    Decoder = std::make_unique<TLZ77Decoder>(Z_PARTIAL_FLUSH, false);
    Decoder->DecodeInit();
    return header;
}

// The length must be a multiple of 3 and, for palette images, at most 256 entries; other colour
// types have the chunk read for its CRC and nothing kept.
void TPNGGraphic::ReadPaletteChunk(const TIHDRChunk& header) {
    if (CurrentChunk.Length % 3 != 0 || (header.ColorType == 3 && CurrentChunk.Length > 3 * 256))
        RaiseMessage(gs::vxsinvalidpalette);
    ReadChunkData();
    if (header.ColorType != 3) return;
    // Setting up the converter here sets FPaletteSetUp, so ReadImageData does not set it up again
    // and lose this palette.
    SourceBPP = SetupColorManager(3, header.BitDepth);
    const void* data = RawBuffer.data();
    Palette = std::make_unique<TMaxLogPalette>(
        ColorManager->CreateColorPalette(&data, 1, pfInterlaced8Triple, CurrentChunk.Length / 3, false));
    FPaletteSetUp = true;
}

// Needs at least 4 bytes; the gamma table is built under 8-bit layouts, then the earlier layouts
// are restored.
void TPNGGraphic::ReadGammaChunk() {
    if (CurrentChunk.Length < 4) RaiseInvalidImage();
    ReadChunkData();
    // The table maps 8-bit levels (the converters apply it to their 8-bit results), whatever
    // layout the manager has now.
    TColorManager& cm = *ColorManager;
    const TSampleLayout source = cm.GetSourceLayout(), target = cm.GetTargetLayout();
    TSampleLayout source8 = source, target8 = target;
    source8.BitsPerSample = target8.BitsPerSample = 8;
    cm.SetLayout(source8, target8);
    // The file's gamma is stored times 100000; 2.2 is passed as the second gamma value.
    cm.SetGamma(static_cast<float>(LoadBE32(RawBuffer.data())) / 100000.0f, 2.2f);
    cm.SetLayout(source, target);
    cm.TargetOptions.Include(coApplyGamma);
    ImageProperties.Options.Include(ioUseGamma);
}

// Reads chunk headers until IEND. The first IDAT sends control to ReadImageData, which consumes
// every IDAT that follows and leaves the next header read, so that chunk falls through to the
// dispatch below.
void TPNGGraphic::ReadChunks(const TIHDRChunk& header) {
    bool imageRead = false;
    for (;;) {
        CRC = ReadChunkHeader();
        if (IsChunk(kIDAT)) {
            ReadImageData(header);
            imageRead = true;
            // The chunk after the image data is handled below, as any other.
        }
        if (IsChunk(kPLTE)) {
            ReadPaletteChunk(header);
        } else if (IsChunk(kGAMA)) {
            ReadGammaChunk();
        } else if (IsChunk(kBKGD)) {
            ReadBackground(header);
        } else if (IsChunk(kTRNS)) {
            ReadTransparency(header);
        } else {
            // Past the chunk's data and its four CRC bytes.
            const int64_t next = FReader->Position() + static_cast<int64_t>(CurrentChunk.Length) + 4;
            if (IsChunk(kIEND)) {
                // A file without image data has no picture: refused with the invalid-image
                // message, and the bitmap stays as it was.
                if (!imageRead) RaiseInvalidImage();
                // Trailing bytes after IEND are not read.
                FReader->TrySeek(next);
                return;
            }
            // Bit 5 of the first type byte clear (an upper-case letter) marks a critical chunk,
            // which cannot be skipped; ancillary ones are passed over unread.
            if ((CurrentChunk.Type & 0x20000000u) == 0) vantix::RaiseInvalidGraphic(gs::vxsunknowncriticalchunk);
            FReader->Seek(next);
        }
    }
}

}  // namespace lx
