/*
 * Decodes a PNG from a TPngInputStream into a TLxBitmap. ReadImage resets the per-image state,
 * checks the signature, requires IHDR first, then passes each chunk to ProcessChunk until IEND.
 * ProcessHeader validates the header, charges the image against FBudget, picks a row kernel and
 * begins the image. ProcessData inflates the image data row by row into one of two alternating row
 * buffers, the other holding the previous row, and unfilters each row against it. The kernel then
 * copies the row into the bitmap at a column start and step, which also serves the Adam7 passes.
 * Most other chunks are only checked for order and length and traced. The palette or grey ramp
 * reaches the image through HandPaletteToImage.
 */
#include "codecs/png/pngdecoder.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/bytes.h"
#include "codecs/png/pnginputfilestream.h"

namespace lx {

namespace {
// Rows are kept behind kPad zero bytes, so the filters read zeros left of the row;
// kTail bytes after the row give the vector filters room to read one pixel ahead.
constexpr uint32_t kPad = 8, kTail = 8;

// One Adam7 pass: the first row and column it covers, and the row and column step between its
// pixels.
struct AdamPass {
    uint32_t firstRow, firstColumn, rowStep, columnStep;
};
const AdamPass kPasses[7] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4}, {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};

// Every stream error funnels through here as an EBadPngStream.
[[noreturn]] void Bad(const char* message) { throw EBadPngStream(message); }

// Rows are unfiltered from the filtered bytes x (in the inflate's buffer, or the row
// itself) into r, with the previous row p; r and p have kPad zeros in front, and x,
// r and p room for a read of one pixel past the row.
#if defined(__SSE2__)
inline __m128i LoadPixel(const uint8_t* q) {
    // Reads four bytes through memcpy, so the address need not be aligned. For a 3-byte pixel this
    // reads one byte past the pixel, which the kTail room allows.
    int32_t v;
    std::memcpy(&v, q, 4);
    return _mm_cvtsi32_si128(v);
}
// A pixel's bytes. A 3-byte pixel goes out as 4 bytes when the byte after it may
// be overwritten (the next pixel's store writes it again; the row has room behind),
// which is not the case when the row is unfiltered in place.
template <int Bpp, bool Exact>
inline void StorePixel(uint8_t* q, __m128i v) {
    const uint32_t out = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    if (Bpp == 4 || !Exact) {
        std::memcpy(q, &out, 4);
    } else {
        const uint16_t low = static_cast<uint16_t>(out);
        std::memcpy(q, &low, 2);
        q[2] = static_cast<uint8_t>(out >> 16);
    }
}

// Paeth for 3- and 4-byte pixels, one pixel per step in 16-bit lanes.
template <int Bpp, bool Exact>
void UnfilterPaethSse2(const uint8_t* x, uint8_t* r, const uint8_t* p, uint32_t n) {
    // The work happens in 16-bit lanes so differences can go negative; abs16 is max(v, -v). pa = b
    // - c and pb = a - c are the Paeth distances from a and b, and pc = |pa + pb|. Example: a=10,
    // b=20, c=15 gives pa=5, pb=5, pc=0, so the predictor is c=15.
    const __m128i zero = _mm_setzero_si128();
    auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    auto select = [](__m128i mask, __m128i yes, __m128i no) { return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no)); };
    __m128i a = zero, c = zero;
    for (uint32_t i = 0; i < n; i += Bpp) {
        const __m128i b = _mm_unpacklo_epi8(LoadPixel(p + i), zero);
        const __m128i xi = _mm_unpacklo_epi8(LoadPixel(x + i), zero);
        __m128i pa = _mm_sub_epi16(b, c), pb = _mm_sub_epi16(a, c);
        const __m128i pc = abs16(_mm_add_epi16(pa, pb));
        pa = abs16(pa);
        pb = abs16(pb);
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        // Ties prefer left, then above.
        const __m128i pred = select(_mm_cmpeq_epi16(smallest, pa), a, select(_mm_cmpeq_epi16(smallest, pb), b, c));
        // Masking to the low byte gives the mod-256 sum, so the pack that follows never saturates.
        const __m128i d = _mm_and_si128(_mm_add_epi16(xi, pred), _mm_set1_epi16(0xFF));
        StorePixel<Bpp, Exact>(r + i, _mm_packus_epi16(d, d));
        // The above pixel becomes the next step's upper-left pixel, and the decoded pixel becomes
        // its left pixel.
        c = b;
        a = d;
    }
}

// Sub and Average for 3- and 4-byte pixels, one pixel per step in byte lanes, with
// the left pixel kept in a register. The average rounds down: pavgb rounds up, so
// the low bit both have an odd sum in comes off again.
template <int Bpp, bool Exact>
void UnfilterSubSse2(const uint8_t* x, uint8_t* r, uint32_t n) {
    __m128i a = _mm_setzero_si128();
    for (uint32_t i = 0; i < n; i += Bpp) {
        // Byte-lane addition wraps mod 256, as the filter requires.
        a = _mm_add_epi8(LoadPixel(x + i), a);
        StorePixel<Bpp, Exact>(r + i, a);
    }
}

template <int Bpp, bool Exact>
void UnfilterAverageSse2(const uint8_t* x, uint8_t* r, const uint8_t* p, uint32_t n) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    for (uint32_t i = 0; i < n; i += Bpp) {
        const __m128i b = LoadPixel(p + i);
        // Example: a=3, b=4 gives pavgb 4, and the odd sum (xor low bit 1) takes it to 3 =
        // floor(7/2). With a=4, b=6 the sum is even and the result stays 5.
        const __m128i average = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(LoadPixel(x + i), average);
        StorePixel<Bpp, Exact>(r + i, a);
    }
}
#endif

template <int Bpp>
void UnfilterRow(uint8_t filter, const uint8_t* x, uint8_t* r, const uint8_t* p, uint32_t n) {
    // r[i - Bpp] and p[i - Bpp] reach back at most 8 bytes into the kPad zeros, so the first pixel
    // sees zero on the left. When x == r the row is unfiltered in place, which the scalar loops
    // allow because each reads x[i] before writing r[i].
    switch (filter) {
        case FILTERNONE:
            // In place, the row already holds its values.
            if (x != r) std::memcpy(r, x, n);
            break;
        case FILTERSUB:
#if defined(__SSE2__)
            // Only 3- and 4-byte pixels take the vector path. Other pixel sizes fall through to
            // the scalar loop.
            if (Bpp == 3 || Bpp == 4) {
                if (x == r)
                    UnfilterSubSse2<Bpp, true>(x, r, n);
                else
                    UnfilterSubSse2<Bpp, false>(x, r, n);
                break;
            }
#endif
            for (uint32_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>(x[i] + r[int(i) - Bpp]);
            break;
        case FILTERUP:
            for (uint32_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>(x[i] + p[i]);
            break;
        case FILTERAVERAGE:
#if defined(__SSE2__)
            if (Bpp == 3 || Bpp == 4) {
                if (x == r)
                    UnfilterAverageSse2<Bpp, true>(x, r, p, n);
                else
                    UnfilterAverageSse2<Bpp, false>(x, r, p, n);
                break;
            }
#endif
            for (uint32_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>(x[i] + ((r[int(i) - Bpp] + p[i]) >> 1));
            break;
        case FILTERPAETH:
#if defined(__SSE2__)
            if (Bpp == 3 || Bpp == 4) {
                if (x == r)
                    UnfilterPaethSse2<Bpp, true>(x, r, p, n);
                else
                    UnfilterPaethSse2<Bpp, false>(x, r, p, n);
                break;
            }
#endif
            for (uint32_t i = 0; i < n; ++i)
                r[i] = static_cast<uint8_t>(x[i] + PaethPredictor(r[int(i) - Bpp], p[i], p[int(i) - Bpp]));
            break;
        default:
            // A filter byte above the five defined types rejects the file.
            Bad("Invalid Filter Method");
    }
}

// Used only in trace output.
const char* ColorTypeName(int32_t t) {
    switch (t) {
        case 0: return "grayscale";
        case 2: return "RGB";
        case 3: return "palette";
        case 4: return "grayscale/alpha";
        case 6: return "RGB/alpha";
        default: return "invalid";
    }
}
}  // namespace

void TPngDecoder::ReadImageFile(const std::string& fileName, TLxBitmap* image) {
    TPngInputFileStream stream;
    stream.Open(fileName);
    ReadImage(stream, image);
}

void TPngDecoder::CallProgress(const char* text, uint32_t percent) {
    if (!HasProgress()) return;
    // For interlaced images the pass number and seven passes go to the base class, with the
    // percentage counted within the pass.
    bool interlaced = InterlaceMethod == 1;
    // This decoder reports progress but does not stop when the callback cancels.
    TBitmapImageCoder::CallProgress(interlaced ? InterlacePass : 1, interlaced ? 7 : 1, text, percent, true, false);
}

void TPngDecoder::ReadImage(TPngInputStream& stream, TLxBitmap* image) {
    TDecodeScope decoding(image);
    // Every flag and count is reset, so one decoder can read several files in turn.
    Transparent = false;
    DataRead = PaletteRead = HeaderRead = EndRead = false;
    PaletteCount = 0;
    GreyCount = 0;
    // A fresh palette per image: indices beyond the PLTE read black, never the
    // colours of an earlier file.
    Palette.fill(ColorPalette{0, 0, 0});
    PreviousChunkType.clear();
    FBudget.Reset();
    for (auto& row : RowBuffers) row.Release();

    ReadSignature(stream);
    stream.GetNextChunk();
    // IHDR must come first because every later chunk relies on the sizes and colour type it sets.
    if (stream.ChunkType != "IHDR") Bad("Missing IHDR Chunk");
    ProcessChunk(stream, image);
    // Chunks after IEND are never read.
    while (!EndRead) {
        stream.GetNextChunk();
        ProcessChunk(stream, image);
    }
    if (!DataRead) Bad("Image Contains no Pixel Data");
    // Grey images hand over their ramp. Other images hand over the PLTE entry count, which stays 0
    // without a PLTE.
    int32_t count = (ColorType == TPngColorType::Grayscale || ColorType == TPngColorType::GrayscaleAlpha) ? GreyCount : PaletteCount;
    HandPaletteToImage(image, count);
}

void TPngDecoder::HandPaletteToImage(TLxBitmap* image, int32_t count) {
    std::array<TColor, 256> colors{};
    // Packs each entry as red in bits 16..23, green in 8..15 and blue in 0..7.
    for (int i = 0; i < 256; ++i) colors[i] = static_cast<TColor>(Palette[i].red << 16 | Palette[i].green << 8 | Palette[i].blue);
    // Every entry, not only the first count, so the bitmap keeps nothing of an earlier image.
    TColorTableArray all{};
    for (int i = 0; i < 256; ++i) all[i] = SwapRedBlue(colors[i]);
    image->SetPaletteArray(all);
    image->SetPalette(colors, true, count);
}

void TPngDecoder::ReadSignature(TPngInputStream& stream) {
    std::string s;
    stream.ReadString(8, s);
    // The size check catches files shorter than eight bytes before comparing.
    if (s.size() != 8 || std::memcmp(s.data(), kPngSignature, 8) != 0) Bad("Not a PNG file");
}

void TPngDecoder::ProcessChunk(TPngInputStream& stream, TLxBitmap* image) {
    const std::string& type = stream.ChunkType;
    Trace("{");
    Trace(" Block Type: %s", type.c_str());
    Trace(" Length: %u", stream.ChunkLength + 4);
    // An unknown chunk is rejected only when bit 5 of its first type byte is clear, which marks
    // the chunk as critical. Unknown ancillary chunks are ignored.
    if (type == "IHDR")
        ProcessHeader(stream, image);
    else if (type == "IDAT")
        ProcessData(stream, image);
    else if (type == "PLTE")
        ProcessPalette(stream);
    else if (type == "IEND")
        EndRead = true;
    else if (type == "bKGD")
        ProcessBackground(stream);
    else if (type == "gAMA")
        ProcessGamma(stream);
    else if (type == "cHRM")
        ProcessChromaticities(stream);
    else if (type == "hIST")
        ProcessHistogram(stream);
    else if (type == "sBIT")
        ProcessSignificantBits(stream);
    else if (type == "tRNS")
        ProcessTransparency(stream);
    else if (type == "pHYs")
        ProcessPhysicalDimensions(stream);
    else if (type == "tIME")
        ProcessTime(stream);
    else if (type == "tEXt")
        ProcessText(stream, "tEXt keyword not found");
    else if (type == "zTXt")
        ProcessText(stream, "zEXt keyword not found");
    else if (!(static_cast<uint8_t>(type[0]) & 0x20))
        Bad("Unknown critical chunk");
    Trace("}");
    // ProcessData reads this to tell a run of consecutive IDAT chunks from separated ones.
    PreviousChunkType = type;
}

void TPngDecoder::ProcessHeader(TPngInputStream& stream, TLxBitmap* image) {
    if (HeaderRead) Bad("Duplicate IHDR Block");
    HeaderRead = true;
    // IHDR carries exactly 13 bytes: width, height, then five one-byte fields.
    if (stream.ChunkLength != 13) Bad("Invalid Header Length");
    const uint8_t* d = stream.ChunkData;
    ImageWidth = LoadBE32(d);
    ImageHeight = LoadBE32(d + 4);
    BitDepth = d[8];
    int32_t colorType = d[9];
    CompressionMethod = d[10];
    FilterMethod = d[11];
    InterlaceMethod = d[12];
    if (Verbose) {
        Trace(" Image Dimensions: %u x %u", ImageHeight, ImageWidth);
        Trace(" Bit Depth: %d", BitDepth);
        Trace(" Color Type: (%d) %s", colorType, ColorTypeName(colorType));
        Trace(" Compression Method: %d", CompressionMethod);
        Trace(" Filter Method: %d", FilterMethod);
        Trace(" Interlace Method: (%d) %s", InterlaceMethod,
              InterlaceMethod == 0 ? "none" : InterlaceMethod == 1 ? "Adam7" : "unknown");
    }
    if (CompressionMethod != 0) Bad("Invalid Compression Method");
    if (FilterMethod != 0) Bad("Invalid Filter Method");
    if (InterlaceMethod != 0 && InterlaceMethod != 1) Bad("Invalid Interlace Method");
    if (BitDepth != 1 && BitDepth != 2 && BitDepth != 4 && BitDepth != 8 && BitDepth != 16) Bad("Invalid Bit Depth");
    // RGB and alpha types allow only 8 or 16 bits, and palette images allow at most 8.
    if (((colorType == 2 || colorType == 4 || colorType == 6) && BitDepth != 8 && BitDepth != 16) ||
        (colorType == 3 && BitDepth == 16))
        Bad("Invalid Bit Depth for Color Type");
    if (colorType != 0 && colorType != 2 && colorType != 3 && colorType != 4 && colorType != 6) Bad("Invalid Color Type");
    ColorType = static_cast<TPngColorType>(colorType);

    // Sizes are checked before anything is sized from them.
    if (ImageWidth == 0 || ImageHeight == 0) Bad("Invalid Image Dimensions");
    // Channels per colour type. Types 1 and 5 were rejected above, so their zeros are never used.
    // Example: RGB at 16 bits is 48 bits per pixel, and a width of 100 gives 600 row bytes. Grey
    // at 1 bit with a width of 10 gives (10 + 7) / 8 = 2 bytes.
    static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const uint64_t bitsPerPixel = static_cast<uint64_t>(kChannels[colorType]) * static_cast<uint64_t>(BitDepth);
    const uint64_t rowBytes = (static_cast<uint64_t>(ImageWidth) * bitsPerPixel + 7) / 8;
    // Grey or palette at up to 8 bits is stored as 8-bit indices, and RGB as 24-bit. Everything
    // else is 32-bit, including 16-bit grey.
    const TPixelFormat format = ((colorType == 0 || colorType == 3) && BitDepth <= 8) ? pf8bit : colorType == 2 ? pf24bit : pf32bit;
    const int storeBits = format == pf8bit ? 8 : format == pf24bit ? 24 : 32;
    TImageGeometry geometry;
    // The row plus its filter byte must fit in a signed 32-bit count, and the whole image must
    // pass the geometry check and the memory budget.
    if (rowBytes + 1 > 0x7FFFFFFFu || !CheckImageGeometry(ImageWidth, ImageHeight, storeBits, &geometry) ||
        !FBudget.Charge(geometry.ImageBytes))
        Bad("Image Too Large");
    RowBytes = static_cast<uint32_t>(rowBytes);
    // Sub-byte depths still use a filter distance of 1 byte. Example: 16-bit RGBA gives 64 / 8 =
    // 8.
    FBytesPerPixel = bitsPerPixel < 8 ? 1 : static_cast<uint32_t>(bitsPerPixel / 8);
    FStoreBytes = static_cast<uint32_t>(storeBits / 8);
    FKernel = SelectRowKernel(RowLayout(), storeBits);

    // The rows the header claims, filter bytes included, must be something the rest of
    // the file can inflate to: a few bytes cannot make gigabytes.
    if (!InputCanCover(ClaimedDataBytes(), static_cast<uint64_t>(std::max<int64_t>(stream.BytesLeft(), 0)), kDeflateMaxExpansion,
                       kClaimSlack))
        Bad("Premature end of image data");

    // Example: at 2 bits, max is 3 and the ramp is 0, 85, 170, 255. At 8 and 16 bits it is the
    // 256-entry identity.
    if (colorType == 0 || colorType == 4) {
        int32_t max = BitDepth < 8 ? (1 << BitDepth) - 1 : 255;
        for (int32_t i = 0; i <= max; ++i) {
            uint8_t v = static_cast<uint8_t>(i * 255 / max);
            Palette[i] = ColorPalette{v, v, v};
        }
        GreyCount = max + 1;
    }
    image->BeginImage(format, static_cast<int32_t>(ImageWidth), static_cast<int32_t>(ImageHeight));
    // The grey ramp is the image's palette from the start (BeginImage leaves none).
    if (GreyCount > 0) HandPaletteToImage(image, GreyCount);
}

// Palette and grey share the packed and index layouts, with the palette or ramp giving the colour.
// Only 16-bit grey falls to Grey16BE.
TRowLayout TPngDecoder::RowLayout() const {
    const bool sixteen = BitDepth == 16;
    switch (ColorType) {
        case TPngColorType::RGB: return sixteen ? TRowLayout::RGB16BE : TRowLayout::RGB8;
        // The grey level goes through the grey ramp of the palette, which is the identity at
        // 8 and 16 bits: the plain grey+alpha kernel writes the same bytes.
        case TPngColorType::GrayscaleAlpha: return sixteen ? TRowLayout::GreyAlpha16BE : TRowLayout::GreyAlpha8;
        case TPngColorType::RGBAlpha: return sixteen ? TRowLayout::RGBA16BE : TRowLayout::RGBA8;
        default:
            switch (BitDepth) {
                case 1: return TRowLayout::Packed1;
                case 2: return TRowLayout::Packed2;
                case 4: return TRowLayout::Packed4;
                case 8: return TRowLayout::Index8;
                default: return TRowLayout::Grey16BE;
            }
    }
}

// Each row counts its filter byte. Interlaced images sum the seven passes and skip passes with no
// pixels. Example: a 1 x 1 image has pixels only in pass 1, which gives 1 + PassRowBytes(1).
uint64_t TPngDecoder::ClaimedDataBytes() const {
    const uint64_t width = ImageWidth, height = ImageHeight;
    if (InterlaceMethod == 0) return height * (1 + uint64_t{RowBytes});
    uint64_t total = 0;
    for (const AdamPass& pass : kPasses) {
        if (pass.firstRow >= height || pass.firstColumn >= width) continue;
        // Ceiling division: the rows and columns from the first one up to the edge, one every
        // step.
        const uint64_t rows = (height - pass.firstRow + pass.rowStep - 1) / pass.rowStep;
        const uint64_t pixels = (width - pass.firstColumn + pass.columnStep - 1) / pass.columnStep;
        total += rows * (1 + uint64_t{PassRowBytes(static_cast<uint32_t>(pixels))});
    }
    return total;
}

void TPngDecoder::ProcessPalette(TPngInputStream& stream) {
    if (PaletteRead) throw EPngError("Duplicate PLTE block");
    if (ColorType == TPngColorType::Grayscale || ColorType == TPngColorType::GrayscaleAlpha) throw EPngError("Grayscale image contains a PLTE block");
    PaletteRead = true;
    uint32_t length = stream.ChunkLength;
    if (length % 3 != 0) Bad("PLTE chunk length not divisible by 3");
    // At most 256 entries of three bytes.
    if (length > 768) Bad("PLTE chunk length too large");
    PaletteCount = static_cast<int32_t>(length / 3);
    // RGB images may carry a PLTE, but only its entry count is kept.
    if (ColorType == TPngColorType::RGB || ColorType == TPngColorType::RGBAlpha) return;
    const uint8_t* d = stream.ChunkData;
    for (int32_t i = 0; i < PaletteCount; ++i) {
        Palette[i] = ColorPalette{d[3 * i], d[3 * i + 1], d[3 * i + 2]};
        Trace(" %d: %d %d %d", i, d[3 * i], d[3 * i + 1], d[3 * i + 2]);
    }
}

// RGB and alpha types have depths of 8 or 16, so their byte counts are exact. Grey and palette
// rows round bits up. Example: 3 pixels at 2 bits gives (6 + 7) / 8 = 1.
uint32_t TPngDecoder::PassRowBytes(uint32_t n) const {
    // In 64 bits: n x 4 x 16 passes 2^32 for rows the header check allows.
    const uint64_t pixels = n, depth = static_cast<uint64_t>(BitDepth);
    switch (ColorType) {
        case TPngColorType::RGB: return static_cast<uint32_t>(pixels * 3 * depth / 8);
        case TPngColorType::GrayscaleAlpha: return static_cast<uint32_t>(pixels * 2 * depth / 8);
        case TPngColorType::RGBAlpha: return static_cast<uint32_t>(pixels * 4 * depth / 8);
        default: return static_cast<uint32_t>((depth * pixels + 7) / 8);
    }
}

void TPngDecoder::ProcessData(TPngInputStream& stream, TLxBitmap* image) {
    if (DataRead) {
        // The whole image is inflated when the first IDAT arrives. Later IDAT chunks directly
        // after an IDAT are passed over, and an IDAT after any other chunk is rejected.
        if (PreviousChunkType == "IDAT") return;
        Bad("Image Contains Multiple Data Segments");
    }
    DataRead = true;
    // Pixels can only be read when their colours are known.
    if (ColorType == TPngColorType::Palette && !PaletteRead) Bad("PLTE block must occur before IDAT");
    // The two rows come zero-filled from the allocator: the first row's previous row.
    const size_t rowSize = size_t{kPad} + RowBytes + kTail;
    // Two rows are charged here and released at the end.
    if (!FBudget.Charge(2 * static_cast<int64_t>(rowSize))) Bad("Image Too Large");
    for (auto& row : RowBuffers) row.Allocate(rowSize);
    Inflate.Verbose = Verbose;
    Inflate.ReadZlibHeader(stream);
    if (InterlaceMethod == 0) {
        ReadNoninterlacedImage(stream, image);
    } else {
        // CallProgress reads InterlacePass. The loop leaves it at 8, so it is set back to the last
        // pass.
        for (InterlacePass = 1; InterlacePass <= 7; ++InterlacePass) ReadInterlacedPass(stream, image);
        InterlacePass = 7;
    }
    // If any byte still inflates after the last row, the data holds more than the image.
    if (!Inflate.EndOfStream) {
        uint8_t extra;
        if (Inflate.Decode(stream, 1, &extra) != 0) Bad("Extra bytes in compressed data");
    }
    for (auto& row : RowBuffers) row.Release();
    FBudget.Release(2 * static_cast<int64_t>(rowSize));
}

void TPngDecoder::ReadRow(TPngInputStream& stream, uint32_t bytes) {
    // Rows below kInPlaceLimit are unfiltered straight from the inflate buffer, which saves a
    // copy. Longer rows are inflated into the row buffer and unfiltered in place (x == r).
    uint8_t* row = RowBuffers[CurrentRow].data() + kPad;
    // Data that ends before the image does is an error, not a row of stale bytes.
    if (bytes < TInflateDecoder::kInPlaceLimit) {
        // The filter byte and the row together, unfiltered from the inflate's buffer.
        const uint8_t* data;
        if (Inflate.DecodeInPlace(stream, 1 + bytes, data) != 1 + bytes) Bad("Premature end of image data");
        FilterRow(data[0], data + 1, bytes);
        return;
    }
    uint8_t filter;
    if (Inflate.Decode(stream, 1, &filter) != 1 || Inflate.Decode(stream, bytes, row) != bytes) Bad("Premature end of image data");
    FilterRow(filter, row, bytes);
}

void TPngDecoder::FilterRow(uint8_t filter, const uint8_t* x, uint32_t bytes) {
    uint8_t* r = RowBuffers[CurrentRow].data() + kPad;
    const uint8_t* p = RowBuffers[1 - CurrentRow].data() + kPad;
    // The possible values are 1, 2, 3, 4, 6 and 8. The default branch serves 8, which is 16-bit
    // RGBA.
    switch (FBytesPerPixel) {
        case 1: UnfilterRow<1>(filter, x, r, p, bytes); break;
        case 2: UnfilterRow<2>(filter, x, r, p, bytes); break;
        case 3: UnfilterRow<3>(filter, x, r, p, bytes); break;
        case 4: UnfilterRow<4>(filter, x, r, p, bytes); break;
        case 6: UnfilterRow<6>(filter, x, r, p, bytes); break;
        default: UnfilterRow<8>(filter, x, r, p, bytes); break;
    }
}

void TPngDecoder::ReadNoninterlacedImage(TPngInputStream& stream, TLxBitmap* image) {
    // Both rows are fresh zeros here.
    CurrentRow = 0;
    CallProgress("PNG Noninterlaced", 0);
    for (uint32_t y = 0; y < ImageHeight; ++y) {
        ReadRow(stream, RowBytes);
        CopyPixels(image, y, 0, 1, ImageWidth);
        // After the copy, the row just decoded becomes the previous row of the next one.
        CurrentRow = 1 - CurrentRow;
        if (HasProgress()) CallProgress("PNG Noninterlaced", static_cast<uint32_t>(uint64_t(y) * 100 / ImageHeight));
    }
    CallProgress("PNG Noninterlaced", 100);
}

void TPngDecoder::ReadInterlacedPass(TPngInputStream& stream, TLxBitmap* image) {
    const AdamPass& pass = kPasses[InterlacePass - 1];
    // Small images leave some passes empty, and those passes have no rows in the data.
    if (pass.firstRow >= ImageHeight || pass.firstColumn >= ImageWidth) return;
    // Example: width 10 in pass 2 (column 4, step 8) gives (10 + 8 - 4 - 1) / 8 = 1 pixel, column
    // 4.
    uint32_t n = static_cast<uint32_t>((uint64_t(ImageWidth) + pass.columnStep - pass.firstColumn - 1) / pass.columnStep);
    uint32_t bytes = PassRowBytes(n);
    // The first row of a pass sees an all-zero previous row. Only the bytes a row of this
    // pass reads need clearing: the padding in front is never written, and the current
    // row is overwritten whole.
    CurrentRow = 0;
    std::memset(RowBuffers[1].data() + kPad, 0, bytes);
    for (uint32_t y = pass.firstRow; y < ImageHeight; y += pass.rowStep) {
        ReadRow(stream, bytes);
        // The pass's pixels land at columns firstColumn, firstColumn + columnStep, and so on.
        CopyPixels(image, y, pass.firstColumn, pass.columnStep, n);
        if (HasProgress()) CallProgress("PNG Interlaced", static_cast<uint32_t>(uint64_t(y) * 100 / ImageHeight));
        CurrentRow = 1 - CurrentRow;
    }
    CallProgress("PNG Interlaced", 100);
}

void TPngDecoder::CopyPixels(TLxBitmap* image, uint32_t y, uint32_t x0, uint32_t dx, uint32_t count) {
    uint8_t* line = image->GetScanLine(static_cast<int32_t>(y));
    // The kernel writes count pixels of FStoreBytes each, starting at column x0 and moving dx
    // pixels between them.
    FKernel(RowBuffers[CurrentRow].data() + kPad, line + size_t{x0} * FStoreBytes, count, dx);
}

void TPngDecoder::ProcessBackground(TPngInputStream& stream) {
    const uint8_t* d = stream.ChunkData;
    uint32_t length = stream.ChunkLength;
    // Only the first byte is kept, and it must be below 2^BitDepth. Example: at 2 bits it must be
    // under 4.
    if (ColorType == TPngColorType::Grayscale || ColorType == TPngColorType::Palette || ColorType == TPngColorType::GrayscaleAlpha) {
        if (length == 0) Bad("bKGD Chunk too small");
        if (d[0] >= (uint64_t(1) << BitDepth)) Bad("bKGD palette index too large");
        BackgroundIndex = d[0];
        Trace("Background Grayscale: %d", BackgroundIndex);
    } else {
        if (length < 6) Bad("bKGD Chunk too small");
        // Keeps the first byte of each two-byte sample.
        BackgroundRed = d[0];
        BackgroundGreen = d[2];
        BackgroundBlue = d[4];
        Trace("Background Red: %d", BackgroundRed);
        Trace("Background Green: %d", BackgroundGreen);
        Trace("Background Blue: %d", BackgroundBlue);
    }
}

void TPngDecoder::ProcessGamma(TPngInputStream& stream) {
    // Gamma is refused once a PLTE or IDAT has been read.
    if (PaletteRead) Bad("gAMA chunk may not occur before PLTE");
    if (DataRead) Bad("gAMA chunk may not occur before IDAT");
    if (stream.ChunkLength < 4) Bad("gAMA chunk too small");
    // Stored as gamma times 100000. Example: 45455 becomes 0.45455.
    Gamma = LoadBE32(stream.ChunkData) / 100000.0;
    Trace(" Gamma: %g", Gamma);
}

void TPngDecoder::ProcessChromaticities(TPngInputStream& stream) {
    if (PaletteRead) Bad("cHRM chunk may not occur after PLTE");
    if (DataRead) Bad("cHRM chunk may not occur after IDAT");
    // Eight four-byte values: the white point, then red, green and blue, each an x and y pair.
    if (stream.ChunkLength != 32) Bad("Invalid cHRM chunk length");
    if (Verbose) {
        static const char* const kLabels[8] = {" White Point X: ", " White Point Y: ", " Red X: ",   " Red Y: ",
                                               " Green X: ",       " Green Y: ",       " Blue X: ", " Blue Y: "};
        for (int i = 0; i < 8; ++i) Trace("%s%g", kLabels[i], LoadBE32(stream.ChunkData + 4 * i) / 100000.0);
    }
}

void TPngDecoder::ProcessHistogram(TPngInputStream& stream) {
    if (!PaletteRead) Bad("hIST chunk may not appear before PLTE");
    if (DataRead) Bad("hIST chunk must appear before IDAT");
    // Two bytes per palette entry. Example: 16 entries need 32 bytes.
    if (stream.ChunkLength != 2u * static_cast<uint32_t>(PaletteCount)) Bad("Bad size for hIST chunk");
    if (Verbose)
        for (int32_t i = 0; i < PaletteCount; ++i) Trace(" %d: %d", i, LoadBE16(stream.ChunkData + 2 * i));
}

void TPngDecoder::ProcessSignificantBits(TPngInputStream& stream) {
    if (DataRead) Bad("sBIT chunk must occur before IDAT chunks");
    if (PaletteRead) Bad("sBIT chunk must occur before PTLE chunk");
    // The minimum sBIT length per colour type: grey 1, RGB 3, palette 3, grey+alpha 2, RGBA 4.
    static const uint32_t kMinimum[7] = {1, 0, 3, 3, 2, 0, 4};
    if (stream.ChunkLength < kMinimum[static_cast<int32_t>(ColorType)]) Bad("sBIT chunk length invalid");
    if (Verbose)
        for (uint32_t i = 0; i < kMinimum[static_cast<int32_t>(ColorType)]; ++i) Trace(" Significant Bits: %d", stream.ChunkData[i]);
}

void TPngDecoder::ProcessTransparency(TPngInputStream& stream) {
    if (DataRead) Bad("tRNS chunk cannot occur before IDAT chunks");
    const uint8_t* d = stream.ChunkData;
    uint32_t length = stream.ChunkLength;
    switch (ColorType) {
        case TPngColorType::Palette:
            if (!PaletteRead) Bad("tRNS chunk must occur after PLTE chunk");
            if (length > static_cast<uint32_t>(PaletteCount)) Bad("tRNS block length invalid");
            // Only fully transparent entries count, and the last one wins. Example: alphas {255,
            // 0, 0} give TransparentIndex 2. Partial alphas are only traced.
            for (uint32_t i = 0; i < length; ++i) {
                Trace(" %u: %d", i, d[i]);
                if (d[i] == 0) {
                    TransparentIndex = static_cast<uint8_t>(i);
                    Transparent = true;
                }
            }
            break;
        case TPngColorType::Grayscale:
            // Grey and RGB only have their length checked and are traced. The alpha colour types
            // reach the default and are rejected.
            if (length < 2) Bad("tRNS chunk length invalid");
            Trace(" Transparent Gray: %d", LoadBE16(d));
            break;
        case TPngColorType::RGB:
            if (length < 6) Bad("tRNS chunk length invalid");
            Trace(" Transparent Red: %d", LoadBE16(d));
            Trace(" Transparent Green: %d", LoadBE16(d + 2));
            Trace(" Transparent Blue: %d", LoadBE16(d + 4));
            break;
        default:
            Bad("Invalid Color Type of tRNS chunk");
    }
}

void TPngDecoder::ProcessPhysicalDimensions(TPngInputStream& stream) {
    if (DataRead) Bad("pHYS chunk must come before IDAT chunks");
    if (stream.ChunkLength != 9) Bad("pHYs chunk size invalid");
    const uint8_t* d = stream.ChunkData;
    // The unit byte is either 0 or 1.
    if (d[8] > 1) Bad("pHYs contains an invalid unit");
    Trace(" X Pixels: %u", LoadBE32(d));
    Trace(" Y Pixels: %u", LoadBE32(d + 4));
    Trace(" Unit: %d", d[8]);
}

void TPngDecoder::ProcessTime(TPngInputStream& stream) {
    // Seven bytes: a two-byte year, then one byte each for month, day, hour, minute and second.
    if (stream.ChunkLength != 7) Bad("tIME chunk size invalid");
    const uint8_t* d = stream.ChunkData;
    if (Verbose) {
        Trace("  Year: %d", LoadBE16(d));
        Trace("  Month: %d", d[2]);
        Trace("  Day: %d", d[3]);
        Trace("  Hour: %d", d[4]);
        Trace("  Minute: %d", d[5]);
        Trace("  Second: %d", d[6]);
    }
}

void TPngDecoder::ProcessText(TPngInputStream& stream, const char* message) {
    // The keyword must end in a zero byte within the first 80 bytes, or within the chunk when it
    // is shorter. That zero byte also bounds the %s trace below.
    uint32_t n = stream.ChunkLength < 80 ? stream.ChunkLength : 80;
    const void* zero = std::memchr(stream.ChunkData, 0, n);
    if (!zero) Bad(message);
    Trace(" Keyword: %s", reinterpret_cast<const char*>(stream.ChunkData));
}

}  // namespace lx
