#include "codecs/bmp/bmpdecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/format.h"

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
    h.bfType = GetLE16(p);
    h.bfSize = GetLE32(p + 2);
    h.bfReserved1 = GetLE16(p + 6);
    h.bfReserved2 = GetLE16(p + 8);
    h.bfOffBits = GetLE32(p + 10);
    return h;
}

TBITMAPINFOHEADER ParseInfoHeader(const uint8_t* p) {
    TBITMAPINFOHEADER h;
    h.biSize = GetLE32(p);
    h.biWidth = static_cast<int32_t>(GetLE32(p + 4));
    h.biHeight = static_cast<int32_t>(GetLE32(p + 8));
    h.biPlanes = GetLE16(p + 12);
    h.biBitCount = GetLE16(p + 14);
    h.biCompression = GetLE32(p + 16);
    h.biSizeImage = GetLE32(p + 20);
    h.biXPelsPerMeter = static_cast<int32_t>(GetLE32(p + 24));
    h.biYPelsPerMeter = static_cast<int32_t>(GetLE32(p + 28));
    h.biClrUsed = GetLE32(p + 32);
    h.biClrImportant = GetLE32(p + 36);
    return h;
}

void SerializeFileHeader(const TBITMAPFILEHEADER& h, uint8_t* p) {
    PutLE16(p, h.bfType);
    PutLE32(p + 2, h.bfSize);
    PutLE16(p + 6, h.bfReserved1);
    PutLE16(p + 8, h.bfReserved2);
    PutLE32(p + 10, h.bfOffBits);
}

void SerializeInfoHeader(const TBITMAPINFOHEADER& h, uint8_t* p) {
    PutLE32(p, h.biSize);
    PutLE32(p + 4, static_cast<uint32_t>(h.biWidth));
    PutLE32(p + 8, static_cast<uint32_t>(h.biHeight));
    PutLE16(p + 12, h.biPlanes);
    PutLE16(p + 14, h.biBitCount);
    PutLE32(p + 16, h.biCompression);
    PutLE32(p + 20, h.biSizeImage);
    PutLE32(p + 24, static_cast<uint32_t>(h.biXPelsPerMeter));
    PutLE32(p + 28, static_cast<uint32_t>(h.biYPelsPerMeter));
    PutLE32(p + 32, h.biClrUsed);
    PutLE32(p + 36, h.biClrImportant);
}
}  // namespace bmp

// Reads the stream through a buffer of its own. The stream is put back at the
// first byte not handed out when the reader goes away, so the caller sees the
// position where decoding stopped.
class TBmpDecoder::TReader {
public:
    explicit TReader(TStream& stream) : FStream(stream), FBuffer(new uint8_t[kChunk]) {}
    ~TReader() {
        try {
            if (FLen > FPos) FStream.Seek(-static_cast<int64_t>(FLen - FPos), soFromCurrent);
        } catch (...) {
        }
    }
    TReader(const TReader&) = delete;
    TReader& operator=(const TReader&) = delete;

    // Copies up to count bytes; fewer only at the end of the stream.
    size_t Read(void* dest, size_t count) {
        uint8_t* out = static_cast<uint8_t*>(dest);
        size_t done = 0;
        while (done < count) {
            if (FPos == FLen) {
                if (FEnd) break;
                if (count - done >= kChunk) {
                    int64_t n = FStream.Read(out + done, static_cast<int64_t>(count - done));
                    if (n <= 0) {
                        FEnd = true;
                        break;
                    }
                    done += static_cast<size_t>(n);
                    continue;
                }
                if (!Fill()) break;
            }
            size_t n = std::min(FLen - FPos, count - done);
            std::memcpy(out + done, FBuffer.get() + FPos, n);
            FPos += n;
            done += n;
        }
        return done;
    }
    // Reads and drops up to count bytes; returns how many there were.
    uint64_t Skip(uint64_t count) {
        uint64_t done = 0;
        while (done < count) {
            if (FPos == FLen && !Fill()) break;
            size_t n = static_cast<size_t>(std::min<uint64_t>(FLen - FPos, count - done));
            FPos += n;
            done += n;
        }
        return done;
    }
    bool ReadByte(uint8_t& value) {
        if (FPos == FLen && !Fill()) return false;
        value = FBuffer[FPos++];
        return true;
    }

private:
    static constexpr size_t kChunk = 65536;
    bool Fill() {
        FPos = FLen = 0;
        if (FEnd) return false;
        int64_t n = FStream.Read(FBuffer.get(), static_cast<int64_t>(kChunk));
        if (n <= 0) {
            FEnd = true;
            return false;
        }
        FLen = static_cast<size_t>(n);
        return true;
    }

    TStream& FStream;
    std::unique_ptr<uint8_t[]> FBuffer;
    size_t FPos = 0, FLen = 0;
    bool FEnd = false;
};

// One colour component of a bit-field pixel.
struct TBmpDecoder::TMask {
    uint32_t Mask = 0;
    int Shift = 32;   // lowest set bit; 32 for an empty mask
    int Length = 0;   // consecutive set bits from Shift
    uint8_t Scale[128] = {};  // components narrower than 8 bits, stretched to 0..255

    void Set(uint32_t mask) {
        Mask = mask;
        Shift = 32;
        Length = 0;
        if (mask == 0) return;
        Shift = __builtin_ctz(mask);
        while (Shift + Length < 32 && (mask >> (Shift + Length)) & 1) ++Length;
        if (Length < 8) {
            uint32_t top = (1u << Length) - 1;
            for (uint32_t c = 0; c <= top; ++c) Scale[c] = static_cast<uint8_t>((c * 255 + top / 2) / top);
        }
    }
    uint8_t Get(uint32_t value) const {
        if (Mask == 0) return 0;
        uint32_t c = (value & Mask) >> Shift;
        if (Length >= 8) return static_cast<uint8_t>(c >> (Length - 8));
        return Scale[c & ((1u << Length) - 1)];
    }
};

void TBmpDecoder::Progress(int64_t index, int64_t count) {
    if (!HasProgress()) return;
    uint32_t percent = 100;
    if (count > 0) percent = index <= 0 ? 0 : static_cast<uint32_t>(100 * index / count);
    CallProgress(1, 1, kProgressText, percent, false);
}

void TBmpDecoder::ReadImage(TStream& stream, TLxBitmap* image) {
    TReader in(stream);
    uint8_t header[kHeaderRecordSize] = {};
    ColorTable.fill(RGBQUAD{0, 0, 0, 0});
    ColorCount = 0;
    InfoHeader = TBITMAPINFOHEADER();

    // File header and header size.
    uint8_t fileBytes[kFileHeaderSize];
    if (in.Read(fileBytes, kFileHeaderSize) != kFileHeaderSize) Fail(kPrematureEnd);
    uint64_t consumed = kFileHeaderSize;
    const TBITMAPFILEHEADER fileHeader = bmp::ParseFileHeader(fileBytes);
    if (fileHeader.bfType != kBmpType) Fail(kNotBmp);
    if (in.Read(header, 4) != 4) Fail(kPrematureEnd);
    const uint32_t headerSize = bmp::GetLE32(header);
    // Checked before the rest is read: a smaller size would read a negative count.
    if (headerSize != kCoreHeaderSize && headerSize < kInfoHeaderSize) Fail(kInvalidHeaderSize);
    const size_t inRecord = std::min<uint32_t>(headerSize, kHeaderRecordSize);
    if (in.Read(header + 4, inRecord - 4) != inRecord - 4) Fail(kPrematureEnd);
    if (headerSize > kHeaderRecordSize && in.Skip(headerSize - kHeaderRecordSize) != headerSize - kHeaderRecordSize) Fail(kPrematureEnd);
    consumed += headerSize;

    int64_t width, height;
    int bitCount;
    uint32_t compression;
    size_t entrySize;
    if (headerSize == kCoreHeaderSize) {
        const uint16_t bcWidth = bmp::GetLE16(header + 4), bcHeight = bmp::GetLE16(header + 6), bcBitCount = bmp::GetLE16(header + 10);
        width = bcWidth;
        height = bcHeight;
        bitCount = bcBitCount;
        compression = BI_RGB;
        // Only indexed images have a colour table; a 24-bit core file goes straight to its pixels.
        ColorCount = bitCount <= 8 ? 1u << bitCount : 0;
        entrySize = 3;
    } else {
        InfoHeader = bmp::ParseInfoHeader(header);
        width = InfoHeader.biWidth;
        height = InfoHeader.biHeight;
        bitCount = InfoHeader.biBitCount;
        compression = InfoHeader.biCompression;
        bool compressionOk;
        switch (bitCount) {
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
        if (ColorCount == 0 && bitCount < 16) ColorCount = 1u << bitCount;
        entrySize = 4;
        // A 40-byte header keeps its three bit-field masks right after it, before any
        // colour table: read them first so the table stays a table.
        if (headerSize == kInfoHeaderSize && compression == BI_BITFIELDS && ColorCount > 0) {
            if (in.Read(header + kInfoHeaderSize, 12) != 12) Fail(kPrematureEnd);
            consumed += 12;
        }
    }

    // The table of an image above 8 bits is no more than a hint: it never reaches
    // past the pixel data (a wrong count must not swallow the pixels).
    if (bitCount > 8 && fileHeader.bfOffBits >= consumed)
        ColorCount = static_cast<uint32_t>(std::min<uint64_t>(ColorCount, (fileHeader.bfOffBits - consumed) / entrySize));
    // Colour table: at most 256 entries are kept, the rest is skipped.
    const uint32_t declared = ColorCount;
    const uint32_t kept = std::min<uint32_t>(ColorCount, 256);
    uint8_t table[256 * 4];
    if (in.Read(table, kept * entrySize) != kept * entrySize) Fail(kColorTableShort);
    for (uint32_t i = 0; i < kept; ++i) {
        const uint8_t* e = table + i * entrySize;
        ColorTable[i] = RGBQUAD{e[0], e[1], e[2], 0};
    }
    if (ColorCount > kept) {
        const uint64_t excess = static_cast<uint64_t>(ColorCount - kept) * entrySize;
        if (in.Skip(excess) != excess) Fail(kColorTableShort);
    }
    ColorCount = kept;
    consumed += static_cast<uint64_t>(declared) * entrySize;

    if (fileHeader.bfOffBits < consumed) Fail(kCorruptFile);
    uint64_t gap = fileHeader.bfOffBits - consumed;
    if (bitCount == 16 || bitCount == 32) {
        // The gap of a bit-field image lands on the mask fields of the later header
        // versions (offset 40 after a bare 40-byte header).
        const uint64_t at = (consumed & ~uint64_t(3)) - 12;
        if (at < kHeaderRecordSize && gap > 0) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(gap, kHeaderRecordSize - at));
            const size_t got = in.Read(header + at, want);
            gap -= got;
            if (got < want) gap = 0;
        }
    }
    in.Skip(gap);  // a short skip leaves the rows to report the end of the file

    image->SetWidth(0);
    TMask masks[4];
    auto setMasks = [&](bool is32) {
        const uint32_t red = bmp::GetLE32(header + 40), green = bmp::GetLE32(header + 44), blue = bmp::GetLE32(header + 48);
        masks[0].Set(red ? red : (is32 ? 0x00FF0000u : 0x7C00u));
        masks[1].Set(green ? green : (is32 ? 0x0000FF00u : 0x03E0u));
        masks[2].Set(blue ? blue : (is32 ? 0x000000FFu : 0x001Fu));
        // The default alpha byte gives way to colour masks that use it (x-R-G-B layouts).
        const uint32_t colours = masks[0].Mask | masks[1].Mask | masks[2].Mask;
        masks[3].Set(headerSize > 107 ? bmp::GetLE32(header + 52) : (is32 && !(colours & 0xFF000000u) ? 0xFF000000u : 0u));
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                if (masks[i].Mask & masks[j].Mask) Fail(kOverlappingMask);
    };
    switch (bitCount) {
        case 1: image->SetPixelFormat(pf1bit); break;
        case 4: image->SetPixelFormat(pf4bit); break;
        case 8: image->SetPixelFormat(pf8bit); break;
        case 16:
            setMasks(false);
            if (masks[0].Mask == 0x7C00) image->SetPixelFormat(pf15bit);
            else if (masks[0].Mask == 0xF800) image->SetPixelFormat(pf16bit);
            else throw EZelBitMapError(kCustom16BitMask);
            break;
        case 24: image->SetPixelFormat(pf24bit); break;
        case 32:
            setMasks(true);
            image->SetPixelFormat(pf32bit);
            break;
        default: Fail(Format(kBppNotSupported, bitCount).c_str());
    }
    // Dimensions the stores can hold.
    if (width < 0 || height == INT32_MIN) Fail(kCorruptFile);
    const bool topDown = height < 0;
    const int64_t absHeight = topDown ? -height : height;
    {
        const int64_t lineLength = (width * bitCount + 7) / 8;
        if (lineLength > kMaxImageBytes || lineLength * absHeight > kMaxImageBytes) Fail(kImageTooLarge);
    }

    if (ColorCount > 0) {
        TColor colors[256];
        for (uint32_t i = 0; i < ColorCount; ++i) colors[i] = MakeColor(ColorTable[i].rgbRed, ColorTable[i].rgbGreen, ColorTable[i].rgbBlue);
        image->SetPalette(colors, 256, false, static_cast<int32_t>(ColorCount));
    }
    image->SetSize(static_cast<int32_t>(width), static_cast<int32_t>(absHeight));

    if (compression == BI_RLE8 || compression == BI_RLE4) {
        if (topDown) Fail(kRleTopDown);
        if (compression == BI_RLE8) ReadRle8(in, image);
        else ReadRle4(in, image);
    } else if (width > 0) {
        // Rows of a zero-width image hold no bytes: there is nothing to read.
        ReadUncompressed(in, image, bitCount, topDown, bitCount == 32 ? masks : nullptr);
    }
    Progress(width * absHeight, width * absHeight);
}

void TBmpDecoder::ReadUncompressed(TReader& in, TLxBitmap* image, int bitCount, bool topDown, const TMask* masks) {
    const int64_t width = image->GetWidth(), height = image->GetHeight();
    const int64_t pixelCount = width * height;
    const size_t fileRow = static_cast<size_t>((width * bitCount + 31) / 32 * 4);
    const size_t storeRow = static_cast<size_t>(image->BitmapData->LineLength);
    const char* shortRow = bitCount == 24 ? kImageDataShort : kPrematureEnd;
    // Rows the store keeps byte for byte are read straight into it.
    const bool defaultMasks = masks && masks[0].Mask == 0x00FF0000 && masks[1].Mask == 0x0000FF00 && masks[2].Mask == 0x000000FF &&
                              masks[3].Mask == 0xFF000000u;
    const bool direct = bitCount == 8 || bitCount == 16 || bitCount == 24 || (bitCount == 32 && defaultMasks);
    std::vector<uint8_t> row(direct ? 4 : fileRow);
    for (int64_t i = 0; i < height; ++i) {
        const int64_t y = topDown ? i : height - 1 - i;
        Progress(y * width, pixelCount);
        uint8_t* dest = image->GetScanLine(static_cast<int32_t>(y));
        if (direct) {
            if (in.Read(dest, storeRow) != storeRow || in.Read(row.data(), fileRow - storeRow) != fileRow - storeRow) Fail(shortRow);
            continue;
        }
        if (in.Read(row.data(), fileRow) != fileRow) Fail(shortRow);
        const uint8_t* src = row.data();
        switch (bitCount) {
            case 1: {
                // Store: first pixel in the lowest bit, a set bit shows palette entry 0.
                for (size_t k = 0; k < storeRow; ++k) dest[k] = static_cast<uint8_t>(~ReverseBits(src[k]));
                if (width % 8) dest[storeRow - 1] &= static_cast<uint8_t>((1u << (width % 8)) - 1);
                break;
            }
            case 4: {
                // Store: even pixel in the low nibble.
                for (size_t k = 0; k < storeRow; ++k) dest[k] = static_cast<uint8_t>(src[k] >> 4 | src[k] << 4);
                if (width % 2) dest[storeRow - 1] &= 0x0F;
                break;
            }
            case 32: {
                for (int64_t x = 0; x < width; ++x, src += 4, dest += 4) {
                    const uint32_t v = bmp::GetLE32(src);
                    dest[0] = masks[2].Get(v);
                    dest[1] = masks[1].Get(v);
                    dest[2] = masks[0].Get(v);
                    dest[3] = masks[3].Get(v);
                }
                break;
            }
        }
    }
}

// Reads one opcode byte or fails with the RLE message.
#define LX_RLE_BYTE(var)                                   \
    do {                                                   \
        if (!in.ReadByte(var)) throw EBmpError(kRlePremature); \
    } while (0)

// The escapes both run-length codings share: end of line (0), end of bitmap (1,
// answered true) and a move right and up (2).
bool TBmpDecoder::RleEscape(TReader& in, uint8_t code, int64_t& row, int64_t& column) {
    switch (code) {
        case 0:
            if (row > 0) --row;
            column = 0;
            return false;
        case 1: return true;
        default: {
            uint8_t dx, dy;
            LX_RLE_BYTE(dx);
            LX_RLE_BYTE(dy);
            column += dx;
            row -= dy;
            return false;
        }
    }
}

void TBmpDecoder::ReadRle8(TReader& in, TLxBitmap* image) {
    const int64_t width = image->GetWidth(), height = image->GetHeight();
    const int64_t pixelCount = width * height;
    // Runs may reach into the row's padding (some writers encode the padded row);
    // what falls beyond the image is dropped.
    const int64_t limit = (width + 3) & ~int64_t(3);
    int64_t row = height - 1, column = 0;
    uint8_t absolute[256];
    for (;;) {
        Progress(row * width + column, pixelCount);
        uint8_t count, value;
        LX_RLE_BYTE(count);
        LX_RLE_BYTE(value);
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
        const size_t bytes = value + (value & 1);
        if (in.Read(absolute, bytes) != bytes) Fail(kRlePremature);
        if (column < width) std::memcpy(image->GetScanLine(static_cast<int32_t>(row)) + column, absolute, static_cast<size_t>(std::min<int64_t>(value, width - column)));
        column += value;
    }
}

void TBmpDecoder::ReadRle4(TReader& in, TLxBitmap* image) {
    const int64_t width = image->GetWidth(), height = image->GetHeight();
    const int64_t pixelCount = width * height;
    int64_t row = height - 1, column = 0;
    uint8_t absolute[128];
    // Store: even pixel in the low nibble.
    auto put = [&](uint8_t* line, int64_t x, uint8_t v) {
        uint8_t& b = line[x >> 1];
        b = (x & 1) ? static_cast<uint8_t>((b & 0x0F) | v << 4) : static_cast<uint8_t>((b & 0xF0) | v);
    };
    for (;;) {
        Progress(row * width + column, pixelCount);
        uint8_t count, value;
        LX_RLE_BYTE(count);
        LX_RLE_BYTE(value);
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
        const size_t bytes = packed + (packed & 1);
        if (in.Read(absolute, bytes) != bytes) Fail(kRlePremature);
        uint8_t* line = image->GetScanLine(static_cast<int32_t>(row));
        for (int k = 0; k < value; ++k) put(line, column + k, (k & 1) ? absolute[k >> 1] & 0x0F : absolute[k >> 1] >> 4);
        column += value;
    }
}

#undef LX_RLE_BYTE

}  // namespace lx
