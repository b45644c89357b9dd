// The bitmap, its pixel stores and the raster core's module-level types and functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>

#include "base/exceptions.h"
#include "base/streams.h"
#include "base/zeroedbuffer.h"
#include "core/imagegeometry.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "lxbitmap's pixel stores assume a little-endian machine"
#endif

namespace lx {

// ---------------------------------------------------------------- types

using TColor = int32_t;  // $00BBGGRR, red in the lowest byte
using PColor = TColor*;

constexpr TColor clNone = 0x1FFFFFFF;  // "no colour": empty caches, pixel of a bitmap without store

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pf48bit, pf64bit, pfCustom };
enum TReductionMode { rmOptimized = 0, rmFixed = 1 };
enum TProgressStage { psStarting, psRunning, psEnding };
enum TBrushStyle { bsSolid, bsClear };

using TColorTableArray = std::array<TColor, 256>;
using PColorTableArray = TColorTableArray*;
using TColorTableArray16 = std::array<TColor, 16>;

#pragma pack(push, 1)
struct TRGBQuad {
    uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct TRGBTriple {
    uint8_t rgbtBlue, rgbtGreen, rgbtRed;
};
struct Pixel24 {
    uint8_t B, G, R;
};
struct Pixel32 {
    uint8_t B, G, R, A;
};
struct Pixel48 {
    uint16_t B, G, R;
};
struct Pixel64 {
    uint16_t B, G, R, A;
};
#pragma pack(pop)
static_assert(sizeof(Pixel24) == 3 && sizeof(Pixel32) == 4 && sizeof(Pixel48) == 6 && sizeof(Pixel64) == 8, "packed pixels");

using Nibble = uint8_t;  // 0..15
using TRGBQuadArray256 = std::array<TRGBQuad, 256>;

// One row of pixel records over a store's buffer: the scan line seen as an array of
// its pixels, without copying. A row never owns its pixels; it is valid until the
// store is resized or replaced. Like the scan line itself, indexing is not checked.
template <class T>
class TPixelRow {
public:
    using value_type = T;

    TPixelRow() = default;
    TPixelRow(T* pixels, int32_t count) : FPixels(pixels), FCount(count) {}
    // A row of records is also a row of read-only records.
    template <class U, class = std::enable_if_t<std::is_same_v<const U, T>>>
    TPixelRow(const TPixelRow<U>& row) : FPixels(row.data()), FCount(row.size()) {}

    T& operator[](ptrdiff_t x) const { return FPixels[x]; }
    T* begin() const { return FPixels; }
    T* end() const { return FPixels + FCount; }
    T* data() const { return FPixels; }
    int32_t size() const { return FCount; }
    bool empty() const { return FCount == 0; }

private:
    T* FPixels = nullptr;
    int32_t FCount = 0;
};

// The rows of the stores: indices of the 8-bit store, words of the 15- and 16-bit
// stores, and the raw records of the 24- to 64-bit stores (the 1- and 4-bit stores
// pack several pixels into a byte and have no row of records).
using APixel8 = TPixelRow<uint8_t>;
using APixel16 = TPixelRow<uint16_t>;
using APixel24 = TPixelRow<Pixel24>;
using APixel32 = TPixelRow<Pixel32>;
using APixel48 = TPixelRow<Pixel48>;
using APixel64 = TPixelRow<Pixel64>;
// The same 24- and 32-bit rows with the field names of the BMP colour records.
using TRGBTripleArray = TPixelRow<TRGBTriple>;
using TRGBQuadArray = TPixelRow<TRGBQuad>;

// The logical-palette record: four bytes per entry; SetLogPalette takes byte 0
// as blue, byte 1 as green and byte 2 as red.
struct tagPALETTEENTRY {
    uint8_t peRed, peGreen, peBlue, peFlags;
};
struct TMaxLogPalette {
    uint16_t palVersion;
    uint16_t palNumEntries;
    tagPALETTEENTRY palPalEntry[256];
};
using PMaxLogPalette = TMaxLogPalette*;
static_assert(sizeof(TMaxLogPalette) == 1028, "logical palette record");

struct TRect {
    int32_t Left, Top, Right, Bottom;
};

// ---------------------------------------------------------------- exceptions

class EZelBitMapError : public Exception {
public:
    using Exception::Exception;
};

// Raised by the extended readers for damaged or unsupported files.
class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

// ---------------------------------------------------------------- colour helpers

inline uint8_t GetRValue(TColor c) { return static_cast<uint8_t>(c); }
inline uint8_t GetGValue(TColor c) { return static_cast<uint8_t>(c >> 8); }
inline uint8_t GetBValue(TColor c) { return static_cast<uint8_t>(c >> 16); }
inline TColor MakeColor(uint8_t r, uint8_t g, uint8_t b) { return r | (g << 8) | (b << 16); }

TPixelFormat BitsPerPixelToPixelFormat(uint8_t bpp);
int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator);
TColor SwapRedBlue(TColor color);
uint8_t ReverseBits(uint8_t value);
bool ColorsWithinTolerance(TColor a, TColor b, uint8_t tolerance);

// Start-up tables of the bitmap module.
extern const std::array<TColor, 216>& WebPalette;  // 6 x 6 x 6 web-safe colours
extern const std::array<TColor, 256>& GreyPalette; // entry i = i * $010101

// ---------------------------------------------------------------- pixel stores

class TLxBitmap;
class TColorFinder;

class TBitmapData {
public:
    TBitmapData(TLxBitmap* owner, uint8_t bitsPerPixel) : BitsPerPixel(bitsPerPixel), Owner(owner) {}
    virtual ~TBitmapData();
    TBitmapData(const TBitmapData&) = delete;
    TBitmapData& operator=(const TBitmapData&) = delete;

    const uint8_t BitsPerPixel;
    TLxBitmap* const Owner;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t LineLength = 0;
    uint8_t* Bits = nullptr;  // Height * LineLength bytes, rows top-down, unpadded; null when empty

    // While a decoder writes a store sized for its file's claim, a row is made present as it
    // is reached (see TWriteFront): no faster than the file's data arrives to fill the rows.
    uint8_t* GetScanLine(int32_t row) const {
        const ptrdiff_t offset = static_cast<ptrdiff_t>(row) * LineLength;
        if (!Front.Covers(offset, offset + LineLength)) ReachRow(row);
        return Bits + offset;
    }
    // Row y as its Width pixel records: Row<Pixel24>(y) of a 24-bit store is an APixel24,
    // Row<const uint16_t>(y) of a 15- or 16-bit store a read-only APixel16. The record must
    // be as large as the store's pixel and y inside the store, or EZelBitMapError is raised.
    template <class T>
    TPixelRow<T> Row(int32_t y) const {
        static_assert(std::is_trivially_copyable_v<T>, "pixel records are plain bytes");
        if (y < 0 || y >= Height || PixelBytes() != sizeof(T)) RaiseRowError(y, sizeof(T));
        return UncheckedRow<T>(y);
    }
    // Bytes of one pixel: 1 for 8 bits, 2 for 15 and 16, 3, 4, 6 and 8 for 24 to 64 bits;
    // 0 for the 1- and 4-bit stores, whose pixels share bytes.
    int32_t PixelBytes() const { return BitsPerPixel < 8 ? 0 : (BitsPerPixel + 7) / 8; }
    virtual TColor GetPixel(int32_t x, int32_t y) = 0;
    virtual void SetPixel(int32_t x, int32_t y, TColor color) = 0;
    virtual void SetWidth(int32_t value);
    virtual void SetHeight(int32_t value);
    // Both sides with one reallocation.
    void SetSize(int32_t width, int32_t height);
    virtual void Realloc();
    // Width, height and a new zero-filled buffer in one step, for a decoder sizing the store
    // for what its file claims. Its pages come present only as rows are written, so that a
    // file claiming more rows than it holds costs no more than the rows it fills. dense, during
    // the owner's load (TDecodeScope): the rows are made present a step ahead of the
    // writer as GetScanLine reaches them (PrepareForWriting: huge pages while there are free
    // ones, the pages in a few calls rather than a fault each); a sparse writer (a run-length
    // image that skips most rows) leaves it off, or a band would be made present for each of
    // the few rows it touches. Once the load has ended, a row read makes nothing present
    // beyond what the reader touches. SetWidth, SetHeight and SetSize make the whole buffer
    // present at once.
    void Allocate(int32_t width, int32_t height, bool dense);
    // Makes the whole buffer present at once, for a decoder that fills it as one block rather
    // than row by row, once it has weighed its claim against the bytes its file holds.
    void PrepareAllRows();
    // A decoder is about to write the rows of this (new or emptied) buffer: they are made
    // present as they are reached. StopFollowing: no more (the load has ended).
    void FollowWrites();
    void StopFollowing() { Front.Stop(); }
    // Empties the one-entry colour cache (the indexed stores have one).
    virtual void InvalidateCache() {}

    // True inside the store; raises "Pixel coordinates out of range" otherwise.
    bool CheckCoordinates(int32_t x, int32_t y) const;
    bool InRange(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < Width && y < Height; }
    // Bytes per row for a width at this store's bit count.
    int64_t RowBytes(int64_t width) const;
    int64_t ImageBytes() const { return static_cast<int64_t>(Height) * LineLength; }

protected:
    // Row without its checks, for the pixel accessors, which have checked the coordinates.
    template <class T>
    TPixelRow<T> UncheckedRow(int32_t y) const {
        return TPixelRow<T>(reinterpret_cast<T*>(GetScanLine(y)), Width);
    }

private:
    void ReleaseBits();
    [[noreturn]] void RaiseRowError(int32_t y, size_t recordBytes) const;
    void ReachRow(int32_t row) const;

    mutable TWriteFront Front;
};

class TBitmapData1 : public TBitmapData {
public:
    explicit TBitmapData1(TLxBitmap* owner) : TBitmapData(owner, 1) {}
    TColor GetPixel(int32_t x, int32_t y) override;
    void SetPixel(int32_t x, int32_t y, TColor color) override;
    bool GetRawPixel(int32_t x, int32_t y);
    // No range check: callers stay inside the buffer.
    void SetRawPixel(int32_t x, int32_t y, bool value) {
        uint8_t* p = Bits + static_cast<ptrdiff_t>(y) * LineLength + (x >> 3);
        uint8_t bit = static_cast<uint8_t>(1u << (x & 7));
        if (value) *p |= bit; else *p &= static_cast<uint8_t>(~bit);
    }
};

class TBitmapData4 : public TBitmapData {
public:
    explicit TBitmapData4(TLxBitmap* owner) : TBitmapData(owner, 4) {}
    TColor GetPixel(int32_t x, int32_t y) override;
    void SetPixel(int32_t x, int32_t y, TColor color) override;
    void InvalidateCache() override { CachedColor = clNone; CachedIndex = 0; }
    Nibble GetRawPixel(int32_t x, int32_t y);
    void SetRawPixel(int32_t x, int32_t y, Nibble value);
    uint8_t CachedIndex = 0;
    TColor CachedColor = clNone;
};

class TBitmapData8 : public TBitmapData {
public:
    explicit TBitmapData8(TLxBitmap* owner) : TBitmapData(owner, 8) {}
    TColor GetPixel(int32_t x, int32_t y) override;
    void SetPixel(int32_t x, int32_t y, TColor color) override;
    void InvalidateCache() override { CachedColor = clNone; CachedIndex = 0; }
    uint8_t GetRawPixel(int32_t x, int32_t y);
    void SetRawPixel(int32_t x, int32_t y, uint8_t value);
    uint8_t CachedIndex = 0;
    TColor CachedColor = clNone;
};

class TBitmapData15 : public TBitmapData {
public:
    explicit TBitmapData15(TLxBitmap* owner) : TBitmapData(owner, 15) {}
    TColor GetPixel(int32_t x, int32_t y) override;
    void SetPixel(int32_t x, int32_t y, TColor color) override;
};

class TBitmapData16 : public TBitmapData {
public:
    explicit TBitmapData16(TLxBitmap* owner) : TBitmapData(owner, 16) {}
    TColor GetPixel(int32_t x, int32_t y) override;
    void SetPixel(int32_t x, int32_t y, TColor color) override;
};

class TBitmapData24 : public TBitmapData {
public:
    explicit TBitmapData24(TLxBitmap* owner) : TBitmapData(owner, 24) {}
    TColor GetPixel(int32_t x, int32_t y) override;
    void SetPixel(int32_t x, int32_t y, TColor color) override;
    Pixel24 GetRawPixel(int32_t x, int32_t y);
    void SetRawPixel(int32_t x, int32_t y, Pixel24 value);
    void CopyFrom32(TBitmapData* source);
};

class TBitmapData32 : public TBitmapData {
public:
    explicit TBitmapData32(TLxBitmap* owner) : TBitmapData(owner, 32) {}
    TColor GetPixel(int32_t x, int32_t y) override;
    void SetPixel(int32_t x, int32_t y, TColor color) override;
    Pixel32 GetRawPixel(int32_t x, int32_t y);
    void SetRawPixel(int32_t x, int32_t y, Pixel32 value);
    void CopyFrom24(TBitmapData* source);
};

class TBitmapData48 : public TBitmapData {
public:
    explicit TBitmapData48(TLxBitmap* owner) : TBitmapData(owner, 48) {}
    TColor GetPixel(int32_t x, int32_t y) override;
    void SetPixel(int32_t x, int32_t y, TColor color) override;
    Pixel48 GetRawPixel(int32_t x, int32_t y);
    void SetRawPixel(int32_t x, int32_t y, Pixel48 value);
};

class TBitmapData64 : public TBitmapData {
public:
    explicit TBitmapData64(TLxBitmap* owner) : TBitmapData(owner, 64) {}
    TColor GetPixel(int32_t x, int32_t y) override;
    void SetPixel(int32_t x, int32_t y, TColor color) override;
    Pixel64 GetRawPixel(int32_t x, int32_t y);
    void SetRawPixel(int32_t x, int32_t y, Pixel64 value);
};

// A new, empty store for a pixel format (pfDevice and pfCustom give 32 bits).
std::unique_ptr<TBitmapData> CreateBitmapData(TLxBitmap* owner, TPixelFormat format);

// ---------------------------------------------------------------- bitmap

// The raster core's own graphic base: a persistent object with assign.
class TGraphic {
public:
    virtual ~TGraphic() = default;
    // Assign from another object; the base raises the assign error.
    virtual void Assign(const TGraphic* source);
    virtual const char* ClassName() const { return "TGraphic"; }
};

class TBrush {
public:
    TColor Color = 0;
    TBrushStyle Style = bsSolid;
};

class TPen {
public:
    TColor Color = 0;
};

class TLxBitmap : public TGraphic {
public:
    TLxBitmap();
    ~TLxBitmap() override;
    TLxBitmap(const TLxBitmap&) = delete;
    TLxBitmap& operator=(const TLxBitmap&) = delete;
    const char* ClassName() const override { return "TLxBitmap"; }

    // Fields, read directly by the codecs and readers.
    std::unique_ptr<TBitmapData> BitmapData;
    std::unique_ptr<TBitmapData1> MaskData;
    TColorTableArray Palette{};
    int32_t PaletteCount = 0;
    uint32_t PaletteCacheIndex = 0;
    TColor PaletteCacheColor = clNone;
    bool ExactPalette = false;
    TReductionMode ReductionMode = rmOptimized;
    std::unique_ptr<TColorFinder> ColorFinder;
    bool Grayscale = false;
    TColor TransparentColor = 0;
    bool Transparent = false;
    bool AlphaChannel = false;

    // Virtual operations.
    virtual void SetHeight(int32_t value);
    virtual void SetWidth(int32_t value);
    virtual int32_t GetHeight() const;
    virtual int32_t GetWidth() const;
    virtual bool GetTransparent() const { return Transparent; }
    virtual void SetTransparent(bool value) { Transparent = value; }
    virtual bool GetEmpty() const { return GetWidth() <= 0 || GetHeight() <= 0; }
    // The LXB stream; the image classes override these for their formats,
    // and the picture front end loads and saves through them.
    virtual void LoadFromStream(TStream& stream);
    virtual void SaveToStream(TStream& stream);
    // Open the file and call the stream operations above ("LxBitmap empty" for an
    // empty bitmap's save, before the file is created). The save goes through
    // SaveFileReplacing: a failed save leaves an existing file as it was.
    virtual void LoadFromFile(const std::string& fileName);
    virtual void SaveToFile(const std::string& fileName);

    // Width and height with a single reallocation (the pixels are discarded).
    void SetSize(int32_t width, int32_t height);
    // Prepares the bitmap for a decode in one step: a zero-filled store of the pixel format and
    // size (the store the bitmap has, cleared, when it has that format and size already; a new
    // one otherwise), the old pixels dropped without conversion, the alpha and exact-palette flags
    // cleared, no palette (count 0 and every entry black, so that an index beyond the palette
    // the decoder sets shows black, not a colour of the picture before), then the
    // black-and-white palette for 1 bit and an empty colour finder for 4 and 8 bits (as
    // converting an empty bitmap does); transparency stays for the decoder to set. Raises
    // EZelBitMapError for a size the stores refuse, and leaves the bitmap as it was then.
    // sparse: the decoder may leave most rows untouched. clearReused false: the decoder writes
    // or clears every row itself, so a kept store is not cleared first.
    // A store kept aside by ClearForLoad counts as the bitmap's own here; it is freed when the
    // picture does not fit it.
    void BeginImage(TPixelFormat format, int32_t width, int32_t height, bool sparse = false, bool clearReused = true);

    uint8_t* GetScanLine(int32_t row) const { return BitmapData ? BitmapData->GetScanLine(row) : nullptr; }
    TColor GetPixel(int32_t x, int32_t y) const { return BitmapData ? BitmapData->GetPixel(x, y) : clNone; }
    void SetPixel(int32_t x, int32_t y, TColor color) {
        if (BitmapData) BitmapData->SetPixel(x, y, color);
    }
    TPixelFormat GetPixelFormat() const;
    // Converts to another pixel format; lowering an indexed image passes through 24 bits.
    void SetPixelFormat(TPixelFormat value);
    // The conversion proper, from whatever format the bitmap has now.
    void ChangePixelFormat(TPixelFormat value);
    // Collects the distinct colours in order of first appearance into colors (which must hold
    // limit + 1 entries); false, with the first colour too many in colors[limit], when there
    // are more than limit.
    bool CollectColors(uint8_t limit, TColor* colors, int32_t elements);
    // Number of distinct colours; -1 as soon as limit of them were seen (limit 0: no limit).
    int32_t CountColors(int32_t limit);
    // Moves every pixel onto the 6 x 6 x 6 grid of the web palette.
    void Posterize();
    uint8_t GetBitsPerPixel() const;
    int32_t GetImageSize() const;

    void SetPalette(const TColor* colors, int32_t elements, bool swapRB, int32_t count);
    template <size_t N>
    void SetPalette(const std::array<TColor, N>& colors, bool swapRB, int32_t count) {
        SetPalette(colors.data(), static_cast<int32_t>(N), swapRB, count);
    }
    PColorTableArray GetPalette() { return &Palette; }
    PColorTableArray GetPalettePtr() { return &Palette; }
    void SetPaletteArray(const TColorTableArray& source);
    void SetLogPalette(const TMaxLogPalette* source);
    uint8_t ExactPaletteIndex(TColor color);
    int32_t NearestPaletteIndex(TColor color) const;
    // Empties the bitmap's and the store's palette caches.
    void InvalidatePaletteCaches();

    void SetTransparentColor(TColor value) {
        TransparentColor = value;
        Transparent = true;
    }
    void SetAlpha(uint8_t value);
    void SetAlphaChannel(bool value);
    void Clear();
    // Clear for a picture a decoder is about to load: afterwards the bitmap is as Clear leaves
    // it, with every palette entry black too (as in a new bitmap), but its pixel store is kept
    // aside, so that BeginImage can take it back for a picture of its bit depth, width and
    // height (a warm buffer costs a fraction of fresh pages, which fault in one by one).
    // Loads hold a TLoadTarget, which frees a store no picture took.
    void ClearForLoad();
    void ReleaseKeptStore() { KeptStore.reset(); }
    // Zeros the rows from row to the bottom (nothing without pixels): what a decoder that
    // does not clear a reused store did not reach.
    void ClearRowsFrom(int32_t row);
    // The end of a load that succeeds without a picture: the bitmap becomes what a new one is
    // (an empty 32-bit store, no palette, every entry black, no alpha), whatever it held
    // before; its transparency, which is the caller's, stays.
    void ResetToNew();
    void Assign(const TGraphic* source) override;
    int32_t GetTransparencyMask(uint8_t tolerance, uint8_t*& bits, bool wordAlign, bool reverseBits);
    int32_t GetOpaqueMask(uint8_t*& bits);
    void ToGreyscale();

    TLxBitmap* GetHandle() { return this; }
    void ResetHandle(int32_t) {}
    // Progress hook of the extended readers; does nothing here.
    virtual void Progress(void* sender, TProgressStage stage, uint8_t percentDone, bool redrawNow, const TRect& r, const std::string& msg) {}

private:
    // The palette a picture of the format starts with: none (count 0, every entry black), but
    // the black-and-white one for 1 bit. A load begins with it (ClearForLoad with none), so that
    // whatever part of the palette the file does not set shows what it shows in a new bitmap.
    void StartPalette(TPixelFormat format);
    std::unique_ptr<TBitmapData> KeptStore;
    // A decoder is writing (TDecodeScope): a store sized for its file follows its writes.
    bool FDecoding = false;
    friend class TDecodeScope;
    friend class TBitmapData;
};

// One load into a bitmap: clears it for the load (ClearForLoad) and, when the load is over,
// frees the store it kept aside if no picture took it. Loads may nest (an image class around
// its decoder): the inner one finds the bitmap empty and keeps what the outer one set aside.
class TLoadTarget {
public:
    explicit TLoadTarget(TLxBitmap& bitmap) : FBitmap(bitmap) { bitmap.ClearForLoad(); }
    ~TLoadTarget() { FBitmap.ReleaseKeptStore(); }
    TLoadTarget(const TLoadTarget&) = delete;
    TLoadTarget& operator=(const TLoadTarget&) = delete;

private:
    TLxBitmap& FBitmap;
};

// A decoder writing a bitmap: while it lasts, a store BeginImage sizes for the file's claim
// is made present a step ahead of the rows the decoder reaches (see TBitmapData::Allocate);
// when the outermost scope ends, successfully or not, that stops, so that rows read later
// make nothing present beyond what the reader touches.
class TDecodeScope {
public:
    explicit TDecodeScope(TLxBitmap* bitmap) : FBitmap(bitmap), FOuter(bitmap && !bitmap->FDecoding) {
        if (FOuter) bitmap->FDecoding = true;
    }
    ~TDecodeScope() {
        if (!FOuter) return;
        FBitmap->FDecoding = false;
        if (FBitmap->BitmapData) FBitmap->BitmapData->StopFollowing();
    }
    TDecodeScope(const TDecodeScope&) = delete;
    TDecodeScope& operator=(const TDecodeScope&) = delete;

private:
    TLxBitmap* FBitmap;
    bool FOuter;
};

}  // namespace lx
