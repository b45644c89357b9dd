// Helpers of the TIFF and EPS reader tests: a builder of small TIFF files, loads through the
// readers, and libtiff as the reference decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lxbitmap.h"
#include "formats/epsgraphic.h"
#include "formats/tiffgraphic.h"
#include "tests/common/decoderharness.h"

namespace lx::tifftest {

using Bytes = std::vector<uint8_t>;

enum : uint16_t { BYTE = 1, ASCII, SHORT, LONG, RATIONAL, SBYTE, UNDEFINED, SSHORT, SLONG, SRATIONAL, FLOAT, DOUBLE };

// A classic TIFF file built entry by entry: strips first, then values that do not fit in
// their entries, then the directory. StripOffsets and StripByteCounts follow the strips
// unless set by hand.
class TTiffBuilder {
public:
    explicit TTiffBuilder(bool bigEndian = false) : BigEndian(bigEndian) {}

    // Values of a numeric type (RATIONAL: numerator and denominator pairs).
    TTiffBuilder& Add(uint16_t tag, uint16_t type, std::vector<uint32_t> values);
    // A count and the raw bytes of the values (in the file's byte order).
    TTiffBuilder& AddRaw(uint16_t tag, uint16_t type, uint32_t count, Bytes raw);
    // An entry whose value field is an offset given by hand.
    TTiffBuilder& AddAt(uint16_t tag, uint16_t type, uint32_t count, uint32_t offset);
    TTiffBuilder& Remove(uint16_t tag);
    TTiffBuilder& Strip(Bytes data);
    // The usual entries of an image: width, height, bits per sample (per sample), photometric,
    // samples per pixel, compression 1, rows per strip = height.
    TTiffBuilder& Image(uint32_t width, uint32_t height, uint16_t bits, uint16_t photometric, uint16_t samples = 1);
    Bytes Build() const;

    bool BigEndian;
    bool StripTags = true;  // add StripOffsets and StripByteCounts

private:
    struct TEntry {
        uint16_t Tag, Type;
        uint32_t Count;
        Bytes Raw;
        bool Fixed = false;  // Raw is the value field itself (an offset given by hand)
    };
    std::vector<TEntry> Entries;
    std::vector<Bytes> Strips;
};

// A DOS EPS binary file: the 30-byte header, then the preview at tiffStart (counted from the
// header) and the PostScript after it, or the PostScript first when tiffStart leaves room.
Bytes MakeEps(const Bytes& tiff, uint32_t tiffStart = 30);

// Loads bytes through a reader from a memory stream (raises what the reader raises).
void LoadTiff(TTIFFGraphic& image, const Bytes& bytes);

// The message of what loading the bytes with a fresh reader R raises ("" when it loads).
template <class R>
std::string LoadErrorOf(const Bytes& bytes) {
    R image;
    try {
        LoadTiff(image, bytes);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The colours of a bitmap, row by row (0x00RRGGBB per pixel).
std::vector<uint32_t> Colours(TLxBitmap& image);

// libtiff's decoding of the first image of a TIFF file, turned into the colours the reader
// gives them (grey levels and palettes scaled down by truncation, min-is-white inverted,
// CMYK by (255 - S)(255 - K) / 255, CIE L*a*b* by the reader's formula, YCbCr by libtiff's
// own conversion). Verdict Unreadable when libtiff fails, Skipped when the reader decodes
// the file otherwise by design (tiles, odd depths, ThunderScan rows, word-aligned rows).
struct TExpected {
    test::TVerdict Verdict = test::TVerdict::Compared;
    std::string Note;
    test::TRgbaImage Image;
    int MaxDiff = 0;
};
TExpected LibtiffExpected(const Bytes& tiff);
// The reference of the harness rows ("T"); for EPS files the preview is compared.
test::TReference LibtiffReference(bool eps = false);

}  // namespace lx::tifftest
