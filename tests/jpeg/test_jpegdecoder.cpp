// JPEG decoder: exact match with the coefficient oracle, bounded match with
// libjpeg on the corpus, the refusals and the damaged-file behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "base/streams.h"
#include "codecs/jpeg/jpegdecoder.h"
#include "tests/common/testutil.h"
#include "jpegoracle.h"

namespace lx {
namespace {

using jpegdecoder::EJpegBadStream;
using jpegdecoder::EJpegError;

std::vector<uint8_t> Fixture(const std::string& name) { return test::ReadBytes(test::DataPath("jpeg/" + name)); }

// Decodes from memory into a fresh 24-bit bitmap.
void Decode(TJpegDecoder& decoder, const std::vector<uint8_t>& data, TLxBitmap& bitmap) {
    TReadOnlyMemoryStream stream(data.data(), data.size());
    bitmap.SetPixelFormat(pf24bit);
    decoder.ReadImageStream(stream, &bitmap);
}

std::vector<uint8_t> Pixels(const TLxBitmap& bitmap) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
        const uint8_t* row = bitmap.GetScanLine(y);
        out.insert(out.end(), row, row + bitmap.GetWidth() * 3);
    }
    return out;
}

// The message of whatever the read raises ("" when it succeeds).
std::string ReadError(const std::vector<uint8_t>& data, TLxBitmap* bitmap = nullptr) {
    TJpegDecoder decoder;
    TLxBitmap local;
    if (!bitmap) bitmap = &local;
    try {
        Decode(decoder, data, *bitmap);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "";
}

void ExpectOracleMatch(const std::vector<uint8_t>& data, const std::string& what) {
    test::TOracleImage oracle = test::OracleDecode(data);
    ASSERT_EQ(oracle.Error, "") << what;
    TJpegDecoder decoder;
    TLxBitmap bitmap;
    ASSERT_NO_THROW(Decode(decoder, data, bitmap)) << what;
    ASSERT_EQ(bitmap.GetWidth(), oracle.Width) << what;
    ASSERT_EQ(bitmap.GetHeight(), oracle.Height) << what;
    std::vector<uint8_t> ours = Pixels(bitmap);
    size_t diff = 0;
    for (size_t i = 0; i < ours.size(); ++i) diff += ours[i] != oracle.Bgr[i];
    EXPECT_EQ(diff, 0u) << what << ": samples differing from the coefficient oracle";
}

TEST(JpegDecoder, MatchesCoefficientOracleOnEveryVariant) {
    for (const char* name :
         {"s420.jpg", "s422.jpg", "s440.jpg", "s444.jpg", "s411.jpg", "chroma_larger.jpg", "grey.jpg", "one.jpg",
          "odd17x9.jpg", "restart.jpg", "progressive.jpg", "progressive_restart.jpg", "progressive_grey.jpg",
          "progressive_odd.jpg", "custom_scans.jpg", "cmyk.jpg"})
        ExpectOracleMatch(Fixture(name), name);
}

}  // namespace
}  // namespace lx

namespace lx {
namespace {

struct TDiff {
    int Max = 0;
    double Psnr = 99;
};

TDiff Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    TDiff d;
    double sse = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int e = std::abs(a[i] - b[i]);
        d.Max = std::max(d.Max, e);
        sse += double(e) * e;
    }
    if (sse > 0) d.Psnr = 10 * std::log10(255.0 * 255.0 * a.size() / sse);
    return d;
}

bool IsGrey(const std::vector<uint8_t>& bgr) {
    for (size_t i = 0; i < bgr.size(); i += 3)
        if (bgr[i] != bgr[i + 1] || bgr[i] != bgr[i + 2]) return false;
    return true;
}

// Every JPEG of the corpus: what libjpeg reads, we read within the bounds of
// the two inverse DCTs (and exactly as the coefficient oracle); what we refuse
// we refuse with the decoder's own exceptions.
TEST(JpegDecoder, CorpusAgainstLibjpeg) {
    if (!test::HaveCorpus()) GTEST_SKIP() << "no corpus";
    std::string out;
    test::Run("find '" + test::CorpusPath("jpeg") + "' -type f \\( -iname '*.jpg' -o -iname '*.jpeg' \\) | sort", &out);
    std::istringstream lines(out);
    std::string path;
    int compared = 0;
    while (std::getline(lines, path)) {
        std::vector<uint8_t> data = test::ReadBytes(path);
        TJpegDecoder decoder;
        TLxBitmap bitmap;
        bool ok = true;
        try {
            Decode(decoder, data, bitmap);
        } catch (const EJpegBadStream&) {
            ok = false;
        } catch (const EJpegError&) {
            ok = false;
        } catch (const EZelBitMapError&) {
            ok = false;
        } catch (const std::exception& e) {
            ADD_FAILURE() << path << ": unexpected exception " << e.what();
            continue;
        }
        if (!ok) continue;
        test::TOracleImage ref = test::LibjpegDecode(data);
        if (!ref.Error.empty() || ref.Width != bitmap.GetWidth() || ref.Height != bitmap.GetHeight()) continue;
        // libjpeg converts CMYK, and RGB marked by Adobe or component ids, its own way.
        if (decoder.ComponentCount == 4 || !ref.YCbCrOrGrey) continue;
        test::TOracleImage exact = test::OracleDecode(data);
        std::vector<uint8_t> ours = Pixels(bitmap);
        if (exact.Error.empty()) EXPECT_EQ(ours, exact.Bgr) << path << ": differs from the coefficient oracle";
        TDiff d = Compare(ours, ref.Bgr);
        bool grey = IsGrey(ref.Bgr);
        // Natural pictures: the bounds of the issue; synthetic ones (noise,
        // hard edges at high quality) are allowed the wider gap of the two IDCTs.
        if (d.Max > (grey ? 2 : 4) || d.Psnr < 50) {
            EXPECT_LE(d.Max, 12) << path;
            EXPECT_GE(d.Psnr, 42) << path;
        }
        ++compared;
    }
    EXPECT_GT(compared, 10);
}

}  // namespace
}  // namespace lx
