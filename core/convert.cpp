// Pixel-format conversion: exact palettes, fixed and octree colour reduction,
// the colour collector and counter, and posterisation.
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/format.h"
#include "core/colorfinder.h"
#include "core/colorquantizer.h"
#include "core/lxbitmap.h"
#include "core/pixelrows.h"

namespace lx {

namespace {

constexpr std::array<TColor, 2> kBlackWhitePalette = {0x000000, 0xFFFFFF};

// Black, dark red, dark green, dark yellow, dark blue, dark magenta, dark cyan,
// grey 128, grey 192, red, green, yellow, blue, magenta, cyan, white.
constexpr std::array<TColor, 16> kFixedPalette16 = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0x808080,
                                                    0xC0C0C0, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

bool IsIndexed(TPixelFormat pf) { return pf == pf1bit || pf == pf4bit || pf == pf8bit; }

// Each component's nearest step of the web palette: 0, 51, 102, 153, 204 or 255.
const std::array<uint8_t, 256>& WebLevels() {
    static const std::array<uint8_t, 256> levels = [] {
        std::array<uint8_t, 256> l{};
        for (int v = 0; v < 256; ++v) l[static_cast<size_t>(v)] = static_cast<uint8_t>(v % 51 <= 24 ? v - v % 51 : v - v % 51 + 51);
        return l;
    }();
    return levels;
}

// The colour collector's scratch: one 256-bit set of blues per (red, green) pair.
// It exists only while a collection runs.
class TColorSets {
public:
    // calloc: a fresh mapping whose untouched pages cost nothing.
    TColorSets() : FBits(static_cast<uint64_t*>(std::calloc(65536 * 4, sizeof(uint64_t)))) {
        if (!FBits) throw std::bad_alloc();
    }
    // Adds the colour; true when it was not in yet.
    bool Add(TColor c) {
        uint64_t& word = FBits[(static_cast<size_t>(GetRValue(c)) << 8 | GetGValue(c)) * 4 + (GetBValue(c) >> 6)];
        const uint64_t bit = uint64_t{1} << (GetBValue(c) & 63);
        if (word & bit) return false;
        word |= bit;
        return true;
    }

private:
    struct Free {
        void operator()(uint64_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint64_t[], Free> FBits;
};

// Runs the rows of the bitmap through fn(row, width) until it returns false.
template <class Fn>
void ForEachRow(const TBitmapData& store, Fn fn) {
    if (!store.Bits || store.Width <= 0 || store.Height <= 0) return;
    std::vector<TColor> row(static_cast<size_t>(store.Width));
    for (int32_t y = 0; y < store.Height; ++y) {
        DecodeRow(store, y, row.data());
        if (!fn(row.data(), store.Width)) return;
    }
}

// The index mapping of the 4- and 8-bit stores (exact position, colour finder, nearest entry)
// for a whole conversion: the palette does not change while the pixels are copied, so a
// colour always maps to the same index and results can be remembered.
class TIndexMapper {
public:
    TIndexMapper(TLxBitmap& owner, bool askFinder) : FOwner(owner), FAskFinder(askFinder && owner.ColorFinder) {
        if (owner.ExactPalette) {
            // First position of each entry; entries with a high byte never equal a 24-bit colour.
            FExact.fill(Empty);
            for (int32_t i = owner.PaletteCount - 1; i >= 0; --i) {
                const TColor e = owner.Palette[static_cast<size_t>(i)];
                if (e & ~0xFFFFFF) continue;
                Slot(e) = Entry{e, static_cast<uint8_t>(i)};
            }
        } else {
            for (int v = 0; v < 256; ++v) FLower[static_cast<size_t>(v)] = static_cast<uint8_t>(v - v % 3);
            FNearest.reset(new Entry[kNearestSlots]);
            for (size_t i = 0; i < kNearestSlots; ++i) FNearest[i] = Empty;
        }
    }

    uint8_t Map(TColor c) {
        if (FOwner.ExactPalette) {
            const TColor key = c & 0xFFFFFF;
            const Entry& e = Slot(key);
            return e.Color == key ? e.Index : 0;
        }
        if (FAskFinder) {
            const int32_t i = FOwner.ColorFinder->LookupIndex(FLower[GetRValue(c)], FLower[GetGValue(c)], FLower[GetBValue(c)]);
            if (i >= 0) return static_cast<uint8_t>(i);
        }
        Entry& e = FNearest[Hash(c) & (kNearestSlots - 1)];
        if (e.Color != c) e = Entry{c, static_cast<uint8_t>(FOwner.NearestPaletteIndex(c))};
        return e.Index;
    }

private:
    struct Entry {
        TColor Color;
        uint8_t Index;
    };
    static constexpr Entry Empty{clNone, 0};
    static constexpr size_t kNearestSlots = 1 << 16;
    static uint32_t Hash(TColor c) { return (static_cast<uint32_t>(c) * 0x9E3779B1u) >> 16; }
    // Open addressing over 512 slots for at most 256 palette entries.
    Entry& Slot(TColor key) {
        size_t i = Hash(key) & 511;
        while (FExact[i].Color != key && FExact[i].Color != clNone) i = (i + 1) & 511;
        return FExact[i];
    }

    TLxBitmap& FOwner;
    bool FAskFinder;
    std::array<Entry, 512> FExact;
    std::array<uint8_t, 256> FLower{};
    std::unique_ptr<Entry[]> FNearest;
};

// Copies the pixels of old into the (equally sized) indexed store through the index mapping,
// leaving the store's one-entry cache as per-pixel SetPixel calls would.
// With posterize, every colour is first moved onto the web palette's grid.
void CopyToIndexed(TLxBitmap& owner, const TBitmapData& old, TBitmapData& store, bool posterize) {
    const bool four = store.BitsPerPixel == 4;
    TIndexMapper mapper(owner, !(four && owner.ReductionMode == rmFixed));
    const std::array<uint8_t, 256>& level = WebLevels();
    TColor last = clNone;
    uint8_t lastIndex = 0;
    int32_t y = 0;
    ForEachRow(old, [&](const TColor* row, int32_t w) {
        uint8_t* d = store.GetScanLine(y++);
        for (int32_t x = 0; x < w; ++x) {
            TColor c = row[x];
            if (posterize) c = MakeColor(level[GetRValue(c)], level[GetGValue(c)], level[GetBValue(c)]);
            if (c != last) {
                lastIndex = mapper.Map(c);
                last = c;
            }
            if (!four) d[x] = lastIndex;
            else if (x & 1) d[x >> 1] = static_cast<uint8_t>((d[x >> 1] & 0x0F) | (lastIndex << 4));
            else d[x >> 1] = static_cast<uint8_t>((d[x >> 1] & 0xF0) | (lastIndex & 0x0F));
        }
        return true;
    });
    if (last != clNone) {
        if (auto* s4 = dynamic_cast<TBitmapData4*>(&store)) {
            s4->CachedColor = last;
            s4->CachedIndex = lastIndex;
        } else if (auto* s8 = dynamic_cast<TBitmapData8*>(&store)) {
            s8->CachedColor = last;
            s8->CachedIndex = lastIndex;
        }
    }
}

}  // namespace

void TLxBitmap::SetPixelFormat(TPixelFormat value) {
    if (value < pfDevice || value > pfCustom) {
        AlphaChannel = false;
        throw EZelBitMapError(Format("Pixelformat not supported: Ordinal %d", static_cast<int>(value)));
    }
    const TPixelFormat current = GetPixelFormat();
    if (IsIndexed(current) && value < current) ChangePixelFormat(pf24bit);
    ChangePixelFormat(value);
}

void TLxBitmap::ChangePixelFormat(TPixelFormat value) {
    const TPixelFormat current = GetPixelFormat();
    if (value == current && BitmapData) {
        ExactPalette = false;
        return;
    }
    AlphaChannel = false;
    if (value < pfDevice || value > pfCustom) throw EZelBitMapError(Format("Pixelformat not supported: Ordinal %d", static_cast<int>(value)));

    struct ExactReset {
        bool& flag;
        ~ExactReset() { flag = false; }
    } exactReset{ExactPalette};

    // Palette step, on the pixels of the current store.
    const bool empty = GetEmpty();
    bool posterizeCopy = false;
    bool octree = false;
    if (value == pf1bit) {
        SetPalette(kBlackWhitePalette, true, -1);
    } else if ((value == pf4bit || value == pf8bit) && !empty) {
        const bool four = value == pf4bit;
        std::vector<TColor> candidate(four ? 16 : 256, 0);
        bool exact;
        bool keepPalette = false;
        if (four && current == pf1bit && PaletteCount > 0) {
            candidate[0] = Palette[0];
            candidate[1] = Palette[1];
            exact = true;
        } else if (!four && (current == pf1bit || current == pf4bit) && PaletteCount > 0) {
            exact = keepPalette = true;
        } else {
            exact = CollectColors(four ? 15 : 255, candidate.data(), static_cast<int32_t>(candidate.size()));
        }
        if (exact) {
            if (!keepPalette) SetPalette(candidate.data(), static_cast<int32_t>(candidate.size()), false, -1);
            InvalidatePaletteCaches();
            ExactPalette = true;
        } else if (ReductionMode == rmFixed) {
            if (four) {
                SetPalette(kFixedPalette16, false, -1);
                ExactPalette = false;
            } else {
                // The colours are moved onto the web palette's grid as they are copied: posterising
                // the 15- and 16-bit stores in place would cut the grid values back to 5 or 6 bits,
                // and most colours would then miss the palette.
                posterizeCopy = true;
                SetPalette(WebPalette, false, -1);
                ExactPalette = true;
            }
        } else {
            octree = true;
            TColorQuantizer quantizer(four ? 16 : 256, four ? 4 : 8);
            quantizer.ProcessImage(this);
            quantizer.GetColorTable(candidate.data(), static_cast<int32_t>(candidate.size()));
            SetPalette(candidate.data(), static_cast<int32_t>(candidate.size()), true, quantizer.LeafCount);
            // The lookup is built once, from the current pixels, by SetBitmap.
            ColorFinder->Bitmap = nullptr;
            ColorFinder->SetColors(Palette.data(), static_cast<int32_t>(Palette.size()), quantizer.LeafCount);
            ColorFinder->SetBitmap(this);
            ExactPalette = false;
        }
    }

    // Only an octree reduction fills the colour finder; any other palette for 4 or 8 bits
    // empties it, so that a table of an earlier reduction cannot send later SetPixel calls
    // to entries of a palette that is gone.
    if ((value == pf4bit || value == pf8bit) && !octree) ColorFinder->Clear();

    // New store of the same size, then the pixels.
    std::unique_ptr<TBitmapData> store = CreateBitmapData(this, value);
    std::unique_ptr<TBitmapData> old = std::move(BitmapData);
    if (!old) {
        BitmapData = std::move(store);
        return;
    }
    auto* to32 = dynamic_cast<TBitmapData32*>(store.get());
    auto* to24 = dynamic_cast<TBitmapData24*>(store.get());
    try {
        if (to32 && old->BitsPerPixel == 24) {
            BitmapData = std::move(store);
            to32->CopyFrom24(old.get());
        } else if (to24 && old->BitsPerPixel == 32) {
            BitmapData = std::move(store);
            to24->CopyFrom32(old.get());
        } else {
            store->SetSize(old->Width, old->Height);
            BitmapData = std::move(store);
            if (!GetEmpty()) {
                TBitmapData& s = *BitmapData;
                if (s.BitsPerPixel == 4 || s.BitsPerPixel == 8) {
                    CopyToIndexed(*this, *old, s, posterizeCopy);
                } else if (!CopyIndexedToDirect(*old, s) && !CopyRgbToOneBit(*old, s)) {
                    int32_t y = 0;
                    ForEachRow(*old, [&](const TColor* row, int32_t) { return EncodeDirectRow(s, y++, row); });
                }
            }
        }
    } catch (...) {
        // A failed allocation leaves the bitmap with its old store.
        BitmapData = std::move(old);
        throw;
    }
}

void TLxBitmap::BeginImage(TPixelFormat format, int32_t width, int32_t height, bool sparse, bool clearReused) {
    if (format < pfDevice || format > pfCustom) throw EZelBitMapError(Format("Pixelformat not supported: Ordinal %d", static_cast<int>(format)));
    std::unique_ptr<TBitmapData> store = CreateBitmapData(this, format);
    if (width > 0 && height > 0) {
        const int64_t bytes = store->RowBytes(width) * height;
        if (bytes > DecodeMemoryLimit())
            throw EZelBitMapError(Format("Bitmap too large: %d x %d pixels at %d bits per pixel", width, height, store->BitsPerPixel));
    }
    auto fits = [&](const TBitmapData* s) {
        return s && s->Bits && s->BitsPerPixel == store->BitsPerPixel && s->Width == width && s->Height == height;
    };
    if (!fits(BitmapData.get()) && fits(KeptStore.get())) BitmapData = std::move(KeptStore);
    KeptStore.reset();
    TBitmapData* current = BitmapData.get();
    if (fits(current)) {
        // The next picture of a series has the geometry of the last one: its buffer is kept.
        // Cleared whole unless the decoder clears what it does not write: one that fails
        // half-way must show zeros, not the last picture, where it wrote nothing. Cleared
        // without making present what the last picture left absent (ZeroBytes): a buffer that
        // picture filled stays present for the next one, which writes it without a fault; one
        // it left mostly absent gives its pages back, so that a second load of a file claiming
        // rows it does not hold costs what the first did.
        if (clearReused) ZeroBytes(current->Bits, static_cast<size_t>(current->ImageBytes()));
        if (FDecoding && !sparse) current->FollowWrites();
        else current->StopFollowing();
        current->InvalidateCache();
    } else {
        store->Allocate(width, height, !sparse);
        BitmapData = std::move(store);
    }
    AlphaChannel = false;
    ExactPalette = false;
    StartPalette(format);
    if (format == pf4bit || format == pf8bit) ColorFinder->Clear();
}

void TLxBitmap::StartPalette(TPixelFormat format) {
    PaletteCount = 0;
    Palette.fill(0);
    if (format == pf1bit) SetPalette(kBlackWhitePalette, true, -1);
    InvalidatePaletteCaches();
}

bool TLxBitmap::CollectColors(uint8_t limit, TColor* colors, int32_t elements) {
    if (elements < limit + 1) throw EZelBitMapError(Format("Colour array too small: %d entries for %d colours", elements, limit + 1));
    for (int32_t i = 0; i <= limit; ++i) colors[i] = 0;
    if (!BitmapData) return true;
    TColorSets sets;
    int32_t n = 0;
    bool result = true;
    ForEachRow(*BitmapData, [&](const TColor* row, int32_t w) {
        for (int32_t x = 0; x < w; ++x) {
            const TColor c = row[x];
            if (x > 0 && c == row[x - 1]) continue;
            if (!sets.Add(c)) continue;
            colors[n] = c;
            if (n == limit) {
                result = false;
                return false;
            }
            ++n;
        }
        return true;
    });
    return result;
}

int32_t TLxBitmap::CountColors(int32_t limit) {
    if (!BitmapData) return 0;
    TColorSets sets;
    int32_t n = 0;
    bool over = false;
    ForEachRow(*BitmapData, [&](const TColor* row, int32_t w) {
        for (int32_t x = 0; x < w; ++x) {
            const TColor c = row[x];
            if (x > 0 && c == row[x - 1]) continue;
            if (!sets.Add(c)) continue;
            ++n;
            if (n == limit) {
                over = true;
                return false;
            }
        }
        return true;
    });
    return over ? -1 : n;
}

void TLxBitmap::Posterize() {
    if (!BitmapData || GetEmpty()) return;
    const std::array<uint8_t, 256>& level = WebLevels();
    auto posterize = [&](TColor c) { return MakeColor(level[GetRValue(c)], level[GetGValue(c)], level[GetBValue(c)]); };
    TBitmapData& s = *BitmapData;
    if (s.BitsPerPixel == 4 || s.BitsPerPixel == 8) {
        // The indexed stores map the new colours through the palette one pixel at a time.
        for (int32_t y = 0; y < s.Height; ++y)
            for (int32_t x = 0; x < s.Width; ++x) s.SetPixel(x, y, posterize(s.GetPixel(x, y)));
        return;
    }
    std::vector<TColor> row(static_cast<size_t>(s.Width));
    for (int32_t y = 0; y < s.Height; ++y) {
        DecodeRow(s, y, row.data());
        for (TColor& c : row) c = posterize(c);
        if (!EncodeDirectRow(s, y, row.data())) {
            for (int32_t x = 0; x < s.Width; ++x) s.SetPixel(x, y, row[static_cast<size_t>(x)]);
        }
    }
}

}  // namespace lx
