// The PSD reader in the decoder harness: the corpus's Photoshop files and ImageMagick's,
// each against Pillow's merged image (ImageMagick's where Pillow cannot read the file or
// misreads it).
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "formats/psdgraphic.h"
#include "tests/formats/readertestutil.h"

namespace lx {
namespace {

// The colour mode of a PSD file, or -1.
int PsdMode(const std::vector<uint8_t>& bytes) { return bytes.size() >= 26 ? LoadBE16(&bytes[24]) : -1; }

// Pillow reads the merged image of 8-bit files exactly as the reader does, but shows
// bitmap-mode files inverted and reads no 16-bit, CMYK or duotone files; ImageMagick reads
// those. CMYK goes through ImageMagick's 16-bit arithmetic or Pillow's rounding: one level
// apart, two where 16-bit ink values are cut to their high bytes. L*a*b* files are left
// out: the reader converts them by the colour manager's simplified relation, which the
// colour manager's own tests hold.
test::TReference PsdReference() {
    test::TReference r;
    r.Name = "Pillow or ImageMagick";
    r.Tools = "PI";
    r.Compare = [](test::TDecodeJob& file, TLxBitmap& decoded, const test::TTolerance&) {
        test::TReferenceResult result;
        const int mode = PsdMode(file.Bytes());
        if (mode == 9) {
            result.Verdict = test::TVerdict::Skipped;
            result.Note = "an L*a*b* file, which the reader converts by the colour manager's simplified relation (held by the colour manager's own tests)";
            return result;
        }
        std::vector<test::TFileDecode> order = {test::ImageMagickRgb};
        if (mode != 0) order.insert(order.begin(), test::PillowDecode);
        return test::CompareFirstReading(order, file, decoded, test::TTolerance{mode == 4 ? 2 : 0, 0});
    };
    return r;
}

test::TDecoderCase PsdRow(const std::string& suite, test::TFileSet files) {
    test::TDecoderCase c = test::UncancelledReaderRow<TPSDGraphic>(suite, std::move(files));
    c.Reference = PsdReference();
    return c;
}

LX_DECODER_CASES(Psd) {
    test::TDecoderCase corpus = PsdRow("PsdCorpus", test::CorpusFiles("psd"));
    corpus.MinFiles = 50;
    const std::string invalid = "Cannot load image. Invalid or unexpected PSD or PDD image format.";
    const std::string depth = "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.";
    corpus.Messages = {
        {"psd-tools/16bit5x5.psb", invalid},
        {"twelvemonkeys/psb/rgb-multichannel-no-transparency.psb", invalid},
        {"psd-tools/32bit5x5.psd", depth},
        {"psd-tools/colormodes/4x4_32bit_grayscale.psd", depth},
        {"psd-tools/colormodes/4x4_32bit_rgb.psd", depth},
        {"twelvemonkeys/broken-psd/short-packbits.psd", "Stream read error"},
    };
    corpus.MessagesComplete = true;

    test::TDecoderCase made = PsdRow("PsdImageMagick", test::DataFiles("psd", ".psd"));
    made.MinFiles = 17;
    return {corpus, made};
}

}  // namespace
}  // namespace lx
