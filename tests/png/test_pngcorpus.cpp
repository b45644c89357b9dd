// The PNG decoder in the decoder harness: PngSuite (valid files exactly as
// libpng decodes them in the bitmap's own layout, broken ones refused with
// their messages), the rest of the PNG corpus, and a file of small IDAT chunks
// whose every cut fails.
#include <gtest/gtest.h>

#include "codecs/png/pnginputfilestream.h"
#include "tests/common/decoderharness.h"
#include "tests/png/pngtestutil.h"

using namespace lx;
using namespace lx::pngtest;

namespace {

// tools: the manifest's letters for which libpng must read a file ("" every file expected to decode).
test::TReference LibpngReference(const std::string& tools) {
    test::TReference r;
    r.Name = "libpng";
    r.Tools = tools;
    r.Compare = [](test::TDecodeJob& file, TLxBitmap& image, const test::TTolerance&) {
        test::TReferenceResult result;
        const Reference ref = LibpngDecode(file.Bytes());
        if (!ref.ok) {
            result.Verdict = test::TVerdict::Unreadable;
            result.Note = ref.error;
        } else {
            result.Difference = CompareWithReference(image, ref);
        }
        return result;
    };
    return r;
}

test::TDecoderCase PngCase(std::string suite, test::TFileSet files, const std::string& tools) {
    test::TDecoderCase c(std::move(suite), std::move(files));
    c.DecodeBytes = [](test::TDecodeJob& job) -> TLxBitmap& {
        auto& image = job.Keep(std::make_unique<TLxBitmap>());
        DecodePng(job.Bytes(), image);
        return image;
    };
    c.DecodeFile = [](test::TDecodeJob& job) -> TLxBitmap& {
        auto& image = job.Keep(std::make_unique<TLxBitmap>());
        auto& decoder = job.Keep(std::make_unique<TPngDecoder>());
        job.Watch(decoder);
        decoder.ReadImageFile(job.Path(), &image);
        return image;
    };
    // The decoder, its chunk stream and its inflate stage raise classes of their own.
    c.IsError = test::IsA<Exception>;
    // The decoder hands the cancel flag to the callback but does not look at it.
    c.IsCancel = nullptr;
    c.Reference = LibpngReference(tools);
    c.CompareEither = true;
    return c;
}

// A 20 x 12 RGB image, every filter type, compressed at level 9 into IDAT chunks of 40 bytes.
Bytes SmallChunks() {
    std::vector<Bytes> rows(12, Bytes(20 * 3));
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t i = 0; i < rows[y].size(); ++i) rows[y][i] = uint8_t((i * 7 + y * 13) ^ (i * y));
    return MakePng(Ihdr(20, 12, 8, 2), Zlib(FilterRows(rows, 3, {0, 1, 2, 3, 4}), 9), 40);
}

}  // namespace

LX_DECODER_CASES(Png) {
    test::TDecoderCase suite = PngCase("PngSuite", test::CorpusFiles("png", "png/pngsuite/"), "");
    suite.MinFiles = 164;
    suite.Messages = {
        {"xs1n0g01.png", "Not a PNG file"},     {"xs2n0g01.png", "Not a PNG file"},     {"xs4n0g01.png", "Not a PNG file"},
        {"xs7n0g01.png", "Not a PNG file"},     {"xcrn0g04.png", "Not a PNG file"},     {"xlfn0g04.png", "Not a PNG file"},
        {"xc1n0g08.png", "Invalid Color Type"}, {"xc9n2c08.png", "Invalid Color Type"}, {"xd0n2c08.png", "Invalid Bit Depth"},
        {"xd3n2c08.png", "Invalid Bit Depth"},  {"xd9n2c08.png", "Invalid Bit Depth"},  {"xdtn0g01.png", "Image Contains no Pixel Data"},
        {"xhdn0g08.png", "Invalid Chunk CRC"},  {"xcsn0g01.png", "Invalid Chunk CRC"},
    };
    suite.MessagesComplete = true;
    // An interlaced palette image in small IDAT chunks with ancillary chunks around.
    suite.Cuts.EveryCutFails = {"basi3p08.png"};

    test::TDecoderCase corpus = PngCase("PngCorpus", test::CorpusFiles("png", "!png/pngsuite/"), "N");  // pngtopam reads through libpng
    corpus.MinFiles = 31;
    // Other decoders skip a text chunk without the zero after its keyword; this one checks it.
    corpus.Messages = {{"issue#2026.png", "tEXt keyword not found"}};

    test::TDecoderCase made = PngCase("PngMade", test::MadeFiles({{"rgb_small_chunks.png", SmallChunks}}), "");
    made.Cuts.EveryCutFails = {"*"};
    return {suite, corpus, made};
}
