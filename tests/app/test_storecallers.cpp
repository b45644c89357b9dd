// Every caller of the pixel store, from a decode to the display copy: what is present of the
// store afterwards (mincore), and that it came in a few calls rather than a page fault a page
// (the minor faults the call took). A store the caller sizes and writes whole is made present
// at once; a store whose last picture filled it stays warm for the next picture of its
// geometry; a store a picture left mostly absent gives its pages back, so that it holds no more
// than the next picture writes.
#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/lazbridge.h"
#include "base/streams.h"
#include "base/zeroedbuffer.h"
#include "core/lxbitmap.h"
#include "core/resample.h"
#include "tests/common/testutil.h"
#include "picture/bmpimage.h"
#include "widgets/headless/headless.h"

namespace lx {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' shadow memory takes faults of its own, and their slower loops would make
// large pictures dear: small pictures, whose presence is judged, not their faults.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// 36 MB at 24 bits: large enough that a store made present page by page takes thousands of
// faults where one made present in a few calls takes some hundreds (huge pages and the small
// pages at either end of the block).
constexpr int32_t kW = kSanitized ? 1024 : 4096, kH = kSanitized ? 768 : 3072;
// The run-length pictures: 8 bits, as many bytes.
constexpr int32_t kRleSide = kSanitized ? 1536 : 6144;

// A caller warm from the last picture takes no more faults than this (the line for a
// reload; the call's own small blocks take a few).
constexpr long kWarmFaults = 300;

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

using test::PresentBytes;

// Faults that count as a few calls for blocks of this many bytes made anew: a quarter of their
// pages (some hundreds come where the system gives huge pages, one a page where it does not).
long FewCalls(size_t bytes) { return static_cast<long>(bytes / PageSize() / 4); }

// Whether the faults are judged here: not under a sanitizer, and only while the system gives
// huge pages, as PrepareForWriting asks of it (without them a block made present in one call
// counts a fault a page too). Asked once, of a block of the size the rows make.
bool FaultsJudged() {
    static const bool judged = [] {
        if (kSanitized) return false;
        const size_t bytes = size_t{kW} * kH * 4;
        TZeroedBuffer block(bytes);
        const long before = MinorFaults();
        PrepareForWriting(block.data(), bytes);
        const long faults = MinorFaults() - before;
        if (faults > FewCalls(bytes)) std::printf("The system gives no huge pages now (%ld faults for %zu bytes): faults are not judged\n", faults, bytes);
        return faults <= FewCalls(bytes);
    }();
    return judged;
}

// Whether a new large block's pages are absent until written, as the system's allocator
// leaves them (ThreadSanitizer's writes its blocks): only then is a store left absent.
bool NewBlocksAbsent() {
    static const bool absent = [] {
        const size_t bytes = size_t{64} << 20;
        TZeroedBuffer block(bytes);
        return PresentBytes(block.data(), bytes) <= bytes / 4;
    }();
    return absent;
}

// ---- pictures as files in memory

void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A BMP file's headers, with a palette of 256 greys at 8 bits.
std::vector<uint8_t> BmpHeaders(int32_t width, int32_t height, int bits, uint32_t compression) {
    std::vector<uint8_t> b;
    const uint32_t paletteBytes = bits == 8 ? 1024 : 0;
    b.push_back('B');
    b.push_back('M');
    Put32(b, 0);  // file size, filled in by Finish
    Put32(b, 0);
    Put32(b, 14 + 40 + paletteBytes);
    Put32(b, 40);
    Put32(b, static_cast<uint32_t>(width));
    Put32(b, static_cast<uint32_t>(height));
    Put16(b, 1);
    Put16(b, static_cast<uint32_t>(bits));
    Put32(b, compression);
    for (int i = 0; i < 5; ++i) Put32(b, 0);
    for (uint32_t i = 0; i < paletteBytes / 4; ++i) Put32(b, i * 0x010101);
    return b;
}
void Finish(std::vector<uint8_t>& b) {
    const auto size = static_cast<uint32_t>(b.size());
    for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<uint8_t>(size >> (8 * i));
}

// An uncompressed 24-bit picture.
std::vector<uint8_t> Bmp24(int32_t width, int32_t height) {
    std::vector<uint8_t> b = BmpHeaders(width, height, 24, 0);
    const size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    const size_t start = b.size();
    b.resize(start + rowBytes * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
        for (size_t i = 0; i < static_cast<size_t>(width) * 3; ++i) b[start + y * rowBytes + i] = static_cast<uint8_t>(i + y);
    Finish(b);
    return b;
}

// A run-length 8-bit picture whose first rows (the bottom ones, as the file stores them) are
// painted in runs of 200 and whose file then ends: painted whole, or a few rows of a picture
// claiming many.
std::vector<uint8_t> BmpRle8(int32_t side, int32_t paintedRows) {
    std::vector<uint8_t> b = BmpHeaders(side, side, 8, 1);
    for (int32_t y = 0; y < paintedRows; ++y) {
        for (int32_t x = 0; x < side; x += 200) {
            b.push_back(static_cast<uint8_t>(std::min(200, side - x)));
            b.push_back(static_cast<uint8_t>(1 + (x / 200 + y) % 255));
        }
        b.push_back(0);
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(1);
    Finish(b);
    return b;
}

void LoadBmp(TBMPImage& image, const std::vector<uint8_t>& file) {
    TReadOnlyMemoryStream stream(file.data(), file.size());
    image.LoadFromStream(stream);
}

// A 24-bit picture written whole through its rows.
std::unique_ptr<TLxBitmap> Picture(int32_t width, int32_t height) {
    auto b = std::make_unique<TLxBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(width, height);
    for (int32_t y = 0; y < height; ++y) std::memset(b->GetScanLine(y), 0x40 + y % 64, static_cast<size_t>(b->BitmapData->LineLength));
    return b;
}

// ---- the table

struct TBlock {
    const void* Data = nullptr;
    size_t Bytes = 0;
};
TBlock StoreOf(const TLxBitmap& b) { return {b.BitmapData->Bits, static_cast<size_t>(b.BitmapData->ImageBytes())}; }

// What a row's call starts from and leaves.
struct TState {
    std::unique_ptr<TLxBitmap> Source, Target;
    TBMPImage Image;
    widgets::TBitmap Shown;
};

enum class TPresent {
    Whole,  // every page of the block
    Few,    // at most a megabyte and the rows written
};
enum class TFaults {
    FewCalls,  // made anew, in a few calls
    Warm,      // kept from the last picture
};

struct TRow {
    const char* Name;
    std::function<void(TState&)> Setup;  // not counted
    std::function<void(TState&)> Call;   // its faults counted
    std::function<TBlock(TState&)> Block;
    TPresent Present;
    TFaults Faults;
    size_t FreshBytes;  // the blocks the call makes anew (for FewCalls)
};

const size_t kBytes24 = size_t{kW} * kH * 3, kBytes32 = size_t{kW} * kH * 4, kRleBytes = size_t{kRleSide} * kRleSide;

TEST(StoreCallers, PresentInAFewCallsWarmOnReuseAndAbsentWhereNotWritten) {
    static const std::vector<uint8_t> bmp = Bmp24(kW, kH), smallBmp = Bmp24(kW / 2, kH / 2);
    static const std::vector<uint8_t> painted = BmpRle8(kRleSide, kRleSide), sparse = BmpRle8(kRleSide, 10);
    static const std::vector<uint8_t> lxb = [] {
        TMemoryStream stream;
        Picture(kW, kH)->SaveToStream(stream);
        return stream.Bytes();
    }();
    auto image = [](TState& s) { return StoreOf(s.Image); };
    auto target = [](TState& s) { return StoreOf(*s.Target); };
    auto nothing = [](TState&) {};
    const TRow rows[] = {
        {"decode into a new object", nothing, [](TState& s) { LoadBmp(s.Image, bmp); }, image, TPresent::Whole, TFaults::FewCalls,
         kBytes24},
        {"decode into a used object of the same geometry", [](TState& s) { LoadBmp(s.Image, bmp); },
         [](TState& s) { LoadBmp(s.Image, bmp); }, image, TPresent::Whole, TFaults::Warm, 0},
        {"decode into a used object of another geometry", [](TState& s) { LoadBmp(s.Image, smallBmp); },
         [](TState& s) { LoadBmp(s.Image, bmp); }, image, TPresent::Whole, TFaults::FewCalls, kBytes24},
        {"run-length decode painted whole, into a used object",
         [](TState& s) {
             LoadBmp(s.Image, painted);
             LoadBmp(s.Image, painted);
         },
         [](TState& s) { LoadBmp(s.Image, painted); }, image, TPresent::Whole, TFaults::Warm, 0},
        // A file claiming more rows than it paints: the store its last load left mostly absent
        // is given back, not written, so the next load holds its own rows only.
        {"run-length decode of a few rows, into a used object",
         [](TState& s) {
             LoadBmp(s.Image, sparse);
             LoadBmp(s.Image, sparse);
         },
         [](TState& s) { LoadBmp(s.Image, sparse); }, image, TPresent::Few, TFaults::FewCalls, kRleBytes},
        {"LXB load into a new object", nothing,
         [](TState& s) {
             s.Target = std::make_unique<TLxBitmap>();
             TReadOnlyMemoryStream stream(lxb.data(), lxb.size());
             s.Target->LoadFromStream(stream);
         },
         target, TPresent::Whole, TFaults::FewCalls, kBytes24},
        {"SetSize, every row then written", nothing, [](TState& s) { s.Target = Picture(kW, kH); }, target, TPresent::Whole,
         TFaults::FewCalls, kBytes24},
        {"SetPixelFormat", [](TState& s) { s.Target = Picture(kW, kH); }, [](TState& s) { s.Target->SetPixelFormat(pf32bit); },
         target, TPresent::Whole, TFaults::FewCalls, kBytes32},
        {"Assign", [](TState& s) { s.Source = Picture(kW, kH); },
         [](TState& s) {
             s.Target = std::make_unique<TLxBitmap>();
             s.Target->Assign(s.Source.get());
         },
         target, TPresent::Whole, TFaults::FewCalls, kBytes24},
        // The target, the first pass's picture (a quarter of the rows) and the copy into the source.
        {"resampling", [](TState& s) { s.Target = Picture(kW / 4, kH / 4); },
         [](TState& s) { Stretch(kW, kH, sfBox, 0, s.Target.get()); }, target, TPresent::Whole, TFaults::FewCalls,
         2 * kBytes24 + kBytes24 / 4},
        {"the display copy", [](TState& s) { s.Source = Picture(kW, kH); },
         [](TState& s) { CopyBitmapToLcl(s.Source.get(), s.Shown, true); },
         [](TState& s) { return TBlock{s.Shown.Handle()->Pixels.data(), s.Shown.Handle()->Pixels.size() * sizeof(widgets::TWColor)}; },
         TPresent::Whole, TFaults::FewCalls, kBytes32},
    };
    // The display copy is weighed against the memory left: this machine's does not count here.
    widgets::headless::Instance().Reset();
    widgets::headless::Instance().Memory = uint64_t{1} << 34;
    const bool judged = FaultsJudged(), absentJudged = NewBlocksAbsent();
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TState state;
        row.Setup(state);
        const long before = MinorFaults();
        row.Call(state);
        const long faults = MinorFaults() - before;
        const TBlock block = row.Block(state);
        ASSERT_NE(block.Data, nullptr);
        const size_t present = PresentBytes(block.Data, block.Bytes);
        if (row.Present == TPresent::Whole) EXPECT_GE(present, block.Bytes);
        else if (absentJudged) EXPECT_LE(present, (size_t{1} << 20) + 10 * size_t{kRleSide} + 2 * PageSize());
        if (!judged) continue;
        if (row.Faults == TFaults::Warm) EXPECT_LE(faults, kWarmFaults);
        else EXPECT_LE(faults, FewCalls(row.FreshBytes));
    }
    widgets::headless::Instance().Reset();
}

}  // namespace
}  // namespace lx
#endif
