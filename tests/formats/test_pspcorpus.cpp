// The PSP reader in the decoder harness: the corpus's Paint Shop Pro files. No reference
// decoder on the machine reads them. Where the first layer is the whole picture, two
// stand in: the picture psp_scan's files come with, and the file's own JPEG thumbnail
// (read by Pillow) where it has the picture's size, within the thumbnail's loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "formats/pspgraphic.h"
#include "tests/formats/readertestutil.h"

namespace lx {
namespace {

// The stem of a path: its name without folder and extension.
std::string Stem(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    return name.substr(0, name.find('.'));
}

// The first JPEG file inside a file's bytes (Paint Shop Pro keeps its thumbnail so), written
// to a temporary file; "" when there is none.
std::string Thumbnail(const std::vector<uint8_t>& bytes) {
    const uint8_t soi[] = {0xFF, 0xD8, 0xFF}, eoi[] = {0xFF, 0xD9};
    const auto start = std::search(bytes.begin(), bytes.end(), soi, soi + 3);
    const auto end = std::search(start, bytes.end(), eoi, eoi + 2);
    if (start == bytes.end() || end == bytes.end()) return "";
    const std::string path = test::TempPath("thumbnail.jpg");
    test::WriteBytes(path, std::vector<uint8_t>(start, end + 2));
    return path;
}

test::TReference PspReference() {
    test::TReference r;
    r.Name = "psp_scan's picture or the file's thumbnail";
    r.Compare = [](test::TDecodeJob& file, TLxBitmap& decoded, const test::TTolerance&) {
        test::TReferenceResult result;
        const std::string stem = Stem(file.Path());
        const std::string png = test::CorpusPath("psp/psp_scan/ref/" + stem + "_good.png");
        // The files whose pictures compose several layers.
        static const std::set<std::string> layered = {"01_quadrants", "04_hex_mask", "06_game_hex",
                                                      "psp9",         "Flag_Before", "256_layers_04"};
        test::TRgbaImage reference;
        const test::TRgbaImage ours = test::ToRgba(decoded);
        if (layered.count(stem)) {
            result.Verdict = test::TVerdict::Skipped;
            result.Note = "no picture of the first layer alone";
        } else if (test::FileExists(png)) {
            if (test::PillowDecode(png, reference))
                result.Difference = test::CompareRgb(reference, ours, 0);
            else
                result.Verdict = test::TVerdict::Unreadable;
        } else {
            const std::string thumbnail = Thumbnail(file.Bytes());
            if (thumbnail.empty() || !test::PillowDecode(thumbnail, reference)) {
                result.Verdict = test::TVerdict::Unreadable;
            } else if (reference.Width != ours.Width || reference.Height != ours.Height) {
                result.Verdict = test::TVerdict::Skipped;
                result.Note = "a smaller thumbnail";
            } else {
                result.Difference = test::CompareRgb(reference, ours, test::TTolerance{255, 30.0});
            }
        }
        return result;
    };
    return r;
}

LX_DECODER_CASES(Psp) {
    test::TDecoderCase c = test::UncancelledReaderRow<TPSPGraphic>("PspCorpus", test::CorpusFiles("psp"));
    c.MinFiles = 13;
    c.Reference = PspReference();
    return {c};
}

}  // namespace
}  // namespace lx
