// The main window opening the extended formats on the headless widget back end: a
// Photoshop, a TIFF, a Paint Shop Pro and a Photo CD file shown with their names and depths.
#include <gtest/gtest.h>

#include "app/mainform.h"
#include "tests/common/testutil.h"
#include "tests/formats/pcdsample.h"
#include "tests/formats/pspsample.h"
#include "widgets/headless/headless.h"

namespace lx {
namespace {

widgets::headless::THeadlessWidgetSet& WS() { return widgets::headless::Instance(); }

class ExtendedOpen : public ::testing::Test {
protected:
    void SetUp() override {
        // Resets the shared headless widget set before the form is built, so dialog answers and
        // boxes from an earlier test do not carry over.
        WS().Reset();
        form = std::make_unique<TForm1>();
    }
    void TearDown() override {
        // The form is destroyed before the check, so a box raised while tearing it down is counted
        // too.
        form.reset();
        // The message is built only when the check fails, so front() is read only when at least
        // one exception was recorded.
        EXPECT_TRUE(WS().Exceptions.empty()) << WS().Exceptions.front();
    }
    void Open(const std::string& name) {
        // The dialog's answer is set before the click, because the menu item's handler asks the
        // dialog for the file name.
        WS().AnswerDialog(name);
        form->MenuItem2->Click();
    }
    std::unique_ptr<TForm1> form;
};

TEST_F(ExtendedOpen, ShowsPsdTiffPspAndPcd) {
    const std::string dir = test::TempPath("extopen");
    test::FreshDir(dir);
    const std::string psd = dir + "/rgba.psd", psp = dir + "/layer.psp", pcd = dir + "/photo.pcd";
    test::WriteBytes(psd, test::ReadBytes(test::DataPath("psd/rgba8_rle.psd")));
    test::psp::TFile f;
    test::psp::TLayer l;
    // Three channels of 15 samples each, numbered 1 to 3 and filled with 200, 100 and 50; at the
    // width of 5 checked below, that makes 3 rows.
    l.Channels = {{1, 0, std::vector<uint8_t>(15, 200)}, {2, 0, std::vector<uint8_t>(15, 100)}, {3, 0, std::vector<uint8_t>(15, 50)}};
    f.Layers = {l};
    test::WriteBytes(psp, f.Make());
    test::WriteBytes(pcd, test::pcd::Make(0));

    Open(psd);
    // The caption is the file name followed by the picture's bits per pixel.
    EXPECT_EQ(form->Caption(), "LxBitmap Test: rgba.psd 32");
    ASSERT_EQ(form->Image1.Picture.Width(), 29);
    // The loaded bitmap's pixel is masked to its low 24 bits before it is compared with what the
    // window shows.
    EXPECT_EQ(form->Image1.Picture.GetPixel(3, 4), Picture->Bitmap->GetPixel(3, 4) & 0xFFFFFF);

    const std::string tif = dir + "/grey.tif";
    test::WriteBytes(tif, test::ReadBytes(test::DataPath("tiff/grey8.tif")));
    Open(tif);
    EXPECT_EQ(form->Caption(), "LxBitmap Test: grey.tif 8");
    ASSERT_FALSE(form->Image1.Picture.Empty());
    EXPECT_EQ(form->Image1.Picture.GetPixel(1, 1), Picture->Bitmap->GetPixel(1, 1) & 0xFFFFFF);

    Open(psp);
    EXPECT_EQ(form->Caption(), "LxBitmap Test: layer.psp 24");
    ASSERT_EQ(form->Image1.Picture.Width(), 5);
    // Channel 1's value lands in the low byte: 200 | 100 << 8 | 50 << 16.
    EXPECT_EQ(form->Image1.Picture.GetPixel(2, 1), static_cast<TColor>(200 | 100 << 8 | 50 << 16));

    Open(pcd);
    EXPECT_EQ(form->Caption(), "LxBitmap Test: photo.pcd 24");
    ASSERT_EQ(form->Image1.Picture.Width(), 768);
    EXPECT_EQ(form->Image1.Picture.GetPixel(100, 200), test::pcd::Expected(100, 200));
}

}  // namespace
}  // namespace lx
