// The TIFF and EPS readers in the decoder harness: the corpus's TIFF and EPS files and the
// fixtures made by ImageMagick, netpbm, libtiff's tools and Pillow (tests/data/tiff), each
// against libtiff's decoding where the reader's result is libtiff's, with cut sweeps and
// progress reports.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/streams.h"
#include "formats/epsgraphic.h"
#include "formats/graphiccolor.h"
#include "formats/graphiccompression.h"
#include "formats/graphicstrings.h"
#include "formats/tiffgraphic.h"
#include "tests/common/decoderharness.h"
#include "tests/tiff/tifftestutil.h"

using namespace lx;
using namespace lx::tifftest;
namespace gs = lx::graphicstrings;

namespace {

// A reader that hands its progress reports to the harness's probe: "Preparing..." is pass 1,
// "Transfering..." pass 2 (the closing psEnding reports carry no phase and are not passed on).
template <class R>
class TWatched : public R {
public:
    explicit TWatched(test::TProgressProbe* probe) : Probe(probe) {}
    void Progress(void*, TProgressStage stage, uint8_t percent, bool, const TRect&, const std::string& msg) override {
        if (!Probe) return;
        if (stage == psStarting) Pass = msg == gs::vxspreparing ? 1 : 2;
        if (stage == psEnding || Pass == 0) return;
        Probe->Report(Pass, 2, msg, percent);
    }

private:
    test::TProgressProbe* Probe;
    int Pass = 0;
};

const std::string kConversion = gs::vxsconversionunsupported;
const std::string kCompression = "Cannot load image. The compression scheme is not supported for TIF/TIFF files.";

template <class R>
test::TDecoderCase ReaderCase(std::string suite, test::TFileSet files, bool eps) {
    test::TDecoderCase c(std::move(suite), std::move(files));
    c.DecodeBytes = [](test::TDecodeJob& job) -> TLxBitmap& {
        auto& image = job.Keep(std::make_unique<R>());
        TMemoryStream stream(job.Bytes().data(), job.Bytes().size());
        image.LoadFromStream(stream);
        return image;
    };
    c.DecodeFile = [](test::TDecodeJob& job) -> TLxBitmap& {
        auto& image = job.Keep(std::make_unique<TWatched<R>>(job.Progress()));
        image.LoadFromFile(job.Path());
        return image;
    };
    c.IsError = test::IsA<EInvalidGraphic, EColorConversionError, EGraphicCompression>;
    c.IsCancel = nullptr;  // the readers report progress but do not stop for it
    c.Reference = LibtiffReference(eps);
    return c;
}

}  // namespace

LX_DECODER_CASES(Tiff) {
    test::TDecoderCase corpus = ReaderCase<TTIFFGraphic>("TiffCorpus", test::CorpusFiles("tiff"), false);
    corpus.MinFiles = 228;
    corpus.Messages = {
        // Depths the colour manager has no converter for.
        {"depth/flower-minisblack-06.tif", kConversion},
        {"depth/flower-minisblack-10.tif", kConversion},
        {"depth/flower-minisblack-12.tif", kConversion},
        {"depth/flower-minisblack-14.tif", kConversion},
        {"depth/flower-rgb-contig-02.tif", kConversion},
        {"depth/flower-rgb-contig-04.tif", kConversion},
        {"depth/flower-rgb-contig-10.tif", kConversion},
        {"depth/flower-rgb-contig-12.tif", kConversion},
        {"depth/flower-rgb-contig-14.tif", kConversion},
        {"depth/flower-rgb-planar-02.tif", kConversion},
        {"depth/flower-rgb-planar-04.tif", kConversion},
        {"depth/flower-rgb-planar-10.tif", kConversion},
        {"depth/flower-rgb-planar-12.tif", kConversion},
        {"depth/flower-rgb-planar-14.tif", kConversion},
        {"pillow/12bit.cropped.tif", kConversion},
        {"twelvemonkeys/lzw-rgba-4444.tif", kConversion},
        // Group 4 and JPEG are refused.
        {"image-rs/fax4.tiff", kCompression},
        {"pillow/hopper_jpg.tif", kCompression},
        {"libtiff-pics/smallliz.tif", kCompression},
        // No Compression tag: refused like an unknown scheme.
        {"image-rs/cmyk_u8_edge_case.tif", kCompression},
    };
    test::TDecoderCase eps = ReaderCase<TEPSGraphic>("EpsCorpus", test::CorpusFiles("eps"), true);
    eps.MinFiles = 6;
    eps.Messages = {{"exiftool/PostScript.eps", "Cannot load image. Invalid or unexpected EPS image format."},
                    {"pillow/zero_bb.eps", "Cannot load image. Invalid or unexpected EPS image format."}};
    eps.MessagesComplete = true;

    test::TDecoderCase fixtures = ReaderCase<TTIFFGraphic>("TiffFixtures", test::DataFiles("tiff", ".tif"), false);
    fixtures.MinFiles = 60;
    fixtures.Expect = {{"rgb8_tiled.tif", test::TExpect::NoPixels}};
    fixtures.Messages = {{"bw_g4.tif", kCompression}};
    test::TDecoderCase epsFixtures = ReaderCase<TEPSGraphic>("EpsFixtures", test::DataFiles("eps", ".eps"), true);
    epsFixtures.MinFiles = 3;
    return {corpus, eps, fixtures, epsFixtures};
}
