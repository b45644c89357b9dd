// The main window and the display bridge on the headless widget back end.
#include <gtest/gtest.h>

#include <limits>

#include "app/lazbridge.h"
#include "app/mainform.h"
#include "tests/common/testutil.h"
#include "widgets/headless/headless.h"

namespace lx {
namespace {

using widgets::TCursor;
using widgets::TMouseButton;
widgets::headless::THeadlessWidgetSet& WS() { return widgets::headless::Instance(); }

constexpr TColor C = 0x00336699;

// 4 x 3, 32 bits, colour C at (1, 0) and (3, 2), every other pixel distinct.
std::unique_ptr<TLxBitmap> PickFixture(TPixelFormat pf = pf32bit) {
    auto b = std::make_unique<TLxBitmap>();
    b->SetPixelFormat(pf);
    if (pf == pf8bit) {
        std::vector<TColor> pal;
        for (int i = 0; i < 16; ++i) pal.push_back(static_cast<TColor>(0x101010 * i));
        pal[5] = C;
        b->SetPalette(pal.data(), 16, false, 16);
    }
    b->SetSize(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) b->SetPixel(x, y, static_cast<TColor>(0x101010 * (y * 4 + x)));
    b->SetPixel(1, 0, C);
    b->SetPixel(3, 2, C);
    return b;
}

// Saves the pick fixture under name and, resized to width x height, under larger.
void SavePickFixtures(const std::string& name, const std::string& larger, int32_t width, int32_t height) {
    TLxPicture p;
    p.Bitmap = PickFixture(pf32bit);
    p.SaveToFile(name);
    p.Bitmap->SetSize(width, height);
    p.SaveToFile(larger);
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        WS().Reset();
        form = std::make_unique<TForm1>();
        WS().Cursors.clear();
    }
    void TearDown() override {
        form.reset();
        EXPECT_EQ(Picture, nullptr);
        EXPECT_TRUE(WS().Exceptions.empty()) << WS().Exceptions.front();
    }
    void Open(const std::string& name) {
        WS().AnswerDialog(name);
        form->MenuItem2->Click();
    }
    std::unique_ptr<TForm1> form;
};

// Arms the pick with the tool button and releases the mouse at (x, y).
void Pick(TForm1& f, int x, int y) {
    f.ToolButton2.Click();
    EXPECT_EQ(f.Cursor(), TCursor::crCross);
    EXPECT_TRUE(f.PickMode());
    EXPECT_TRUE(f.ToolButton2.Down());
    f.Image1.MouseUp(TMouseButton::mbLeft, x, y);
    EXPECT_EQ(f.Cursor(), TCursor::crDefault);
    EXPECT_FALSE(f.PickMode());
    EXPECT_FALSE(f.ToolButton2.Down());
}

TEST_F(Window, DescriptionTexts) {
    TForm1& f = *form;
    EXPECT_EQ(f.Caption(), "LxBitmap Test");
    EXPECT_EQ(f.Width, 899);
    EXPECT_EQ(f.Height, 678);
    EXPECT_EQ(f.Left, 298);
    EXPECT_EQ(f.Top, 268);
    EXPECT_EQ(f.Image1.Top, 29);
    EXPECT_EQ(f.ToolBar1.Height, 29);
    ASSERT_EQ(f.MainMenu1.Items().size(), 1u);
    EXPECT_EQ(f.MenuItem1->GetCaption(), "Datei");
    std::vector<std::string> items;
    for (const auto& i : f.MenuItem1->Items()) items.push_back(i->GetCaption());
    EXPECT_EQ(items, (std::vector<std::string>{"Oeffnen...", "Animated GIF abspielen...", "Speichern unter..."}));
    EXPECT_EQ(f.Open->Caption, "Oeffnen");
    EXPECT_EQ(f.Open->Category, "file");
    EXPECT_EQ(f.SaveAs->Category, "file");
    EXPECT_TRUE(f.Open->Enabled() && f.SaveAs->Enabled());
    EXPECT_EQ(f.ToolButton2.Hint, "Transparenz auswaehlen");
    EXPECT_TRUE(f.ToolButton2.ShowHint);
    EXPECT_EQ(f.ToolButton2.Style, widgets::TToolButtonStyle::tbsCheck);
    EXPECT_EQ(f.Button1.Caption, "Animation Stop");
    EXPECT_EQ(f.Button1.BorderSpacingInner, 4);
    // Scroll bar pages without a range to scroll: no scroll bar shows.
    EXPECT_EQ(f.HorzScrollBar.Page, 898);
    EXPECT_EQ(f.VertScrollBar.Page, 653);
    EXPECT_FALSE(f.HorzScrollBar.IsScrollBarVisible() || f.VertScrollBar.IsScrollBarVisible());
    // The tool bar first in the window, the button first in the tool bar: the Tab
    // key stops at the button alone (the pick button never takes the focus).
    EXPECT_EQ(f.ToolBar1.TabOrder(), 0);
    EXPECT_EQ(f.Button1.TabOrder(), 0);
    EXPECT_EQ(widgets::FocusChain(f), std::vector<widgets::TWinControl*>{&f.Button1});
    ASSERT_EQ(f.ImageList1.Count(), 1);
    EXPECT_EQ(f.ImageList1.Get(0).Width(), 23);
    EXPECT_NE(f.ImageList1.Get(0).MaskHandle(), nullptr);

    WS().CancelDialog();
    f.MenuItem2->Click();
    WS().CancelDialog();
    f.MenuItem3->Click();
    ASSERT_EQ(WS().Dialogs.size(), 2u);
    EXPECT_EQ(WS().Dialogs[0].Title, "Vorhandene Datei \xC3\xB6" "ffnen");
    EXPECT_EQ(WS().Dialogs[0].Filter,
              "Unterstuetze Formate|*.jpg;*bmp;*.jpeg;*.gif;*.png;*.psd;*.psp;*.pcd;*.tif;*.tiff;*.lxb|JPEG|*jpeg;*.jpg|"
              "BMP|*.bmp|GIF|*.gif|PNG|*.png|PSD|*.psd|PSP|*.psp|PCD|*.pcd|TIFF|*.tif;*tiff|LXB|*.lxb|Alle Dateien|*");
    EXPECT_FALSE(WS().Dialogs[0].Save);
    EXPECT_EQ(WS().Dialogs[1].Title, "Datei sichern als");
    EXPECT_EQ(WS().Dialogs[1].Filter,
              "Unterstuetze Formate|*.jpg;*bmp;*.jpeg;*.gif;*.png|JPEG|*jpeg;*.jpg|BMP|*.bmp|GIF|*.gif|PNG|*.png|"
              "LXB|*.lxb|Alle Dateien|*");
    EXPECT_TRUE(WS().Dialogs[1].Save);
    EXPECT_EQ(WS().Dialogs[0].FilterIndex, 0);
    // Cancelled dialogs change nothing.
    EXPECT_EQ(f.Caption(), "LxBitmap Test");
    EXPECT_TRUE(f.Image1.Picture.Empty());
    EXPECT_EQ(Picture->Bitmap, nullptr);
}

TEST_F(Window, OpenShowsNameAndBitsPerPixel) {
    std::string dir = test::TempPath("open");
    test::FreshDir(dir + "/sub.d");
    std::string name = dir + "/sub.d/img15.lxb";
    {
        TLxPicture p;
        p.Bitmap = PickFixture(pf32bit);
        p.Bitmap->SetPixelFormat(pf15bit);
        p.SaveToFile(name);
    }
    Open(name);
    EXPECT_EQ(form->Caption(), "LxBitmap Test: img15.lxb 16");
    ASSERT_EQ(form->Image1.Picture.Width(), 4);
    EXPECT_EQ(form->Image1.Picture.GetPixel(1, 0), Picture->Bitmap->GetPixel(1, 0) & 0xFFFFFF);
    EXPECT_EQ(Picture->Bitmap->GetPixelFormat(), pf15bit);  // the display converted a copy
    widgets::TBitmapHandle shown = form->Image1.Picture.Handle();

    // The save dialog proposes the opened name and writes the picture.
    std::string out = dir + "/out.lxb";
    WS().AnswerDialog(out);
    form->MenuItem3->Click();
    EXPECT_EQ(WS().Dialogs.back().FileName, name);
    TLxPicture back;
    back.LoadFromFile(out);
    EXPECT_EQ(back.Bitmap->GetPixel(3, 2), Picture->Bitmap->GetPixel(3, 2));
    // The busy cursor showed while the picture loaded and while it was saved, and
    // each time the window was painted before the arrow came back.
    EXPECT_EQ(WS().Cursors, (std::vector<TCursor>{TCursor::crHourGlass, TCursor::crDefault, TCursor::crHourGlass,
                                                  TCursor::crDefault}));
    EXPECT_EQ(WS().Updates, (std::vector<TCursor>{TCursor::crHourGlass, TCursor::crHourGlass}));
    EXPECT_EQ(shown, form->Image1.Picture.Handle());
}

// A failed open shows its error and changes nothing: the screen, the title, what
// the pick works on and what a save writes stay the previous picture. A cancelled
// dialog says nothing.
TEST_F(Window, FailedOpenReportsAndKeepsThePicture) {
    std::string dir = test::TempPath("failed");
    test::FreshDir(dir);
    std::string name = dir + "/good.lxb";
    {
        TLxPicture p;
        p.Bitmap = PickFixture(pf32bit);
        p.SaveToFile(name);
    }
    Open(name);
    TLxBitmap* good = Picture->Bitmap.get();
    widgets::TBitmapHandle shown = form->Image1.Picture.Handle();
    ASSERT_NE(shown, nullptr);
    WS().CancelDialog();
    form->MenuItem2->Click();
    EXPECT_TRUE(WS().Exceptions.empty());

    // A file cut off in its data (the picture class had started on it), a refused
    // extension, a file that is not there.
    auto bytes = test::ReadBytes(name);
    bytes.resize(bytes.size() / 2);
    test::WriteBytes(dir + "/cut.lxb", bytes);
    const std::string names[] = {dir + "/x.jpeg", dir + "/cut.lxb", dir + "/missing.png"};
    for (const std::string& bad : names) {
        SCOPED_TRACE(bad);
        WS().Exceptions.clear();
        Open(bad);
        ASSERT_EQ(WS().Exceptions.size(), 1u);
        EXPECT_FALSE(WS().Exceptions[0].empty());
        if (bad == names[0]) EXPECT_EQ(WS().Exceptions[0], "Dateiformat nicht unterstuetzt");
        EXPECT_EQ(Picture->Bitmap.get(), good);
        EXPECT_EQ(form->Caption(), "LxBitmap Test: good.lxb 32");
        EXPECT_EQ(form->Image1.Picture.Handle(), shown);
    }
    WS().Exceptions.clear();
    EXPECT_EQ(WS().Cursors.back(), TCursor::crDefault);

    // The pick works on the picture shown, and a save writes it.
    Pick(*form, 1, 0);
    EXPECT_TRUE(good->GetTransparent());
    EXPECT_FALSE(form->Image1.Picture.Shown(1, 0));
    std::string out = dir + "/saved.lxb";
    WS().AnswerDialog(out);
    form->MenuItem3->Click();
    TLxPicture back;
    back.LoadFromFile(out);
    EXPECT_EQ(back.Bitmap->GetPixel(1, 0), good->GetPixel(1, 0));
    EXPECT_EQ(back.Bitmap->GetPixel(3, 1), good->GetPixel(3, 1));
    EXPECT_TRUE(back.Bitmap->GetTransparent());
}

// A load that ends without an error and without a pixel (the TIFF reader leaves a
// tiled image unread, the Photo CD reader loads nothing from a file that is none)
// ends like a failed open: the box names the file, and the previous picture stays
// on the screen, in the title, for the pick and for a save.
TEST_F(Window, OpenThatLoadsNoPixelsEndsInTheBoxAndKeepsThePrevious) {
    std::string dir = test::TempPath("nopixels");
    test::FreshDir(dir);
    const std::string good = dir + "/good.lxb", bmp = dir + "/picture.bmp";
    SavePickFixtures(good, bmp, 64, 48);  // the BMP past the header a Photo CD has
    std::vector<std::string> names = {dir + "/renamed.pcd", dir + "/junk.pcd"};
    test::WriteBytes(names[0], test::ReadBytes(bmp));
    test::WriteBytes(names[1], std::vector<uint8_t>(7000, 'j'));
    if (test::HaveCorpus()) {
        names.push_back(dir + "/quad-tile.tif");
        test::WriteBytes(names.back(), test::ReadBytes(test::CorpusPath("tiff/libtiff-pics/quad-tile.tif")));
    } else {
        std::printf("no corpus: the tiled TIFF is not tried\n");
    }
    Open(good);
    TLxBitmap* shownBitmap = Picture->Bitmap.get();
    const widgets::TBitmapHandle shown = form->Image1.Picture.Handle();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Open(name);
        ASSERT_EQ(WS().Exceptions.size(), 1u);
        EXPECT_EQ(WS().Exceptions[0], "No picture loaded from \"" + name + "\": 0 x 0 pixels");
        WS().Exceptions.clear();
        EXPECT_EQ(Picture->Bitmap.get(), shownBitmap);
        EXPECT_EQ(form->Caption(), "LxBitmap Test: good.lxb 32");
        EXPECT_EQ(form->Image1.Picture.Handle(), shown);
        EXPECT_EQ(form->PictureFileName(), good);
        EXPECT_EQ(WS().Cursors.back(), TCursor::crDefault);
    }
    // The pick works on the picture kept, and Save As proposes and writes it.
    Pick(*form, 1, 0);
    EXPECT_TRUE(shownBitmap->GetTransparent());
    EXPECT_FALSE(form->Image1.Picture.Shown(1, 0));
    const std::string out = dir + "/saved.lxb";
    WS().AnswerDialog(out);
    form->MenuItem3->Click();
    EXPECT_EQ(WS().Dialogs.back().FileName, good);  // the name proposed
    TLxPicture back;
    back.LoadFromFile(out);
    EXPECT_EQ(back.Bitmap->GetPixel(3, 2), shownBitmap->GetPixel(3, 2));
    EXPECT_TRUE(back.Bitmap->GetTransparent());
}

// A picture the window cannot show ends like a failed open, whichever way the
// copy fails: a side longer than the screen takes, a copy beyond the memory it may
// take (both weighed before anything is made), or memory running out on the way.
// The box names the picture's size; the previous picture stays on the screen, in the
// title and for the pick. The pick's own copy, refused, shows the same box.
TEST_F(Window, PictureTooLargeToShowEndsInTheBoxAndKeepsThePrevious) {
    std::string dir = test::TempPath("toolarge");
    test::FreshDir(dir);
    const std::string good = dir + "/good.lxb", large = dir + "/large.lxb";
    SavePickFixtures(good, large, 40, 30);
    const uint64_t largeCopy = 40 * 30 * 4;
    struct Case {
        const char* way;
        int maxSide;
        uint64_t memory;
        bool outOfMemory;
    } cases[] = {
        {"side", 39, 0, false},
        {"memory", std::numeric_limits<int>::max(), 8 * largeCopy - 1, false},
        {"bad_alloc", std::numeric_limits<int>::max(), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        WS().Reset();
        Open(good);
        TLxBitmap* shownBitmap = Picture->Bitmap.get();
        widgets::TBitmapHandle shown = form->Image1.Picture.Handle();
        int creations = WS().BitmapCreations;
        WS().Screen.MaxSide = c.maxSide;
        WS().Memory = c.memory;
        WS().BitmapsOutOfMemory = c.outOfMemory;
        Open(large);
        ASSERT_EQ(WS().Exceptions.size(), 1u);
        EXPECT_EQ(WS().Exceptions[0], "Picture too large to show: 40 x 30 pixels");
        if (!c.outOfMemory) EXPECT_EQ(WS().BitmapCreations, creations);  // refused before anything was made
        EXPECT_EQ(form->Caption(), "LxBitmap Test: good.lxb 32");
        EXPECT_EQ(form->Image1.Picture.Handle(), shown);
        EXPECT_EQ(Picture->Bitmap.get(), shownBitmap);
        EXPECT_EQ(WS().Cursors.back(), TCursor::crDefault);
        WS().Exceptions.clear();
        // The pick works on the picture kept.
        WS().Screen.MaxSide = std::numeric_limits<int>::max();
        WS().Memory = 0;
        WS().BitmapsOutOfMemory = false;
        Pick(*form, 1, 0);
        EXPECT_FALSE(form->Image1.Picture.Shown(1, 0));
        // With room again the picture shows.
        Open(large);
        EXPECT_TRUE(WS().Exceptions.empty());
        EXPECT_EQ(form->Caption(), "LxBitmap Test: large.lxb 32");
        EXPECT_EQ(form->Image1.Picture.Width(), 40);
        // The pick's copy refused: the box, and the screen as it was.
        shown = form->Image1.Picture.Handle();
        WS().Screen.MaxSide = c.maxSide;
        WS().Memory = c.memory;
        WS().BitmapsOutOfMemory = c.outOfMemory;
        form->ToolButton2.Click();
        form->Image1.MouseUp(TMouseButton::mbLeft, 1, 0);
        ASSERT_EQ(WS().Exceptions.size(), 1u);
        EXPECT_EQ(WS().Exceptions[0], "Picture too large to show: 40 x 30 pixels");
        EXPECT_EQ(form->Image1.Picture.Handle(), shown);
        WS().Exceptions.clear();
        // The failed pick left the pick armed; a release outside the picture ends it.
        WS().Screen.MaxSide = std::numeric_limits<int>::max();
        WS().Memory = 0;
        WS().BitmapsOutOfMemory = false;
        EXPECT_TRUE(form->PickMode());
        form->Image1.MouseUp(TMouseButton::mbLeft, -1, -1);
    }
}

TEST_F(Window, SaveReportsErrors) {
    std::string dir = test::TempPath("save");
    test::FreshDir(dir);
    test::WriteBytes(dir + "/file", {});
    WS().AnswerDialog(dir + "/nothing-loaded.lxb");
    form->MenuItem3->Click();  // saving before any load
    EXPECT_EQ(WS().Exceptions.size(), 1u);
    EXPECT_EQ(test::ListFiles(dir), std::vector<std::string>{dir + "/file"});

    // With a picture: an unknown extension, and a folder that cannot be written (a
    // path through a file fails for root too).
    Picture->Bitmap = PickFixture();
    WS().Exceptions.clear();
    WS().AnswerDialog(dir + "/picture.xyz");
    form->MenuItem3->Click();
    WS().AnswerDialog(dir + "/file/picture.png");
    form->MenuItem3->Click();
    ASSERT_EQ(WS().Exceptions.size(), 2u);
    EXPECT_EQ(WS().Exceptions[0], "Dateiformat nicht unterstuetzt");
    EXPECT_FALSE(WS().Exceptions[1].empty());
    WS().Exceptions.clear();
    EXPECT_EQ(test::ListFiles(dir), std::vector<std::string>{dir + "/file"});
}

// "Speichern unter..." proposes the file of the picture on the screen, the one
// last opened and shown or saved with success: never a file that failed to open
// (Return, then Return on the question to replace it, would overwrite that file
// with the picture shown), nor a name that a save could not write.
TEST_F(Window, SaveAsProposesThePictureOnTheScreen) {
    std::string dir = test::TempPath("proposed");
    test::FreshDir(dir);
    const std::string good = dir + "/good.lxb", large = dir + "/large.lxb", cut = dir + "/cut.lxb";
    SavePickFixtures(good, large, 40, 30);
    auto bytes = test::ReadBytes(good);
    bytes.resize(bytes.size() / 2);
    test::WriteBytes(cut, bytes);
    auto proposed = [&] {
        WS().CancelDialog();
        form->MenuItem3->Click();
        return WS().Dialogs.back().FileName;
    };

    // Nothing on the screen yet: nothing proposed, whatever the open dialog holds.
    Open(cut);
    WS().Exceptions.clear();
    EXPECT_EQ(proposed(), "");

    Open(good);
    EXPECT_EQ(proposed(), good);
    // Refused: too large to show (a real picture), damaged, in a folder that is
    // not there. Return, Return then writes the picture shown over its own file.
    const auto largeBytes = test::ReadBytes(large), cutBytes = test::ReadBytes(cut);
    for (const std::string& refused : {large, cut, dir + "/gone/missing.lxb"}) {
        SCOPED_TRACE(refused);
        WS().Memory = refused == large ? 8 * 40 * 30 * 4 - 1 : 0;
        Open(refused);
        WS().Memory = 0;
        ASSERT_EQ(WS().Exceptions.size(), 1u);
        WS().Exceptions.clear();
        EXPECT_EQ(proposed(), good);
        WS().ConfirmDialog();
        form->MenuItem3->Click();
        EXPECT_EQ(WS().Dialogs.back().FileName, good);
        EXPECT_TRUE(WS().Exceptions.empty());
    }
    EXPECT_EQ(test::ReadBytes(large), largeBytes);
    EXPECT_EQ(test::ReadBytes(cut), cutBytes);
    EXPECT_EQ(test::ListFiles(dir), (std::vector<std::string>{cut, good, large}));

    // Saved under another name, the picture is that file's; a save that failed
    // changes nothing; the next picture opened is proposed.
    const std::string copy = dir + "/copy.lxb";
    WS().AnswerDialog(copy);
    form->MenuItem3->Click();
    EXPECT_EQ(proposed(), copy);
    WS().AnswerDialog(dir + "/picture.xyz");
    form->MenuItem3->Click();
    ASSERT_EQ(WS().Exceptions.size(), 1u);
    WS().Exceptions.clear();
    EXPECT_EQ(proposed(), copy);
    Open(large);
    EXPECT_EQ(proposed(), large);
    EXPECT_EQ(form->PictureFileName(), large);
}

// An armed pick keeps its cross cursor through an open.
TEST_F(Window, BusyCursorGivesBackThePickCursor) {
    std::string name = test::TempPath("pickopen.lxb");
    {
        TLxPicture p;
        p.Bitmap = PickFixture();
        p.SaveToFile(name);
    }
    form->ToolButton2.Click();
    Open(name);
    EXPECT_EQ(WS().Cursors, (std::vector<TCursor>{TCursor::crCross, TCursor::crHourGlass, TCursor::crCross}));
    EXPECT_TRUE(form->PickMode());
    form->Image1.MouseUp(TMouseButton::mbLeft, 1, 0);
    EXPECT_FALSE(form->Image1.Picture.Shown(1, 0));
}

TEST_F(Window, PickMakesTheClickedColourTransparent) {
    Picture->Bitmap = PickFixture();
    CopyBitmapToLcl(Picture->Bitmap.get(), form->Image1.Picture, true);
    EXPECT_EQ(form->Image1.Picture.MaskHandle(), nullptr);
    Pick(*form, 1, 0);
    TLxBitmap& b = *Picture->Bitmap;
    EXPECT_TRUE(b.GetTransparent());
    EXPECT_EQ(b.TransparentColor, C);
    const widgets::TBitmap& shown = form->Image1.Picture;
    ASSERT_NE(shown.MaskHandle(), nullptr);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            bool isC = (x == 1 && y == 0) || (x == 3 && y == 2);
            EXPECT_EQ(b.GetScanLine(y)[x * 4 + 3], isC ? 0 : 255) << x << "," << y;
            EXPECT_EQ(shown.Shown(x, y), !isC) << x << "," << y;
        }
    // The next release, not armed, only resets.
    form->Image1.MouseUp(TMouseButton::mbLeft, 0, 0);
    EXPECT_EQ(b.TransparentColor, C);

    // A second click of the armed button switches transparency off and keeps pick mode.
    form->ToolButton2.Click();
    form->ToolButton2.Click();
    EXPECT_TRUE(form->PickMode());
    EXPECT_FALSE(b.GetTransparent());
    EXPECT_EQ(form->Image1.Picture.MaskHandle(), nullptr);
}

// Releases outside the image, left, above, right, below, or with no picture, pick
// nothing and only reset cursor, pick mode and button.
TEST_F(Window, PickOutsideTheImageOnlyResets) {
    struct Case {
        int x, y;
        bool picture;
    } cases[] = {{4, 0, true}, {0, 3, true}, {-1, 0, true}, {0, -1, true}, {-5, -5, true}, {1, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        Picture->Bitmap = c.picture ? PickFixture() : nullptr;
        if (c.picture) Picture->Bitmap->GetScanLine(0)[3] = 7;
        Pick(*form, c.x, c.y);
        if (c.picture) {
            EXPECT_FALSE(Picture->Bitmap->GetTransparent());
            EXPECT_EQ(Picture->Bitmap->GetScanLine(0)[3], 7);  // alpha untouched
        }
    }
}

TEST_F(Window, PickOnAnIndexedImage) {
    Picture->Bitmap = PickFixture(pf8bit);
    Pick(*form, 3, 2);
    EXPECT_EQ(Picture->Bitmap->TransparentColor, C);
    EXPECT_FALSE(form->Image1.Picture.Shown(1, 0));
    EXPECT_TRUE(form->Image1.Picture.Shown(0, 0));
}

TEST_F(Window, PickOnAnEmptyImageShowsNothing) {
    Picture->Bitmap = std::make_unique<TLxBitmap>();
    Pick(*form, 0, 0);
    form->ToolButton2.Click();
    form->ToolButton2.Click();  // re-copies the empty bitmap
    EXPECT_TRUE(form->Image1.Picture.Empty());
    EXPECT_EQ(WS().BitmapCreations, 0);
}

// ---------------------------------------------------------------- bridge

class Bridge : public ::testing::Test {
protected:
    void SetUp() override { WS().Reset(); }
};

TEST_F(Bridge, ConvertsACopyToTheScreenDepthWithTheScreensMaskLayout) {
    for (int bpp : {32, 24, 16, 15, 8, 4, 1})
        for (bool word : {false, true})
            for (bool reversed : {false, true}) {
                SCOPED_TRACE(::testing::Message() << bpp << " word " << word << " reversed " << reversed);
                WS().Screen = {bpp, reversed, word};
                for (int width : {12, 20}) {
                    TLxBitmap src;
                    src.SetPixelFormat(pf24bit);
                    src.SetSize(width, 2);
                    for (int x = 0; x < width; ++x) {
                        src.SetPixel(x, 0, static_cast<TColor>(0x0A1B2C * (x + 1)) & 0xFFFFFF);
                        src.SetPixel(x, 1, x % 3 ? 0x00FFFFFF : C);
                    }
                    src.SetPixel(0, 0, C);
                    src.SetTransparentColor(C);
                    TLxBitmap expected;
                    expected.Assign(&src);
                    expected.SetPixelFormat(BitsPerPixelToPixelFormat(static_cast<uint8_t>(bpp)));

                    widgets::TBitmap dest;
                    CopyBitmapToLcl(&src, dest, true);
                    EXPECT_EQ(src.GetPixelFormat(), pf24bit);
                    ASSERT_EQ(dest.Width(), width);
                    for (int y = 0; y < 2; ++y)
                        for (int x = 0; x < width; ++x)
                            ASSERT_EQ(dest.GetPixel(x, y), expected.GetPixel(x, y) & 0xFFFFFF) << x << "," << y;
                    const widgets::TMaskHandle& m = dest.MaskHandle();
                    ASSERT_NE(m, nullptr);
                    int rowBytes = (width + 7) / 8;
                    if (word && (rowBytes & 1)) ++rowBytes;
                    EXPECT_EQ(m->RowBytes, rowBytes);
                    EXPECT_EQ(m->Reversed, reversed);
                    // The leftmost pixel (colour C, hidden) is bit 7 when reversed, else bit 0.
                    EXPECT_EQ(m->Bits[0] & (reversed ? 0x80 : 0x01), 0);
                    EXPECT_NE(m->Bits[0] & (reversed ? 0x40 : 0x02), 0);
                    // The mask follows the source's colours, whatever the screen makes of them.
                    for (int x = 0; x < width; ++x) EXPECT_EQ(dest.Shown(x, 1), x % 3 != 0) << x;
                }
            }
}

// Every pixel format shows as its working copy converted to the screen's depth
// would, and the source is left as it was (on the deep screens the rows go
// straight from the source, without a copy).
TEST_F(Bridge, EveryStoreShowsAsItsConvertedCopy) {
    for (TPixelFormat pf : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pf48bit, pf64bit})
        for (int bpp : {32, 24, 16, 8}) {
            SCOPED_TRACE(::testing::Message() << "format " << static_cast<int>(pf) << " screen " << bpp);
            WS().Screen = {bpp, false, false};
            TLxBitmap src;
            src.SetPixelFormat(pf24bit);
            src.SetSize(37, 5);
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 37; ++x)
                    src.SetPixel(x, y, static_cast<TColor>((0x0A1B2C * (x + 1) + 0x30507 * y) & 0xFFFFFF));
            src.SetPixelFormat(pf);
            std::vector<uint8_t> before(src.BitmapData->Bits, src.BitmapData->Bits + src.BitmapData->ImageBytes());
            TLxBitmap expected;
            expected.Assign(&src);
            expected.SetPixelFormat(BitsPerPixelToPixelFormat(static_cast<uint8_t>(bpp)));

            widgets::TBitmap dest;
            CopyBitmapToLcl(&src, dest, true);
            ASSERT_EQ(dest.Width(), 37);
            ASSERT_EQ(dest.Height(), 5);
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 37; ++x)
                    ASSERT_EQ(dest.GetPixel(x, y), static_cast<widgets::TWColor>(expected.GetPixel(x, y)) & 0xFFFFFF) << x << "," << y;
            EXPECT_EQ(src.GetPixelFormat(), pf);
            EXPECT_TRUE(std::equal(before.begin(), before.end(), src.BitmapData->Bits));
        }
}

TEST_F(Bridge, NoMaskWithoutTransparencyAndInPlaceConversion) {
    WS().Screen = {16, false, false};
    auto src = PickFixture();
    widgets::TBitmap dest;
    CopyBitmapToLcl(src.get(), dest, false);
    EXPECT_EQ(dest.MaskHandle(), nullptr);
    EXPECT_EQ(src->GetPixelFormat(), pf16bit);  // no copy: the source itself was converted
}

TEST_F(Bridge, EmptyBitmapGivesEmptyImageWithoutAskingThePlatform) {
    auto src = PickFixture();
    widgets::TBitmap dest;
    CopyBitmapToLcl(src.get(), dest, true);
    ASSERT_FALSE(dest.Empty());
    TLxBitmap empty;
    empty.SetTransparentColor(C);
    int before = WS().BitmapCreations;
    CopyBitmapToLcl(&empty, dest, true);
    EXPECT_TRUE(dest.Empty());
    EXPECT_EQ(WS().BitmapCreations, before);
    widgets::TCanvas canvas;
    canvas.SetSize(4, 4);
    DrawBitmapOnCanvas(&empty, canvas, 0, 0);
    EXPECT_EQ(canvas.GetPixel(0, 0), widgets::clFormBackground);
}

TEST_F(Bridge, FailedCreationLeavesDestAsItWas) {
    auto src = PickFixture();
    widgets::TBitmap dest;
    CopyBitmapToLcl(src.get(), dest, true);
    widgets::TBitmapHandle before = dest.Handle();
    WS().FailBitmapCreation = true;
    src->SetTransparentColor(C);
    try {
        CopyBitmapToLcl(src.get(), dest, true);
        ADD_FAILURE() << "no error";
    } catch (const widgets::FPImageException& e) {
        EXPECT_STREQ(e.what(), "Failed to create bitmaps");
    }
    src->SetTransparent(false);
    EXPECT_THROW(CopyBitmapToLcl(src.get(), dest, true), widgets::FPImageException);
    EXPECT_EQ(dest.Handle(), before);
}

// The weigh refuses a copy that the screen cannot take or that would take more
// than an eighth of the memory available, and lets every other through: a 16000 x
// 12000 photograph (768 MB as 32 bits) shows on a machine of a few GB, the run-length
// pictures that claim tens of thousands of pixels a side do not.
TEST_F(Bridge, WeighsTheCopyAgainstTheScreenAndTheMemory) {
    constexpr uint64_t GB = uint64_t{1} << 30;
    constexpr uint64_t kPhoto = uint64_t{16000} * 12000 * 4;
    constexpr int kX = 32767, kNone = std::numeric_limits<int>::max();
    struct Case {
        int32_t w, h;
        bool transparent;
        int maxSide;
        uint64_t memory;
        bool shown;
    } cases[] = {
        {16000, 12000, false, kX, 24 * GB, true},
        {16000, 12000, false, kNone, 8 * kPhoto, true},  // exactly an eighth
        {16000, 12000, true, kNone, 8 * kPhoto, false},  // and its mask
        {16000, 12000, false, kNone, 8 * kPhoto - 1, false},
        {32767, 32767, false, kX, 64 * GB, true},
        {32768, 1, false, kX, 64 * GB, false},
        {1, 32768, false, kX, 64 * GB, false},
        {46000, 46000, false, kNone, 24 * GB, false},   // 64 bytes of RLE8 data
        {10000, 149760, false, kNone, 24 * GB, false},  // 6 GB
        {10000, 149760, false, kNone, 48 * GB, true},
        {2147483647, 2147483647, true, kNone, ~uint64_t{0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << " side " << c.maxSide << " memory " << c.memory);
        widgets::TRawImageDescription d;
        d.MaxSide = c.maxSide;
        std::string message = test::MessageOf<widgets::FPImageException>(
            [&] { WeighDisplayCopy(c.w, c.h, c.transparent, d, c.memory); });
        EXPECT_EQ(message, c.shown ? "" : "Picture too large to show: " + std::to_string(c.w) + " x " + std::to_string(c.h) + " pixels");
    }
    widgets::TRawImageDescription word;
    word.MaskWordAligned = true;
    EXPECT_EQ(DisplayCopyBytes(9, 2, true, word), 9 * 2 * 4 + 2 * 2);
    EXPECT_EQ(DisplayCopyBytes(9, 2, false, word), 9 * 2 * 4);
}

TEST_F(Bridge, DrawsOnTheCanvasHonouringTheMask) {
    auto src = PickFixture();
    src->SetTransparentColor(C);
    widgets::TCanvas canvas;
    canvas.SetSize(10, 50);
    DrawBitmapOnCanvas(src.get(), canvas, 2, 40);
    EXPECT_EQ(canvas.GetPixel(2, 40), src->GetPixel(0, 0) & 0xFFFFFF);
    EXPECT_EQ(canvas.GetPixel(3, 40), widgets::clFormBackground);  // C is masked
    EXPECT_EQ(canvas.GetPixel(4, 41), src->GetPixel(2, 1) & 0xFFFFFF);
}

}  // namespace
}  // namespace lx
