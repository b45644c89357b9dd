/*
 * Picks a PNG layout from a 32-bit bitmap's pixels and writes the image through one shared frame.
 * SavePngStream checks the image and classifies its alpha with GetTransparency. It then tries
 * grey, palette, RGB with a key, grey with alpha and RGBA in a fixed order, using the counting and
 * grey helpers to choose. Each SaveXxxPng supplies only a row conversion and any PLTE or tRNS data
 * to WriteImage. WriteImage filters every row into one buffer before it writes the IDAT chunk.
 * TColorIndex is the colour lookup used both when colours are collected and when palette indexes
 * are written.
 */
#include "codecs/png/pngwriter.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/filesave.h"
#include "base/format.h"

namespace lx {

namespace {
// Reads pixel x of a 32-bit row as 0xAARRGGBB. In memory the bytes run blue, green, red, alpha, so
// a little-endian load gives this order directly and a big-endian host swaps it.
inline uint32_t Pixel(const uint8_t* line, int32_t x) {
    uint32_t v;
    std::memcpy(&v, line + 4 * x, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}
inline uint8_t Alpha(uint32_t p) { return static_cast<uint8_t>(p >> 24); }

// The value a pixel counts as in the colour list and the palette.
inline uint32_t Masked(uint32_t p, bool withAlpha, bool keep) {
    // Without alpha only red, green and blue count, so pixels that differ only in alpha are one
    // colour. With alpha and keep false, every fully transparent pixel becomes 0x00FFFFFF, which
    // is one palette entry.
    if (!withAlpha) return p & 0x00FFFFFF;
    if (!keep && Alpha(p) == 0) return 0x00FFFFFF;
    return p;
}

// A small hash map from colour to its place in first-appearance order.
class TColorIndex {
public:
    // Slots are probed linearly over 1024 places and FUsed, not the key, marks a taken slot, since
    // 0 is a real colour. Each table holds at most 256 colours, so a free slot always remains and
    // every probe ends. Find only looks up, while Add inserts without checking for duplicates.
    TColorIndex() { std::fill(std::begin(FKeys), std::end(FKeys), kEmpty); }
    // The index of the colour, adding it when new; -1 when the table is full.
    int32_t Find(uint32_t c) const {
        for (uint32_t h = Hash(c);; h = (h + 1) & kMask) {
            if (FKeys[h] == c && FUsed[h]) return FValues[h];
            if (!FUsed[h]) return -1;
        }
    }
    void Add(uint32_t c, int32_t value) {
        uint32_t h = Hash(c);
        while (FUsed[h]) h = (h + 1) & kMask;
        FUsed[h] = true;
        FKeys[h] = c;
        FValues[h] = value;
    }

private:
    static constexpr uint32_t kSize = 1024, kMask = kSize - 1, kEmpty = 0;
    static uint32_t Hash(uint32_t c) { return (c * 0x9E3779B1u) >> 22; }
    uint32_t FKeys[kSize];
    int32_t FValues[kSize] = {};
    bool FUsed[kSize] = {};
};

[[noreturn]] void Fail(const std::string& message) { throw Exception(message); }

struct Layout {
    uint8_t colorType;
    uint32_t bytesPerPixel;
};

// The frame shared by all layouts: signature, IHDR, the extra chunks, the
// filtered rows in one IDAT, IEND. convert fills one row of pixel bytes.
template <class Convert>
void WriteImage(TLxBitmap* image, TStream& stream, TFilter filter, Layout layout, const std::vector<uint8_t>* plte,
                const std::vector<uint8_t>* alphas, const pngchunks::TRGB* key, Convert convert) {
    const uint32_t width = static_cast<uint32_t>(image->GetWidth()), height = static_cast<uint32_t>(image->GetHeight());
    WritePngSignature(stream);
    {
        TBlocIHDR ihdr(stream, width, height, 8, layout.colorType, 0, 0, 0);
        ihdr.Finish();
    }
    if (plte) {
        TBlocPLTE c(stream, *plte);
        c.Finish();
    }
    if (alphas) {
        TBloctRNS c(stream, *alphas);
        c.Finish();
    }
    if (key) {
        TBloctRNS c(stream, *key);
        c.Finish();
    }
    const size_t rowBytes = static_cast<size_t>(width) * layout.bytesPerPixel;
    // Every byte is written by the filter step, so the buffer is left uninitialised.
    const size_t dataSize = (rowBytes + 1) * height;
    std::unique_ptr<uint8_t[]> data(new uint8_t[dataSize]);
    // The two zeroed rows alternate. current flips before the first conversion, so row 0 is
    // filtered against rows[0], which is still all zeros.
    std::vector<uint8_t> rows[2] = {std::vector<uint8_t>(rowBytes, 0), std::vector<uint8_t>(rowBytes, 0)};
    int current = 0;
    for (uint32_t y = 0; y < height; ++y) {
        current = 1 - current;  // the current row becomes the prior row
        convert(image->GetScanLine(static_cast<int32_t>(y)), rows[current].data());
        // The layout's bytes per pixel is also the filter distance: 1 for grey and palette, 2 for
        // grey with alpha, 3 for RGB, 4 for RGBA.
        FilterPngRow(rows[current].data(), rows[1 - current].data(), data.get(), y, width, filter, layout.bytesPerPixel);
    }
    {
        TBlocIDAT idat(stream);
        idat.Write(data.get(), dataSize);
        idat.Finish();
    }
    TBlocIEND iend(stream);
    iend.Finish();
}

void SaveGrayPng(TLxBitmap* image, TStream& stream, TFilter filter) {
    const int32_t w = image->GetWidth();
    // Only the blue byte is stored, because this path is taken only for opaque images whose pixels
    // have equal red, green and blue.
    WriteImage(image, stream, filter, {0, 1}, nullptr, nullptr, nullptr, [w](const uint8_t* line, uint8_t* out) {
        for (int32_t x = 0; x < w; ++x) out[x] = line[4 * x];
    });
}

void SavePalettePng(TLxBitmap* image, TStream& stream, TFilter filter, bool withAlpha, bool keep) {
    std::vector<uint32_t> palette = CollectColors(image, withAlpha, keep);
    // A stable sort by alpha puts every non-opaque entry first, so tRNS can stop at the last of
    // them. For alphas 255, 0, 128 the order becomes 0, 128, 255 and tRNS holds two entries.
    if (withAlpha)
        std::stable_sort(palette.begin(), palette.end(), [](uint32_t a, uint32_t b) { return Alpha(a) < Alpha(b); });
    std::vector<uint8_t> plte;
    TColorIndex index;
    int32_t lastNonOpaque = -1;
    for (size_t i = 0; i < palette.size(); ++i) {
        uint32_t c = palette[i];
        plte.push_back(static_cast<uint8_t>(c >> 16));
        plte.push_back(static_cast<uint8_t>(c >> 8));
        plte.push_back(static_cast<uint8_t>(c));
        index.Add(c, static_cast<int32_t>(i));
        if (withAlpha && Alpha(c) != 255) lastNonOpaque = static_cast<int32_t>(i);
    }
    std::vector<uint8_t> alphas;
    for (int32_t i = 0; i <= lastNonOpaque; ++i) alphas.push_back(Alpha(palette[static_cast<size_t>(i)]));
    const int32_t w = image->GetWidth();
    WriteImage(image, stream, filter, {3, 1}, &plte, lastNonOpaque >= 0 ? &alphas : nullptr, nullptr,
               [&, w](const uint8_t* line, uint8_t* out) {
                   // Each row remembers its last colour and index, so a run costs one lookup.
                   // Every colour is in the palette of at most 256, so the index fits a byte.
                   uint32_t last = 0;
                   uint8_t lastIndex = 0;
                   for (int32_t x = 0; x < w; ++x) {
                       uint32_t c = Masked(Pixel(line, x), withAlpha, keep);
                       if (x == 0 || c != last) {
                           last = c;
                           lastIndex = static_cast<uint8_t>(index.Find(c));
                       }
                       out[x] = lastIndex;
                   }
               });
}

void SaveRgbPng(TLxBitmap* image, TStream& stream, TFilter filter, bool withTransparentColor, uint32_t color) {
    pngchunks::TRGB key{static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 8), static_cast<uint8_t>(color)};
    const int32_t w = image->GetWidth();
    WriteImage(image, stream, filter, {2, 3}, nullptr, nullptr, withTransparentColor ? &key : nullptr,
               [w](const uint8_t* line, uint8_t* out) {
                   // The memory order blue, green, red becomes the file's red, green, blue, and
                   // the alpha byte is skipped.
                   for (int32_t x = 0; x < w; ++x, out += 3, line += 4) {
                       out[0] = line[2];
                       out[1] = line[1];
                       out[2] = line[0];
                   }
               });
}

void SaveGrayAlphaPng(TLxBitmap* image, TStream& stream, TFilter filter) {
    const int32_t w = image->GetWidth();
    // Grey comes from the blue byte. A fully transparent pixel that passed the grey test only
    // because keep was false keeps its blue byte as grey, hidden by alpha 0.
    WriteImage(image, stream, filter, {4, 2}, nullptr, nullptr, nullptr, [w](const uint8_t* line, uint8_t* out) {
        for (int32_t x = 0; x < w; ++x, out += 2, line += 4) {
            out[0] = line[0];
            out[1] = line[3];
        }
    });
}

void SaveRgbaPng(TLxBitmap* image, TStream& stream, TFilter filter) {
    const int32_t w = image->GetWidth();
    WriteImage(image, stream, filter, {6, 4}, nullptr, nullptr, nullptr, [w](const uint8_t* line, uint8_t* out) {
        for (int32_t x = 0; x < w; ++x, out += 4, line += 4) {
            out[0] = line[2];
            out[1] = line[1];
            out[2] = line[0];
            out[3] = line[3];
        }
    });
}

void CheckImage(TLxBitmap* image) {
    if (!image || image->GetEmpty()) throw EZelBitMapError("LxBitmap empty");
    // Rows are read as 32-bit pixels; a smaller store would be read past its end.
    if (image->GetPixelFormat() != pf32bit) Fail("PNG: the image must have 32 bits per pixel");
}
}  // namespace

TTransparency GetTransparency(TLxBitmap* image) {
    bool seenTransparent = false;
    const int32_t width = image->GetWidth(), height = image->GetHeight();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* line = image->GetScanLine(y);
        for (int32_t x = 0; x < width; ++x) {
            // The first alpha strictly between 0 and 255 settles trAlpha at once, while 0 only
            // marks a possible trSingle.
            uint8_t a = line[4 * x + 3];
            if (a == 255) continue;
            if (a != 0) return trAlpha;
            seenTransparent = true;
        }
    }
    return seenTransparent ? trSingle : trNo;
}

std::vector<uint32_t> CollectColors(TLxBitmap* image, bool withAlpha, bool keep) {
    std::vector<uint32_t> colors;
    TColorIndex index;
    const int32_t width = image->GetWidth(), height = image->GetHeight();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* line = image->GetScanLine(y);
        uint32_t last = 0;
        bool haveLast = false;
        for (int32_t x = 0; x < width; ++x) {
            uint32_t c = Masked(Pixel(line, x), withAlpha, keep);
            if (haveLast && c == last) continue;  // runs of one colour need no lookup
            last = c;
            haveLast = true;
            if (index.Find(c) >= 0) continue;
            colors.push_back(c);
            // Stopping at 257 lets callers test for more than 256 colours without counting them
            // all. The 257th colour is returned but not indexed.
            if (colors.size() == 257) return colors;
            index.Add(c, static_cast<int32_t>(colors.size() - 1));
        }
    }
    return colors;
}

int32_t CountColors(TLxBitmap* image, bool withAlpha, bool keep) {
    return static_cast<int32_t>(CollectColors(image, withAlpha, keep).size());
}

bool IsGrayImage(TLxBitmap* image, bool keep) {
    const int32_t width = image->GetWidth(), height = image->GetHeight();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* line = image->GetScanLine(y);
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = line + 4 * x;
            // With keep false, a fully transparent pixel passes whatever its colour, to match
            // Masked, which makes all such pixels white.
            if (p[0] == p[1] && p[1] == p[2]) continue;
            if (!keep && p[3] == 0) continue;
            return false;
        }
    }
    return true;
}

bool FindSingleTransparentColor(TLxBitmap* image, uint32_t& color) {
    bool found = false;
    const int32_t width = image->GetWidth(), height = image->GetHeight();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* line = image->GetScanLine(y);
        for (int32_t x = 0; x < width; ++x) {
            uint32_t p = Pixel(line, x);
            // Only pixels with alpha 0 are compared, so comparing whole values compares their red,
            // green and blue.
            if (Alpha(p) != 0) continue;
            if (!found) {
                color = p;
                found = true;
            } else if (p != color) {
                return false;
            }
        }
    }
    if (!found) return false;
    // A key that an opaque pixel also has would make that pixel transparent.
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* line = image->GetScanLine(y);
        for (int32_t x = 0; x < width; ++x) {
            uint32_t p = Pixel(line, x);
            if (Alpha(p) != 0 && (p & 0x00FFFFFF) == (color & 0x00FFFFFF)) return false;
        }
    }
    return true;
}

void SavePngStream(TLxBitmap* image, TStream& stream, TFilter filter, bool keep) {
    CheckImage(image);
    TTransparency t = GetTransparency(image);
    if (t == trNo) {
        if (IsGrayImage(image, false))
            SaveGrayPng(image, stream, filter);
        else if (CountColors(image, false, false) <= 256)
            SavePalettePng(image, stream, filter, false, false);
        else
            SaveRgbPng(image, stream, filter, false, 0);
        return;
    }
    uint32_t key = 0;
    // With transparency the palette comes first, because tRNS gives each entry its own alpha. For
    // example, 300 grey colours with partial alpha go to grey with alpha. 300 non-grey colours
    // with alphas of only 0 and 255, sharing one transparent colour, go to RGB with a key, and
    // anything else goes to RGBA.
    if (CountColors(image, true, keep) <= 256)
        SavePalettePng(image, stream, filter, true, keep);
    else if (IsGrayImage(image, keep))
        SaveGrayAlphaPng(image, stream, filter);
    else if (t == trSingle && FindSingleTransparentColor(image, key))
        SaveRgbPng(image, stream, filter, true, key);
    else
        SaveRgbaPng(image, stream, filter);
}

void SavePngFile(TLxBitmap* image, const std::string& fileName, TFilter filter, bool keep) {
    CheckImage(image);  // before the file is created
    SaveFileReplacing(fileName, [&](TStream& out) { SavePngStream(image, out, filter, keep); });
}

}  // namespace lx
