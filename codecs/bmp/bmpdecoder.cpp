#include "codecs/bmp/bmpdecoder.h"

#include <algorithm>
#include <cstring>

#include "base/boundedreader.h"
#include "base/bytes.h"
#include "base/format.h"
#include "core/imagegeometry.h"
#include "core/rowkernels.h"

namespace lx {

namespace {
const char* const kPrematureEnd = "Premature End of Stream";
const char* const kNotBmp = "Not a BMP Image";
const char* const kInvalidHeaderSize = "Invalid header size";
const char* const kCorruptFile = "Corrupt File";
const char* const kUnsupportedCompression = "Unsupported Compression";
const char* const kUnsupportedBitCount = "Unsupported bit count";
const char* const kBppNotSupported = "BPP %d not supported";
const char* const kColorTableShort = "Premature end of file in color table";
const char* const kRleTopDown = "Negative height not allowed in an RLE image";
const char* const kRlePremature = "Premature EOF in RLE-compressed data";
const char* const kRleCorrupt = "Corrupt RLE-compressed Data";
const char* const kOverlappingMask = "Overlapping component mask";
const char* const kImageDataShort = "Premature EOF in image data";
const char* const kCustom16BitMask = "Custom 16 bit mask not supported";
const char* const kImageTooLarge = "Image too large";
const char* const kProgressText = "BMP Decode";

// The header is read into a record of this size; a longer header is skipped beyond it.
constexpr int kHeaderRecordSize = 513;

[[noreturn]] void Fail(const char* message) { throw EBmpError(message); }
}  // namespace

namespace bmp {
TBITMAPFILEHEADER ParseFileHeader(const uint8_t* p) {
    TBITMAPFILEHEADER h;
    h.bfType = LoadLE16(p);
    h.bfSize = LoadLE32(p + 2);
    h.bfReserved1 = LoadLE16(p + 6);
    h.bfReserved2 = LoadLE16(p + 8);
    h.bfOffBits = LoadLE32(p + 10);
    return h;
}

TBITMAPINFOHEADER ParseInfoHeader(const uint8_t* p) {
    TBITMAPINFOHEADER h;
    h.biSize = LoadLE32(p);
    h.biWidth = static_cast<int32_t>(LoadLE32(p + 4));
    h.biHeight = static_cast<int32_t>(LoadLE32(p + 8));
    h.biPlanes = LoadLE16(p + 12);
    h.biBitCount = LoadLE16(p + 14);
    h.biCompression = LoadLE32(p + 16);
    h.biSizeImage = LoadLE32(p + 20);
    h.biXPelsPerMeter = static_cast<int32_t>(LoadLE32(p + 24));
    h.biYPelsPerMeter = static_cast<int32_t>(LoadLE32(p + 28));
    h.biClrUsed = LoadLE32(p + 32);
    h.biClrImportant = LoadLE32(p + 36);
    return h;
}

void SerializeFileHeader(const TBITMAPFILEHEADER& h, uint8_t* p) {
    StoreLE16(p, h.bfType);
    StoreLE32(p + 2, h.bfSize);
    StoreLE16(p + 6, h.bfReserved1);
    StoreLE16(p + 8, h.bfReserved2);
    StoreLE32(p + 10, h.bfOffBits);
}

void SerializeInfoHeader(const TBITMAPINFOHEADER& h, uint8_t* p) {
    StoreLE32(p, h.biSize);
    StoreLE32(p + 4, static_cast<uint32_t>(h.biWidth));
    StoreLE32(p + 8, static_cast<uint32_t>(h.biHeight));
    StoreLE16(p + 12, h.biPlanes);
    StoreLE16(p + 14, h.biBitCount);
    StoreLE32(p + 16, h.biCompression);
    StoreLE32(p + 20, h.biSizeImage);
    StoreLE32(p + 24, static_cast<uint32_t>(h.biXPelsPerMeter));
    StoreLE32(p + 28, static_cast<uint32_t>(h.biYPelsPerMeter));
    StoreLE32(p + 32, h.biClrUsed);
    StoreLE32(p + 36, h.biClrImportant);
}
}  // namespace bmp

// What the headers say about the pixels, checked in full before the image is touched.
struct TBmpDecoder::TPlan {
    int64_t Width = 0;
    int64_t Height = 0;  // rows in the file: the header's height without its sign
    bool TopDown = false;
    int BitCount = 0;
    uint32_t Compression = BI_RGB;
    TPixelFormat Format = pfCustom;
    TBitFieldKernel Masks;     // 16 and 32 bits: the effective component masks
    bool DirectRows = false;   // rows the store keeps byte for byte are read straight into it
    uint64_t FileRowBytes = 0;  // an uncompressed row with its padding to 4 bytes
};

void TBmpDecoder::Progress(int64_t index, int64_t count) {
    if (!HasProgress()) return;
    uint32_t percent = 100;
    if (count > 0) percent = index <= 0 ? 0 : static_cast<uint32_t>(100 * index / count);
    CallProgress(1, 1, kProgressText, percent, false);
}

TBmpDecoder::TPlan TBmpDecoder::ReadHeaders(TBoundedReader& in) {
    uint8_t header[kHeaderRecordSize] = {};
    ColorTable.fill(RGBQUAD{0, 0, 0, 0});
    ColorCount = 0;
    InfoHeader = TBITMAPINFOHEADER();
    in.SetShortfall<EBmpError>(kPrematureEnd);

    // File header and header size.
    const TBITMAPFILEHEADER fileHeader = bmp::ParseFileHeader(in.Take(kFileHeaderSize));
    uint64_t consumed = kFileHeaderSize;
    if (fileHeader.bfType != kBmpType) Fail(kNotBmp);
    in.Read(header, 4);
    const uint32_t headerSize = LoadLE32(header);
    // Checked before the rest is read: a smaller size would read a negative count.
    if (headerSize != kCoreHeaderSize && headerSize < kInfoHeaderSize) Fail(kInvalidHeaderSize);
    const size_t inRecord = std::min<uint32_t>(headerSize, kHeaderRecordSize);
    in.Read(header + 4, inRecord - 4);
    if (headerSize > kHeaderRecordSize) in.Skip(headerSize - kHeaderRecordSize);
    consumed += headerSize;

    TPlan plan;
    int64_t height;
    size_t entrySize;
    if (headerSize == kCoreHeaderSize) {
        plan.Width = LoadLE16(header + 4);
        height = LoadLE16(header + 6);
        plan.BitCount = LoadLE16(header + 10);
        plan.Compression = BI_RGB;
        // Only indexed images have a colour table; a 24-bit core file goes straight to its pixels.
        ColorCount = plan.BitCount <= 8 ? 1u << plan.BitCount : 0;
        entrySize = 3;
    } else {
        InfoHeader = bmp::ParseInfoHeader(header);
        plan.Width = InfoHeader.biWidth;
        height = InfoHeader.biHeight;
        plan.BitCount = InfoHeader.biBitCount;
        plan.Compression = InfoHeader.biCompression;
        const uint32_t compression = plan.Compression;
        bool compressionOk;
        switch (plan.BitCount) {
            case 1: compressionOk = compression == BI_RGB; break;
            case 4: compressionOk = compression == BI_RGB || compression == BI_RLE4; break;
            case 8: compressionOk = compression == BI_RGB || compression == BI_RLE8; break;
            case 16:
            case 32: compressionOk = compression == BI_RGB || compression == BI_BITFIELDS; break;
            case 24: compressionOk = compression == BI_RGB; break;
            default: Fail(kUnsupportedBitCount);
        }
        if (!compressionOk) Fail(kUnsupportedCompression);
        ColorCount = InfoHeader.biClrUsed;
        if (ColorCount == 0 && plan.BitCount < 16) ColorCount = 1u << plan.BitCount;
        entrySize = 4;
        // A 40-byte header keeps its three bit-field masks right after it, before any
        // colour table: read them first so the table stays a table.
        if (headerSize == kInfoHeaderSize && compression == BI_BITFIELDS && ColorCount > 0) {
            in.Read(header + kInfoHeaderSize, 12);
            consumed += 12;
        }
    }
    const int bitCount = plan.BitCount;

    // The table of an image above 8 bits is no more than a hint: it never reaches
    // past the pixel data (a wrong count must not swallow the pixels).
    if (bitCount > 8 && fileHeader.bfOffBits >= consumed)
        ColorCount = static_cast<uint32_t>(std::min<uint64_t>(ColorCount, (fileHeader.bfOffBits - consumed) / entrySize));
    // Colour table: at most 256 entries are kept, the rest is skipped.
    in.SetShortfall<EBmpError>(kColorTableShort);
    const uint32_t declared = ColorCount;
    const uint32_t kept = std::min<uint32_t>(ColorCount, 256);
    const uint8_t* table = in.Take(kept * entrySize);
    for (uint32_t i = 0; i < kept; ++i) {
        const uint8_t* e = table + i * entrySize;
        ColorTable[i] = RGBQUAD{e[0], e[1], e[2], 0};
    }
    if (ColorCount > kept) in.Skip(static_cast<int64_t>(ColorCount - kept) * static_cast<int64_t>(entrySize));
    ColorCount = kept;
    consumed += static_cast<uint64_t>(declared) * entrySize;
    in.SetShortfall<EBmpError>(kPrematureEnd);

    if (fileHeader.bfOffBits < consumed) Fail(kCorruptFile);
    uint64_t gap = fileHeader.bfOffBits - consumed;
    if (bitCount == 16 || bitCount == 32) {
        // The gap of a bit-field image lands on the mask fields of the later header
        // versions (offset 40 after a bare 40-byte header).
        const uint64_t at = (consumed & ~uint64_t(3)) - 12;
        if (at < kHeaderRecordSize && gap > 0) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(gap, kHeaderRecordSize - at));
            const size_t got = in.ReadSome(header + at, want);
            gap -= got;
            if (got < want) gap = 0;
        }
    }
    // An offset past the end of the file leaves the rows to report it.
    if (!in.TrySkip(static_cast<int64_t>(gap))) in.TrySeek(in.Size());

    // Effective masks: a zero field takes the default; the default alpha byte gives way
    // to colour masks that use it (x-R-G-B layouts).
    auto masks = [&](bool is32) {
        const uint32_t red = LoadLE32(header + 40), green = LoadLE32(header + 44), blue = LoadLE32(header + 48);
        const uint32_t r = red ? red : (is32 ? 0x00FF0000u : 0x7C00u);
        const uint32_t g = green ? green : (is32 ? 0x0000FF00u : 0x03E0u);
        const uint32_t b = blue ? blue : (is32 ? 0x000000FFu : 0x001Fu);
        const uint32_t a = headerSize > 107 ? LoadLE32(header + 52) : (is32 && !((r | g | b) & 0xFF000000u) ? 0xFF000000u : 0u);
        plan.Masks = TBitFieldKernel(is32 ? 32 : 16, r, g, b, a);
        if (!plan.Masks.Disjoint()) Fail(kOverlappingMask);
        return r;
    };
    switch (bitCount) {
        case 1: plan.Format = pf1bit; break;
        case 4: plan.Format = pf4bit; break;
        case 8: plan.Format = pf8bit; break;
        case 16: {
            const uint32_t red = masks(false);
            if (red == 0x7C00) plan.Format = pf15bit;
            else if (red == 0xF800) plan.Format = pf16bit;
            else throw EZelBitMapError(kCustom16BitMask);
            break;
        }
        case 24: plan.Format = pf24bit; break;
        case 32:
            masks(true);
            plan.Format = pf32bit;
            break;
        default: Fail(Format(kBppNotSupported, bitCount).c_str());
    }

    // Dimensions the stores can hold, and the working memory of the decode: the bitmap
    // and, for rows converted on the way, one file row in the reader.
    if (plan.Width < 0 || height == INT32_MIN) Fail(kCorruptFile);
    plan.TopDown = height < 0;
    plan.Height = plan.TopDown ? -height : height;
    plan.FileRowBytes = static_cast<uint64_t>((plan.Width * bitCount + 31) / 32 * 4);
    const TBitFieldKernel::TChannel* c = plan.Masks.Channels;
    plan.DirectRows = bitCount == 8 || bitCount == 16 || bitCount == 24 ||
                      (bitCount == 32 && c[0].Mask == 0x00FF0000 && c[1].Mask == 0x0000FF00 && c[2].Mask == 0x000000FF &&
                       c[3].Mask == 0xFF000000u);
    if (plan.Width > 0) {
        TImageGeometry geometry;
        if (!CheckImageGeometry(plan.Width, std::max<int64_t>(plan.Height, 1), bitCount, &geometry)) Fail(kImageTooLarge);
        TDecodeBudget budget;
        if (!budget.Charge(plan.Height > 0 ? geometry.ImageBytes : 0) ||
            (!plan.DirectRows && !budget.Charge(static_cast<int64_t>(plan.FileRowBytes))))
            Fail(kImageTooLarge);
    }
    return plan;
}

void TBmpDecoder::ReadImage(TStream& stream, TLxBitmap* image) {
    TDecodeScope decoding(image);
    TBoundedReader in(stream);
    const TPlan plan = ReadHeaders(in);
    const bool rle = plan.Compression == BI_RLE8 || plan.Compression == BI_RLE4;
    // Uncompressed rows take their bytes exactly, padding included. A file cut short keeps
    // the rows that arrived (they are decoded, then the end is reported), but a claim the
    // data cannot fill a single row of is refused before the bitmap is sized.
    if (!rle && plan.Width > 0 && plan.Height > 0 && !InputCanCover(plan.FileRowBytes, static_cast<uint64_t>(in.Remaining()), 1))
        Fail(plan.BitCount == 24 ? kImageDataShort : kPrematureEnd);

    // Run-length data may skip most rows: the bitmap is not asked to back untouched rows with large pages.
    image->BeginImage(plan.Format, static_cast<int32_t>(plan.Width), static_cast<int32_t>(plan.Height), rle);
    if (ColorCount > 0) {
        TColor colors[256];
        for (uint32_t i = 0; i < ColorCount; ++i) colors[i] = MakeColor(ColorTable[i].rgbRed, ColorTable[i].rgbGreen, ColorTable[i].rgbBlue);
        image->SetPalette(colors, 256, false, static_cast<int32_t>(ColorCount));
    }

    if (rle) {
        if (plan.TopDown) Fail(kRleTopDown);
        if (plan.Compression == BI_RLE8) ReadRle8(in, image);
        else ReadRle4(in, image);
    } else if (plan.Width > 0) {
        // Rows of a zero-width image hold no bytes: there is nothing to read.
        ReadUncompressed(in, image, plan);
    }
    const int64_t pixelCount = plan.Width * plan.Height;
    Progress(pixelCount, pixelCount);
}

void TBmpDecoder::ReadUncompressed(TBoundedReader& in, TLxBitmap* image, const TPlan& plan) {
    const int64_t width = plan.Width, height = plan.Height;
    const int64_t pixelCount = width * height;
    const size_t fileRow = static_cast<size_t>(plan.FileRowBytes);
    const size_t storeRow = static_cast<size_t>(image->BitmapData->LineLength);
    const uint32_t count = static_cast<uint32_t>(width);
    in.SetShortfall<EBmpError>(plan.BitCount == 24 ? kImageDataShort : kPrematureEnd);
    for (int64_t i = 0; i < height; ++i) {
        const int64_t y = plan.TopDown ? i : height - 1 - i;
        Progress(y * width, pixelCount);
        uint8_t* dest = image->GetScanLine(static_cast<int32_t>(y));
        if (plan.DirectRows) {
            in.Read(dest, storeRow);
            in.Skip(static_cast<int64_t>(fileRow - storeRow));
            continue;
        }
        const uint8_t* src = in.Take(fileRow);
        switch (plan.BitCount) {
            // Store: first pixel in the lowest bit, a set bit shows palette entry 0.
            case 1: PackedMSB1ToStore1(src, dest, count, true); break;
            // Store: even pixel in the low nibble.
            case 4: PackedMSB4ToStore4(src, dest, count); break;
            case 32: plan.Masks.Run(src, dest, count); break;
        }
    }
}

// The escapes both run-length codings share: end of line (0), end of bitmap (1,
// answered true) and a move right and up (2).
bool TBmpDecoder::RleEscape(TBoundedReader& in, uint8_t code, int64_t& row, int64_t& column) {
    switch (code) {
        case 0:
            if (row > 0) --row;
            column = 0;
            return false;
        case 1: return true;
        default: {
            const uint8_t dx = in.U8();
            const uint8_t dy = in.U8();
            column += dx;
            row -= dy;
            return false;
        }
    }
}

void TBmpDecoder::ReadRle8(TBoundedReader& in, TLxBitmap* image) {
    const int64_t width = image->GetWidth(), height = image->GetHeight();
    const int64_t pixelCount = width * height;
    // Runs may reach into the row's padding (some writers encode the padded row);
    // what falls beyond the image is dropped.
    const int64_t limit = (width + 3) & ~int64_t(3);
    int64_t row = height - 1, column = 0;
    in.SetShortfall<EBmpError>(kRlePremature);
    for (;;) {
        Progress(row * width + column, pixelCount);
        const uint8_t count = in.U8();
        const uint8_t value = in.U8();
        if (count > 0) {
            if (row < 0 || row >= height || column + count > limit) Fail(kRleCorrupt);
            if (column < width) std::memset(image->GetScanLine(static_cast<int32_t>(row)) + column, value, static_cast<size_t>(std::min<int64_t>(count, width - column)));
            column += count;
            continue;
        }
        if (value <= 2) {
            if (RleEscape(in, value, row, column)) return;
            continue;
        }
        if (row < 0 || row >= height || column + value > limit) Fail(kRleCorrupt);
        const uint8_t* absolute = in.Take(value + (value & 1u));
        if (column < width) std::memcpy(image->GetScanLine(static_cast<int32_t>(row)) + column, absolute, static_cast<size_t>(std::min<int64_t>(value, width - column)));
        column += value;
    }
}

void TBmpDecoder::ReadRle4(TBoundedReader& in, TLxBitmap* image) {
    const int64_t width = image->GetWidth(), height = image->GetHeight();
    const int64_t pixelCount = width * height;
    int64_t row = height - 1, column = 0;
    // Store: even pixel in the low nibble.
    auto put = [&](uint8_t* line, int64_t x, uint8_t v) {
        uint8_t& b = line[x >> 1];
        b = (x & 1) ? static_cast<uint8_t>((b & 0x0F) | v << 4) : static_cast<uint8_t>((b & 0xF0) | v);
    };
    in.SetShortfall<EBmpError>(kRlePremature);
    for (;;) {
        Progress(row * width + column, pixelCount);
        const uint8_t count = in.U8();
        const uint8_t value = in.U8();
        if (count > 0) {
            // A run may end one pixel past the row; that pixel is not stored.
            if (row < 0 || row >= height || column + count > width + 1) Fail(kRleCorrupt);
            uint8_t* line = image->GetScanLine(static_cast<int32_t>(row));
            const uint8_t nib[2] = {static_cast<uint8_t>(value >> 4), static_cast<uint8_t>(value & 0x0F)};
            const int64_t end = std::min<int64_t>(column + count, width);
            for (int64_t x = column, k = 0; x < end; ++x, ++k) put(line, x, nib[k & 1]);
            column += count;
            continue;
        }
        if (value <= 2) {
            if (RleEscape(in, value, row, column)) return;
            continue;
        }
        if (row < 0 || row >= height || column + value > width) Fail(kRleCorrupt);
        const size_t packed = (value + 1u) / 2;
        const uint8_t* absolute = in.Take(packed + (packed & 1));
        uint8_t* line = image->GetScanLine(static_cast<int32_t>(row));
        for (int k = 0; k < value; ++k) put(line, column + k, (k & 1) ? absolute[k >> 1] & 0x0F : absolute[k >> 1] >> 4);
        column += value;
    }
}

}  // namespace lx
