// Hostile TIFF files (tests/data/tiff/hostile, made by make_hostile.py): small files whose
// headers claim images, strips or lists their bytes cannot hold are refused before anything
// is sized for the claim, under the default decode limit and under a lowered one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "core/imagegeometry.h"
#include "formats/tiffgraphic.h"
#include "tests/common/testutil.h"
#include "tests/tiff/tifftestutil.h"

using namespace lx;
using namespace lx::tifftest;

namespace {

TEST(TiffLimits, HostileFilesAreRefused) {
    const std::vector<std::string> files = test::ListFiles(test::DataPath("tiff/hostile"), ".tif");
    ASSERT_GE(files.size(), 12u);
    for (int64_t limit : {int64_t{0}, int64_t{64} << 20}) {
        TDecodeMemoryLimit scope(limit);
        for (const std::string& path : files) {
            const Bytes bytes = test::ReadBytes(path);
            EXPECT_LT(bytes.size(), 4096u) << path;
            TTIFFGraphic image;
            const auto start = std::chrono::steady_clock::now();
            try {
                image.LoadFromFile(path);
                ADD_FAILURE() << path << " was loaded";
            } catch (const EInvalidGraphic& e) {
                EXPECT_NE(std::string(e.what()), "") << path;
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_LT(seconds, 1.0) << path;
            EXPECT_TRUE(image.GetEmpty()) << path << ": a bitmap was sized";
        }
    }
}

// An 8000 x 8000 page with runs, lines and blocks, coded by tiffcp in Group 3 (one and two
// dimensions): the claim bounds and the row-at-a-time decoding keep honest pages loading.
TEST(TiffLimits, HonestLargeFaxPagesLoad) {
    if (!test::HaveProgram("tiffcp")) GTEST_SKIP() << "no tiffcp";
    constexpr uint32_t side = 8000, rowBytes = side / 8;
    Bytes page(size_t{rowBytes} * side, 0);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
            if (((x / 37 + y / 53) % 5 == 0) || (x + y) % 997 < 3 || (x % 400 < 8 && y % 300 < 150))
                page[size_t{y} * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    TTiffBuilder b;
    b.Image(side, side, 1, 0).Strip(page);
    const std::string plain = test::TempPath("fax_page_plain.tif");
    test::WriteBytes(plain, b.Build());
    TTIFFGraphic reference;  // the uncompressed page
    reference.LoadFromFile(plain);
    for (const char* coding : {"g3", "g3:2d"}) {
        const std::string coded = test::TempPath(std::string("fax_page_") + (coding[2] ? "g3_2d" : "g3") + ".tif");
        ASSERT_EQ(test::Run("tiffcp -c " + std::string(coding) + " -r 256 '" + plain + "' '" + coded + "'"), 0) << coding;
        TTIFFGraphic image;
        image.LoadFromFile(coded);
        ASSERT_EQ(image.GetWidth(), static_cast<int32_t>(side)) << coding;
        ASSERT_EQ(image.GetHeight(), static_cast<int32_t>(side)) << coding;
        uint32_t wrongRows = 0;
        for (uint32_t y = 0; y < side; ++y)
            if (std::memcmp(image.GetScanLine(static_cast<int32_t>(y)), reference.GetScanLine(static_cast<int32_t>(y)),
                            rowBytes) != 0)
                ++wrongRows;
        EXPECT_EQ(wrongRows, 0u) << coding;
    }
}

}  // namespace
