// The LZW decoding and pixel placement of the GIF decoder against a plain model
// of them, one pixel at a time as the format describes them: random code streams
// (every minimum code size, roots above 255, the code being defined, clear codes,
// a full dictionary, invalid codes), with and without interlace and progress
// calls, whole and cut anywhere.
#include <gtest/gtest.h>

#include <random>

#include "codecs/gif/gifdecoder.h"
#include "tests/common/testutil.h"
#include "tests/gif/giftestutil.h"

namespace lx {
namespace {

using test::GifBuilder;

const int kPassFirst[4] = {0, 4, 2, 1}, kPassStep[4] = {8, 8, 4, 2}, kPassFill[4] = {8, 4, 2, 1};

// Codes with the width a decoder reads each of them with.
using Codes = std::vector<std::pair<int, int>>;

// A code stream as an encoder could send it, or a damaged one: roots, entries in
// the dictionary, the entry being defined, clear codes, and with invalidRate an
// occasional code above the next free one. With keepFull the stream carries on
// with 12-bit codes once the dictionary is full.
Codes RandomCodes(std::mt19937& rng, int minimumCodeSize, int count, bool endCode, double clearRate, double invalidRate) {
    const int clear = 1 << minimumCodeSize, end = clear + 1;
    Codes codes;
    int size = minimumCodeSize + 1, nextFree = clear + 2;
    bool first = true;
    if (rng() % 2) codes.push_back({clear, size});
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < count; ++i) {
        if (first) {
            codes.push_back({static_cast<int>(rng() % clear), size});
            first = false;
            continue;
        }
        if ((1 << size) <= nextFree && size < 12) ++size;
        if (u(rng) < clearRate) {
            codes.push_back({clear, size});
            size = minimumCodeSize + 1;
            nextFree = clear + 2;
            first = true;
            continue;
        }
        if (u(rng) < invalidRate && nextFree + 1 < (1 << size)) {
            codes.push_back({nextFree + 1, size});
            continue;
        }
        // Recent entries and roots most of the time, so that strings grow long.
        const int top = std::min(nextFree, 4095);
        int code;
        const uint32_t pick = rng() % 4;
        if (pick == 0)
            code = static_cast<int>(rng() % clear);
        else if (pick == 1)
            code = top;
        else
            code = std::max(end + 1, top - static_cast<int>(rng() % 40));
        if (code == clear || code == end) code = 0;
        if (code > top) code = top;
        if (code >= end + 1 && code > nextFree) code = nextFree;
        codes.push_back({code, size});
        if (nextFree < 4096) ++nextFree;
    }
    if (endCode) {
        if (!first && (1 << size) <= nextFree && size < 12) ++size;
        codes.push_back({end, size});
    }
    return codes;
}

struct ModelResult {
    std::vector<uint8_t> pixels;
    std::string error;
};

// The decoder as the format describes it: codes read least significant bit first
// with the width the dictionary's size gives, a dictionary of (prefix, character),
// each string spelt out and placed pixel by pixel, an interlaced pixel copied into
// the rows below it that its pass fills.
ModelResult Model(const std::vector<uint8_t>& data, int minimumCodeSize, int w, int h, bool interlaced) {
    ModelResult r;
    r.pixels.assign(static_cast<size_t>(w) * h, 0);
    const int clear = 1 << minimumCodeSize, end = clear + 1;
    std::vector<int> prefix(4096), character(4096);
    for (int i = 0; i < clear; ++i) character[i] = i & 0xFF;
    int row = 0, column = 0, pass = 0;
    auto put = [&](int v) {
        if (row >= h) return;
        const int fill = interlaced ? std::min(kPassFill[pass], h - row) : 1;
        for (int k = 0; k < fill; ++k) r.pixels[static_cast<size_t>(row + k) * w + column] = static_cast<uint8_t>(v);
        if (++column < w) return;
        column = 0;
        if (!interlaced) {
            ++row;
            return;
        }
        row += kPassStep[pass];
        if (row >= h) {
            do ++pass;
            while (pass < 4 && kPassFirst[pass] >= h);
            row = pass < 4 ? kPassFirst[pass] : h;
        }
    };
    // Places code's string; returns its first character.
    auto spell = [&](int code) {
        std::vector<int> s;
        for (;;) {
            s.push_back(character[code]);
            if (code < clear) break;
            code = prefix[code];
        }
        for (size_t i = s.size(); i-- > 0;) put(s[i]);
        return s.back();
    };
    const int64_t bits = static_cast<int64_t>(data.size()) * 8;
    int64_t at = 0;
    auto read = [&](int width, int& code) {
        if (at + width > bits) {
            r.error = "GIF: Attempt to read bits beyond compressed data";
            return false;
        }
        code = 0;
        for (int i = 0; i < width; ++i, ++at) code |= (data[static_cast<size_t>(at >> 3)] >> (at & 7) & 1) << i;
        return true;
    };
    int size = minimumCodeSize + 1, nextFree = clear + 2, last = -1, lastFirst = 0, code;
    for (;;) {
        if (last < 0) {
            // The first code after the start or a clear code.
            do {
                if (!read(size, code)) return r;
            } while (code == clear);
            if (code == end) return r;
            if (code > end) {
                r.error = "Corrupt GIF file - invalid LZW code";
                return r;
            }
            lastFirst = spell(code);
            last = code;
            continue;
        }
        if ((1 << size) <= nextFree && size < 12) ++size;
        if (!read(size, code)) return r;
        if (code == end) return r;
        if (code == clear) {
            size = minimumCodeSize + 1;
            nextFree = clear + 2;
            last = -1;
            continue;
        }
        if (code > nextFree) {
            r.error = "Corrupt GIF file - invalid LZW code";
            return r;
        }
        int first;
        if (code < nextFree) {
            int c = code;
            while (c >= clear) c = prefix[c];
            first = character[c];
        } else {
            first = lastFirst;
        }
        if (nextFree < 4096) {
            prefix[nextFree] = last;
            character[nextFree] = first;
            ++nextFree;
        }
        lastFirst = spell(code);
        last = code;
    }
}

ModelResult Ours(const std::vector<uint8_t>& file, bool progress) {
    ModelResult r;
    TGifDecoder decoder;
    if (progress)
        decoder.SetProgressFunction([](TBitmapImageCoder*, void*, int32_t, int32_t, const std::string&, uint32_t, bool&) {}, nullptr);
    TLxBitmap bmp;
    try {
        decoder.ReadImageFile(test::WriteTemp("lzwmodel.gif", file), &bmp);
    } catch (const EGraphicsException& e) {
        r.error = e.what();
    }
    if (bmp.BitmapData && bmp.BitmapData->Bits)
        r.pixels.assign(bmp.BitmapData->Bits, bmp.BitmapData->Bits + static_cast<size_t>(bmp.GetWidth()) * bmp.GetHeight());
    return r;
}

TEST(GifLzw, RandomStreamsMatchTheModel) {
    std::mt19937 rng(2024);
    const int sizes[][2] = {{1, 1}, {3, 2}, {7, 9}, {17, 5}, {40, 33}, {301, 19}, {200, 120}, {4100, 3}};
    int cases = 0;
    for (int minimumCodeSize = 1; minimumCodeSize <= 11; ++minimumCodeSize)
        for (const auto& size : sizes)
            for (int variant = 0; variant < 6; ++variant) {
                const int w = size[0], h = size[1];
                const bool interlaced = variant % 2 == 1;
                const double invalidRate = variant >= 4 ? 0.002 : 0;
                const int pixels = w * h;
                // Sometimes fewer codes than the image needs, sometimes more.
                const int count = static_cast<int>(rng() % static_cast<uint32_t>(pixels / (variant % 3 + 1) + 40)) + 1;
                const Codes codes = RandomCodes(rng, minimumCodeSize, count, variant != 2, variant == 3 ? 0.02 : 0.002, invalidRate);
                const std::vector<uint8_t> packed = test::PackCodes(codes);
                // Whole, and cut at a random byte (the file ends inside the data).
                for (int cut = 0; cut < 2; ++cut) {
                    const size_t keep = cut ? rng() % (packed.size() + 1) : packed.size();
                    std::vector<uint8_t> data(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(keep));
                    const int blockSize = 1 + static_cast<int>(rng() % 255);
                    GifBuilder gif;
                    gif.Header("89a", w, h, 256).ImageRaw(0, 0, w, h, interlaced ? 0x40 : 0, 0, minimumCodeSize,
                                                          test::SubBlocks(data, {blockSize}, !cut));
                    if (!cut) gif.Trailer();
                    ModelResult expect = Model(data, minimumCodeSize, w, h, interlaced);
                    // A cut file ends without terminator: after a complete code stream that is the error.
                    if (cut && expect.error.empty()) expect.error = "GIF: Missing terminator after compressed data";
                    for (bool progress : {false, true}) {
                        SCOPED_TRACE(testing::Message() << "code size " << minimumCodeSize << ", " << w << "x" << h << ", variant "
                                                        << variant << ", cut " << cut << ", progress " << progress);
                        const ModelResult got = Ours(gif.Data, progress);
                        ASSERT_EQ(got.error, expect.error);
                        if (got.pixels.empty() && pixels > 4096) {
                            // Refused before any pixel: a 12-bit code stands for at most 4096
                            // pixels, a byte for at most 2731, so these bytes could never fill
                            // the image.
                            ASSERT_LT(static_cast<int64_t>(keep) * 2731 + 4096, pixels);
                            continue;
                        }
                        ASSERT_EQ(got.pixels, expect.pixels);
                        ++cases;
                    }
                }
            }
    EXPECT_GT(cases, 1000);
}

// Long strings (a flat image) written near the right edge and across the row ends
// of an interlaced image, with the end code at every possible place.
TEST(GifLzw, LongStringsAcrossRowsAndEarlyEnds) {
    std::mt19937 rng(7);
    for (int w : {5, 16, 23, 100}) {
        const int h = 29;
        std::vector<uint8_t> px(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i / 37 % 3);
        const std::vector<uint8_t> codes = test::LzwEncode(px, {2, true, false});
        for (int trial = 0; trial < 30; ++trial) {
            const size_t keep = rng() % (codes.size() + 1);
            std::vector<uint8_t> data(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(keep));
            for (bool interlaced : {false, true}) {
                auto file = GifBuilder().Header("89a", w, h, 256).ImageRaw(0, 0, w, h, interlaced ? 0x40 : 0, 0, 2, test::SubBlocks(data)).Data;
                const ModelResult plain = Ours(file, false), withProgress = Ours(file, true);
                SCOPED_TRACE(testing::Message() << w << " wide, " << keep << " bytes, interlaced " << interlaced);
                EXPECT_EQ(plain.error, "GIF: Attempt to read bits beyond compressed data");
                EXPECT_EQ(plain.pixels, withProgress.pixels);
            }
        }
    }
}

}  // namespace
}  // namespace lx
