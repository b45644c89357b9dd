// The BMP decoder in the decoder harness: the public suites (every "decode"
// file gives ImageMagick's pixels, every file decodes or raises the decoder's
// exception), the files of tests/data/bmp, and files of every decoder path
// written by our encoder; every cut of these fails cleanly.
#include <gtest/gtest.h>

#include "../common/decoderharness.h"
#include "../common/testutil.h"
#include "bmptestutil.h"
#include "picture/bmpimage.h"

using namespace lx;
using namespace lx::bmptest;

namespace {

// The 15- and 16-bit stores widen their components in their own way: compare
// those images in 5/6-bit steps, the reference rounded to them.
void Quantize16(TRgbaImage& image, bool green6) {
    auto q = [](uint8_t v, int top) { return static_cast<uint8_t>((v * top + 127) / 255); };
    for (size_t i = 0; i < image.Rgba.size(); i += 4) {
        image.Rgba[i] = q(image.Rgba[i], 31);
        image.Rgba[i + 1] = q(image.Rgba[i + 1], green6 ? 63 : 31);
        image.Rgba[i + 2] = q(image.Rgba[i + 2], 31);
    }
}
TRgbaImage Raw16(TLxBitmap& image) {
    const bool is16 = image.GetPixelFormat() == pf16bit;
    TRgbaImage out;
    out.Width = image.GetWidth();
    out.Height = image.GetHeight();
    for (int y = 0; y < out.Height; ++y)
        for (int x = 0; x < out.Width; ++x) {
            const uint8_t* p = image.GetScanLine(y) + 2 * x;
            const unsigned w = p[0] | p[1] << 8;
            if (is16) out.Rgba.insert(out.Rgba.end(), {uint8_t(w >> 11), uint8_t((w >> 5) & 63), uint8_t(w & 31), 255});
            else out.Rgba.insert(out.Rgba.end(), {uint8_t((w >> 10) & 31), uint8_t((w >> 5) & 31), uint8_t(w & 31), 255});
        }
    return out;
}

test::TReference BmpImageMagick() {
    test::TReference r = test::ImageMagickReference();
    r.Compare = [](test::TDecodeJob& file, TLxBitmap& image, const test::TTolerance& tolerance) {
        test::TReferenceResult result;
        TRgbaImage reference;
        if (!test::HaveImageMagick()) {
            result.Verdict = test::TVerdict::Skipped;
            result.Note = "ImageMagick is not on this machine";
            return result;
        }
        if (!test::ImageMagickDecode(file.Path(), reference)) {
            result.Verdict = test::TVerdict::Unreadable;
            return result;
        }
        const TPixelFormat pf = image.GetPixelFormat();
        if (pf == pf15bit || pf == pf16bit) {
            Quantize16(reference, pf == pf16bit);
            result.Difference = test::CompareRgb(reference, Raw16(image), tolerance);
        } else {
            // Components wider than 8 bits: ImageMagick rounds where the decoder truncates.
            test::TTolerance wide = tolerance;
            if (pf == pf32bit) wide.MaxDiff = std::max(wide.MaxDiff, 1);
            result.Difference = test::CompareRgb(reference, ToRgba(image), wide);
        }
        return result;
    };
    return r;
}

// A file of every decoder path from our encoder: uncompressed 1/4/8/15/16/24/32
// bits, RLE4 and RLE8, 13 x 5 pixels.
std::vector<uint8_t> Encoded(TPixelFormat format, bool rle) {
    TBMPImage image;
    image.SetPixelFormat(format);
    image.SetSize(13, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) image.SetPixel(x, y, MakeColor(uint8_t(x * 19), uint8_t(y * 50), uint8_t((x / 3) * 60)));
    if (format <= pf8bit) {
        image.PaletteCount = format == pf1bit ? 2 : 16;
        for (int i = 0; i < image.PaletteCount; ++i) image.Palette[i] = MakeColor(uint8_t(i * 16), 0, 0);
    }
    image.UseRLE = rle;
    TMemoryStream out;
    image.SaveToStream(out);
    return out.Bytes();
}

// An 8-bit file with a core header (RGB triples in the table).
std::vector<uint8_t> CoreHeader() {
    TBmpBuilder core;
    core.HeaderSize = 12;
    core.BitCount = 8;
    core.Table.assign(768, 1);
    core.Data.assign(8, 2);
    return core.Build();
}

test::TDecoderCase BmpCase(std::string suite, test::TFileSet files) {
    test::TDecoderCase c(std::move(suite), std::move(files));
    c.DecodeBytes = [](test::TDecodeJob& job) -> TLxBitmap& {
        auto& image = job.Keep(std::make_unique<TLxBitmap>());
        DecodeBytes(job.Bytes(), image);
        return image;
    };
    c.DecodeFile = [](test::TDecodeJob& job) -> TLxBitmap& {
        auto& image = job.Keep(std::make_unique<TBMPImage>());
        job.Watch(*image.Decoder);
        image.LoadFromFile(job.Path());
        return image;
    };
    // EZelBitMapError for a custom 16-bit mask, which a cut of a good file never raises.
    c.IsError = test::IsA<EBmpError, EZelBitMapError>;
    c.IsCutError = test::IsA<EBmpError>;
    c.IsCancel = test::Raises<EGraphicsAbort>("");
    // The percentage is the pixel index: bottom-up rows report falling
    // percentages, run-length data jump back at every row, and a delta past the
    // image reports more than 100 (no clamp).
    c.ProgressRises = false;
    c.ProgressCapped = false;
    c.Reference = BmpImageMagick();
    return c;
}

}  // namespace

LX_DECODER_CASES(Bmp) {
    test::TDecoderCase corpus = BmpCase("BmpCorpus", test::CorpusFiles("bmp"));
    corpus.MinFiles = 101;
    corpus.Cuts.EveryCutFails = {"bmp/bmpsuite/g/pal4rle.bmp", "bmp/bmpsuite/g/rgb16-565pal.bmp", "bmp/bmpsuite/g/pal8v5.bmp"};

    test::TDecoderCase data = BmpCase("BmpData", test::DataFiles("bmp", ".bmp"));
    data.Cuts.EveryCutFails = {"*"};

    std::vector<std::pair<std::string, std::function<std::vector<uint8_t>()>>> made;
    for (auto [name, format, rle] : {std::tuple{"pal1", pf1bit, false}, {"pal4", pf4bit, false}, {"pal4rle", pf4bit, true},
                                     {"pal8", pf8bit, false}, {"pal8rle", pf8bit, true}, {"rgb15", pf15bit, false},
                                     {"rgb16", pf16bit, false}, {"rgb24", pf24bit, false}, {"rgb32", pf32bit, false}})
        made.emplace_back(name, [format = format, rle = rle] { return Encoded(format, rle); });
    made.emplace_back("pal8core", CoreHeader);
    test::TDecoderCase encoded = BmpCase("BmpEncoded", test::MadeFiles(made));
    encoded.MinFiles = 10;
    encoded.Cuts.EveryCutFails = {"*"};
    return {corpus, data, encoded};
}
