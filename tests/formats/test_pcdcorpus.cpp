// The Photo CD reader in the decoder harness: the corpus's image packs against
// ImageMagick's luma and chroma planes put through the Photo CD YCC relation, and image
// and overview packs made by the test, in every rotation, against the picture they were
// made from.
#include <gtest/gtest.h>

#include "formats/pcdgraphic.h"
#include "tests/formats/pcdsample.h"
#include "tests/formats/readertestutil.h"

namespace lx {
namespace {

// ImageMagick doubles the chroma planes as the reader does; asked to keep its colour
// space, it gives the luma and chroma samples of every pixel.
test::TReference ImageMagickPlanes() {
    test::TReference r;
    r.Name = "ImageMagick's YCC planes";
    r.Tools = "I";
    r.Compare = [](test::TDecodeJob& file, TLxBitmap& decoded, const test::TTolerance&) {
        test::TReferenceResult result;
        std::string ycc;
        const size_t n = size_t{test::pcd::kWidth} * test::pcd::kHeight;
        if (!test::HaveImageMagick() ||
            test::Run("/usr/bin/convert -size 768x512 '" + file.Path() + "' -set colorspace sRGB -depth 8 rgb:- 2>/dev/null", &ycc) != 0 ||
            ycc.size() != 3 * n) {
            result.Verdict = test::TVerdict::Unreadable;
            return result;
        }
        test::TRgbaImage reference;
        reference.Width = test::pcd::kWidth;
        reference.Height = test::pcd::kHeight;
        reference.Rgba.resize(4 * n);
        for (size_t i = 0; i < n; ++i) {
            const auto* s = reinterpret_cast<const uint8_t*>(&ycc[3 * i]);
            const TColor c = test::pcd::YccColor(s[0], s[1], s[2]);
            uint8_t* p = &reference.Rgba[4 * i];
            p[0] = GetRValue(c), p[1] = GetGValue(c), p[2] = GetBValue(c), p[3] = 255;
        }
        result.Difference = test::CompareRgb(reference, test::ToRgba(decoded), 0);
        return result;
    };
    return r;
}

// The made files' pictures, placed by their rotation.
test::TReference MadePicture() {
    test::TReference r;
    r.Name = "the picture the file was made from";
    r.Compare = [](test::TDecodeJob& file, TLxBitmap& decoded, const test::TTolerance&) {
        test::TReferenceResult result;
        const int rotation = file.Bytes()[3586] & 3;
        const bool turned = rotation % 2 == 1;
        test::TRgbaImage reference;
        reference.Width = turned ? test::pcd::kHeight : test::pcd::kWidth;
        reference.Height = turned ? test::pcd::kWidth : test::pcd::kHeight;
        reference.Rgba.assign(size_t{4} * reference.Width * reference.Height, 255);
        for (int y = 0; y < test::pcd::kHeight; ++y)
            for (int x = 0; x < test::pcd::kWidth; ++x) {
                int bx, by;
                test::pcd::Place(rotation, x, y, bx, by);
                const TColor c = test::pcd::Expected(x, y);
                uint8_t* p = &reference.Rgba[4 * (size_t{static_cast<size_t>(by)} * reference.Width + bx)];
                p[0] = GetRValue(c), p[1] = GetGValue(c), p[2] = GetBValue(c);
            }
        result.Difference = test::CompareRgb(reference, test::ToRgba(decoded), 0);
        return result;
    };
    return r;
}

test::TDecoderCase PcdRow(const std::string& suite, test::TFileSet files) {
    test::TDecoderCase c = test::UncancelledReaderRow<TPCDGraphic>(suite, std::move(files));
    return c;
}

LX_DECODER_CASES(Pcd) {
    test::TDecoderCase corpus = PcdRow("PcdCorpus", test::CorpusFiles("pcd"));
    corpus.MinFiles = 2;
    corpus.Reference = ImageMagickPlanes();
    corpus.Messages = {{"exiftool/PhotoCD.pcd", "Stream read error"}};
    corpus.MessagesComplete = true;

    test::TDecoderCase made = PcdRow("PcdMade", test::MadeFiles({
        {"upright.pcd", [] { return test::pcd::Make(0); }},
        {"turned_left.pcd", [] { return test::pcd::Make(1); }},
        {"upside_down.pcd", [] { return test::pcd::Make(2); }},
        {"turned_right.pcd", [] { return test::pcd::Make(3); }},
        {"overview.pcd", [] { return test::pcd::Make(0, true, 12); }},
    }));
    made.MinFiles = 5;
    made.Reference = MadePicture();
    return {corpus, made};
}

}  // namespace
}  // namespace lx
