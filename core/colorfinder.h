// Nearest-palette-entry lookup for the indexed stores after a colour reduction.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/lxbitmap.h"

namespace lx {

struct TColorEntry {
    uint8_t Red, Green, Blue;
};
using PColorEntry = TColorEntry*;

class TColorFinder {
public:
    TColorFinder() = default;
    ~TColorFinder() = default;
    TColorFinder(const TColorFinder&) = delete;
    TColorFinder& operator=(const TColorFinder&) = delete;

    void Clear();
    void ClearLookup();
    void AddColor(uint8_t r, uint8_t g, uint8_t b) { Colors.push_back({r, g, b}); }
    void AddColor(TColor color) { AddColor(GetRValue(color), GetGValue(color), GetBValue(color)); }
    void SetColors(const TColor* colors, int32_t elements, int32_t count);
    void SetBitmap(TLxBitmap* bitmap);
    int32_t Count() const { return static_cast<int32_t>(Colors.size()); }
    int32_t FindNearest(uint8_t r, uint8_t g, uint8_t b) const;
    int32_t BuildLookup();
    // The index in slot [r][g][b], or -1 when absent. Components are taken unchanged.
    int32_t LookupIndex(uint8_t r, uint8_t g, uint8_t b) const {
        if (!Lookup) return -1;
        const Slots* s = Lookup[static_cast<size_t>(r) << 8 | g].get();
        return s ? (*s)[b] : -1;
    }
    int32_t LookupIndex(TColor color) const { return LookupIndex(GetRValue(color), GetGValue(color), GetBValue(color)); }
    TColor GetColor(int32_t index) const;
    TColor FindColor(uint8_t r, uint8_t g, uint8_t b) const { return GetColor(LookupIndex(r, g, b)); }
    TColor FindColor(TColor color) const { return GetColor(LookupIndex(color)); }

    std::vector<TColorEntry> Colors;
    TLxBitmap* Bitmap = nullptr;

private:
    // One list of 256 blue slots per (red, green) pair that occurs; -1 marks an empty slot.
    using Slots = std::array<int32_t, 256>;
    std::unique_ptr<std::unique_ptr<Slots>[]> Lookup;
};

}  // namespace lx
