// The PSP reader in the decoder harness: the corpus's Paint Shop Pro files. No reference
// decoder on the machine reads them; the psp_scan files come with the picture their layers
// compose to, which is the reader's first layer where that is the only one.
#include <gtest/gtest.h>

#include <set>

#include "formats/pspgraphic.h"
#include "tests/formats/watchedreader.h"

namespace lx {
namespace {

// The stem of a path: its name without folder and extension.
std::string Stem(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    return name.substr(0, name.find('.'));
}

test::TReference PspReference() {
    test::TReference r;
    r.Name = "psp_scan's reference picture";
    r.Compare = [](test::TDecodeJob& file, TLxBitmap& decoded, const test::TTolerance&) {
        test::TReferenceResult result;
        const std::string stem = Stem(file.Path());
        const std::string png = test::CorpusPath("psp/psp_scan/ref/" + stem + "_good.png");
        // The files whose pictures compose several layers.
        static const std::set<std::string> layered = {"01_quadrants", "04_hex_mask", "06_game_hex"};
        test::TRgbaImage reference;
        if (!test::FileExists(png) || layered.count(stem)) {
            result.Verdict = test::TVerdict::Skipped;
            result.Note = "no picture of the first layer alone";
        } else if (!test::PillowDecode(png, reference)) {
            result.Verdict = test::TVerdict::Unreadable;
        } else {
            result.Difference = test::CompareRgb(reference, test::ToRgba(decoded), 0);
        }
        return result;
    };
    return r;
}

LX_DECODER_CASES(Psp) {
    test::TDecoderCase c = test::ReaderRow<TPSPGraphic>("PspCorpus", test::CorpusFiles("psp"));
    c.MinFiles = 13;
    c.Reference = PspReference();
    return {c};
}

}  // namespace
}  // namespace lx
