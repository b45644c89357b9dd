// The public BMP suites: every "decode" file gives ImageMagick's pixels, every
// file either decodes or raises the decoder's exception.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../common/testutil.h"
#include "bmptestutil.h"

using namespace lx;
using namespace lx::bmptest;

namespace {
struct TCorpusFile {
    std::string Path, Expect;
};

std::vector<TCorpusFile> CorpusFiles() {
    std::vector<TCorpusFile> files;
    std::ifstream manifest(test::CorpusPath("MANIFEST.tsv"));
    std::string line;
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        std::string file, format, expect;
        std::getline(fields, file, '\t');
        std::getline(fields, format, '\t');
        std::getline(fields, expect, '\t');
        if (format == "bmp" && expect != "reference") files.push_back({file, expect});
    }
    return files;
}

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
}  // namespace

TEST(BmpCorpus, DecodesLikeImageMagickOrRaisesCleanly) {
    if (!test::HaveCorpus()) GTEST_SKIP() << "no corpus";
    const auto files = CorpusFiles();
    ASSERT_GT(files.size(), 100u);
    int decoded = 0, compared = 0;
    for (const TCorpusFile& f : files) {
        SCOPED_TRACE(f.Path);
        const std::string path = test::CorpusPath(f.Path);
        const std::vector<uint8_t> bytes = test::ReadBytes(path);
        TLxBitmap image;
        std::string error;
        try {
            DecodeBytes(bytes, image);
        } catch (const EBmpError& e) {
            error = e.what();
        } catch (const EZelBitMapError& e) {
            error = e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected exception: " << e.what();
            continue;
        }
        if (f.Expect == "decode") {
            EXPECT_EQ(error, "") << "a valid file was refused";
        } else if (f.Expect == "refuse" || f.Expect == "unsupported") {
            EXPECT_NE(error, "") << "a broken or unsupported file was accepted";
        }
        if (!error.empty()) continue;
        ++decoded;
        if (f.Expect != "decode") continue;
        TRgbaImage reference;
        if (!ImageMagickDecode(path, reference)) continue;
        ++compared;
        const TPixelFormat pf = image.GetPixelFormat();
        if (pf == pf15bit || pf == pf16bit) {
            Quantize16(reference, pf == pf16bit);
            EXPECT_EQ(CompareRgb(reference, Raw16(image)), "");
        } else {
            // Components wider than 8 bits: ImageMagick rounds where the decoder truncates.
            EXPECT_EQ(CompareRgb(reference, ToRgba(image), pf == pf32bit ? 1 : 0), "");
        }
    }
    if (HaveImageMagick()) EXPECT_GE(compared, 70);
    EXPECT_GE(decoded, 74);
}
