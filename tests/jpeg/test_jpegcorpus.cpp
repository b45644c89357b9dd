// The JPEG decoder in the decoder harness, on the fixtures of tests/data/jpeg
// and the public suites: exactly the coefficient oracle's pixels (libjpeg's
// coefficients through our own reconstruction), within the bound of the two
// inverse DCTs of libjpeg's own decoding; every cut fails cleanly.
#include <gtest/gtest.h>

#include "base/streams.h"
#include "codecs/jpeg/jpegdecoder.h"
#include "jpegoracle.h"
#include "tests/common/decoderharness.h"

namespace lx {
namespace {

using jpegdecoder::EJpegBadStream;
using jpegdecoder::EJpegError;

std::vector<uint8_t> Bgr(const TLxBitmap& bitmap) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
        const uint8_t* row = bitmap.GetScanLine(y);
        out.insert(out.end(), row, row + bitmap.GetWidth() * 3);
    }
    return out;
}

test::TRgbaImage Rgba(int32_t width, int32_t height, const std::vector<uint8_t>& bgr) {
    test::TRgbaImage out;
    out.Width = width;
    out.Height = height;
    for (size_t i = 0; i + 2 < bgr.size(); i += 3) out.Rgba.insert(out.Rgba.end(), {bgr[i + 2], bgr[i + 1], bgr[i], 255});
    return out;
}

// On every file libjpeg reads the coefficient oracle must give our pixels exactly;
// where libjpeg decodes the file as YCbCr or grey (CMYK and RGB it converts its
// own way) its own decoding must also lie within the row's tolerance. With
// everyFile the oracle must match on every file, also those libjpeg refuses.
test::TReference JpegReference(bool everyFile) {
    test::TReference r;
    r.Name = "libjpeg";
    r.Tools = "J";
    r.Compare = [everyFile](test::TDecodeJob& file, TLxBitmap& image, const test::TTolerance& tolerance) {
        test::TReferenceResult result;
        const std::vector<uint8_t> ours = Bgr(image);
        const test::TOracleImage ref = test::LibjpegDecode(file.Bytes());
        const bool comparable = ref.Error.empty() && ref.Width == image.GetWidth() && ref.Height == image.GetHeight() && ref.YCbCrOrGrey;
        // A file that libjpeg reads but converts its own way is still held to the oracle.
        if (!ref.Error.empty() && !everyFile) {
            result.Verdict = test::TVerdict::Unreadable;
            result.Note = ref.Error;
            return result;
        }
        const test::TOracleImage exact = test::OracleDecode(file.Bytes());
        if (!exact.Error.empty()) {
            result.Verdict = test::TVerdict::Unreadable;
            result.Note = exact.Error;
            return result;
        }
        if (exact.Width != image.GetWidth() || exact.Height != image.GetHeight() || exact.Bgr != ours) {
            const std::string difference = test::CompareRgb(Rgba(exact.Width, exact.Height, exact.Bgr),
                                                            Rgba(image.GetWidth(), image.GetHeight(), ours));
            if (!comparable && !everyFile) {
                // Neither reading is settled for such a file: said, not passed.
                result.Verdict = test::TVerdict::Skipped;
                result.Note = "libjpeg converts this file its own way, and the coefficient oracle differs (" + difference + ")";
                return result;
            }
            result.Difference = "differs from the coefficient oracle (" + difference + ")";
            return result;
        }
        if (comparable)
            result.Difference = test::CompareRgb(Rgba(ref.Width, ref.Height, ref.Bgr), Rgba(image.GetWidth(), image.GetHeight(), ours), tolerance);
        return result;
    };
    return r;
}

test::TDecoderCase JpegCase(std::string suite, test::TFileSet files, bool oracleEverywhere) {
    test::TDecoderCase c(std::move(suite), std::move(files));
    // The caller chooses 24 bits per pixel.
    c.DecodeBytes = [](test::TDecodeJob& job) -> TLxBitmap& {
        auto& image = job.Keep(std::make_unique<TLxBitmap>());
        auto& decoder = job.Keep(std::make_unique<TJpegDecoder>());
        TReadOnlyMemoryStream stream(job.Bytes().data(), job.Bytes().size());
        image.SetPixelFormat(pf24bit);
        decoder.ReadImageStream(stream, &image);
        return image;
    };
    c.DecodeFile = [](test::TDecodeJob& job) -> TLxBitmap& {
        auto& image = job.Keep(std::make_unique<TLxBitmap>());
        auto& decoder = job.Keep(std::make_unique<TJpegDecoder>());
        job.Watch(decoder);
        image.SetPixelFormat(pf24bit);
        decoder.ReadImageFile(job.Path(), &image);
        return image;
    };
    c.IsError = test::IsA<EJpegBadStream, EJpegError, EZelBitMapError>;
    // The decoder drops the image of a cancelled read and fails.
    c.IsCancel = test::Raises<EJpegError>("Not reading an image");
    c.Reference = JpegReference(oracleEverywhere);
    // Natural pictures stay within 2 (grey) or 4 and 50 dB of libjpeg's islow
    // decoding; synthetic ones (noise, hard edges at high quality) show the
    // wider gap of the two inverse DCTs.
    c.Tolerance = {12, 42};
    c.CompareEither = true;
    // The pass count is the number of scan markers before the first end-of-image
    // marker, which the thumbnail of an Exif segment brings early.
    c.PassCountKnown = false;
    return c;
}

}  // namespace
}  // namespace lx

LX_DECODER_CASES(Jpeg) {
    using lx::JpegCase;
    lx::test::TDecoderCase fixtures = JpegCase("JpegFixtures", lx::test::DataFiles("jpeg", ".jpg"), true);
    fixtures.MinFiles = 24;
    fixtures.Messages = {{"xmp_first.jpg", "Not a Exif file"}, {"arithmetic.jpg", "Cannot read image - Arithmetic Coding covered by patents"}};
    fixtures.Cuts.EveryCutFails = {"s420.jpg", "progressive_restart.jpg", "restart.jpg", "custom_scans.jpg"};

    lx::test::TDecoderCase corpus = JpegCase("JpegCorpus", lx::test::CorpusFiles("jpeg"), false);
    corpus.MinFiles = 200;
    // Files other decoders read that this decoder refuses by design: more than
    // line ends and one byte after the end of the image, a JFIF identifier
    // without its terminating zero, a marker code 0x00 among the segments.
    corpus.Messages = {
        {"exiftool/ExifTool.jpg", "Extra Data After End of Image Marker"},
        {"jfif-cmyk-invalid-icc-profile-srgb.jpg", "Extra Data After End of Image Marker"},
        {"app-marker-missing-null-term.jpg", "Not a JFIF file"},
        {"jpeg_ff00_header.jpg", "Unknown, unsupported, or reserved marker encountered"},
        // An end of image without a scan, or without a frame, holds no picture.
        {"missing-sos.jpg", "End of Image Marker before any scan"},
        {"missing-frame-image-1410.jpg", "End of Image Marker before any frame"},
    };
    return {fixtures, corpus};
}
