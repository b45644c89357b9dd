/*
 * Writes a BMP file from an image's pixel store. WriteImage checks the depth and palette, fills
 * ColorTable with palette entries or bit-field masks, sets the compression and image size, then
 * has WriteHeaders put both headers at the start of the stream before the table and the rows. Rows
 * go out bottom-up, either converted to file order and padded to four bytes, or run-length coded
 * by EncodeRle8Row or EncodeRle4Row. With RLE the coded size is known only at the end, so the
 * headers are written a second time over the first ones. ColorTable is emptied when WriteImage
 * returns or throws.
 */
#include "codecs/bmp/bmpencoder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/bytes.h"

namespace lx {

namespace {
const char* const kInvalidDepth = "Invalid color depth";
const char* const kPaletteBad = "Image palette is too big or absent";

// Appends one two-byte RLE code: a count and a value, or 0 and an escape (0 end of line, 1 end of
// bitmap, 3 or more for an absolute run of that many).
void Put(std::vector<uint8_t>& out, uint8_t a, uint8_t b) {
    out.push_back(a);
    out.push_back(b);
}

// Empties the colour table whatever way WriteImage ends.
struct TTableGuard {
    std::vector<uint32_t>& Table;
    ~TTableGuard() { Table.clear(); }
};
}  // namespace

// 15 keeps its own value, so WriteHeaders can write it as 16 bits while WriteImage leaves it
// BI_RGB without masks.
void TBmpEncoder::SetBitCount(uint8_t value) {
    switch (value) {
        case 1:
        case 4:
        case 8:
        case 15:
        case 16:
        case 24:
        case 32: BitCount = value; break;
        default: throw Exception(kInvalidDepth);
    }
}

bool TBmpEncoder::WriteHeaders(TStream& stream, TLxBitmap* image) {
    InfoHeader.biSize = kInfoHeaderSize;
    InfoHeader.biWidth = image->GetWidth();
    InfoHeader.biHeight = image->GetHeight();
    InfoHeader.biPlanes = 1;
    // A 15-bit image goes out as 16 bits per pixel; with BI_RGB and no masks that is the BMP
    // default layout of five bits per channel.
    InfoHeader.biBitCount = BitCount == 15 ? 16 : BitCount;
    InfoHeader.biXPelsPerMeter = 100;
    InfoHeader.biYPelsPerMeter = 100;
    InfoHeader.biClrImportant = 0;
    FileHeader.bfType = kBmpType;
    FileHeader.bfReserved1 = 0;
    FileHeader.bfReserved2 = 0;
    // The pixels start right after both headers and the table; with a 256-entry palette that is 14
    // + 40 + 1024 = 1078. bfSize relies on the caller having set biSizeImage.
    FileHeader.bfOffBits = static_cast<uint32_t>(kFileHeaderSize + kInfoHeaderSize + 4 * ColorTable.size());
    FileHeader.bfSize = FileHeader.bfOffBits + InfoHeader.biSizeImage;
    uint8_t bytes[kFileHeaderSize + kInfoHeaderSize];
    bmp::SerializeFileHeader(FileHeader, bytes);
    bmp::SerializeInfoHeader(InfoHeader, bytes + kFileHeaderSize);
    // Always rewinds, so the second call after RLE coding overwrites the first headers in place.
    stream.Seek(0, soFromBeginning);
    stream.WriteBuffer(bytes, sizeof bytes);
    return true;
}

void TBmpEncoder::WriteImage(TStream& stream, TLxBitmap* image) {
    if (UseRLE && BitCount != 4 && BitCount != 8)
        throw Exception("Can't use RLE compression with " + std::to_string(BitCount) + " bits per pixel");
    // The rows are read straight from the store: it must hold what BitCount says.
    if (!image->BitmapData || image->BitmapData->BitsPerPixel != BitCount) throw Exception(kInvalidDepth);
    // Made before anything fills ColorTable, so the table is cleared on every exit, exceptions
    // included.
    TTableGuard guard{ColorTable};
    ColorTable.clear();
    InfoHeader.biCompression = !UseRLE ? BI_RGB : (BitCount == 4 ? BI_RLE4 : BI_RLE8);
    InfoHeader.biClrUsed = 0;
    if (BitCount <= 8) {
        // A palette larger than 2^BitCount could not be indexed; 4 bits allows 1 to 16 entries.
        if (image->PaletteCount <= 0 || image->PaletteCount > (1 << BitCount)) throw Exception(kPaletteBad);
        InfoHeader.biClrUsed = static_cast<uint32_t>(image->PaletteCount);
        for (int32_t i = 0; i < image->PaletteCount; ++i) {
            const TColor c = image->Palette[i];
            // Stored little-endian, each entry is the bytes blue, green, red, 0, the RGBQUAD
            // order.
            ColorTable.push_back(static_cast<uint32_t>(GetBValue(c)) | static_cast<uint32_t>(GetGValue(c)) << 8 |
                                 static_cast<uint32_t>(GetRValue(c)) << 16);
        }
    } else if (BitCount == 16) {
        InfoHeader.biCompression = BI_BITFIELDS;
        // The 5-6-5 masks are written as three table entries after the header, and bfOffBits
        // counts their 12 bytes.
        ColorTable = {0xF800, 0x07E0, 0x001F};
    } else if (BitCount == 32) {
        InfoHeader.biCompression = BI_BITFIELDS;
        // The fourth mask marks the top byte as alpha.
        ColorTable = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    }

    const int32_t width = image->GetWidth(), height = image->GetHeight();
    const size_t lineLength = static_cast<size_t>(image->BitmapData->LineLength);
    // Rows are padded to a multiple of four bytes: a 10-byte line takes 12.
    const size_t rowSize = (lineLength + 3) & ~size_t(3);
    const int64_t imageSize = static_cast<int64_t>(rowSize) * height;
    // biSizeImage and bfSize are 32-bit fields; the cap keeps the size plus at most 1078 header
    // and table bytes below 2^32.
    if (imageSize > 0xFFFF0000LL) throw Exception("Image too large for a BMP file");
    InfoHeader.biSizeImage = static_cast<uint32_t>(imageSize);

    // With RLE this biSizeImage is the uncompressed size and only holds the header's place until
    // the coded size is known.
    WriteHeaders(stream, image);
    std::vector<uint8_t> table(4 * ColorTable.size());
    for (size_t i = 0; i < ColorTable.size(); ++i) StoreLE32(table.data() + 4 * i, ColorTable[i]);
    if (!table.empty()) stream.WriteBuffer(table.data(), static_cast<int64_t>(table.size()));

    std::vector<uint8_t> row(rowSize, 0);
    std::vector<uint8_t> nibbles;
    std::vector<uint8_t> packed;
    if (UseRLE && BitCount == 4) nibbles.assign(rowSize * 2 + 2, 0);  // two spare entries: the run scanner looks ahead
    // BMP rows go bottom-up, so the store's last row is written first and row 0 last.
    for (int32_t y = height - 1; y >= 0; --y) {
        const uint8_t* src = image->GetScanLine(y);
        switch (BitCount) {
            case 1:
                // File: first pixel in the highest bit, a 0 bit shows palette entry 0.
                for (size_t k = 0; k < lineLength; ++k) row[k] = static_cast<uint8_t>(~ReverseBits(src[k]));
                // Bits past the width in the last byte are cleared: width 11 leaves 3 pixels, and
                // 0xFF00 >> 3 truncated to a byte is 0xE0.
                if (width % 8) row[lineLength - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
                break;
            case 4:
                // Swapping the nibbles puts the first pixel in the high nibble, as the file wants;
                // an odd width clears the unused low nibble of the last byte.
                for (size_t k = 0; k < lineLength; ++k) row[k] = static_cast<uint8_t>(src[k] >> 4 | src[k] << 4);
                if (width % 2) row[lineLength - 1] &= 0xF0;
                break;
            // Padding bytes past lineLength stay zero, because the row buffer is only ever written
            // up to lineLength.
            default: std::memcpy(row.data(), src, lineLength); break;
        }
        if (!UseRLE) {
            stream.WriteBuffer(row.data(), static_cast<int64_t>(rowSize));
            continue;
        }
        packed.clear();
        if (BitCount == 8) {
            // moreRows is false only for row 0, the last one written, which ends with end of
            // bitmap instead of end of line.
            EncodeRle8Row(row.data(), width, y > 0, packed);
        } else {
            // Each byte becomes two one-nibble entries, high nibble first; the entries past 2 *
            // lineLength stay zero.
            for (size_t k = 0; k < lineLength; ++k) {
                nibbles[2 * k] = row[k] >> 4;
                nibbles[2 * k + 1] = row[k] & 0x0F;
            }
            EncodeRle4Row(nibbles.data(), width, y > 0, packed);
        }
        stream.WriteBuffer(packed.data(), static_cast<int64_t>(packed.size()));
    }
    if (UseRLE) {
        // With no rows the loop wrote no end-of-bitmap code, so it is added here.
        if (height <= 0) {
            const uint8_t endOfBitmap[2] = {0, 1};
            stream.WriteBuffer(endOfBitmap, 2);
        }
        const int64_t end = stream.Position();
        // The coded size replaces the estimate, and WriteHeaders recomputes bfSize from it before
        // the stream is put back at the end.
        InfoHeader.biSizeImage = static_cast<uint32_t>(end - FileHeader.bfOffBits);
        WriteHeaders(stream, image);
        stream.Seek(end, soFromBeginning);
    }
}

void EncodeRle8Row(const uint8_t* b, int32_t n, bool moreRows, std::vector<uint8_t>& out) {
    int32_t start = 0;
    while (start < n) {
        // balance rises with each change of value and falls with each repeat. Above 1, after three
        // or more bytes, the segment goes out as an absolute run: 1,2,3,4 reaches balance 4 and
        // becomes 00 04 01 02 03 04.
        int32_t equal = 0, balance = 1, p = start + 1;
        uint8_t previous = b[start];
        while (p < n && p - start < 255) {
            if (b[p] == previous) {
                --balance;
                if (p + 1 < n && b[p + 1] == previous) {  // three equal bytes begin at p - 1
                    --p;
                    break;
                }
                ++equal;
            } else {
                ++balance;
            }
            previous = b[p];
            ++p;
        }
        const int32_t length = p - start;
        // Length 0 means three equal bytes begin at start: 5,5,5,7 gives the run 03 05, and the
        // next pass codes the 7 as 01 07.
        if (length == 0) {
            p = start + 1;
            while (p < n && p - start < 255 && b[p] == b[start]) ++p;
            Put(out, static_cast<uint8_t>(p - start), b[start]);
        } else if (length == 1) {
            Put(out, 1, b[start]);
        } else if (length == 2) {
            if (equal == 1) {
                Put(out, 2, b[start]);
            } else {
                Put(out, 1, b[start]);
                Put(out, 1, b[start + 1]);
            }
        } else if (balance > 1) {
            Put(out, 0, static_cast<uint8_t>(length));
            out.insert(out.end(), b + start, b + p);
            // Absolute runs must end on a 16-bit boundary, so an odd count gets a zero pad byte.
            if (length & 1) out.push_back(0);
        } else {
            // Mostly repeats: 1,1,2,2 ends with balance 0 and becomes 02 01 02 02, four bytes
            // against six in absolute mode.
            for (int32_t i = start; i < p;) {
                if (i + 1 < p && b[i] == b[i + 1]) {
                    Put(out, 2, b[i]);
                    i += 2;
                } else {
                    Put(out, 1, b[i]);
                    i += 1;
                }
            }
        }
        start = p;
    }
    Put(out, 0, moreRows ? 0 : 1);
}

// A run repeats an alternating pair of nibbles, so the scan looks for a, b, a, b rather than for
// equal values. It stops before five alternating values, at 255 values or at the row end.
void EncodeRle4Row(const uint8_t* v, int32_t n, bool moreRows, std::vector<uint8_t>& out) {
    constexpr int kNone = 256;  // a value no pixel has
    auto pair = [](int hi, int lo) { return static_cast<uint8_t>(hi << 4 | lo); };
    int32_t pos = 0;
    while (pos < n) {
        int32_t pairs = 0, balance = 1, last = -10, j = pos + 2;
        // v[pos + 1] is read even when pos is the last value; the caller's spare entries make that
        // read possible.
        int a = v[pos], b = v[pos + 1];
        while (j < n && j - pos < 255) {
            const int t = v[j];
            int c;
            if (t == a) {  // the alternation a, b, a continues
                --balance;
                if (j + 1 < n && v[j + 1] == b) {
                    if (j + 2 < n && v[j + 2] == a) {  // five alternating values end at j + 2
                        j -= 2;
                        break;
                    }
                    ++pairs;
                    if (j - pos == 254) {
                        ++j;
                        break;
                    }
                    // After a counted pair both become kNone, so the next value cannot continue
                    // that alternation.
                    a = kNone;
                    b = kNone;
                    j += 2;
                    continue;
                }
                ++pairs;
                c = kNone;
            } else {
                if (j - 1 != last) {
                    ++balance;
                    last = j;
                }
                c = t;
            }
            a = b;
            b = c;
            ++j;
        }
        j = std::min(j, n);
        const int32_t length = j - pos;
        // Five alternating values start at pos, and the run takes all that alternate: 3,7,3,7,3,2
        // gives 05 37.
        if (length == 0) {
            a = v[pos];
            b = v[pos + 1];
            j = pos + 2;
            while (j < n && j - pos < 255 && v[j] == ((j - pos) % 2 == 0 ? a : b)) ++j;
            Put(out, static_cast<uint8_t>(j - pos), pair(a, b));
        } else if (length == 1) {
            Put(out, 1, pair(v[pos], 0));
        } else if (length == 2) {
            Put(out, 2, pair(v[pos], v[pos + 1]));
        } else if (length == 3) {
            if (pairs == 1) {
                Put(out, 3, pair(v[pos], v[pos + 1]));
            } else {
                Put(out, 2, pair(v[pos], v[pos + 1]));
                Put(out, 1, pair(v[pos + 2], 0));
            }
        } else if (length == 4) {
            if (balance == 0) {
                Put(out, 4, pair(v[pos], v[pos + 1]));
            } else {
                Put(out, 2, pair(v[pos], v[pos + 1]));
                Put(out, 2, pair(v[pos + 2], v[pos + 3]));
            }
        } else if (balance > 1) {
            Put(out, 0, static_cast<uint8_t>(length));
            for (int32_t k = pos; k < j; k += 2) out.push_back(pair(v[k], k + 1 < j ? v[k + 1] : 0));
            // ceil(length / 2) bytes were written, and an odd byte count gets a pad: length 5
            // writes three bytes plus one.
            if ((length + length % 2) % 4 != 0) out.push_back(0);
        } else {
            // Otherwise short runs: a,b,a,b takes one code of 4 and a,b,a one of 3. A value whose
            // successor begins such a pattern goes alone, so the pattern stays whole.
            for (int32_t k = pos; k < j;) {
                int d;
                if (k + 3 < j && v[k] == v[k + 2] && v[k + 1] == v[k + 3]) d = 4;
                else if (k + 2 < j && v[k] == v[k + 2]) d = 3;
                else if (k + 1 == j) d = 1;
                else if (k + 3 < j && v[k + 1] == v[k + 3]) d = 1;
                else d = 2;
                Put(out, static_cast<uint8_t>(d), pair(v[k], d == 1 ? 0 : v[k + 1]));
                k += d;
            }
        }
        pos = j;
    }
    Put(out, 0, moreRows ? 0 : 1);
}

}  // namespace lx
