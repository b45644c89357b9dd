// The EPS reader: the TIFF preview of DOS EPS binary files built around the TIFF fixtures,
// wherever the preview lies, at any stream position, and the files it refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/bytes.h"
#include "base/streams.h"
#include "formats/epsgraphic.h"
#include "tests/common/testutil.h"
#include "tests/tiff/tifftestutil.h"

using namespace lx;
using namespace lx::tifftest;

namespace {

const std::string kInvalidEps = "Cannot load image. Invalid or unexpected EPS image format.";

Bytes Data(const std::string& name) { return test::ReadBytes(test::DataPath("tiff/" + name)); }

std::vector<uint32_t> LoadColours(TTIFFGraphic& image, const Bytes& bytes) {
    LoadTiff(image, bytes);
    return Colours(image);
}

std::string EpsError(const Bytes& bytes) { return LoadErrorOf<TEPSGraphic>(bytes); }

TEST(Eps, PreviewWhereverItLies) {
    for (const char* name : {"rgb8_lzw_pred.tif", "grey8_mm.tif", "pal4.tif"}) {
        const Bytes tiff = Data(name);
        TTIFFGraphic plain;
        const std::vector<uint32_t> expected = LoadColours(plain, tiff);
        // Right after the header, after the PostScript, and at byte 1000: the preview's offsets
        // count from its own first byte.
        for (uint32_t start : {30u, 200u, 1000u}) {
            const Bytes eps = MakeEps(tiff, start);
            TMemoryStream probe(eps.data(), eps.size());
            EXPECT_TRUE(TEPSGraphic::CanLoad(probe)) << name << " at " << start;
            EXPECT_FALSE(TTIFFGraphic::CanLoad(probe));
            TEPSGraphic image;
            EXPECT_EQ(LoadColours(image, eps), expected) << name << " at " << start;
            EXPECT_EQ(image.BasePosition, start);
        }
    }
}

TEST(Eps, EmbeddedAtAStreamPosition) {
    const Bytes eps = MakeEps(Data("rgb8.tif"), 64);
    Bytes framed(500, 0x25);
    framed.insert(framed.end(), eps.begin(), eps.end());
    TMemoryStream stream(framed.data(), framed.size());
    stream.Seek(500, soFromBeginning);
    EXPECT_TRUE(TEPSGraphic::CanLoad(stream));
    EXPECT_EQ(stream.Position(), 500);
    TEPSGraphic image;
    image.LoadFromStream(stream);
    EXPECT_EQ(image.BasePosition, 564);
    TTIFFGraphic plain;
    EXPECT_EQ(Colours(image), LoadColours(plain, Data("rgb8.tif")));
}

TEST(Eps, HeadersWithoutAPreviewAreRefused) {
    const Bytes good = MakeEps(Data("grey8.tif"), 30);
    auto with = [&](size_t at, uint32_t value) {
        Bytes b = good;
        StoreLE32(&b[at], value);
        return b;
    };
    const struct {
        const char* what;
        Bytes bytes;
        std::string message;
    } rows[] = {
        {"wrong magic", with(0, 0xC6D3D0C6), kInvalidEps},
        {"preview inside the header", with(20, 10), kInvalidEps},
        // The length tells the signature test that a preview is there; the load takes the
        // preview from its start whatever length is given.
        {"no preview bytes", with(24, 0), ""},
        {"negative length", with(24, 0x80000000), ""},
        {"preview past the end", with(20, 100000), kInvalidEps},
        {"short header", Bytes(good.begin(), good.begin() + 29), kInvalidEps},
        {"plain PostScript", test::ReadBytes(test::DataPath("tiff/make_fixtures.sh")), kInvalidEps},
        {"a preview that is not a TIFF", MakeEps(Bytes(64, 'x'), 30), kInvalidEps},
        {"a preview cut short", Bytes(good.begin(), good.begin() + 300), kInvalidEps},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(EpsError(r.bytes), r.message) << r.what;
        TMemoryStream stream(r.bytes.data(), r.bytes.size());
        const std::string what = r.what;
        if (what != "a preview that is not a TIFF" && what != "a preview cut short")
            EXPECT_FALSE(TEPSGraphic::CanLoad(stream)) << r.what;
    }
    EXPECT_TRUE(TEPSGraphic::CanLoad(test::DataPath("eps/grey8_preview.eps")));
}

TEST(Eps, HostilePreviewsAreRefusedQuickly) {
    // tests/data/tiff/hostile/*.eps (make_hostile.py): previews claiming pages their bytes
    // cannot code.
    const std::vector<std::string> files = test::ListFiles(test::DataPath("tiff/hostile"), ".eps");
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files) {
        TEPSGraphic image;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(image.LoadFromFile(path), EInvalidGraphic) << path;
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0) << path;
        EXPECT_TRUE(image.GetEmpty()) << path;
    }
}

}  // namespace
