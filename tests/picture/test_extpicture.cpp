// The extended readers' rows of the picture front end: Photoshop, TIFF, Paint Shop Pro and
// Photo CD files load by their extension, in any letter case, through their readers; they
// are not saved.
#include <gtest/gtest.h>

#include <string>

#include "formats/pcdgraphic.h"
#include "formats/psdgraphic.h"
#include "formats/pspgraphic.h"
#include "formats/tiffgraphic.h"
#include "picture/lxpicture.h"
#include "tests/common/testutil.h"
#include "tests/formats/pcdsample.h"
#include "tests/formats/pspsample.h"

namespace lx {
namespace {

const char* const kUnsupported = "Dateiformat nicht unterstuetzt";

// The message of what f raises; "" when it raises nothing.
std::string Message(const std::function<void()>& f) { return test::MessageOf<std::exception>(f); }

std::string Folder(const std::string& name) {
    const std::string dir = test::TempPath(name);
    test::FreshDir(dir);
    return dir;
}

test::psp::TFile PspFile() {
    test::psp::TFile f;
    f.Compression = 2;
    test::psp::TLayer l;
    l.Channels = {{1, 0, std::vector<uint8_t>(15, 10)}, {2, 0, std::vector<uint8_t>(15, 20)}, {3, 0, std::vector<uint8_t>(15, 30)}};
    f.Layers = {l};
    return f;
}

TEST(ExtendedPicture, RowsLoadByExtension) {
    const std::string dir = Folder("extrows");
    const std::string psd = dir + "/a.PSD", psp = dir + "/b.Psp", pcd = dir + "/c.pcd", tif = dir + "/d.TIF";
    test::WriteBytes(psd, test::ReadBytes(test::DataPath("psd/rgb8_rle.psd")));
    test::WriteBytes(tif, test::ReadBytes(test::DataPath("tiff/rgb8.tif")));
    test::WriteBytes(psp, PspFile().Make());
    test::WriteBytes(pcd, test::pcd::Make(1));

    TLxPicture pic;
    pic.LoadFromFile(psd);
    ASSERT_NE(dynamic_cast<TPSDGraphic*>(pic.Bitmap.get()), nullptr);
    EXPECT_EQ(pic.Bitmap->GetWidth(), 29);
    EXPECT_EQ(pic.Bitmap->GetPixelFormat(), pf24bit);

    pic.LoadFromFile(tif);
    ASSERT_NE(dynamic_cast<TTIFFGraphic*>(pic.Bitmap.get()), nullptr);
    EXPECT_FALSE(pic.Bitmap->GetEmpty());

    pic.LoadFromFile(psp);
    ASSERT_NE(dynamic_cast<TPSPGraphic*>(pic.Bitmap.get()), nullptr);
    EXPECT_EQ(pic.Bitmap->GetPixel(4, 2), static_cast<TColor>(10 | 20 << 8 | 30 << 16));

    pic.LoadFromFile(pcd);
    ASSERT_NE(dynamic_cast<TPCDGraphic*>(pic.Bitmap.get()), nullptr);
    EXPECT_EQ(pic.Bitmap->GetWidth(), 512);
    EXPECT_EQ(pic.Bitmap->GetHeight(), 768);
    EXPECT_EQ(pic.Bitmap->GetPixel(0, 0), test::pcd::Expected(767, 0));

    // Not saved under their extensions; the picture keeps its bitmap.
    for (const char* name : {"/s.psd", "/s.tif", "/s.psp", "/s.pcd", "/s.PSD"}) {
        EXPECT_EQ(Message([&] { pic.SaveToFile(dir + name); }), kUnsupported) << name;
        EXPECT_FALSE(test::FileExists(dir + name));
    }
    EXPECT_NE(pic.Bitmap, nullptr);
}

// The extension alone chooses the reader; the reader's own checks decide.
TEST(ExtendedPicture, ReadersDecideOnTheContents) {
    const std::string dir = Folder("extcontents");
    const std::string notPsd = dir + "/x.psd", notPsp = dir + "/x.psp", notPcd = dir + "/x.pcd", notTif = dir + "/x.tif";
    const std::vector<uint8_t> junk(7000, 'x');
    for (const std::string& f : {notPsd, notPsp, notPcd, notTif}) test::WriteBytes(f, junk);

    TLxPicture pic;
    EXPECT_EQ(Message([&] { pic.LoadFromFile(notPsd); }), "Cannot load image. Invalid or unexpected PSD or PDD image format.");
    EXPECT_NE(dynamic_cast<TPSDGraphic*>(pic.Bitmap.get()), nullptr) << "the failed reader stays";
    EXPECT_EQ(Message([&] { pic.LoadFromFile(notPsp); }), "Cannot load image. Invalid or unexpected PSP image format.");
    EXPECT_EQ(Message([&] { pic.LoadFromFile(notTif); }), "Cannot load image. Invalid or unexpected TIF/TIFF image format.");
    EXPECT_NE(dynamic_cast<TTIFFGraphic*>(pic.Bitmap.get()), nullptr);
    // A file that is not a Photo CD loads nothing and raises nothing.
    EXPECT_EQ(Message([&] { pic.LoadFromFile(notPcd); }), "");
    ASSERT_NE(dynamic_cast<TPCDGraphic*>(pic.Bitmap.get()), nullptr);
    EXPECT_TRUE(pic.Bitmap->GetEmpty());
    // A PSD under the Photo CD extension is not a Photo CD either.
    const std::string psdAsPcd = dir + "/psd.pcd";
    test::WriteBytes(psdAsPcd, test::ReadBytes(test::DataPath("psd/rgb8_rle.psd")));
    EXPECT_EQ(Message([&] { pic.LoadFromFile(psdAsPcd); }), "Stream read error");
}

// The corpus through the front end: every file the PSD and PSP readers take, by its extension.
TEST(ExtendedPicture, CorpusFilesLoad) {
    if (!test::HaveCorpus()) GTEST_SKIP() << "no corpus";
    struct Case {
        const char* file;
        const char* as;
        int width, height;
    } cases[] = {
        {"psd/pillow/hopper.psd", "h.psd", 128, 128},
        {"psp/pdn-pspformat/th_goldhill.pspimage", "g.psp", 100, 100},
        {"psp/psp_scan/10_rle_comp.pspimage", "r.psp", 64, 64},
        {"pcd/pillow/hopper.pcd", "h.pcd", 768, 512},
    };
    const std::string dir = Folder("extcorpus");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir + "/" + c.as;
        test::WriteBytes(path, test::ReadBytes(test::CorpusPath(c.file)));
        TLxPicture pic;
        pic.LoadFromFile(path);
        EXPECT_EQ(pic.Bitmap->GetWidth(), c.width);
        EXPECT_EQ(pic.Bitmap->GetHeight(), c.height);
    }
}

}  // namespace
}  // namespace lx
