// Hostile TIFF files (tests/data/tiff/hostile, made by make_hostile.py): small files whose
// headers claim images, strips or lists their bytes cannot hold are refused before anything
// is sized for the claim, under the default decode limit and under a lowered one.
#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
