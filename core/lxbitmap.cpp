/*
 * Holds a bitmap's pixels in stores, one class per bit depth, each with one zero-filled buffer of
 * rows laid end to end, and converts between TColor and each depth's layout. TLxBitmap owns the
 * current store, a 1-bit mask store, the palette and a colour finder; its indexed stores map
 * colours through the palette and finder, and cache the last colour's index. Every checked pixel
 * accessor calls CheckCoordinates, which throws rather than returning false. Sizing goes through
 * Allocate, which throws on a bad size and leaves the store empty; a load first moves an old store
 * aside with ClearForLoad.
 */
#include "core/lxbitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/filesave.h"
#include "base/format.h"
#include "base/zeroedbuffer.h"
#include "core/colorfinder.h"
#include "core/pixelrows.h"

namespace lx {

// ---------------------------------------------------------------- module functions and tables

namespace {
std::array<TColor, 216> BuildWebPalette() {
    std::array<TColor, 216> p{};
    int i = 0;
    // Six levels per channel (0, 51, ..., 255), blue varying fastest, so the index is r * 36 + g *
    // 6 + b.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) p[i++] = MakeColor(static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51), static_cast<uint8_t>(b * 51));
    return p;
}
std::array<TColor, 256> BuildGreyPalette() {
    std::array<TColor, 256> p{};
    // Puts i in each of the three low bytes: 0x80 gives 0x808080.
    for (int i = 0; i < 256; ++i) p[i] = i * 0x010101;
    return p;
}
const std::array<TColor, 216> kWebPalette = BuildWebPalette();
const std::array<TColor, 256> kGreyPalette = BuildGreyPalette();
}  // namespace

const std::array<TColor, 216>& WebPalette = kWebPalette;
const std::array<TColor, 256>& GreyPalette = kGreyPalette;

TPixelFormat BitsPerPixelToPixelFormat(uint8_t bpp) {
    switch (bpp) {
        case 1: return pf1bit;
        case 4: return pf4bit;
        case 8: return pf8bit;
        case 15: return pf15bit;
        case 16: return pf16bit;
        case 24: return pf24bit;
        case 32: return pf32bit;
        case 48: return pf48bit;
        case 64: return pf64bit;
        // Any depth not listed maps to pfDevice, which GetPixelFormat reports as pfCustom.
        default: return pfDevice;
    }
}

int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator) {
    // A zero denominator returns -1 instead of dividing.
    if (denominator == 0) return -1;
    // The product is formed in 64 bits so that it cannot overflow; the quotient truncates toward
    // zero and is narrowed to 32 bits.
    int64_t q = static_cast<int64_t>(number) * numerator / denominator;
    return static_cast<int32_t>(q);
}

TColor SwapRedBlue(TColor color) {
    uint32_t c = static_cast<uint32_t>(color);
    // Exchanges the bytes at bits 0..7 and 16..23 and keeps the other two: 0x00112233 gives
    // 0x00332211.
    return static_cast<TColor>((c & 0xFF00FF00u) | ((c & 0xFF) << 16) | ((c >> 16) & 0xFF));
}

uint8_t ReverseBits(uint8_t v) {
    // Swaps nibbles, then bit pairs, then single bits, reversing the byte: 0x01 gives 0x80.
    v = static_cast<uint8_t>((v & 0xF0) >> 4 | (v & 0x0F) << 4);
    v = static_cast<uint8_t>((v & 0xCC) >> 2 | (v & 0x33) << 2);
    v = static_cast<uint8_t>((v & 0xAA) >> 1 | (v & 0x55) << 1);
    return v;
}

bool ColorsWithinTolerance(TColor a, TColor b, uint8_t tolerance) {
    int t = tolerance;
    return std::abs(GetBValue(a) - GetBValue(b)) < t - 1 && std::abs(GetGValue(a) - GetGValue(b)) < t - 2 &&
           std::abs(GetRValue(a) - GetRValue(b)) < t;
}

// ---------------------------------------------------------------- TBitmapData


TBitmapData::~TBitmapData() { ReleaseBits(); }

void TBitmapData::ReleaseBits() {
    // Bits is nulled after the free, so the destructor's later call frees nothing twice.
    std::free(Bits);
    Bits = nullptr;
    Front.Stop();
}

void TBitmapData::ReachRow(int32_t row) const {
    // Rows outside the store, and a store with no buffer, are ignored.
    if (row < 0 || row >= Height || !Bits) return;
    // The row's span is [row * LineLength, row * LineLength + LineLength): row 2 of 12-byte rows
    // is bytes 24..35.
    const size_t first = static_cast<size_t>(row) * static_cast<size_t>(LineLength);
    Front.Reach(Bits, static_cast<size_t>(ImageBytes()), first, first + static_cast<size_t>(LineLength));
}

void TBitmapData::PrepareAllRows() {
    // Nothing is done when Front already covers the whole image.
    if (!Bits || Front.Covers(0, ImageBytes())) return;
    PrepareForWriting(Bits, static_cast<size_t>(ImageBytes()));
    Front.Stop();
}

void TBitmapData::FollowWrites() {
    if (Bits) Front.Follow();
}

int64_t TBitmapData::RowBytes(int64_t width) const { return StoreRowBytes(width, BitsPerPixel); }

void TBitmapData::SetWidth(int32_t value) {
    Width = value;
    Realloc();
}

void TBitmapData::SetHeight(int32_t value) {
    Height = value;
    Realloc();
}

void TBitmapData::SetSize(int32_t width, int32_t height) {
    Width = width;
    Height = height;
    Realloc();
}

// The program sized the store and writes it: made present at once, whether or not a load is
// under way. A decoder sizes it for a file's claim through Allocate (BeginImage), so that its
// rows come present as they are written.
void TBitmapData::Realloc() {
    Allocate(Width, Height, false);
    if (Bits) PrepareForWriting(Bits, static_cast<size_t>(ImageBytes()));
}

void TBitmapData::Allocate(int32_t width, int32_t height, bool dense) {
    // The old buffer goes first, so when a size below throws the store is left empty with zero
    // sizes.
    ReleaseBits();
    Width = width;
    Height = height;
    int32_t w = Width, h = Height;
    if (w < 0 || h < 0) {
        Width = Height = LineLength = 0;
        throw EZelBitMapError(Format("Bitmap size not supported: %d x %d pixels", w, h));
    }
    int64_t lineLength = RowBytes(w);
    int64_t bytes = lineLength * h;
    if (lineLength > kMaxImageBytes || bytes > kMaxImageBytes) {
        Width = Height = LineLength = 0;
        throw EZelBitMapError(Format("Bitmap too large: %d x %d pixels at %d bits per pixel", w, h, BitsPerPixel));
    }
    // An empty store reports a line length that matches its (absent) buffer.
    LineLength = static_cast<int32_t>(lineLength);
    // A zero side keeps the computed line length but allocates no buffer.
    if (w == 0 || h == 0) return;
    Bits = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(bytes), 1));
    if (!Bits) {
        Width = Height = LineLength = 0;
        throw std::bad_alloc();
    }
    // Only a dense allocation made while the owner is decoding tells Front to follow writes.
    if (dense && Owner && Owner->FDecoding) Front.Follow();
}

void TBitmapData::RaiseRowError(int32_t y, size_t recordBytes) const {
    // A row in range means the failure was the record size, not the row.
    if (y < 0 || y >= Height) throw EZelBitMapError(Format("Pixel row out of range: Y=%d", y));
    throw EZelBitMapError(Format("Rows of %d-byte pixels do not fit a %d-bit store", static_cast<int>(recordBytes), BitsPerPixel));
}

bool TBitmapData::CheckCoordinates(int32_t x, int32_t y) const {
    if (!InRange(x, y)) throw EZelBitMapError(Format("Pixel coordinates out of range: X=%d Y=%d", x, y));
    return true;
}

std::unique_ptr<TBitmapData> CreateBitmapData(TLxBitmap* owner, TPixelFormat format) {
    switch (format) {
        case pf1bit: return std::make_unique<TBitmapData1>(owner);
        case pf4bit: return std::make_unique<TBitmapData4>(owner);
        case pf8bit: return std::make_unique<TBitmapData8>(owner);
        case pf15bit: return std::make_unique<TBitmapData15>(owner);
        case pf16bit: return std::make_unique<TBitmapData16>(owner);
        case pf24bit: return std::make_unique<TBitmapData24>(owner);
        case pf48bit: return std::make_unique<TBitmapData48>(owner);
        case pf64bit: return std::make_unique<TBitmapData64>(owner);
        // pf32bit and every format not listed above get a 32-bit store.
        default: return std::make_unique<TBitmapData32>(owner);
    }
}

// ---------------------------------------------------------------- index mapping of the indexed stores

namespace {
// Finds the palette index for a colour as the 4- and 8-bit stores do.
int32_t MapColorToIndex(TLxBitmap* owner, TColor color, bool askFinder) {
    // An exact palette takes the palette index of the colour itself, with no finder or distance
    // search.
    if (owner->ExactPalette) return owner->ExactPaletteIndex(color);
    int32_t index = -1;
    if (askFinder && owner->ColorFinder) {
        uint8_t r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
        // Each component is rounded down to a multiple of 3 before the lookup: 200 becomes 198.
        index = owner->ColorFinder->LookupIndex(static_cast<uint8_t>(r - r % 3), static_cast<uint8_t>(g - g % 3), static_cast<uint8_t>(b - b % 3));
    }
    // A negative index means no lookup was made or the finder had no answer; the nearest palette
    // entry is used then.
    if (index < 0) index = owner->NearestPaletteIndex(color);
    return index;
}
}  // namespace

// ---------------------------------------------------------------- 1 bit

TColor TBitmapData1::GetPixel(int32_t x, int32_t y) {
    CheckCoordinates(x, y);
    // Bits run least significant first: x = 10 is bit 2 of byte 1.
    bool set = (GetScanLine(y)[x >> 3] >> (x & 7)) & 1;
    // A set bit reads palette entry 0 and a clear bit entry 1.
    return Owner->Palette[set ? 0 : 1];
}

void TBitmapData1::SetPixel(int32_t x, int32_t y, TColor color) {
    CheckCoordinates(x, y);
    // The weights sum to 256, so black gives 0 and sets the bit while white gives 65280, above the
    // threshold, and clears it.
    int l = 77 * GetRValue(color) + 151 * GetGValue(color) + 28 * GetBValue(color);
    SetRawPixel(x, y, l <= 28159);
}

bool TBitmapData1::GetRawPixel(int32_t x, int32_t y) {
    CheckCoordinates(x, y);
    return (GetScanLine(y)[x >> 3] >> (x & 7)) & 1;
}

// ---------------------------------------------------------------- 4 bits

TColor TBitmapData4::GetPixel(int32_t x, int32_t y) {
    return Owner->Palette[GetRawPixel(x, y)];
}

void TBitmapData4::SetPixel(int32_t x, int32_t y, TColor color) {
    CheckCoordinates(x, y);
    if (color != CachedColor) {
        // The finder is asked only when ReductionMode is not rmFixed.
        int32_t index = MapColorToIndex(Owner, color, Owner->ReductionMode != rmFixed);
        CachedColor = color;
        CachedIndex = static_cast<uint8_t>(index);
    }
    // Only the low four bits of the index are stored.
    SetRawPixel(x, y, static_cast<Nibble>(CachedIndex & 0x0F));
}

Nibble TBitmapData4::GetRawPixel(int32_t x, int32_t y) {
    CheckCoordinates(x, y);
    uint8_t b = GetScanLine(y)[x >> 1];
    // Even x uses the low nibble and odd x the high one: x = 5 is the high nibble of byte 2.
    return (x & 1) ? static_cast<Nibble>(b >> 4) : static_cast<Nibble>(b & 0x0F);
}

void TBitmapData4::SetRawPixel(int32_t x, int32_t y, Nibble value) {
    CheckCoordinates(x, y);
    uint8_t& b = GetScanLine(y)[x >> 1];
    // The other nibble of the shared byte is kept.
    if (x & 1) b = static_cast<uint8_t>((b & 0x0F) | (value << 4));
    else b = static_cast<uint8_t>((b & 0xF0) | (value & 0x0F));
}

// ---------------------------------------------------------------- 8 bits

TColor TBitmapData8::GetPixel(int32_t x, int32_t y) {
    CheckCoordinates(x, y);
    return Owner->Palette[GetScanLine(y)[x]];
}

void TBitmapData8::SetPixel(int32_t x, int32_t y, TColor color) {
    CheckCoordinates(x, y);
    // The index of the last colour is cached, so a run of pixels in one colour maps it once;
    // palette changes clear the cache through InvalidatePaletteCaches.
    if (color != CachedColor) {
        int32_t index = MapColorToIndex(Owner, color, true);
        CachedColor = color;
        CachedIndex = static_cast<uint8_t>(index);
    }
    GetScanLine(y)[x] = CachedIndex;
}

uint8_t TBitmapData8::GetRawPixel(int32_t x, int32_t y) {
    CheckCoordinates(x, y);
    return GetScanLine(y)[x];
}

void TBitmapData8::SetRawPixel(int32_t x, int32_t y, uint8_t value) {
    CheckCoordinates(x, y);
    GetScanLine(y)[x] = value;
}

// ---------------------------------------------------------------- 15 and 16 bits

TColor TBitmapData15::GetPixel(int32_t x, int32_t y) {
    CheckCoordinates(x, y);
    const unsigned w = UncheckedRow<uint16_t>(y)[x];
    return MakeColor(Expand5((w >> 10) & 31), Expand5((w >> 5) & 31), Expand5(w & 31));
}

void TBitmapData15::SetPixel(int32_t x, int32_t y, TColor color) {
    CheckCoordinates(x, y);
    // Keeps the top five bits of each channel, red at bits 10..14, green at 5..9, blue at 0..4.
    unsigned w = (GetRValue(color) >> 3) << 10 | (GetGValue(color) >> 3) << 5 | (GetBValue(color) >> 3);
    UncheckedRow<uint16_t>(y)[x] = static_cast<uint16_t>(w);
}

TColor TBitmapData16::GetPixel(int32_t x, int32_t y) {
    CheckCoordinates(x, y);
    const unsigned w = UncheckedRow<uint16_t>(y)[x];
    return MakeColor(Expand5((w >> 11) & 31), Expand6((w >> 5) & 63), Expand5(w & 31));
}

void TBitmapData16::SetPixel(int32_t x, int32_t y, TColor color) {
    CheckCoordinates(x, y);
    // Packs 5-6-5: red at bits 11..15, green's top six bits at 5..10, blue at 0..4.
    unsigned w = (GetRValue(color) >> 3) << 11 | (GetGValue(color) >> 2) << 5 | (GetBValue(color) >> 3);
    UncheckedRow<uint16_t>(y)[x] = static_cast<uint16_t>(w);
}

// ---------------------------------------------------------------- 24 bits

TColor TBitmapData24::GetPixel(int32_t x, int32_t y) {
    CheckCoordinates(x, y);
    const Pixel24& p = UncheckedRow<Pixel24>(y)[x];
    return MakeColor(p.R, p.G, p.B);
}

void TBitmapData24::SetPixel(int32_t x, int32_t y, TColor color) {
    CheckCoordinates(x, y);
    Pixel24& p = UncheckedRow<Pixel24>(y)[x];
    p.B = GetBValue(color);
    p.G = GetGValue(color);
    p.R = GetRValue(color);
}

Pixel24 TBitmapData24::GetRawPixel(int32_t x, int32_t y) {
    CheckCoordinates(x, y);
    return UncheckedRow<Pixel24>(y)[x];
}

void TBitmapData24::SetRawPixel(int32_t x, int32_t y, Pixel24 value) {
    CheckCoordinates(x, y);
    UncheckedRow<Pixel24>(y)[x] = value;
}

void TBitmapData24::CopyFrom32(TBitmapData* source) {
    auto* src = dynamic_cast<TBitmapData32*>(source);
    if (!src) return;
    SetSize(src->Width, src->Height);
    // The store is sized first, so an empty source still leaves this store at the source's size.
    if (src->Owner && src->Owner->GetEmpty()) return;
    if (!Bits || !src->Bits) return;
    // Rows of this store and of the 32-bit source have no padding, so all pixels are walked as one
    // run.
    const int64_t n = static_cast<int64_t>(Width) * Height;
    const uint8_t* s = src->Bits;
    uint8_t* d = Bits;
    // Four bytes per store; the fourth lands on the next pixel, which overwrites it.
    for (int64_t i = 0; i < n - 1; ++i, s += 4, d += 3) {
        uint32_t v;
        std::memcpy(&v, s, 4);
        std::memcpy(d, &v, 4);
    }
    // The last pixel is copied by byte, so no store reaches past the buffer's end.
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
}

// ---------------------------------------------------------------- 32 bits

TColor TBitmapData32::GetPixel(int32_t x, int32_t y) {
    CheckCoordinates(x, y);
    const Pixel32& p = UncheckedRow<Pixel32>(y)[x];
    return MakeColor(p.R, p.G, p.B);
}

void TBitmapData32::SetPixel(int32_t x, int32_t y, TColor color) {
    CheckCoordinates(x, y);
    Pixel32& p = UncheckedRow<Pixel32>(y)[x];
    p.B = GetBValue(color);
    p.G = GetGValue(color);
    p.R = GetRValue(color);
    // A colour carries no alpha here, so every pixel it sets is made opaque.
    p.A = 255;
}

Pixel32 TBitmapData32::GetRawPixel(int32_t x, int32_t y) {
    CheckCoordinates(x, y);
    return UncheckedRow<Pixel32>(y)[x];
}

void TBitmapData32::SetRawPixel(int32_t x, int32_t y, Pixel32 value) {
    CheckCoordinates(x, y);
    UncheckedRow<Pixel32>(y)[x] = value;
}

void TBitmapData32::CopyFrom24(TBitmapData* source) {
    auto* src = dynamic_cast<TBitmapData24*>(source);
    if (!src) return;
    SetSize(src->Width, src->Height);
    if (src->Owner && src->Owner->GetEmpty()) return;
    if (!Bits || !src->Bits) return;
    const int64_t n = static_cast<int64_t>(Width) * Height;
    const uint8_t* s = src->Bits;
    uint8_t* d = Bits;
    // Four bytes per load; the fourth belongs to the next pixel and becomes the alpha byte.
    for (int64_t i = 0; i < n - 1; ++i, s += 3, d += 4) {
        uint32_t v;
        std::memcpy(&v, s, 4);
        v |= 0xFF000000u;
        std::memcpy(d, &v, 4);
    }
    // The last pixel is read by byte, so no load reaches past the source's end.
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = 255;
}

// ---------------------------------------------------------------- 48 and 64 bits

TColor TBitmapData48::GetPixel(int32_t x, int32_t y) {
    Pixel48 p = GetRawPixel(x, y);
    return MakeColor(static_cast<uint8_t>(p.R >> 8), static_cast<uint8_t>(p.G >> 8), static_cast<uint8_t>(p.B >> 8));
}

void TBitmapData48::SetPixel(int32_t x, int32_t y, TColor color) {
    Pixel48 p;
    // Multiplying by 257 spreads 0..255 over 0..65535: 128 gives 32896, and GetPixel's shift by 8
    // gives back 128.
    p.B = static_cast<uint16_t>(GetBValue(color) * 257);
    p.G = static_cast<uint16_t>(GetGValue(color) * 257);
    p.R = static_cast<uint16_t>(GetRValue(color) * 257);
    SetRawPixel(x, y, p);
}

Pixel48 TBitmapData48::GetRawPixel(int32_t x, int32_t y) {
    CheckCoordinates(x, y);
    return UncheckedRow<Pixel48>(y)[x];
}

void TBitmapData48::SetRawPixel(int32_t x, int32_t y, Pixel48 value) {
    CheckCoordinates(x, y);
    UncheckedRow<Pixel48>(y)[x] = value;
}

TColor TBitmapData64::GetPixel(int32_t x, int32_t y) {
    Pixel64 p = GetRawPixel(x, y);
    return MakeColor(static_cast<uint8_t>(p.R >> 8), static_cast<uint8_t>(p.G >> 8), static_cast<uint8_t>(p.B >> 8));
}

void TBitmapData64::SetPixel(int32_t x, int32_t y, TColor color) {
    Pixel64 p;
    p.B = static_cast<uint16_t>(GetBValue(color) * 257);
    p.G = static_cast<uint16_t>(GetGValue(color) * 257);
    p.R = static_cast<uint16_t>(GetRValue(color) * 257);
    // A colour carries no alpha, so the pixel is made fully opaque.
    p.A = 65535;
    SetRawPixel(x, y, p);
}

Pixel64 TBitmapData64::GetRawPixel(int32_t x, int32_t y) {
    CheckCoordinates(x, y);
    return UncheckedRow<Pixel64>(y)[x];
}

void TBitmapData64::SetRawPixel(int32_t x, int32_t y, Pixel64 value) {
    CheckCoordinates(x, y);
    UncheckedRow<Pixel64>(y)[x] = value;
}

// ---------------------------------------------------------------- TGraphic

void TGraphic::Assign(const TGraphic* source) {
    // Always throws; a null source is named "nil" in the message.
    throw EConvertError(Format("Cannot assign a %s to a %s", source ? source->ClassName() : "nil", ClassName()));
}

// ---------------------------------------------------------------- TLxBitmap

TLxBitmap::TLxBitmap()
    : BitmapData(std::make_unique<TBitmapData32>(this)),
      MaskData(std::make_unique<TBitmapData1>(this)),
      ColorFinder(std::make_unique<TColorFinder>()) {}

// Starts with a 32-bit store, a 1-bit mask store and a colour finder.
TLxBitmap::~TLxBitmap() = default;

void TLxBitmap::SetHeight(int32_t value) {
    if (BitmapData) BitmapData->SetHeight(value);
}

void TLxBitmap::SetWidth(int32_t value) {
    if (BitmapData) BitmapData->SetWidth(value);
}

void TLxBitmap::SetSize(int32_t width, int32_t height) {
    if (BitmapData) BitmapData->SetSize(width, height);
}

int32_t TLxBitmap::GetHeight() const { return BitmapData ? BitmapData->Height : 0; }
int32_t TLxBitmap::GetWidth() const { return BitmapData ? BitmapData->Width : 0; }

void TLxBitmap::LoadFromFile(const std::string& fileName) {
    TFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
    LoadFromStream(stream);
}

void TLxBitmap::SaveToFile(const std::string& fileName) {
    if (GetEmpty()) throw EZelBitMapError("LxBitmap empty");
    SaveFileReplacing(fileName, [this](TStream& out) { SaveToStream(out); });
}

TPixelFormat TLxBitmap::GetPixelFormat() const {
    if (!BitmapData) return pfCustom;
    TPixelFormat pf = BitsPerPixelToPixelFormat(BitmapData->BitsPerPixel);
    return pf == pfDevice ? pfCustom : pf;
}

uint8_t TLxBitmap::GetBitsPerPixel() const {
    if (!BitmapData) return 0;
    // A 15-bit store is reported as 16 bits per pixel.
    return BitmapData->BitsPerPixel == 15 ? 16 : BitmapData->BitsPerPixel;
}

int32_t TLxBitmap::GetImageSize() const {
    if (!BitmapData) return 0;
    // Computed in 64 bits; Allocate keeps the product within kMaxImageBytes, so it fits the 32-bit
    // result.
    return static_cast<int32_t>(static_cast<int64_t>(GetHeight()) * BitmapData->LineLength);
}

void TLxBitmap::InvalidatePaletteCaches() {
    // Clears the exact-match cache and the store's colour cache, so no index found under the old
    // palette is reused.
    PaletteCacheColor = clNone;
    PaletteCacheIndex = 0;
    if (BitmapData) BitmapData->InvalidateCache();
}

void TLxBitmap::SetPalette(const TColor* colors, int32_t elements, bool swapRB, int32_t count) {
    // A negative count means use all elements: elements 256 with count 16 copies 16 entries.
    int32_t n = count >= 0 ? count : elements;
    // Throws before any entry changes when the count exceeds the source, 256 or is negative.
    if (n > elements || n > 256 || n < 0) throw EZelBitMapError(Format("Palette count out of range: %d", n));
    PaletteCount = n;
    for (int32_t i = 0; i < n; ++i) Palette[i] = swapRB ? SwapRedBlue(colors[i]) : colors[i];
    InvalidatePaletteCaches();
}

void TLxBitmap::SetPaletteArray(const TColorTableArray& source) {
    Palette = source;
    InvalidatePaletteCaches();
}

void TLxBitmap::SetLogPalette(const TMaxLogPalette* source) {
    if (!source) throw EZelBitMapError("No logical palette");
    int32_t n = source->palNumEntries;
    if (n > 256) throw EZelBitMapError(Format("Palette count out of range: %d", n));
    for (int32_t i = 0; i < n; ++i) {
        const tagPALETTEENTRY& e = source->palPalEntry[i];
        // Red goes to bits 16..23, green to 8..15 and blue to 0..7.
        Palette[i] = e.peRed << 16 | e.peGreen << 8 | e.peBlue;
    }
    PaletteCount = n;
    InvalidatePaletteCaches();
}

uint8_t TLxBitmap::ExactPaletteIndex(TColor color) {
    // Only the low 24 bits take part, so colours differing above them match the same entry.
    TColor c = color & 0xFFFFFF;
    if (c == PaletteCacheColor) return static_cast<uint8_t>(PaletteCacheIndex);
    for (int32_t i = 0; i < PaletteCount; ++i) {
        if (Palette[i] == c) {
            PaletteCacheColor = c;
            PaletteCacheIndex = static_cast<uint32_t>(i);
            return static_cast<uint8_t>(i);
        }
    }
    // A colour absent from the palette gives index 0, the same as entry 0.
    return 0;
}

int32_t TLxBitmap::NearestPaletteIndex(TColor color) const {
    // The start exceeds the largest possible distance, 3 * 255 * 255 = 195075, so the first entry
    // always replaces it; an empty palette returns 0.
    int32_t best = 1 << 24, result = 0;
    int r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    for (int32_t i = 0; i < PaletteCount; ++i) {
        TColor e = Palette[i];
        int dr = r - GetRValue(e), dg = g - GetGValue(e), db = b - GetBValue(e);
        int32_t d = dr * dr + dg * dg + db * db;
        if (d < best) {
            // An exact match ends the search at once; on equal distances the lower index is kept.
            if (color == e) return i;
            best = d;
            result = i;
        }
    }
    return result;
}

void TLxBitmap::SetAlpha(uint8_t value) {
    // Formats other than 32 bits get no per-pixel alpha, and SetAlphaChannel leaves AlphaChannel
    // false for them.
    if (GetPixelFormat() != pf32bit) {
        SetAlphaChannel(true);
        return;
    }
    for (int32_t y = 0; y < GetHeight(); ++y)
        for (Pixel32& p : BitmapData->Row<Pixel32>(y))
            if (!Transparent || MakeColor(p.R, p.G, p.B) == TransparentColor) p.A = value;
    SetAlphaChannel(true);
}

// AlphaChannel can be true only for a 32-bit store.
void TLxBitmap::SetAlphaChannel(bool value) { AlphaChannel = GetPixelFormat() == pf32bit ? value : false; }

void TLxBitmap::Clear() {
    SetWidth(0);
    SetHeight(0);
    PaletteCount = 0;
    SetTransparent(false);
}

void TLxBitmap::ClearRowsFrom(int32_t row) {
    const int32_t height = GetHeight();
    if (!BitmapData || !BitmapData->Bits || row >= height) return;
    // A negative row is clamped to 0: height 10 from row 7 clears three rows, from row -3 all ten.
    row = std::max(row, 0);
    // Straight into the buffer: clearing gives pages back, it must not make rows present first.
    const size_t lineLength = static_cast<size_t>(BitmapData->LineLength);
    ZeroBytes(BitmapData->Bits + static_cast<size_t>(row) * lineLength, static_cast<size_t>(height - row) * lineLength);
}

void TLxBitmap::ResetToNew() {
    // A fresh 32-bit store replaces whatever format was in use, and the kept store is dropped.
    BitmapData = std::make_unique<TBitmapData32>(this);
    KeptStore.reset();
    AlphaChannel = false;
    ExactPalette = false;
    StartPalette(pfCustom);
    if (ColorFinder) ColorFinder->Clear();
}

void TLxBitmap::ClearForLoad() {
    // Only a store holding pixels is moved aside into KeptStore, and an empty one of the same
    // format takes its place.
    if (BitmapData && BitmapData->Bits) {
        const TPixelFormat format = GetPixelFormat();
        std::unique_ptr<TBitmapData> empty = CreateBitmapData(this, format);
        KeptStore = std::move(BitmapData);
        BitmapData = std::move(empty);
    }
    Clear();
    StartPalette(pfCustom);
}

void TLxBitmap::Assign(const TGraphic* source) {
    const auto* src = dynamic_cast<const TLxBitmap*>(source);
    if (!src) {
        TGraphic::Assign(source);
        return;
    }
    // Assigning a bitmap to itself does nothing, since the steps below would empty it first.
    if (src == this) return;
    // The store is emptied before its format changes.
    SetWidth(0);
    SetPixelFormat(src->GetPixelFormat());
    if (src->GetEmpty()) return;
    if (src->PaletteCount > 0) SetPalette(src->Palette.data(), 256, false, src->PaletteCount);
    SetSize(src->GetWidth(), src->GetHeight());
    if (src->Transparent) SetTransparentColor(src->TransparentColor);
    else SetTransparent(false);
    // Both stores now share format and width, so the source's line length is also this store's.
    int64_t bytes = static_cast<int64_t>(GetHeight()) * src->BitmapData->LineLength;
    if (bytes > 0 && BitmapData->Bits && src->BitmapData->Bits) std::memcpy(BitmapData->Bits, src->BitmapData->Bits, static_cast<size_t>(bytes));
}

int32_t TLxBitmap::GetTransparencyMask(uint8_t tolerance, uint8_t*& bits, bool wordAlign, bool reverseBits) {
    if (GetEmpty()) return 0;
    const int32_t w = GetWidth(), h = GetHeight();
    // Bytes per mask row, rounded up: width 20 gives 3.
    int32_t rowBytes = w / 8 + (w % 8 > 0 ? 1 : 0);
    // Height goes to 0 first, so the width change reallocates an empty store.
    MaskData->SetHeight(0);
    // An odd byte count is widened to an even one: width 20 gives a 32-pixel mask of 4-byte rows.
    if (wordAlign && (rowBytes & 1)) MaskData->SetWidth((rowBytes + 1) * 8);
    else MaskData->SetWidth(w);
    MaskData->SetHeight(h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            TColor c = GetPixel(x, y);
            bool match = tolerance == 0 ? c == TransparentColor : ColorsWithinTolerance(c, TransparentColor, tolerance);
            // A set bit marks a pixel that does not match the transparent colour; bits past the
            // image width stay zero.
            MaskData->SetRawPixel(x, y, !match);
        }
    if (reverseBits) {
        uint8_t* p = MaskData->Bits;
        for (int64_t i = 0, n = MaskData->ImageBytes(); i < n; ++i) p[i] = ReverseBits(p[i]);
    }
    // The buffer stays owned by MaskData and is replaced the next time the mask is resized.
    bits = MaskData->Bits;
    return static_cast<int32_t>(MaskData->ImageBytes());
}

int32_t TLxBitmap::GetOpaqueMask(uint8_t*& bits) {
    if (GetEmpty()) return 0;
    MaskData->SetHeight(0);
    MaskData->SetWidth(GetWidth());
    MaskData->SetHeight(GetHeight());
    // Every bit is set, padding bits included.
    std::memset(MaskData->Bits, 0xFF, static_cast<size_t>(MaskData->ImageBytes()));
    bits = MaskData->Bits;
    return static_cast<int32_t>(MaskData->ImageBytes());
}

void TLxBitmap::ToGreyscale() {
    TPixelFormat f = GetPixelFormat();
    // Formats ordered before pf15bit work in a 24-bit store, and the original format is set again
    // at the end.
    if (f < pf15bit) SetPixelFormat(pf24bit);
    Grayscale = true;
    const int32_t w = GetWidth(), h = GetHeight();
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            TColor c = GetPixel(x, y);
            // The weights sum to 256, so dividing by 256 keeps 0..255: white gives 65280 / 256 =
            // 255.
            int l = (77 * GetRValue(c) + 151 * GetGValue(c) + 28 * GetBValue(c)) / 256;
            SetPixel(x, y, l * 0x010101);
        }
    SetPixelFormat(f);
}

}  // namespace lx
