// The extended family's PNG reader in the decoder harness: PngSuite and the rest of the PNG
// corpus, the valid files exactly as libpng decodes them in the reader's rendering (see
// pnggraphicoracle.h), the broken ones refused with the reader's messages.
#include <gtest/gtest.h>

#include "formats/decoderbase.h"
#include "formats/pnggraphic.h"
#include "tests/formats/extreadertest.h"
#include "tests/common/pngbuilder.h"
#include "tests/formats/pnggraphicoracle.h"

namespace lx {
namespace {

const char kInvalid[] = "Cannot load image. Invalid or unexpected PNG image format.";
const char kColorFormat[] = "Invalid color format in PNG file.";
const char kCrc[] = "Cannot load image. CRC error found in PNG file.";

test::TDecoderCase PngRow(std::string suite, test::TFileSet files, const std::string& tools) {
    test::TDecoderCase c = test::ReaderRow<TPNGGraphic>(std::move(suite), std::move(files));
    c.IsError = test::IsA<EInvalidGraphic, EReadError, EColorConversionError, EGraphicCompression>;
    c.Reference = test::pngx::LibpngReference(tools);
    c.CompareEither = true;
    return c;
}

using test::pngx::Bytes;
using test::pngx::Chunk;
using test::pngx::MakePng;

// Samples that differ from pixel to pixel and use the whole range of the depth.
test::pngx::TSampleFunction Ramp(int samples, int depth) {
    return [samples, depth](uint32_t x, uint32_t y) {
        std::vector<uint32_t> px;
        const uint32_t max = (1u << depth) - 1;
        for (int s = 0; s < samples; ++s) px.push_back((x * 37 + y * 101 + s * 59 + x * y * 13) * (depth == 16 ? 263 : 1) & max);
        return px;
    };
}

Bytes Gamma(uint32_t value) {
    Bytes d;
    test::PutBE32(d, value);
    return Chunk("gAMA", d);
}

// Files made here: each depth and colour type, interlaced and not, with and without gAMA;
// palette indices past the palette; image data in many chunks (some empty) and in chunks
// whose type is written in lower case.
std::vector<std::pair<std::string, std::function<std::vector<uint8_t>()>>> MadeSet() {
    using test::pngx::Idats;
    using test::pngx::Ihdr;
    using test::pngx::Png;
    using test::pngx::RawImage;
    using test::pngx::Zlib;
    return {
        {"grey1_13x3.png", [] { return MakePng(13, 3, 1, 0, Ramp(1, 1)); }},
        {"grey2_17x9.png", [] { return MakePng(17, 9, 2, 0, Ramp(1, 2), Gamma(45455)); }},
        {"grey4_11x7_adam7.png", [] { return MakePng(11, 7, 4, 0, Ramp(1, 4), {}, true); }},
        {"grey16_9x5_gamma.png", [] { return MakePng(9, 5, 16, 0, Ramp(1, 16), Gamma(100000)); }},
        {"greyalpha8_6x5_adam7.png", [] { return MakePng(6, 5, 8, 4, Ramp(2, 8), {}, true); }},
        {"greyalpha16_9x4.png", [] { return MakePng(9, 4, 16, 4, Ramp(2, 16)); }},
        {"rgb16_3x5_adam7_gamma.png", [] { return MakePng(3, 5, 16, 2, Ramp(3, 16), Gamma(45455), true); }},
        {"rgb8_1x1_adam7.png", [] { return MakePng(1, 1, 8, 2, Ramp(3, 8), {}, true); }},
        {"rgba8_10x3_gamma.png", [] { return MakePng(10, 3, 8, 6, Ramp(4, 8), Gamma(220000)); }},
        {"rgba16_7x6_adam7.png", [] { return MakePng(7, 6, 16, 6, Ramp(4, 16), {}, true); }},
        // Three entries for four 2-bit indices; two for 8-bit indices up to 255.
        {"palette2_past_10x4.png", [] { return MakePng(10, 4, 2, 3, Ramp(1, 2), Chunk("PLTE", {200, 10, 20, 30, 220, 40, 50, 60, 240})); }},
        {"palette8_past_16x16_adam7.png", [] { return MakePng(16, 16, 8, 3, Ramp(1, 8), Chunk("PLTE", {255, 0, 0, 0, 0, 255}), true); }},
        {"palette4_gamma_9x9.png", [] {
             Bytes plte;
             for (int i = 0; i < 16 * 3; ++i) plte.push_back(static_cast<uint8_t>(i * 5 + 3));
             Bytes extra = Gamma(45455);
             const Bytes palette = Chunk("PLTE", plte);
             extra.insert(extra.end(), palette.begin(), palette.end());
             return MakePng(9, 9, 4, 3, Ramp(1, 4), extra);
         }},
        {"rgb8_split_empty_chunks.png", [] {
             const Bytes z = Zlib(RawImage(20, 12, 8, Ramp(3, 8)));
             Bytes data;
             for (size_t at = 0; at < z.size(); at += 7) {
                 const Bytes empty = Chunk("IDAT", {});
                 const Bytes part = Chunk("IDAT", Bytes(z.begin() + at, z.begin() + std::min(z.size(), at + 7)));
                 data.insert(data.end(), empty.begin(), empty.end());
                 data.insert(data.end(), part.begin(), part.end());
             }
             return Png({Ihdr(20, 12, 8, 2), data, test::pngx::Iend()});
         }},
        {"grey8_lower_case_idat.png", [] {
             return Png({Ihdr(12, 5, 8, 0), Chunk("zzZz", {1, 2, 3}), Idats(Zlib(RawImage(12, 5, 8, Ramp(1, 8))), 20, "idat"),
                         test::pngx::Iend()});
         }},
    };
}

}  // namespace

LX_DECODER_CASES(PngGraphic) {
    test::TDecoderCase suite = PngRow("PngGraphicSuite", test::CorpusFiles("png", "png/pngsuite/"), "");
    suite.MinFiles = 164;
    suite.Messages = {
        {"xs1n0g01.png", kInvalid},     {"xs2n0g01.png", kInvalid},     {"xs4n0g01.png", kInvalid},
        {"xs7n0g01.png", kInvalid},     {"xcrn0g04.png", kInvalid},     {"xlfn0g04.png", kInvalid},
        {"xc1n0g08.png", kColorFormat}, {"xc9n2c08.png", kColorFormat}, {"xd0n2c08.png", kColorFormat},
        {"xd3n2c08.png", kColorFormat}, {"xd9n2c08.png", kColorFormat}, {"xhdn0g08.png", kCrc},
        {"xcsn0g01.png", kCrc},         {"xdtn0g01.png", kInvalid},
    };

    // pngtopam reads through libpng.
    test::TDecoderCase corpus = PngRow("PngGraphicCorpus", test::CorpusFiles("png", "!png/pngsuite/"), "N");
    corpus.MinFiles = 31;
    // Two bytes follow the zlib stream inside its IDAT chunk: the reader refuses data after the
    // end of the stream, where libpng and Pillow pass over it.
    corpus.Expect = {{"padded_idat.png", test::TExpect::Refuse}};
    corpus.Messages = {{"padded_idat.png", "Cannot load image. Extra compressed data found in PNG file."}};

    test::TDecoderCase made = PngRow("PngGraphicMade", test::MadeFiles(MadeSet()), "");
    made.MinFiles = 15;
    return {suite, corpus, made};
}

}  // namespace lx
