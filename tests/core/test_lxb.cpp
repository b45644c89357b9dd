// The LXB stream format and the zlib streams under it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <vector>

#include "base/zstreams.h"
#include "core/lxbitmap.h"
#include "tests/common/bytewriter.h"
#include "tests/common/testutil.h"

using namespace lx;
using lx::test::PutLE32;

namespace {
// std::mt19937 with the same seed always gives the same bytes, so a failing case repeats exactly.
std::vector<uint8_t> Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng() % 7 == 0 ? rng() : 0x40);  // compressible, not trivial
    return v;
}

// A bitmap of the format with random pixel bytes and, when indexed, a palette.
std::unique_ptr<TLxBitmap> Filled(TPixelFormat pf, int w, int h, unsigned seed = 1) {
    auto b = std::make_unique<TLxBitmap>();
    b->SetPixelFormat(pf);
    b->SetSize(w, h);
    auto bytes = Random(static_cast<size_t>(b->GetImageSize()), seed);
    if (!bytes.empty()) std::memcpy(b->BitmapData->Bits, bytes.data(), bytes.size());
    // Formats up to pf8bit are indexed. They get 2, 16 or 200 palette entries, each a different
    // multiple of 0x01020304.
    if (pf <= pf8bit) {
        std::vector<TColor> pal;
        int n = pf == pf1bit ? 2 : pf == pf4bit ? 16 : 200;
        for (int i = 0; i < n; ++i) pal.push_back(static_cast<TColor>(0x01020304u * static_cast<uint32_t>(i + 1)));
        b->SetPalette(pal.data(), n, false, -1);
    }
    return b;
}

std::vector<uint8_t> Save(TLxBitmap& b) {
    TMemoryStream s;
    b.SaveToStream(s);
    // SaveToStream leaves the stream rewound to 0, so the returned bytes start at the header.
    EXPECT_EQ(s.Position(), 0);
    return s.Bytes();
}

// Skips the 23-byte header and inflates the rest into at most 1 MiB, which the test images fit
// within.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& lxb) {
    std::vector<uint8_t> out(1 << 20);
    uLongf n = out.size();
    EXPECT_EQ(uncompress(out.data(), &n, lxb.data() + 23, lxb.size() - 23), Z_OK);
    out.resize(n);
    return out;
}

// A stream with the given header fields and an uncompressed body.
std::vector<uint8_t> Craft(uint8_t bpp, int32_t w, int32_t h, const std::vector<uint8_t>& body, uint8_t version = 1) {
    // The 23-byte header holds "LXB", the version, bits per pixel, width and height as
    // little-endian 32-bit values, then the fields 1, 100, 0 and 0 that the round-trip test also
    // finds in saved streams. The body goes through zlib's compress.
    std::vector<uint8_t> s = {'L', 'X', 'B', version, bpp};
    PutLE32(s, w);
    PutLE32(s, h);
    s.push_back(1);
    PutLE32(s, 100);
    s.push_back(0);
    PutLE32(s, 0);
    std::vector<uint8_t> z(compressBound(body.size()));
    uLongf n = z.size();
    EXPECT_EQ(compress(z.data(), &n, body.data(), body.size()), Z_OK);
    s.insert(s.end(), z.begin(), z.begin() + static_cast<long>(n));
    return s;
}

void Load(TLxBitmap& b, const std::vector<uint8_t>& bytes) {
    TReadOnlyMemoryStream s(bytes.data(), bytes.size());
    b.LoadFromStream(s);
    // A successful load must also leave the stream rewound to 0.
    EXPECT_EQ(s.Position(), 0);
}

// Returns the message of any Exception the load throws, or an empty string when the load succeeds.
std::string LoadError(TLxBitmap& b, const std::vector<uint8_t>& bytes) {
    try {
        TReadOnlyMemoryStream s(bytes.data(), bytes.size());
        b.LoadFromStream(s);
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}
}  // namespace

// Each format is saved, its header and inflated body are checked byte by byte, and the stream is
// loaded back. lineLength is the unpadded row size: 7 pixels at 4 bits are 28 bits, so 4 bytes,
// and 11 pixels at 15 bits take 22.
TEST(Lxb, RoundTripEveryPixelFormat) {
    struct Case {
        TPixelFormat pf;
        int w, h, bpp, lineLength;
    } cases[] = {
        {pf1bit, 9, 5, 1, 2},   {pf4bit, 7, 5, 4, 4},   {pf8bit, 13, 6, 8, 13},   {pf15bit, 11, 4, 15, 22}, {pf16bit, 11, 4, 16, 22},
        {pf24bit, 10, 3, 24, 30}, {pf32bit, 10, 3, 32, 40}, {pf48bit, 5, 3, 48, 30}, {pf64bit, 5, 3, 64, 40},
    };
    for (const Case& c : cases) {
        auto b = Filled(c.pf, c.w, c.h, static_cast<unsigned>(c.bpp));
        auto bytes = Save(*b);
        ASSERT_GE(bytes.size(), 23u);
        EXPECT_EQ(std::memcmp(bytes.data(), "LXB\x01", 4), 0);
        EXPECT_EQ(bytes[4], c.bpp);
        // Width and height are below 256, so their low bytes alone identify them.
        EXPECT_EQ(bytes[5], c.w);
        EXPECT_EQ(bytes[9], c.h);
        EXPECT_EQ(bytes[13], 1);
        EXPECT_EQ(bytes[14], 100);
        EXPECT_EQ(bytes[18], 0);
        // Body: palette (indexed only), pixel byte count, rows as stored.
        auto body = Inflate(bytes);
        size_t at = 0;
        // Indexed bodies start with a 2-byte little-endian palette count and 4 bytes per entry.
        // The 4-byte pixel count and the rows follow.
        if (c.bpp <= 8) {
            ASSERT_EQ(body[0] | body[1] << 8, b->PaletteCount);
            at = 2 + 4 * static_cast<size_t>(b->PaletteCount);
        }
        int32_t count;
        std::memcpy(&count, body.data() + at, 4);
        EXPECT_EQ(count, c.h * c.lineLength) << c.bpp;
        ASSERT_EQ(body.size(), at + 4 + static_cast<size_t>(count));
        EXPECT_EQ(std::memcmp(body.data() + at + 4, b->BitmapData->Bits, static_cast<size_t>(count)), 0);

        TLxBitmap r;
        Load(r, bytes);
        EXPECT_EQ(r.GetPixelFormat(), c.pf);
        EXPECT_EQ(r.BitmapData->BitsPerPixel, c.bpp);
        EXPECT_EQ(r.GetWidth(), c.w);
        EXPECT_EQ(r.GetHeight(), c.h);
        ASSERT_EQ(r.GetImageSize(), b->GetImageSize());
        EXPECT_EQ(std::memcmp(r.BitmapData->Bits, b->BitmapData->Bits, static_cast<size_t>(r.GetImageSize())), 0) << c.bpp;
        if (c.bpp <= 8) {
            EXPECT_EQ(r.PaletteCount, b->PaletteCount);
            EXPECT_EQ(r.Palette, b->Palette);
        }
        // No transparency was set, so a load must not report any.
        EXPECT_FALSE(r.GetTransparent());
    }
}

TEST(Lxb, TransparencyAndEmptyBitmaps) {
    auto b = Filled(pf24bit, 4, 4);
    b->SetTransparentColor(0x123456);
    TLxBitmap r;
    Load(r, Save(*b));
    EXPECT_TRUE(r.GetTransparent());
    EXPECT_EQ(r.TransparentColor, 0x123456);

    auto opaque = Filled(pf24bit, 4, 4);
    opaque->TransparentColor = 0x777777;  // not applied: neither written as transparent nor loaded
    TLxBitmap s;
    s.TransparentColor = 0x0000FF;
    s.SetTransparent(true);
    Load(s, Save(*opaque));
    // Loading a stream without transparency turns it off, but the receiving bitmap keeps its own
    // TransparentColor.
    EXPECT_FALSE(s.GetTransparent());
    EXPECT_EQ(s.TransparentColor, 0x0000FF);

    TLxBitmap empty, e2;
    auto bytes = Save(empty);
    // An empty bitmap's body is just a zero pixel count. Loading that body empties a bitmap that
    // had a size.
    EXPECT_EQ(Inflate(bytes), (std::vector<uint8_t>{0, 0, 0, 0}));
    e2.SetSize(3, 3);
    Load(e2, bytes);
    EXPECT_TRUE(e2.GetEmpty());
}

TEST(Lxb, SavingOverwritesFromTheStart) {
    auto b = Filled(pf8bit, 6, 6);
    TMemoryStream s;
    // Saving writes from position 0 over the 24 bytes already there and rewinds, so a load
    // straight afterwards reads the new header.
    s.WriteBuffer("garbage and more garbage", 24);
    b->SaveToStream(s);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(std::memcmp(s.Memory(), "LXB", 3), 0);
    TLxBitmap r;
    r.LoadFromStream(s);
    EXPECT_EQ(std::memcmp(r.BitmapData->Bits, b->BitmapData->Bits, 36), 0);
}

TEST(Lxb, FilesAndTheEmptyRefusal) {
    auto b = Filled(pf4bit, 9, 9);
    std::string path = lx::test::TempPath("x.lxb");
    b->SaveToFile(path);
    TLxBitmap r;
    r.LoadFromFile(path);
    EXPECT_EQ(r.GetPixelFormat(), pf4bit);
    EXPECT_EQ(std::memcmp(r.BitmapData->Bits, b->BitmapData->Bits, static_cast<size_t>(b->GetImageSize())), 0);
    TLxBitmap empty;
    std::string none = lx::test::TempPath("none.lxb");
    // An empty bitmap cannot be saved to a file, and the refusal comes before any file is created.
    EXPECT_THROW(empty.SaveToFile(none), EZelBitMapError);
    EXPECT_FALSE(lx::test::FileExists(none));
}

TEST(Lxb, DamagedStreamsAreRefused) {
    auto good = Save(*Filled(pf8bit, 20, 10));

    // Header refusals leave the bitmap as it was.
    auto untouched = [](const std::vector<uint8_t>& bytes, const char* message) {
        auto b = Filled(pf24bit, 3, 2, 9);
        // The 3 x 2 24-bit image holds 18 pixel bytes. They are copied so they can be compared
        // after the refused load.
        std::vector<uint8_t> before(b->BitmapData->Bits, b->BitmapData->Bits + 18);
        EXPECT_EQ(LoadError(*b, bytes), message);
        EXPECT_EQ(b->GetPixelFormat(), pf24bit);
        EXPECT_EQ(b->GetWidth(), 3);
        EXPECT_EQ(std::vector<uint8_t>(b->BitmapData->Bits, b->BitmapData->Bits + 18), before);
    };
    auto wrongMagic = good;
    wrongMagic[2] = 'C';
    untouched(wrongMagic, "Not an LxBitmap Stream");
    untouched({'L', 'X'}, "Not an LxBitmap Stream");
    auto wrongVersion = good;
    wrongVersion[3] = 2;
    untouched(wrongVersion, "Unsupported LxBitmap Stream Version");

    TLxBitmap b;
    // Body cut short, at several places (inside the palette, the pixels, the checksum).
    for (size_t cut : {size_t{25}, size_t{40}, good.size() - 10, good.size() - 1}) {
        // Wherever the cut falls, the input ends early and the load throws EStreamError.
        std::vector<uint8_t> part(good.begin(), good.begin() + static_cast<long>(cut));
        EXPECT_THROW(Load(b, part), EStreamError) << cut;
    }
    // Not zlib data at all, and a damaged deflate body or checksum.
    auto notZlib = good;
    // Overwriting everything after the 23-byte header leaves no valid zlib data.
    for (size_t i = 23; i < notZlib.size(); ++i) notZlib[i] = static_cast<uint8_t>(i * 37);
    EXPECT_THROW(Load(b, notZlib), EDecompressionError);
    auto badSum = good;
    // The second-last byte lies in the zlib stream's trailing 4-byte Adler-32 checksum, so
    // flipping its bits damages the checksum.
    badSum[badSum.size() - 2] ^= 0x55;
    try {
        Load(b, badSum);
        FAIL();
    } catch (const EDecompressionError& e) {
        EXPECT_NE(std::string(e.what()).find("Invalid compressed data"), std::string::npos);
    }
    // A complete zlib body that holds fewer pixels than announced.
    std::vector<uint8_t> shortBody;
    // The body announces 12 pixel bytes, what a 2 x 2 24-bit image needs, but holds 5, so the read
    // runs past the inflated data and throws EReadError.
    PutLE32(shortBody, 12);
    shortBody.insert(shortBody.end(), 5, 0);
    EXPECT_THROW(Load(b, Craft(24, 2, 2, shortBody)), EReadError);
}

// Claims the format cannot hold, or the stream cannot fill, are refused before the bitmap is
// touched: a used 3 x 2 8-bit bitmap keeps its size, format, palette, transparency and pixels.
// Sizes are weighed without wrapping (a claim whose row bytes times height passes 2^64 is
// as large as it looks), negative sides are refused, and so are palette and pixel counts
// other than the header's image has.
TEST(Lxb, RefusedClaimsLeaveTheBitmapAsItWas) {
    // Builds an indexed body: the palette count as 2 little-endian bytes, that many 4-byte
    // entries, the pixel byte count, and then 8 pixel bytes whatever the count says.
    auto counts = [](int32_t paletteCount, int32_t pixelBytes) {
        std::vector<uint8_t> body = {static_cast<uint8_t>(paletteCount), static_cast<uint8_t>(paletteCount >> 8)};
        body.insert(body.end(), static_cast<size_t>(paletteCount) * 4, 0xAB);
        PutLE32(body, pixelBytes);
        body.insert(body.end(), 8, 0x5A);
        return body;
    };
    // Without a palette (above 8 bits): the pixel count alone.
    auto pixels = [](int32_t pixelBytes) {
        std::vector<uint8_t> body;
        PutLE32(body, pixelBytes);
        return body;
    };
    const std::vector<uint8_t> none = pixels(0);
    // Each claim must throw an EZelBitMapError with exactly this message. A 7-bit claim is
    // reported at 32 bits per pixel. 46000 x 46000 at 8 bits is 2116000000 bytes, small enough for
    // the size gate, so it is refused only because the bytes left cannot inflate to it.
    const struct {
        uint8_t bpp;
        int32_t w, h;
        std::vector<uint8_t> body;
        std::string message;
    } claims[] = {
        // 2147352580 x 8 x 1073807362 is 2^64 + 68: a 68-byte claim in 64 bits that wrap.
        {64, 2147352580, 1073807362, none, "Bitmap too large: 2147352580 x 1073807362 pixels at 64 bits per pixel"},
        {24, 0x55555556, 1, none, "Bitmap too large: 1431655766 x 1 pixels at 24 bits per pixel"},
        {1, 0x7FFFFFFF, 0x7FFFFFFF, none, "Bitmap too large: 2147483647 x 2147483647 pixels at 1 bits per pixel"},
        {15, 0x40000000, 1, none, "Bitmap too large: 1073741824 x 1 pixels at 15 bits per pixel"},
        {7, 0x20000000, 1, none, "Bitmap too large: 536870912 x 1 pixels at 32 bits per pixel"},
        {24, 0x7FFFFFFF, 2, none, "Bitmap too large: 2147483647 x 2 pixels at 24 bits per pixel"},
        {24, 100000, 100000, none, "Bitmap too large: 100000 x 100000 pixels at 24 bits per pixel"},
        {24, -1, 5, none, "Bitmap size not supported: -1 x 5 pixels"},
        {8, 5, -1, none, "Bitmap size not supported: 5 x -1 pixels"},
        {8, -2147483647 - 1, 0, none, "Bitmap size not supported: -2147483648 x 0 pixels"},
        {64, -2147352580, 1073807362, none, "Bitmap size not supported: -2147352580 x 1073807362 pixels"},
        {8, 46000, 46000, counts(0, 0), "LxBitmap Stream too short: {left} bytes cannot hold a 46000 x 46000 image at 8 bits per pixel"},
        {8, 2, 2, counts(300, 4), "LxBitmap Stream palette has 300 entries; at most 256 are possible"},
        {8, 2, 2, counts(2, 5), "LxBitmap Stream holds 5 pixel bytes; a 2 x 2 image at 8 bits per pixel has 4"},
        {8, 2, 2, counts(2, 3), "LxBitmap Stream holds 3 pixel bytes; a 2 x 2 image at 8 bits per pixel has 4"},
        {8, 2, 2, counts(2, -1), "LxBitmap Stream holds -1 pixel bytes; a 2 x 2 image at 8 bits per pixel has 4"},
        {8, 2, 2, counts(2, 0x7FFFFFFF), "LxBitmap Stream holds 2147483647 pixel bytes; a 2 x 2 image at 8 bits per pixel has 4"},
        {24, 2, 2, pixels(13), "LxBitmap Stream holds 13 pixel bytes; a 2 x 2 image at 24 bits per pixel has 12"},
    };
    for (const auto& c : claims) {
        SCOPED_TRACE(c.message);
        TLxBitmap b;
        b.SetPixelFormat(pf8bit);
        b.SetSize(3, 2);
        // The bitmap gets known pixels, an 8-entry palette and a transparent colour, so any change
        // made by a refused load shows.
        for (int i = 0; i < 6; ++i) b.BitmapData->Bits[i] = static_cast<uint8_t>(i + 1);
        b.Palette[0] = 0x010203;
        b.Palette[7] = 0x0A0B0C;
        b.PaletteCount = 8;
        b.SetTransparentColor(0x040506);
        const TColorTableArray palette = b.Palette;
        // This records the store's address before the load, so an unchanged pointer afterwards
        // shows the store was kept, not replaced.
        const uint8_t* store = b.BitmapData->Bits;
        const std::vector<uint8_t> stream = Craft(c.bpp, c.w, c.h, c.body);
        std::string message = c.message;
        // {left} stands for the compressed bytes after the 23-byte header, the one figure in the
        // message that depends on how zlib packed the body.
        if (const size_t at = message.find("{left}"); at != std::string::npos)
            message.replace(at, 6, std::to_string(stream.size() - 23));
        EXPECT_EQ(test::MessageOf<EZelBitMapError>([&] { Load(b, stream); }), message);
        EXPECT_EQ(b.GetPixelFormat(), pf8bit);
        EXPECT_EQ(b.GetWidth(), 3);
        EXPECT_EQ(b.GetHeight(), 2);
        EXPECT_EQ(b.PaletteCount, 8);
        EXPECT_EQ(b.Palette, palette);
        EXPECT_TRUE(b.GetTransparent());
        EXPECT_EQ(b.TransparentColor, 0x040506);
        EXPECT_EQ(b.BitmapData->Bits, store);
        // The pixel bytes are read only while the store is still the same buffer.
        if (b.BitmapData->Bits == store)
            for (int i = 0; i < 6; ++i) EXPECT_EQ(b.BitmapData->Bits[i], i + 1);
    }
}

// The files of tests/data/lxb/hostile (make_hostile.py): some 2 GB claimed at 8, 24 and 32
// bits, 16 pixel bytes held. The end of the data is reported, the bytes that came kept; the
// hostile.memory test loads them in a process of their own and weighs its memory.
// A claim the rest of the stream cannot inflate to is refused before the bitmap is sized,
// into a new bitmap as into one holding a picture, which it keeps. (What the loads cost is
// judged by the hostile-folder memory test.)
TEST(Lxb, SmallFilesClaimingHugeImages) {
    // The folder must hold exactly three streams, each with its expected claim looked up by file
    // name.
    const std::vector<std::string> files = test::ListFiles(test::DataPath("lxb/hostile"), ".lxb");
    ASSERT_EQ(files.size(), 3u);
    const std::map<std::string, std::string> claims = {
        {"huge_pal8.lxb", "46000 x 46000 image at 8"},
        {"huge_rgb24.lxb", "26000 x 26000 image at 24"},
        {"huge_rgb32.lxb", "23170 x 23170 image at 32"},
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string claim = claims.at(std::filesystem::path(file).filename().string());
        // All three claims pass the size gate: 23170 x 23170 at 32 bits is 2147395600 bytes, and
        // 26000 x 26000 at 24 bits is 2028000000. So each file is refused only by the bytes-left
        // check.
        const std::string expected = "LxBitmap Stream too short: " + std::to_string(std::filesystem::file_size(file) - 23) +
                                     " bytes cannot hold a " + claim + " bits per pixel";
        TLxBitmap fresh;
        EXPECT_EQ(test::MessageOf<EZelBitMapError>([&] { fresh.LoadFromFile(file); }), expected);
        EXPECT_TRUE(fresh.GetEmpty());

        TLxBitmap used;
        used.SetPixelFormat(pf8bit);
        used.SetSize(3, 2);
        used.SetPixel(2, 1, 0);
        EXPECT_EQ(test::MessageOf<EZelBitMapError>([&] { used.LoadFromFile(file); }), expected);
        EXPECT_EQ(used.GetWidth(), 3);
        EXPECT_EQ(used.GetHeight(), 2);
        EXPECT_EQ(used.GetPixelFormat(), pf8bit);
    }
}

TEST(Lxb, UnknownBitsPerPixelLoadsAs32Bits) {
    std::vector<uint8_t> body = {0, 0};  // a palette count: 7 bits per pixel counts as indexed
    PutLE32(body, 8);
    for (int i = 0; i < 8; ++i) body.push_back(static_cast<uint8_t>(i));
    TLxBitmap b;
    // 7 bits per pixel loads as pf32bit, so the 8 pixel bytes fill 2 x 1 pixels of 4 bytes each,
    // and the last byte keeps its value 7.
    Load(b, Craft(7, 2, 1, body));
    EXPECT_EQ(b.GetPixelFormat(), pf32bit);
    EXPECT_EQ(b.BitmapData->Bits[7], 7);
}

TEST(ZStreams, RoundTripInPiecesAndErrors) {
    auto data = Random(300000, 4);
    TMemoryStream packed;
    {
        TCompressionStream z(packed);
        // Writing in 1000-byte pieces makes the compressor join the pieces into one stream.
        // Position counts the uncompressed bytes written, and after Close plain uncompress can
        // read the result.
        for (size_t at = 0; at < data.size(); at += 1000) z.WriteBuffer(data.data() + at, static_cast<int64_t>(std::min<size_t>(1000, data.size() - at)));
        EXPECT_EQ(z.Position(), 300000);
        z.Close();
    }
    std::vector<uint8_t> back(data.size() + 10);
    uLongf n = back.size();
    ASSERT_EQ(uncompress(back.data(), &n, packed.Memory(), static_cast<uLong>(packed.Size())), Z_OK);
    EXPECT_EQ(n, data.size());

    packed.SetPosition(0);
    TDecompressionStream d(packed);
    // Asking for 10 bytes more than were packed returns just the 300000 there. After that AtEnd is
    // true and any further Read gives 0.
    EXPECT_EQ(d.Read(back.data(), static_cast<int64_t>(back.size())), 300000);
    EXPECT_TRUE(d.AtEnd());
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 300000), data);
    EXPECT_EQ(d.Read(back.data(), 1), 0);

    // Half of the packed bytes cannot yield 300000 bytes, so ReadBuffer throws instead of
    // returning fewer.
    TReadOnlyMemoryStream half(packed.Memory(), static_cast<size_t>(packed.Size() / 2));
    TDecompressionStream h(half);
    try {
        h.ReadBuffer(back.data(), 300000);
        FAIL();
    } catch (const EDecompressionError& e) {
        EXPECT_STREQ(e.what(), "Compressed data ends early");
    }
}

// Streams written by Python's struct and zlib modules (fuzz/make_lxb_seeds.py).
TEST(Lxb, LoadsStreamsWrittenByAnotherTool) {
    std::string data = lx::test::DataPath("");  // <root>/tests/data/
    // The corpus folder is found by stripping "tests/data/" from the data path and adding
    // fuzz/corpus/lxb/. The test is skipped when the folder is missing.
    const std::string dir = data.substr(0, data.size() - std::strlen("tests/data/")) + "fuzz/corpus/lxb/";
    if (!lx::test::FileExists(dir + "rgb24.lxb")) GTEST_SKIP() << "seed streams not found";
    struct Case {
        const char* name;
        TPixelFormat pf;
        // A paletteCount of -1 marks formats whose palette is not checked.
        int w, h, paletteCount;
    } cases[] = {{"bw9x3.lxb", pf1bit, 9, 3, 2},   {"nibbles7x4.lxb", pf4bit, 7, 4, 16}, {"indexed12x5.lxb", pf8bit, 12, 5, 40},
                 {"rgb15.lxb", pf15bit, 6, 3, -1}, {"rgb16.lxb", pf16bit, 6, 3, -1},     {"rgb24.lxb", pf24bit, 8, 6, -1},
                 {"rgba32.lxb", pf32bit, 5, 5, -1}, {"rgb48.lxb", pf48bit, 3, 2, -1},     {"rgba64.lxb", pf64bit, 3, 2, -1}};
    for (const Case& c : cases) {
        TLxBitmap b;
        b.LoadFromFile(dir + c.name);
        EXPECT_EQ(b.GetPixelFormat(), c.pf) << c.name;
        EXPECT_EQ(b.GetWidth(), c.w);
        EXPECT_EQ(b.GetHeight(), c.h);
        if (c.paletteCount >= 0) {
            EXPECT_EQ(b.PaletteCount, c.paletteCount);
        }
        // Every seed stream's pixel bytes follow (i * 37 + 11) & 0xFF, and only the 24-bit stream
        // is transparent.
        for (int i = 0; i < b.GetImageSize(); ++i) ASSERT_EQ(b.BitmapData->Bits[i], (i * 37 + 11) & 0xFF) << c.name << " byte " << i;
        EXPECT_EQ(b.GetTransparent(), c.pf == pf24bit);
    }
    TLxBitmap t;
    t.LoadFromFile(dir + "rgb24.lxb");
    EXPECT_EQ(t.TransparentColor, 0x123456);
    TLxBitmap p;
    p.LoadFromFile(dir + "indexed12x5.lxb");
    // Palette entry i of the indexed seed is i times 0x010203.
    EXPECT_EQ(p.Palette[39], 39 * 0x010203);
}
