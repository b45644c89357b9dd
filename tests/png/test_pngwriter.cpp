// The PNG writer: layout choice, transparency, filters and zlib pieces, checked
// with pngcheck, libpng, Pillow and our own decoder; TPNGImage and the ".png"
// rows of the picture front end.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <functional>
#include <random>

#include "codecs/png/pngwriter.h"
#include "picture/lxpicture.h"
#include "picture/pngimage.h"
#include "tests/common/testutil.h"
#include "tests/png/pngtestutil.h"

using namespace lx;
using namespace lx::pngtest;

namespace {
using PixelFn = std::function<uint32_t(int x, int y)>;  // 0xAARRGGBB

// Writes each 0xAARRGGBB value into a 32-bit bitmap as the bytes B, G, R, A; 0xFF102030 becomes
// 0x30, 0x20, 0x10, 0xFF.
std::unique_ptr<TLxBitmap> Make32(int w, int h, const PixelFn& fn) {
    auto b = std::make_unique<TLxBitmap>();
    b->SetPixelFormat(pf32bit);
    b->SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* line = b->GetScanLine(y);
        for (int x = 0; x < w; ++x) {
            uint32_t p = fn(x, y);
            line[4 * x] = uint8_t(p);
            line[4 * x + 1] = uint8_t(p >> 8);
            line[4 * x + 2] = uint8_t(p >> 16);
            line[4 * x + 3] = uint8_t(p >> 24);
        }
    }
    return b;
}

// Our pixels as RGBA bytes, with fully transparent pixels folded to white when
// the writer was told not to keep their colours.
Bytes ExpectedRgba(TLxBitmap& b, bool keep) {
    Bytes out;
    for (int y = 0; y < b.GetHeight(); ++y) {
        const uint8_t* line = b.GetScanLine(y);
        for (int x = 0; x < b.GetWidth(); ++x) {
            const uint8_t* p = line + 4 * x;
            // With keep false, any pixel of alpha 0 is expected as white with alpha 0, whatever
            // colour it was given.
            if (!keep && p[3] == 0) {
                out.insert(out.end(), {255, 255, 255, 0});
            } else {
                // Turns the bitmap's B, G, R, A bytes into the R, G, B, A order that the reference
                // decoders return.
                out.insert(out.end(), {p[2], p[1], p[0], p[3]});
            }
        }
    }
    return out;
}

struct ChunkInfo {
    std::string type;
    Bytes data;
};
// Walks a written file chunk by chunk from byte 8, just past the signature. Each step reads the
// big-endian length, the 4-byte type and the data, then skips the 4-byte CRC. The walk ends when
// fewer than 12 bytes remain.
std::vector<ChunkInfo> Chunks(const Bytes& f) {
    std::vector<ChunkInfo> out;
    for (size_t pos = 8; pos + 12 <= f.size();) {
        uint32_t len = uint32_t(f[pos]) << 24 | f[pos + 1] << 16 | f[pos + 2] << 8 | f[pos + 3];
        out.push_back({std::string(f.begin() + long(pos + 4), f.begin() + long(pos + 8)),
                       Bytes(f.begin() + long(pos + 8), f.begin() + long(pos + 8 + len))});
        pos += 12 + len;
    }
    return out;
}

// colorType is the IHDR colour type the writer must choose for these pixels; keep is passed to the
// writer and to ExpectedRgba.
struct LayoutCase {
    const char* name;
    int w, h;
    PixelFn fn;
    int colorType;
    bool keep;
};

// A deterministic integer hash of x, y and salt, so each test can draw a different repeatable
// noise image by changing the salt.
uint32_t Noise(int x, int y, unsigned salt) {
    uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ salt * 83492791u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    return v ^ (v >> 15);
}

// Each case is sized to force one layout. In the 257-colour case, row 0 has 257 distinct colours
// (x * 0x301 for x up to 256), one too many for a palette, so RGB is expected. Grey with alpha,
// 300 wide, has more grey and alpha pairs than a palette holds. The & 0x7FFFFF in the colour key
// cases clears red's top bit, so no noisy pixel can equal the key 0xFF0000.
std::vector<LayoutCase> Cases() {
    return {
        {"grey", 37, 19, [](int x, int y) { return 0xFF000000u | 0x010101u * uint32_t((x * 7 + y * 3) & 0xFF); }, 0, true},
        {"one pixel", 1, 1, [](int, int) { return 0xFF102030u; }, 3, true},
        {"256 colours", 16, 16, [](int x, int y) { return 0xFF000000u | uint32_t(x * 16 + y) * 0x010203u; }, 3, true},
        {"257 colours", 257, 3, [](int x, int y) { return 0xFF000000u | uint32_t(y == 0 ? x : 5) * 0x000301u; }, 2, true},
        {"one transparent colour", 30, 10, [](int x, int y) { return (x + y) % 5 == 0 ? 0x00123456u : 0xFF000000u | uint32_t(x * 8); }, 3, true},
        {"partial alpha", 20, 12, [](int x, int y) { return uint32_t((x * 13) & 0xFF) << 24 | uint32_t(y * 20); }, 3, true},
        {"grey with alpha", 300, 4, [](int x, int y) { return uint32_t(x & 0xFF) << 24 | 0x010101u * uint32_t((x + y) & 0xFF); }, 4, true},
        {"colour key", 100, 30,
         [](int x, int y) { return x == 3 && y == 3 ? 0x00FF0000u : 0xFF000000u | (Noise(x, y, 1) & 0x7FFFFF); }, 2, true},
        {"colour key shared by an opaque pixel", 100, 30,
         [](int x, int y) {
             if (x == 3 && y == 3) return 0x00FF0000u;
             // An opaque pixel with the transparent pixel's RGB, so a colour key could not mark
             // only the transparent one and full RGBA is expected.
             if (x == 9 && y == 9) return 0xFFFF0000u;
             return 0xFF000000u | (Noise(x, y, 1) & 0x7FFFFF);
         },
         6, true},
        {"noisy RGBA", 211, 57, [](int x, int y) { return Noise(x, y, 2); }, 6, true},
        {"transparent colours folded", 40, 9,
         [](int x, int y) { return x % 3 == 0 ? (Noise(x, y, 3) & 0x00FFFFFF) : 0xFF000000u | uint32_t(y * 9); }, 3, false},
    };
}

// Pillow decodes each file to RGBA; returns the names whose pixels differ from the .rgba file beside it.
std::string PillowMismatches(const std::vector<std::string>& files) {
    // Writes a small Python script that converts each file to RGBA with Pillow and lists those
    // whose bytes differ from the .rgba file written beside them.
    std::string script = test::TempPath("pilcheck.py");
    std::ofstream(script) << "import sys\nfrom PIL import Image\nbad=[]\n"
                             "for f in sys.argv[1:]:\n"
                             "    im=Image.open(f).convert('RGBA').tobytes()\n"
                             "    if im!=open(f+'.rgba','rb').read(): bad.append(f)\n"
                             "print(' '.join(bad))\n";
    std::string cmd = "/usr/bin/python3 " + script;
    // Each path is single-quoted for the shell.
    for (const auto& f : files) cmd += " '" + f + "'";
    std::string out;
    // A non-zero exit returns Pillow's output with a prefix, so the comparison against "" fails
    // and shows the cause.
    if (test::Run(cmd + " 2>&1", &out) != 0) return "pillow failed: " + out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}
}  // namespace

// Every layout case is written with all six filter choices, 66 files in all. Each file is checked
// for its IHDR colour type, for libpng's pixels and for the standard IEND chunk. pngcheck runs on
// each file if it is installed. Pillow checks all files in one process at the end.
TEST(PngWriter, LayoutsDecodeExactlyInLibpngPillowAndPngcheck) {
    // Pillow and pngcheck are optional: without them, only libpng and the layout checks run.
    bool pillow = test::FileExists("/usr/bin/python3") && test::Run("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0;
    bool pngcheck = test::HaveProgram("pngcheck");
    std::vector<std::string> written;
    int n = 0;
    for (const LayoutCase& c : Cases()) {
        auto image = Make32(c.w, c.h, c.fn);
        Bytes expected = ExpectedRgba(*image, c.keep);
        for (TFilter f : {fiNone, fiDiffH, fiDiffV, fiAverage, fiPaeth, fiBest}) {
            std::string path = test::TempPath("layout" + std::to_string(n++) + ".png");
            SavePngFile(image.get(), path, f, c.keep);
            Bytes file = test::ReadBytes(path);
            // The file must extend past byte 33 (signature and IHDR) before byte 25 is read: 8
            // signature bytes, 4 length, 4 type, 4 width, 4 height and 1 depth come before the
            // colour type.
            ASSERT_GT(file.size(), 33u);
            EXPECT_EQ(file[25], c.colorType) << c.name;
            EXPECT_EQ(LibpngDecodeRgba(file), expected) << c.name << " filter " << f;
            // An empty IEND chunk always has the same 12 bytes, its CRC included.
            EXPECT_EQ(Bytes(file.end() - 12, file.end()), (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
            if (pngcheck) {
                std::string out;
                EXPECT_EQ(test::Run("pngcheck -q '" + path + "'", &out), 0) << c.name << ": " << out;
            }
            test::WriteBytes(path + ".rgba", expected);
            written.push_back(path);
        }
    }
    if (pillow) {
        EXPECT_EQ(PillowMismatches(written), "");
    }
}

// Single-row images, each written without filtering, check the palette layout. PLTE must follow
// IHDR directly, hold 3 bytes per expected entry, and come with the exact tRNS bytes; there must
// be one IDAT and IEND must be last. Entries with lower alpha come first, so trailing opaque
// entries need no tRNS bytes: alphas 200 down to 40 give tRNS 40, 80, 120, 160, 200. Folded
// transparent colours share one white entry, leaving two entries in all.
TEST(PngWriter, PaletteAndTransparencyChunks) {
    struct Case {
        const char* name;
        int w;
        PixelFn fn;
        bool keep;
        size_t plteEntries;
        Bytes trns;
    } cases[] = {
        {"one transparent colour gets entry 0", 6, [](int x, int) { return x == 4 ? 0x00ABCDEFu : 0xFF000000u | uint32_t(x); }, true, 6, {0}},
        {"alphas in ascending order", 5, [](int x, int) { return uint32_t(200 - 40 * x) << 24 | uint32_t(x); }, true, 5, {40, 80, 120, 160, 200}},
        {"opaque entries after the last alpha", 4, [](int x, int) { return x == 2 ? 0x80000000u : 0xFF000000u | uint32_t(x); }, true, 4, {128}},
        {"transparent colours folded to white", 6, [](int x, int) { return x % 2 ? 0x00000000u | uint32_t(x) : 0xFF000000u; }, false, 2, {0}},
        {"opaque palette has no tRNS", 3, [](int x, int) { return 0xFF000000u | uint32_t(x * 99); }, true, 3, {}},
    };
    for (const Case& c : cases) {
        auto image = Make32(c.w, 1, c.fn);
        std::string path = test::TempPath("chunks.png");
        SavePngFile(image.get(), path, fiNone, c.keep);
        auto chunks = Chunks(test::ReadBytes(path));
        std::vector<std::string> order;
        for (auto& k : chunks) order.push_back(k.type);
        Bytes trns;
        for (auto& k : chunks)
            if (k.type == "tRNS") trns = k.data;
        ASSERT_GE(chunks.size(), 4u) << c.name;
        EXPECT_EQ(chunks[1].type, "PLTE") << c.name;
        EXPECT_EQ(chunks[1].data.size(), 3 * c.plteEntries) << c.name;
        EXPECT_EQ(trns, c.trns) << c.name;
        EXPECT_EQ(order.back(), "IEND");
        EXPECT_EQ(std::count(order.begin(), order.end(), "IDAT"), 1);
    }
    // The colour key: 0, red, 0, green, 0, blue.
    auto image = Make32(300, 2, [](int x, int y) { return x == 7 && y == 1 ? 0x00102030u : 0xFF000000u | (Noise(x, y, 9) & 0x7FFFFF); });
    std::string path = test::TempPath("key.png");
    SavePngFile(image.get(), path, fiNone, true);
    auto chunks = Chunks(test::ReadBytes(path));
    // 300 x 2 noisy colours are more than a palette holds, so the file is RGB, and with no PLTE
    // the tRNS follows IHDR directly.
    ASSERT_EQ(chunks[1].type, "tRNS");
    EXPECT_EQ(chunks[1].data, (Bytes{0, 0x10, 0, 0x20, 0, 0x30}));
}

TEST(PngWriter, BestFilterKeepsTheLowerTypeOnTies) {
    // A first row of one non-zero value: Sub and Paeth both give v, 0, 0, ...
    auto image = Make32(10, 1, [](int, int) { return 0xFF070707u; });
    Bytes data(11);
    Bytes row(10, 7), prior(10, 0);
    FilterPngRow(row.data(), prior.data(), data.data(), 0, 10, fiBest, 1);
    // With a zero prior row, Paeth predicts from the left just as Sub does, so both give 7, 0, 0,
    // ...; the lower type, 1, must be kept.
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[1], 7);
    EXPECT_EQ(data[2], 0);
    // All-zero row: every type sums to 0, so type 0 stays.
    Bytes zero(10, 0);
    FilterPngRow(zero.data(), prior.data(), data.data(), 0, 10, fiBest, 1);
    // The first byte of the output is the chosen filter type.
    EXPECT_EQ(data[0], 0);
}

// "Best" is there for the smallest file. On photos, where the best type changes from row
// to row, it comes within a few percent of the best single filter for the whole image
// (which one that is differs per picture) and well below unfiltered rows. Sizes here:
// the four photos give best 30897, 10599, 44773 and 27820 bytes against 31015, 10672,
// 43342 and 26920 for their best single filter.
TEST(PngWriter, BestFilterComesCloseToTheBestSingleFilterOnPhotos) {
    if (!test::HaveCorpus()) GTEST_SKIP() << "no corpus";
    for (const char* photo : {"png/pillow/hopper.png", "png/wuffs/bricks-gray.png", "jpeg/libjpeg-turbo/testorig.jpg", "jpeg/pillow/hopper.jpg"}) {
        TLxPicture picture;
        picture.LoadFromFile(test::CorpusPath(photo));
        TLxBitmap& image = *picture.Bitmap;
        // The writer takes only 32-bit bitmaps, so each loaded photo is converted first.
        image.SetPixelFormat(pf32bit);
        size_t best = 0, unfiltered = 0, smallestSingle = SIZE_MAX;
        for (TFilter f : {fiNone, fiDiffH, fiDiffV, fiAverage, fiPaeth, fiBest}) {
            std::string path = test::TempPath("photo.png");
            SavePngFile(&image, path, f, true);
            Bytes file = test::ReadBytes(path);
            ASSERT_EQ(LibpngDecodeRgba(file), ExpectedRgba(image, true)) << photo << " filter " << f;
            // fiNone counts both as a single filter and as the unfiltered size.
            if (f == fiBest) best = file.size();
            else smallestSingle = std::min(smallestSingle, file.size());
            if (f == fiNone) unfiltered = file.size();
        }
        // The allowance is 5 percent in integer steps: with a best single filter of 26920, best
        // may reach 26920 + 1346 = 28266, and 27820 passes.
        EXPECT_LE(best, smallestSingle + smallestSingle / 20) << photo;
        // Best must also be at least 10 percent smaller than the unfiltered file.
        EXPECT_LT(best, unfiltered - unfiltered / 10) << photo;
    }
}

TEST(PngWriter, PieceBoundariesAndLargeNoise) {
    // 127 x 256 grey: exactly 32768 bytes of filtered data; then sizes around it.
    for (auto size : {std::pair<int, int>{127, 256}, {127, 257}, {128, 256}, {1, 1}, {300, 300}}) {
        // Grey noise (equal R, G and B) makes one byte per pixel, so 127 x 256 gives (1 + 127) *
        // 256 = 32768 filtered bytes; the other sizes fall just past that, at the smallest case,
        // and at several times that.
        auto image = Make32(size.first, size.second, [](int x, int y) { return 0xFF000000u | 0x010101u * (Noise(x, y, 4) & 0xFF); });
        std::string path = test::TempPath("piece.png");
        SavePngFile(image.get(), path, fiNone, true);
        Bytes file = test::ReadBytes(path);
        EXPECT_EQ(LibpngDecodeRgba(file), ExpectedRgba(*image, true)) << size.first << "x" << size.second;
    }
}

// Both refusals must come before the file is created: the empty 32-bit bitmap with the
// EZelBitMapError "LxBitmap empty", the 24-bit one with any Exception.
TEST(PngWriter, RefusesEmptyAndNon32BitImagesBeforeCreatingTheFile) {
    std::string path = test::TempPath("refused.png");
    TLxBitmap empty;
    empty.SetPixelFormat(pf32bit);
    try {
        SavePngFile(&empty, path, fiNone, true);
        // Reached only if SavePngFile returned normally.
        ADD_FAILURE() << "no exception";
    } catch (const EZelBitMapError& e) {
        EXPECT_STREQ(e.what(), "LxBitmap empty");
    }
    EXPECT_FALSE(test::FileExists(path));
    TLxBitmap rgb;
    rgb.SetPixelFormat(pf24bit);
    rgb.SetSize(4, 4);
    EXPECT_THROW(SavePngFile(&rgb, path, fiNone, true), Exception);
    EXPECT_FALSE(test::FileExists(path));
}

TEST(PngWriter, NoisyImagesRoundTripThroughOurDecoder) {
    // Incompressible data makes zlib end with a stored block.
    for (int ct : {2, 6}) {
        // Colour type 2 keeps the noise opaque by forcing alpha to 0xFF; colour type 6 keeps the
        // noisy alpha too.
        auto image = Make32(257, 131, [ct](int x, int y) { return ct == 6 ? Noise(x, y, 5) : 0xFF000000u | (Noise(x, y, 5) & 0xFFFFFF); });
        std::string path = test::TempPath("noise.png");
        SavePngFile(image.get(), path, fiNone, true);
        TPngDecoder decoder;
        TLxBitmap back;
        decoder.ReadImageFile(path, &back);
        ASSERT_EQ(back.GetWidth(), 257);
        // Converting the decoded bitmap to 32 bits lets ExpectedRgba read it with the same 4-byte
        // layout as the source.
        back.SetPixelFormat(pf32bit);
        EXPECT_EQ(ExpectedRgba(back, true), ExpectedRgba(*image, true)) << ct;
    }
}

TEST(PngImage, FrontEndRowsLoadAndSave) {
    TLxPicture picture;
    picture.Bitmap = std::make_unique<TLxBitmap>();
    picture.Bitmap->SetPixelFormat(pf24bit);
    picture.Bitmap->SetSize(33, 21);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 33; ++x) picture.Bitmap->SetPixel(x, y, TColor(Noise(x, y, 6) & 0xFFFFFF));
    // The upper-case extension must still make the picture front end choose PNG.
    std::string path = test::TempPath("front.PNG");
    picture.SaveToFile(path);
    // Saving converts a 32-bit copy, held in SaveImage, and leaves the picture's own 24-bit bitmap
    // unchanged.
    EXPECT_EQ(picture.Bitmap->GetPixelFormat(), pf24bit);  // only the copy is converted
    EXPECT_EQ(picture.SaveImage->GetPixelFormat(), pf32bit);
    EXPECT_EQ(pngtest::DecodeError(test::ReadBytes(path)), "");

    TLxPicture loaded;
    loaded.LoadFromFile(path);
    // A loaded .png must produce a TPNGImage, not a plain bitmap.
    ASSERT_NE(dynamic_cast<TPNGImage*>(loaded.Bitmap.get()), nullptr);
    ASSERT_EQ(loaded.Bitmap->GetWidth(), 33);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 33; ++x) ASSERT_EQ(loaded.Bitmap->GetPixel(x, y), picture.Bitmap->GetPixel(x, y)) << x << "," << y;
    EXPECT_FALSE(loaded.Bitmap->GetTransparent());

    // An empty picture: the class refuses it before it writes anything.
    TLxPicture empty;
    empty.Bitmap = std::make_unique<TLxBitmap>();
    try {
        empty.SaveToFile(test::TempPath("empty.png"));
        ADD_FAILURE() << "no exception";
    } catch (const EZelBitMapError& e) {
        EXPECT_STREQ(e.what(), "LxBitmap empty");
    }
    EXPECT_FALSE(test::FileExists(test::TempPath("empty.png")));
}

// Palette entry 1 (40, 50, 60) has alpha 0, so it becomes the transparent colour, packed with red
// in the low byte.
TEST(PngImage, TransparentPaletteEntryBecomesTheTransparentColour) {
    Bytes pixels = {0, 0, 1, 2};
    Bytes extra = Chunk("PLTE", {10, 20, 30, 40, 50, 60, 70, 80, 90});
    Bytes t = Chunk("tRNS", {255, 0, 255});
    extra.insert(extra.end(), t.begin(), t.end());
    std::string path = test::TempPath("trns.png");
    test::WriteBytes(path, MakePng(Ihdr(3, 1, 8, 3), Zlib(pixels, 6), 0, extra));
    TPNGImage image;
    image.LoadFromFile(path);
    EXPECT_TRUE(image.GetTransparent());
    EXPECT_EQ(image.TransparentColor, 60 << 16 | 50 << 8 | 40);

    // Loading a file without transparency clears it again.
    test::WriteBytes(path, MakePng(Ihdr(3, 1, 8, 3), Zlib(pixels, 6), 0, Chunk("PLTE", {10, 20, 30, 40, 50, 60, 70, 80, 90})));
    image.LoadFromFile(path);
    // The same TPNGImage object is reused, so the flag from the first load must not carry over.
    EXPECT_FALSE(image.GetTransparent());
}

// LoadFromStream must throw with this message and leave the existing 2 x 2 image and its pixel as
// they were.
TEST(PngImage, StreamLoadIsNotSupported) {
    TPNGImage image;
    image.SetPixelFormat(pf24bit);
    image.SetSize(2, 2);
    image.SetPixel(1, 1, 0x123456);
    TMemoryStream stream;
    try {
        image.LoadFromStream(stream);
        ADD_FAILURE() << "no exception";
    } catch (const EZelBitMapError& e) {
        EXPECT_STREQ(e.what(), "Loading PNG from Stream is not supported");
    }
    EXPECT_EQ(image.GetWidth(), 2);
    EXPECT_EQ(image.GetPixel(1, 1), 0x123456);
}

TEST(PngWriter, WriteErrorsReachTheCaller) {
    // A stream that fails after some bytes: every chunk, IDAT included, reports
    // the error instead of losing it in a destructor.
    class FailingStream : public TMemoryStream {
    public:
        explicit FailingStream(int64_t limit) : FLimit(limit) {}
        int64_t Write(const void* buffer, int64_t count) override {
            // Any write that would pass the limit is refused whole, even the part below it, by
            // reporting 0 bytes written.
            if (Position() + count > FLimit) return 0;
            return TMemoryStream::Write(buffer, count);
        }

    private:
        int64_t FLimit;
    };
    auto image = Make32(64, 64, [](int x, int y) { return Noise(x, y, 8); });
    TMemoryStream whole;
    // Writing to an unlimited stream first gives the full size, so the limits can reach just past
    // half and the last byte.
    SavePngStream(image.get(), whole, fiNone, true);
    // The limits fail the signature, IHDR, the early chunks, the middle of the data and the final
    // CRC byte; each must surface as EWriteError.
    for (int64_t limit : {int64_t(0), int64_t(20), int64_t(40), whole.Size() / 2, whole.Size() - 1}) {
        FailingStream s(limit);
        EXPECT_THROW(SavePngStream(image.get(), s, fiNone, true), EWriteError) << limit;
    }
}
