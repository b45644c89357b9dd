// The PSP reader in the decoder harness: the corpus's Paint Shop Pro files, every one
// compared pixel for pixel with the first raster layer as a small reading of the format's
// block layout gives it (tests/data/psp/pspref.py). No other reference decoder on the
// machine reads the format.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "formats/pspgraphic.h"
#include "tests/formats/extreadertest.h"

namespace lx {
namespace {

// Files on which the reader is known to differ from the layout's reading, with the fault.
// Their comparison is reported as skipped with the fault named; one that comes to match
// fails, so that it leaves this list.
const std::map<std::string, std::string> kKnownFaults = {};

test::TReference PspReference() {
    test::TReference r = test::ext::CommandReference("pspref", "", "/usr/bin/python3 " + test::DataPath("psp/pspref.py"));
    const auto compare = r.Compare;
    r.Compare = [compare](test::TDecodeJob& file, TLxBitmap& decoded, const test::TTolerance& tolerance) {
        test::TReferenceResult result = compare(file, decoded, tolerance);
        const std::string& path = file.Path();
        for (const auto& known : kKnownFaults) {
            if (path.size() < known.first.size() || path.compare(path.size() - known.first.size(), known.first.size(), known.first) != 0)
                continue;
            if (result.Verdict == test::TVerdict::Compared && result.Difference.empty()) {
                result.Difference = "matches the layout's reading, but is listed as a known fault: " + known.second;
            } else if (result.Verdict == test::TVerdict::Compared) {
                result.Verdict = test::TVerdict::Skipped;
                result.Note = "known fault of the reader (" + known.second + "); " + result.Difference;
                result.Difference.clear();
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
