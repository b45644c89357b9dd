/*
 * Maps colours to positions in the Colors palette. FindNearest scans every entry for each query.
 * BuildLookup stores FindNearest's answer for each colour of the attached bitmap, after rounding
 * each component down to a multiple of 3, in a table with 256 blue slots per red and green pair.
 * SetColors rebuilds the table only when a bitmap is attached, and SetBitmap always rebuilds it.
 */
#include "core/colorfinder.h"

#include "base/format.h"
#include "core/pixelrows.h"

namespace lx {

void TColorFinder::Clear() {
    Colors.clear();
    ClearLookup();
}

void TColorFinder::ClearLookup() { Lookup.reset(); }

void TColorFinder::SetColors(const TColor* colors, int32_t elements, int32_t count) {
    Clear();
    int32_t n = count == -1 ? elements : count;
    // A count of -1 takes all elements; a count above elements throws after the old colours are
    // already cleared.
    if (n < 0 || n > elements) throw EZelBitMapError(Format("Colour count out of range: %d", n));
    Colors.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) AddColor(colors[i]);
    if (Bitmap) BuildLookup();
}

void TColorFinder::SetBitmap(TLxBitmap* bitmap) {
    if (!bitmap) return;
    Bitmap = bitmap;
    BuildLookup();
}

int32_t TColorFinder::FindNearest(uint8_t r, uint8_t g, uint8_t b) const {
    // The start value exceeds the largest distance, 3 * 255 * 255 = 195075, so a non-empty palette
    // always yields an entry, and an empty one yields 0. Strict less-than keeps the earliest of
    // equally near entries.
    int32_t best = 1 << 24, result = 0;
    for (size_t i = 0; i < Colors.size(); ++i) {
        const TColorEntry& e = Colors[i];
        int dr = r - e.Red, dg = g - e.Green, db = b - e.Blue;
        int32_t d = dr * dr + dg * dg + db * db;
        if (d < best) {
            if (dr == 0 && dg == 0 && db == 0) return static_cast<int32_t>(i);
            best = d;
            result = static_cast<int32_t>(i);
        }
    }
    return result;
}

int32_t TColorFinder::BuildLookup() {
    ClearLookup();
    if (!Bitmap) return 0;
    int32_t count = 0;
    const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    if (w <= 0 || h <= 0) return 0;
    // The table is allocated before the store check, so a sized bitmap without pixels leaves a
    // table in which every lookup returns -1.
    Lookup.reset(new std::unique_ptr<Slots>[65536]);
    if (!Bitmap->BitmapData || !Bitmap->BitmapData->Bits) return 0;
    uint8_t lower[256];
    // For example, 200 becomes 198 and 255 stays 255. The nearest entry is searched for this
    // rounded colour.
    for (int v = 0; v < 256; ++v) lower[v] = static_cast<uint8_t>(v - v % 3);
    std::vector<TColor> row(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
        DecodeRow(*Bitmap->BitmapData, y, row.data());
        for (int32_t x = 0; x < w; ++x) {
            const TColor c = row[static_cast<size_t>(x)];
            if (x > 0 && c == row[static_cast<size_t>(x) - 1]) continue;
            const uint8_t r = lower[GetRValue(c)], g = lower[GetGValue(c)], b = lower[GetBValue(c)];
            std::unique_ptr<Slots>& list = Lookup[static_cast<size_t>(r) << 8 | g];
            if (!list) {
                list = std::make_unique<Slots>();
                list->fill(-1);
            }
            if ((*list)[b] < 0) {
                (*list)[b] = FindNearest(r, g, b);
                ++count;
            }
        }
    }
    return count;
}

TColor TColorFinder::GetColor(int32_t index) const {
    // A -1 from LookupIndex lands here, so FindColor throws for a colour whose slot was never
    // filled.
    if (index < 0 || index >= Count()) throw EZelBitMapError(Format("Colour index out of range: %d", index));
    const TColorEntry& e = Colors[static_cast<size_t>(index)];
    return MakeColor(e.Red, e.Green, e.Blue);
}

}  // namespace lx
