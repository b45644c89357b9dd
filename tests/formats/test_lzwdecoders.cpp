// The TIFF and GIF LZW decoders: the documented code examples, the faults of the
// plain algorithm (loops on self-referring entries, the replaced last entry of a full
// GIF table, code sizes outside the table), the two bounds, and streams made by
// libtiff and giflib decoded to the pixels those libraries give.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "formats/lzwdecoders.h"
#include "fuzz/lzwmodel.h"
#include "tests/common/testutil.h"
#include "tests/formats/codewriter.h"
#include "tests/formats/tifforacle.h"

using namespace lx;
using namespace lx::test;

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes from an exact-size copy of packed into an exact-size output prefilled with $EE.
Bytes DecodeTiff(const Bytes& packed, size_t room) {
    auto in = std::make_unique<uint8_t[]>(packed.size() + 1);
    std::memcpy(in.get(), packed.data(), packed.size());
    Bytes out(room, 0xEE);
    const uint8_t* src = in.get();
    uint8_t* dst = out.data();
    TTIFFLZWDecoder().Decode(src, dst, static_cast<int32_t>(packed.size()), static_cast<int32_t>(room));
    EXPECT_EQ(src, in.get());
    EXPECT_EQ(dst, out.data());
    return out;
}
Bytes DecodeGif(const Bytes& packed, size_t room, int codeSize) {
    auto in = std::make_unique<uint8_t[]>(packed.size() + 1);
    std::memcpy(in.get(), packed.data(), packed.size());
    Bytes out(room, 0xEE);
    const uint8_t* src = in.get();
    uint8_t* dst = out.data();
    TGIFLZWDecoder(static_cast<uint8_t>(codeSize))
        .Decode(src, dst, static_cast<int32_t>(packed.size()), static_cast<int32_t>(room));
    return out;
}

Bytes Codes(bool msb, std::initializer_list<std::pair<uint32_t, int>> codes) {
    TCodeWriter w(msb);
    for (auto [code, width] : codes) w.Put(code, width);
    return w.Bytes();
}

}  // namespace

TEST(LZWDecoders, DocumentedExamples) {
    // TIFF, 9-bit codes 256, 65, 66, 258, 257: "ABAB"; what follows the end code is not read.
    Bytes abab = Codes(true, {{256, 9}, {65, 9}, {66, 9}, {258, 9}, {257, 9}, {67, 9}, {67, 9}});
    EXPECT_EQ(DecodeTiff(abab, 6), (Bytes{65, 66, 65, 66, 0xEE, 0xEE}));
    // GIF with code size 2: codes 4 (clear), 1, 6, 5 in 3 bits give 1 1 1.
    EXPECT_EQ(DecodeGif(Codes(false, {{4, 3}, {1, 3}, {6, 3}, {5, 3}}), 4, 2), (Bytes{1, 1, 1, 0xEE}));
    // The GIF end code ends nothing but its byte: codes after it still decode, while the
    // bits after it in the last byte are not taken for a code.
    EXPECT_EQ(DecodeGif(Codes(false, {{4, 3}, {1, 3}, {5, 3}, {2, 3}, {3, 3}, {5, 4}}), 4, 2), (Bytes{1, 2, 3, 0xEE}));
}

// TIFF widens to 10 bits from the code after the one that adds entry 510, GIF (code
// size 8) from the code after the one that adds entry 511: a stream of root codes
// written with those widths decodes back to its bytes.
TEST(LZWDecoders, CodeWidthGrowsOneCodeApart) {
    for (bool gif : {false, true}) {
        TCodeWriter w(!gif);
        Bytes expected;
        w.Put(256, 9);
        // Code k (k = 1, 2, ...) after the clear code adds entry 256 + k from k = 2 on.
        for (int k = 1; k <= 600; ++k) {
            const int entryAddedBefore = 256 + (k - 1);  // by the previous code
            const int width = gif ? (entryAddedBefore >= 511 ? 10 : 9) : (entryAddedBefore >= 510 ? 10 : 9);
            const uint32_t value = static_cast<uint32_t>((k * 7) & 0xFF);
            w.Put(value, width);
            expected.push_back(static_cast<uint8_t>(value));
        }
        const Bytes out = gif ? DecodeGif(w.Bytes(), expected.size(), 8) : DecodeTiff(w.Bytes(), expected.size());
        EXPECT_EQ(out, expected) << (gif ? "GIF" : "TIFF");
    }
}

// A code that is not a root right after a clear code would define an entry that refers
// to itself, and a walk through it never ends: such codes are skipped.
TEST(LZWDecoders, SelfReferringCodesAreSkipped) {
    // TIFF codes 256, 258, 258, 258, 257.
    EXPECT_EQ(DecodeTiff({0x80, 0x40, 0xA0, 0x50, 0x28, 0x08}, 4), (Bytes{0xEE, 0xEE, 0xEE, 0xEE}));
    // GIF, code size 2: codes 4, 6, 6, 6, and the zero bits after them a root code 0.
    EXPECT_EQ(DecodeGif({0xB4, 0x0D}, 4, 2), (Bytes{0, 0xEE, 0xEE, 0xEE}));
    // After the skipped codes a root starts the table as usual.
    EXPECT_EQ(DecodeTiff(Codes(true, {{256, 9}, {300, 9}, {258, 9}, {65, 9}, {258, 9}, {257, 9}}), 4),
              (Bytes{65, 65, 65, 0xEE}));
    // A code beyond the next free one names nothing and is skipped.
    EXPECT_EQ(DecodeTiff(Codes(true, {{256, 9}, {65, 9}, {400, 9}, {66, 9}, {257, 9}}), 3), (Bytes{65, 66, 0xEE}));
}

// A full GIF table takes no new entries: entry 4095 keeps the string it was given, and
// 12-bit codes go on decoding without a clear code.
TEST(LZWDecoders, FullTableKeepsItsEntries) {
    for (bool gif : {true, false}) {
        TCodeWriter w(!gif);
        w.Put(256, 9);
        Bytes expected;
        std::mt19937 rng(5);
        // Root codes r1, r2, ...: entry 258 + j is r(j+1) r(j+2), so the 3839th code adds entry 4095.
        Bytes roots;
        for (int k = 1; k <= 3839; ++k) roots.push_back(static_cast<uint8_t>(rng()));
        for (int k = 1; k <= 3839; ++k) {
            const int added = 256 + (k - 1);
            int width = 9;
            for (int limit : {511, 1023, 2047}) width += gif ? (added >= limit) : (added >= limit - 1);
            w.Put(roots[k - 1], width);
            expected.push_back(roots[k - 1]);
        }
        // Entry 4095 twice, then entry 300 and a root.
        for (uint32_t code : {4095u, 4095u, 300u, 65u}) w.Put(code, 12);
        for (int i = 0; i < 2; ++i) expected.insert(expected.end(), {roots[3837], roots[3838]});
        expected.insert(expected.end(), {roots[42], roots[43], 65});
        const Bytes out = gif ? DecodeGif(w.Bytes(), expected.size(), 8) : DecodeTiff(w.Bytes(), expected.size());
        EXPECT_EQ(out, expected) << (gif ? "GIF" : "TIFF");
    }
}

TEST(LZWDecoders, CodeSizesOutsideTheTableDecodeNothing) {
    const Bytes data(64, 0x55);
    for (int size : {0, 1, 12, 13, 255}) EXPECT_EQ(DecodeGif(data, 8, size), Bytes(8, 0xEE)) << size;
    for (int size : {2, 8, 11}) EXPECT_NE(DecodeGif(data, 8, size), Bytes(8, 0xEE)) << size;
}

// Random code streams (roots, known entries, the entry being defined, clear codes,
// codes naming nothing, table overflows) against the plain model: with room to spare,
// with the output cut short and with the input cut short.
TEST(LZWDecoders, RandomStreamsMatchThePlainModel) {
    std::mt19937 rng(1234);
    for (int trial = 0; trial < 400; ++trial) {
        const bool gif = trial & 1;
        const int rootBits = gif ? 2 + static_cast<int>(rng() % 10) : 8;
        const uint32_t clear = 1u << rootBits;
        TCodeWriter w(!gif);
        int width = rootBits + 1;
        uint32_t freeCode = clear + 2;
        bool haveOld = false;
        const int count = 50 + static_cast<int>(rng() % 6000);
        for (int i = 0; i < count; ++i) {
            const uint32_t pick = rng() % 1000;
            uint32_t code;
            if (pick < 3)
                code = clear;
            else if (pick < 6)
                code = std::min<uint32_t>(freeCode + 1 + rng() % 50, (1u << width) - 1);
            else if (!haveOld || pick < 300)
                code = rng() % clear;
            else if (pick < 350)
                code = std::min<uint32_t>(freeCode, 4095);
            else
                code = clear + 2 + rng() % std::max<uint32_t>(1, freeCode - clear - 2);
            if (code == clear + 1) code = 0;
            w.Put(code, width);
            // Follow the decoder's state.
            if (code == clear) {
                width = rootBits + 1, freeCode = clear + 2, haveOld = false;
            } else if (!haveOld) {
                haveOld = code < clear;
            } else if (code <= freeCode && freeCode < 4096) {
                const uint32_t added = freeCode++;
                const uint32_t mask = (1u << width) - 1;
                if (width < 12 && (gif ? added == mask : added + 1 == mask)) ++width;
            }
        }
        const Bytes packed = w.Bytes();
        const Bytes model = ModelLZW(packed.data(), packed.size(), 1 << 22, gif, rootBits);
        // More room than the stream fills: nothing past the decoded bytes changes.
        Bytes out = gif ? DecodeGif(packed, model.size() + 40, rootBits) : DecodeTiff(packed, model.size() + 40);
        Bytes expected = model;
        expected.resize(model.size() + 40, 0xEE);
        ASSERT_EQ(out, expected) << "trial " << trial;
        // The output cut short: the same bytes as far as they go.
        const size_t cut = model.size() ? rng() % model.size() : 0;
        out = gif ? DecodeGif(packed, cut, rootBits) : DecodeTiff(packed, cut);
        ASSERT_TRUE(std::equal(out.begin(), out.end(), model.begin())) << "trial " << trial;
        // The input cut short: what the model makes of the same bytes.
        const Bytes head(packed.begin(), packed.begin() + static_cast<long>(rng() % (packed.size() + 1)));
        const Bytes modelHead = ModelLZW(head.data(), head.size(), model.size(), gif, rootBits);
        out = gif ? DecodeGif(head, model.size(), rootBits) : DecodeTiff(head, model.size());
        out.resize(modelHead.size());
        ASSERT_EQ(out, modelHead) << "trial " << trial;
    }
}

namespace {

// Images that exercise the table: noise (many clear codes), smooth ramps (long strings),
// flat areas (the longest strings), odd widths.
Bytes MakeSamples(int kind, uint32_t width, uint32_t height, uint32_t samples, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes px(static_cast<size_t>(width) * height * samples);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width * samples; ++x) {
            uint8_t& p = px[static_cast<size_t>(y) * width * samples + x];
            switch (kind) {
                case 0:
                    p = static_cast<uint8_t>(rng());
                    break;
                case 1:
                    p = static_cast<uint8_t>((x / samples + y) / 3 + (rng() % 3));
                    break;
                case 2:
                    p = static_cast<uint8_t>((x / 64 + y / 64) % 2 ? 200 : 10);
                    break;
                default:
                    p = static_cast<uint8_t>(rng() % 4);
                    break;
            }
        }
    return px;
}

}  // namespace

// Strips written by libtiff's LZW encoder decode to the samples libtiff reads back.
TEST(LZWDecoders, LibtiffStrips) {
    struct {
        uint32_t w, h, spp;
        int kind;
        uint32_t rowsPerStrip;
    } const cases[] = {
        {512, 512, 1, 0, 0},    {512, 512, 1, 0, 512}, {300, 200, 3, 1, 0},  {1, 97, 1, 1, 0}, {7, 33, 3, 3, 5},
        {1000, 300, 1, 2, 300}, {4000, 8, 1, 2, 8},    {640, 480, 4, 3, 16}, {9, 1, 1, 0, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        const Bytes px = MakeSamples(c.kind, c.w, c.h, c.spp, 100 + n);
        TTiffWriteOptions options;
        options.Compression = 5;
        options.RowsPerStrip = c.rowsPerStrip;
        TTiffStrips strips;
        ASSERT_TRUE(TiffRoundTrip(TempPath("lzw" + std::to_string(n++) + ".tif"), c.w, c.h, 8,
                                  static_cast<uint16_t>(c.spp), px, options, strips));
        size_t offset = 0;
        for (size_t s = 0; s < strips.Raw.size(); ++s) {
            const Bytes& want = strips.Decoded[s];
            ASSERT_TRUE(std::equal(want.begin(), want.end(), px.begin() + static_cast<long>(offset)));
            EXPECT_EQ(DecodeTiff(strips.Raw[s], want.size()), want) << c.w << "x" << c.h << " strip " << s;
            offset += want.size();
        }
    }
}

// Every LZW-coded stripped TIFF of the shared corpus, strip by strip, against libtiff
// (files with a predictor or the old bit-reversed LZW coding are left out).
TEST(LZWDecoders, CorpusTiffStrips) {
    if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
    int files = 0;
    for (const std::string& path : CorpusTiffFiles()) {
        TTiffStrips strips;
        if (!TiffReadStrips(path, strips) || strips.Compression != 5 || strips.Predictor != 1) continue;
        if (!strips.Raw.empty() && strips.Raw[0].size() >= 2 && strips.Raw[0][0] == 0 && (strips.Raw[0][1] & 1))
            continue;  // the old coding, least significant bit first
        ++files;
        for (size_t s = 0; s < strips.Raw.size(); ++s)
            if (strips.DecodedOK[s])
                EXPECT_EQ(DecodeTiff(CodecBytes(strips, s), strips.Decoded[s].size()), strips.Decoded[s])
                    << path << " strip " << s;
    }
    EXPECT_GE(files, 5);
}

namespace {

// The first image's LZW data of a GIF file: its code size and its sub-blocks joined.
bool GifImageData(const Bytes& file, int& codeSize, Bytes& data) {
    size_t p = 13;
    if (file.size() < p) return false;
    if (file[10] & 0x80) p += 3u << ((file[10] & 7) + 1);
    while (p < file.size()) {
        const uint8_t kind = file[p++];
        if (kind == 0x21) {
            ++p;
            while (p < file.size() && file[p]) p += file[p] + 1u;
            ++p;
        } else if (kind == 0x2C) {
            if (p + 9 > file.size()) return false;
            const uint8_t flags = file[p + 8];
            p += 9;
            if (flags & 0x80) p += 3u << ((flags & 7) + 1);
            if (p >= file.size()) return false;
            codeSize = file[p++];
            while (p < file.size() && file[p]) {
                const size_t n = file[p];
                if (p + 1 + n > file.size()) break;
                data.insert(data.end(), file.begin() + static_cast<long>(p + 1),
                            file.begin() + static_cast<long>(p + 1 + n));
                p += n + 1;
            }
            return true;
        } else {
            return false;
        }
    }
    return false;
}

// giflib's pixels of the first image, rows put back into their stored order when
// interlaced (giflib hands them out de-interlaced).
bool GiflibPixels(const std::string& path, Bytes& pixels, bool& interlaced) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) return false;
    bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0;
    if (ok) {
        const SavedImage& im = gif->SavedImages[0];
        const size_t w = static_cast<size_t>(im.ImageDesc.Width), h = static_cast<size_t>(im.ImageDesc.Height);
        pixels.assign(im.RasterBits, im.RasterBits + w * h);
        interlaced = im.ImageDesc.Interlace;
        if (interlaced) {
            Bytes stored;
            for (auto [first, step] : {std::pair<size_t, size_t>{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (size_t y = first; y < h; y += step)
                    stored.insert(stored.end(), pixels.begin() + static_cast<long>(y * w),
                                  pixels.begin() + static_cast<long>((y + 1) * w));
            pixels.swap(stored);
        }
    }
    DGifCloseFile(gif, &error);
    return ok;
}

}  // namespace

// GIF images written by giflib decode to their pixels.
TEST(LZWDecoders, GiflibImages) {
    int n = 0;
    for (int bits : {1, 2, 4, 8}) {
        for (auto [w, h] : {std::pair<int, int>{1, 1}, {37, 23}, {400, 300}}) {
            const std::string path = TempPath("g" + std::to_string(n++) + ".gif");
            int error = 0;
            GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
            ASSERT_NE(gif, nullptr);
            ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
            EGifPutScreenDesc(gif, w, h, bits, 0, map);
            EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
            const Bytes px = MakeSamples(n % 4, static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1, 77);
            Bytes pixels(px.size());
            for (size_t i = 0; i < px.size(); ++i) pixels[i] = static_cast<uint8_t>(px[i] % (1 << bits));
            for (int y = 0; y < h; ++y) EGifPutLine(gif, pixels.data() + static_cast<size_t>(y) * w, w);
            EGifCloseFile(gif, &error);
            GifFreeMapObject(map);
            int codeSize = 0;
            Bytes data;
            ASSERT_TRUE(GifImageData(ReadBytes(path), codeSize, data));
            EXPECT_EQ(DecodeGif(data, pixels.size(), codeSize), pixels) << bits << " " << w << "x" << h;
        }
    }
}

// The GIF files of the shared corpus that giflib reads cleanly.
TEST(LZWDecoders, CorpusGifImages) {
    if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
    int files = 0;
    for (const char* dir : {"gif/pillow", "gif/wuffs", "gif/image-rs", "gif/exiftool", "gif/oiio"}) {
        for (const std::string& path : ListFiles(CorpusPath(dir))) {
            Bytes pixels, data;
            bool interlaced = false;
            int codeSize = 0;
            if (!GiflibPixels(path, pixels, interlaced) || !GifImageData(ReadBytes(path), codeSize, data)) continue;
            if (codeSize < 2 || codeSize > 8) continue;
            ++files;
            EXPECT_EQ(DecodeGif(data, pixels.size(), codeSize), pixels) << path;
        }
    }
    EXPECT_GE(files, 20);
}
