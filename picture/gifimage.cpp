#include "picture/gifimage.h"

#include <array>
#include <vector>

#include "base/format.h"
#include "core/colorfinder.h"
#include "formats/graphicstrings.h"

namespace lx {

namespace {

// The format label of the invalid-image message, as the extended GIF reader gives it.
const char* const kGifLabel = "GIF";

// Which pixels show the transparent colour (as the display's mask decides: the
// colour equal to TransparentColor), one byte per pixel, rows from the top.
std::vector<uint8_t> TransparentPixels(const TLxBitmap& image) {
    const int32_t w = image.GetWidth(), h = image.GetHeight();
    std::vector<uint8_t> marks(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            marks[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = image.GetPixel(x, y) == image.TransparentColor;
    return marks;
}

// Gives the transparent colour a palette entry of the 8-bit image that no other
// pixel uses, and that entry to the pixels marked transparent; returns its index.
// The colour reduction may have merged the transparent colour with others into
// one entry (or mapped it onto an entry of another colour): the GIF's transparent
// index must hide those pixels alone. The entry is, in this order of preference:
// one that already holds the colour and no other pixel; a new one after the last;
// an unused one; or the least used one, whose pixels go to the nearest other entry.
int32_t ReserveTransparentEntry(TLxBitmap& image, const std::vector<uint8_t>& marks) {
    const int32_t w = image.GetWidth(), h = image.GetHeight();
    const TColor key = image.TransparentColor & 0xFFFFFF;
    const int32_t count = image.PaletteCount;
    std::array<int64_t, 256> used{};
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = image.GetScanLine(y);
        const uint8_t* mark = &marks[static_cast<size_t>(y) * static_cast<size_t>(w)];
        for (int32_t x = 0; x < w; ++x)
            if (!mark[x]) ++used[row[x]];
    }
    int32_t reserved = -1;
    for (int32_t i = 0; i < count && reserved < 0; ++i)
        if (used[static_cast<size_t>(i)] == 0 && (image.Palette[static_cast<size_t>(i)] & 0xFFFFFF) == key) reserved = i;
    if (reserved < 0 && count < 256) {
        reserved = count;
        image.PaletteCount = count + 1;
    }
    for (int32_t i = 0; i < count && reserved < 0; ++i)
        if (used[static_cast<size_t>(i)] == 0) reserved = i;
    if (reserved < 0) {
        // Every one of the 256 entries is in use: the least used gives way.
        reserved = 0;
        for (int32_t i = 1; i < count; ++i)
            if (used[static_cast<size_t>(i)] < used[static_cast<size_t>(reserved)]) reserved = i;
        const TColor gone = image.Palette[static_cast<size_t>(reserved)];
        int64_t best = INT64_MAX;
        uint8_t nearest = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (i == reserved) continue;
            const TColor e = image.Palette[static_cast<size_t>(i)];
            const int64_t dr = GetRValue(e) - GetRValue(gone), dg = GetGValue(e) - GetGValue(gone), db = GetBValue(e) - GetBValue(gone);
            const int64_t d = dr * dr + dg * dg + db * db;
            if (d < best) {
                best = d;
                nearest = static_cast<uint8_t>(i);
            }
        }
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = image.GetScanLine(y);
            for (int32_t x = 0; x < w; ++x)
                if (row[x] == reserved) row[x] = nearest;
        }
    }
    image.Palette[static_cast<size_t>(reserved)] = key;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = image.GetScanLine(y);
        const uint8_t* mark = &marks[static_cast<size_t>(y) * static_cast<size_t>(w)];
        for (int32_t x = 0; x < w; ++x)
            if (mark[x]) row[x] = static_cast<uint8_t>(reserved);
    }
    // The palette changed under the store: no cached lookup may send a colour to
    // the entry's old colour.
    image.InvalidatePaletteCaches();
    if (image.ColorFinder) image.ColorFinder->Clear();
    return reserved;
}

}  // namespace

TGIFImage::TGIFImage() : Decoder(std::make_unique<TGifDecoder>()) {}

TGIFImage::~TGIFImage() { Decoder.reset(); }

void TGIFImage::LoadFromFile(const std::string& fileName) {
    TLoadTarget target(*this);
    SetTransparent(false);
    Decoder->ReadImageFile(fileName, this);
    // A first image of 0 pixels (a descriptor of width or height 0) is no picture: refused as
    // a damaged file, not loaded as an empty image that nothing could show or save.
    if (GetEmpty()) throw EInvalidGraphic(Format(graphicstrings::vxsinvalidimage, kGifLabel));
    // The decoder's transparency of this file: its graphic control block alone may
    // still be the one of a file read before, when this one has none.
    if (Decoder->Transparent) SetTransparentColor(Palette[static_cast<size_t>(Decoder->TransparentIndex & 0xFF)]);
}

void TGIFImage::LoadFromStream(TStream&) {}

void TGIFImage::SaveToStream(TStream& stream) {
    if (GetEmpty()) throw EZelBitMapError("LxBitmap empty");
    std::vector<uint8_t> transparentPixels;
    if (GetTransparent()) transparentPixels = TransparentPixels(*this);
    SetPixelFormat(pf8bit);
    const int32_t transparentIndex = GetTransparent() ? ReserveTransparentEntry(*this, transparentPixels) : -1;
    stream.SetPosition(0);
    struct WriterScope {
        std::unique_ptr<TGif>& writer;
        ~WriterScope() {
            if (writer) writer->FreeAll();
            writer.reset();
        }
    } scope{Writer};
    Writer = std::make_unique<TGif>();
    Writer->AddImage(this);
    if (transparentIndex >= 0) Writer->SetTransparentIndex(0, transparentIndex);
    Writer->SetInterlaced(false);
    Writer->SaveToStream(stream);
}

}  // namespace lx
