// The extended family's PNG reader in the decoder harness: PngSuite and the rest of the PNG
// corpus, the valid files exactly as libpng decodes them in the reader's rendering (see
// pnggraphicoracle.h), the broken ones refused with the reader's messages.
#include <gtest/gtest.h>

#include "formats/decoderbase.h"
#include "formats/pnggraphic.h"
#include "tests/formats/extreadertest.h"
#include "tests/formats/pnggraphicoracle.h"

namespace lx {
namespace {

const char kInvalid[] = "Cannot load image. Invalid or unexpected PNG image format.";
const char kColorFormat[] = "Invalid color format in PNG file.";
const char kCrc[] = "Cannot load image. CRC error found in PNG file.";

test::TDecoderCase PngRow(std::string suite, test::TFileSet files, const std::string& tools) {
    test::TDecoderCase c = test::ext::Row<TPNGGraphic>(std::move(suite), std::move(files));
    c.IsError = test::IsA<EInvalidGraphic, EReadError, EColorConversionError, EGraphicCompression>;
    c.Reference = test::pngx::LibpngReference(tools);
    c.CompareEither = true;
    return c;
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
        {"xcsn0g01.png", kCrc},
    };
    // A file without image data loads no pixels and raises nothing.
    suite.Expect = {{"xdtn0g01.png", test::TExpect::NoPixels}};

    // pngtopam reads through libpng.
    test::TDecoderCase corpus = PngRow("PngGraphicCorpus", test::CorpusFiles("png", "!png/pngsuite/"), "N");
    corpus.MinFiles = 31;
    // Two bytes follow the zlib stream inside its IDAT chunk: the reader refuses data after the
    // end of the stream, where libpng and Pillow pass over it.
    corpus.Expect = {{"padded_idat.png", test::TExpect::Refuse}};
    corpus.Messages = {{"padded_idat.png", "Cannot load image. Extra compressed data found in PNG file."}};
    return {suite, corpus};
}

}  // namespace lx
