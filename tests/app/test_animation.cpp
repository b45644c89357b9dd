// The animation thread and its window handlers on the headless widget back end.
// The test thread is the GUI thread: it services the worker's synchronised
// paints by pumping the application's queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "app/mainform.h"
#include "codecs/gif/gifwrite.h"
#include "tests/common/testutil.h"
#include "widgets/headless/headless.h"

namespace lx {
namespace {

using Clock = std::chrono::steady_clock;
widgets::headless::THeadlessWidgetSet& WS() { return widgets::headless::Instance(); }

struct FrameSpec {
    int w, h, left, top;
    uint8_t index;  // the frame is filled with this palette index
    int delay, disposal;
    int transparent = -1;  // the transparent palette index, or none
};

TColor FrameColor(int i) { return MakeColor(static_cast<uint8_t>(40 * i + 10), static_cast<uint8_t>(200 - 30 * i), static_cast<uint8_t>(7 * i)); }

std::string MakeAnimation(const std::string& name, const std::vector<FrameSpec>& frames, int screenWidth = 0,
                          int screenHeight = 0) {
    TGif gif;
    std::vector<TColor> pal;
    for (int i = 0; i < 8; ++i) pal.push_back(FrameColor(i));
    for (const auto& f : frames) {
        TLxBitmap b;
        b.SetPixelFormat(pf8bit);
        b.SetSize(f.w, f.h);
        std::memset(b.BitmapData->Bits, f.index, static_cast<size_t>(f.w) * f.h);
        b.SetPalette(pal.data(), 8, false, 8);
        gif.AddImage(&b);
        auto& d = gif.GetImageDescriptor(gif.GetImageCount() - 1);
        d.Left = f.left;
        d.Top = f.top;
        auto& g = (*d.Extensions)[0].Graphic;
        g.DelayTime = f.delay;
        g.DisposalMethod = f.disposal;
        g.TransparentFlag = f.transparent >= 0;
        g.TransparentColorIndex = std::max(f.transparent, 0);
    }
    if (screenWidth) gif.SetScreenWidth(screenWidth);
    if (screenHeight) gif.SetScreenHeight(screenHeight);
    TMemoryStream ms;
    gif.SaveToStream(ms);
    std::string path = test::TempPath(name);
    ms.SaveToFile(path);
    return path;
}

struct Paint {
    int left, top, w, h, disposal;
    widgets::TWColor pixel;   // canvas at the frame's top-left corner after the paint
    widgets::TWColor corner;  // canvas at the cleared area's bottom-right corner
    widgets::TWColor probe;   // canvas at (6, 7) of the frame area
    bool transparent;         // the frame bitmap has a transparent colour
    TColor transparentColor;
    Clock::time_point when;
};

class Animation : public ::testing::Test {
protected:
    void SetUp() override {
        // The application takes the thread that first reaches it for the GUI thread.
        widgets::Application();
        WS().Reset();
        form = std::make_unique<TForm1>();
    }
    void TearDown() override {
        form.reset();
        EXPECT_TRUE(WS().Exceptions.empty());
    }
    // Starts an animation through the menu and records every paint.
    void Play(const std::string& path) {
        WS().AnswerDialog(path);
        form->MenuItem4->Click();
        ASSERT_TRUE(form->GifThread);
        TForm1* f = form.get();
        form->GifThread->OnPaint = [this, f](TGifThread* t) {
            f->PaintGifFrame(t);
            paints.push_back({t->FrameLeft, t->FrameTop, t->FrameWidth, t->FrameHeight, t->Disposal,
                              f->Canvas().GetPixel(t->FrameLeft, t->FrameTop + 40),
                              f->Canvas().GetPixel(t->AreaWidth - 1, t->AreaHeight + 39), f->Canvas().GetPixel(6, 47),
                              t->Bitmap->GetTransparent(), t->Bitmap->TransparentColor, Clock::now()});
        };
    }
    // Services the worker's paints until pred holds or the time is up.
    bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 5000) {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!pred()) {
            if (Clock::now() > end) return false;
            widgets::Application().CheckSynchronize(5);
        }
        return true;
    }
    std::unique_ptr<TForm1> form;
    std::vector<Paint> paints;
};

// Frames in order at their positions, 40 pixels below the top; the area of the
// first frame is cleared in yellow before a frame unless the frame before it has
// disposal 1; the animation loops.
TEST_F(Animation, FramesInOrderAndLooping) {
    std::string path = MakeAnimation("three.gif", {{30, 20, 0, 0, 1, 0, 0}, {10, 8, 5, 6, 2, 0, 1}, {12, 9, 15, 3, 3, 0, 2}});
    Play(path);
    EXPECT_EQ(form->OpenDialog1.Filter, "GIF|*.gif");
    EXPECT_FALSE(form->Image1.Visible());
    ASSERT_TRUE(PumpUntil([&] { return paints.size() >= 7; }));
    form->Button1Click();
    EXPECT_FALSE(form->GifThread);
    EXPECT_TRUE(form->Image1.Visible());
    const int lefts[] = {0, 5, 15}, tops[] = {0, 6, 3};
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        int k = static_cast<int>(i % 3);
        EXPECT_EQ(paints[i].left, lefts[k]);
        EXPECT_EQ(paints[i].top, tops[k]);
        EXPECT_EQ(paints[i].pixel, static_cast<widgets::TWColor>(FrameColor(k + 1)));
    }
    // A frame's disposal applies after it, to the next paint: 0 at the very start,
    // then that of the frame before (the first frame of a pass follows the last one).
    EXPECT_EQ(paints[0].disposal, 0);
    EXPECT_EQ(paints[1].disposal, 0);
    EXPECT_EQ(paints[2].disposal, 1);
    EXPECT_EQ(paints[3].disposal, 2);
    EXPECT_EQ(paints[4].disposal, 0);
    // Frame 2 (after frame 1's disposal 0) cleared the 30 x 20 area in yellow;
    // frame 3 (after frame 2's disposal 1) was drawn over frame 2; nothing above the
    // area was touched.
    EXPECT_EQ(paints[0].corner, static_cast<widgets::TWColor>(FrameColor(1)));
    EXPECT_EQ(paints[1].corner, 0xFFFFu);
    EXPECT_EQ(paints[2].probe, static_cast<widgets::TWColor>(FrameColor(2)));
    EXPECT_EQ(paints[3].probe, static_cast<widgets::TWColor>(FrameColor(1)));
    EXPECT_NE(form->Canvas().GetPixel(0, 39), 0xFFFFu);
}

// After a frame with disposal 1 the next one is drawn over what is there, without clearing.
TEST_F(Animation, DisposalOneKeepsTheArea) {
    std::string path = MakeAnimation("keep.gif", {{30, 20, 0, 0, 1, 0, 1}, {10, 8, 5, 6, 2, 0, 0}, {12, 9, 15, 3, 3, 0, 0}});
    Play(path);
    ASSERT_TRUE(PumpUntil([&] { return paints.size() >= 3; }));
    form->Button1Click();
    EXPECT_EQ(paints[1].disposal, 1);
    EXPECT_EQ(paints[1].corner, static_cast<widgets::TWColor>(FrameColor(1)));
    EXPECT_EQ(paints[1].pixel, static_cast<widgets::TWColor>(FrameColor(2)));
    EXPECT_EQ(paints[2].disposal, 0);
    EXPECT_EQ(paints[2].corner, 0xFFFFu);
}

// Each frame stays for the delay of its own graphic control block, the last one
// too before the next pass begins, and takes its own transparency.
TEST_F(Animation, EachFrameHasItsOwnDelayAndTransparency) {
    const int delays[] = {10, 40, 5, 25};  // hundredths of a second
    std::string path = MakeAnimation("own.gif", {{4, 4, 0, 0, 1, delays[0], 0},
                                                 {4, 4, 0, 0, 2, delays[1], 0, 5},
                                                 {4, 4, 0, 0, 3, delays[2], 0},
                                                 {4, 4, 0, 0, 4, delays[3], 0, 6}});
    Play(path);
    ASSERT_TRUE(PumpUntil([&] { return paints.size() >= 9; }, 10000));
    form->Button1Click();
    bool onTime[4] = {};
    for (size_t i = 0; i + 1 < paints.size(); ++i) {
        SCOPED_TRACE(i);
        const auto shown = std::chrono::duration_cast<std::chrono::milliseconds>(paints[i + 1].when - paints[i].when);
        const int delay = 10 * delays[i % 4];
        EXPECT_GE(shown.count(), delay - 2);
        // A loaded machine may make one paint late: each frame stayed for its delay
        // at least once, within a margin below the next frame's delay where that
        // is longer.
        if (shown.count() < delay + 140) onTime[i % 4] = true;
    }
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(onTime[k]) << "frame " << k << " never stayed for its own delay";
    const bool transparent[] = {false, true, false, true};
    const TColor colour[] = {0, FrameColor(5), 0, FrameColor(6)};
    for (size_t i = 0; i < paints.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(paints[i].transparent, transparent[i % 4]);
        if (transparent[i % 4]) EXPECT_EQ(paints[i].transparentColor, colour[i % 4]);
    }
}

// Removes the graphic control extension before frame `frame` (from 0) of a GIF file.
void DropControlBlock(const std::string& path, int frame) {
    auto bytes = test::ReadBytes(path);
    int seen = -1;
    for (size_t i = 0; i + 8 <= bytes.size(); ++i)
        if (bytes[i] == 0x21 && bytes[i + 1] == 0xF9 && bytes[i + 2] == 4 && bytes[i + 7] == 0 && ++seen == frame) {
            bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(i), bytes.begin() + static_cast<ptrdiff_t>(i) + 8);
            test::WriteBytes(path, bytes);
            return;
        }
    FAIL() << "no control block before frame " << frame;
}

// A frame without a graphic control block of its own has no delay (it stays the
// shortest time) and no transparency, whatever the blocks of the frames around it.
TEST_F(Animation, FrameWithoutControlBlockTakesNoneOfItsNeighbours) {
    for (int without : {0, 1}) {
        SCOPED_TRACE(without);
        std::string path = MakeAnimation("nogcb" + std::to_string(without) + ".gif",
                                         {{4, 4, 0, 0, 1, 60, 0, 5}, {4, 4, 0, 0, 2, 60, 0, 5}, {4, 4, 0, 0, 3, 60, 0}});
        DropControlBlock(path, without);
        paints.clear();
        Play(path);
        ASSERT_TRUE(PumpUntil([&] { return paints.size() >= 3; }));
        form->Button1Click();
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const auto shown = std::chrono::duration_cast<std::chrono::milliseconds>(paints[i + 1].when - paints[i].when);
            // A frame never goes before its delay is over, so staying less than the
            // neighbours' 600 ms shows the frame did not take their delay.
            if (i == without) {
                EXPECT_FALSE(paints[i].transparent);
                EXPECT_LT(shown.count(), 590);
            } else {
                EXPECT_TRUE(paints[i].transparent);
                EXPECT_GE(shown.count(), 598);
            }
        }
    }
}

// Frames with a delay of 0 follow each other no faster than every 10 ms.
TEST_F(Animation, DelayZeroIsPaced) {
    std::string path = MakeAnimation("fast.gif", {{4, 4, 0, 0, 1, 0, 0}, {4, 4, 0, 0, 2, 0, 0}});
    Play(path);
    ASSERT_TRUE(PumpUntil([&] { return paints.size() >= 21; }));
    form->Button1Click();
    for (size_t i = 0; i + 1 < paints.size(); ++i)
        EXPECT_GE(paints[i + 1].when - paints[i].when, std::chrono::milliseconds(TGifThread::kMinFrameMs - 1)) << i;
    EXPECT_GE(paints[20].when - paints[0].when, std::chrono::milliseconds(20 * TGifThread::kMinFrameMs - 5));
}

// A single image is drawn once and the thread ends by itself; a later stop only
// shows the image control.
TEST_F(Animation, SingleImageDrawnOnce) {
    std::string path = MakeAnimation("single.gif", {{6, 5, 2, 3, 4, 0, 0}});
    Play(path);
    ASSERT_TRUE(PumpUntil([&] { return form->GifThread->Finished(); }));
    widgets::Application().CheckSynchronize(20);
    ASSERT_EQ(paints.size(), 1u);
    EXPECT_EQ(form->Canvas().GetPixel(2, 43), static_cast<widgets::TWColor>(FrameColor(4)));
    form->Button1Click();
    EXPECT_FALSE(form->GifThread);
    EXPECT_TRUE(form->Image1.Visible());
}

// A file that cannot be read, from its start or after its first frame, ends the
// animation with the reader's message, as an open reports it, and the picture
// shows again.
TEST_F(Animation, UnreadableFileIsReportedAndThePictureShows) {
    std::string path = test::TempPath("notagif.gif");
    test::WriteBytes(path, {'n', 'o', 't', ' ', 'a', ' ', 'g', 'i', 'f'});
    Play(path);
    ASSERT_TRUE(PumpUntil([&] { return !form->GifThread; }));
    EXPECT_TRUE(paints.empty());
    EXPECT_TRUE(form->Image1.Visible());
    ASSERT_EQ(WS().Exceptions.size(), 1u);
    EXPECT_NE(WS().Exceptions[0].find("GIF"), std::string::npos) << WS().Exceptions[0];
    WS().Exceptions.clear();
    // A file that breaks off after its first frame: one paint, then the end.
    auto full = test::ReadBytes(MakeAnimation("cut.gif", {{4, 4, 0, 0, 1, 0, 0}, {4, 4, 0, 0, 2, 0, 0}}));
    full.resize(full.size() - 6);
    test::WriteBytes(path, full);
    Play(path);
    ASSERT_TRUE(PumpUntil([&] { return !form->GifThread; }));
    EXPECT_EQ(paints.size(), 1u);
    EXPECT_TRUE(form->Image1.Visible());
    EXPECT_EQ(WS().Exceptions.size(), 1u);
    WS().Exceptions.clear();
    form->Button1Click();
}

// The frames are shown, not the screen they claim: tiny frames on a screen of
// 65535 x 65535 play. A frame wider than the screen takes ends the animation with
// the box, as an open of it would, and the picture shows again.
TEST_F(Animation, HugeScreenPlaysItsFramesAndAFrameTooLargeEndsInTheBox) {
    Play(MakeAnimation("hugescreen.gif", {{4, 3, 0, 0, 1, 0, 0}, {5, 2, 2, 1, 2, 0, 0}}, 65535, 65535));
    ASSERT_TRUE(PumpUntil([&] { return paints.size() >= 3; }));
    form->Button1Click();
    EXPECT_EQ(paints[1].w, 5);
    EXPECT_EQ(paints[1].pixel, static_cast<widgets::TWColor>(FrameColor(2)));
    paints.clear();
    WS().Screen.MaxSide = 40;
    Play(MakeAnimation("wideframe.gif", {{4, 3, 0, 0, 1, 0, 0}, {41, 2, 0, 0, 2, 0, 0}}));
    ASSERT_TRUE(PumpUntil([&] { return !form->GifThread; }));
    EXPECT_TRUE(form->Image1.Visible());
    ASSERT_EQ(WS().Exceptions.size(), 1u);
    EXPECT_EQ(WS().Exceptions[0], "Picture too large to show: 41 x 2 pixels");
    WS().Exceptions.clear();
}

// A stopped animation says nothing more, even when its file was bad.
TEST_F(Animation, StoppedAnimationReportsNothing) {
    std::string path = test::TempPath("stopped.gif");
    test::WriteBytes(path, {'n', 'o', 't', ' ', 'a', ' ', 'g', 'i', 'f'});
    Play(path);
    form->Button1Click();
    widgets::Application().CheckSynchronize(50);
    EXPECT_TRUE(WS().Exceptions.empty());
}

// A new animation starts on an empty image area: nothing of the one before (a
// larger one here) stays around its frames.
TEST_F(Animation, StartClearsWhatTheLastAnimationLeft) {
    Play(MakeAnimation("large.gif", {{200, 150, 0, 0, 1, 0, 0}, {200, 150, 0, 0, 2, 0, 0}}));
    ASSERT_TRUE(PumpUntil([&] { return paints.size() >= 2; }));
    form->Button1Click();
    ASSERT_EQ(form->Canvas().GetPixel(150, 140), static_cast<widgets::TWColor>(paints[1].pixel));
    paints.clear();
    Play(MakeAnimation("small.gif", {{30, 20, 0, 0, 3, 0, 0}, {30, 20, 0, 0, 4, 0, 0}}));
    ASSERT_TRUE(PumpUntil([&] { return paints.size() >= 2; }));
    form->Button1Click();
    const widgets::TCanvas& canvas = form->Canvas();
    int stale = 0;
    for (int y = form->Image1.Top; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x) {
            const widgets::TWColor c = canvas.GetPixel(x, y);
            const bool frameArea = x < 30 && y >= 40 && y < 60;
            if (frameArea ? c != static_cast<widgets::TWColor>(FrameColor(3)) && c != static_cast<widgets::TWColor>(FrameColor(4))
                          : c != widgets::clFormBackground)
                ++stale;
        }
    EXPECT_EQ(stale, 0);
}

// Stop during a very long delay takes effect at once; nothing is painted after it.
TEST_F(Animation, StopDuringDelay) {
    std::string path = MakeAnimation("long.gif", {{4, 4, 0, 0, 1, 65535, 0}, {4, 4, 0, 0, 2, 65535, 0}});
    Play(path);
    ASSERT_TRUE(PumpUntil([&] { return paints.size() == 1; }));
    auto t0 = Clock::now();
    form->Button1Click();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
    widgets::Application().CheckSynchronize(20);
    EXPECT_EQ(paints.size(), 1u);
}

// A second start stops the first animation; stopping while the worker waits in
// its synchronised paint withdraws that paint.
TEST_F(Animation, RestartStopsTheRunningThread) {
    std::string a = MakeAnimation("a.gif", {{4, 4, 0, 0, 1, 0, 0}, {4, 4, 0, 0, 2, 0, 0}});
    Play(a);
    ASSERT_TRUE(PumpUntil([&] { return paints.size() >= 2; }));
    TGifThread* first = form->GifThread.get();
    (void)first;
    Play(a);  // the first thread is stopped and joined before the new one starts
    ASSERT_TRUE(PumpUntil([&] { return paints.size() >= 4; }));
    // Let the worker queue a paint without servicing it, then stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    size_t before = paints.size();
    form->Button1Click();
    widgets::Application().CheckSynchronize(20);
    EXPECT_EQ(paints.size(), before);
}

// Closing the window while the worker is blocked in its paint returns promptly
// and paints nothing on the destroyed window.
TEST_F(Animation, WindowCloseWhileRunning) {
    std::string a = MakeAnimation("close.gif", {{4, 4, 0, 0, 1, 0, 0}, {4, 4, 0, 0, 2, 0, 0}});
    Play(a);
    ASSERT_TRUE(PumpUntil([&] { return paints.size() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the worker waits in Synchronize
    size_t before = paints.size();
    auto t0 = Clock::now();
    form.reset();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
    widgets::Application().CheckSynchronize(20);
    EXPECT_EQ(paints.size(), before);
}

}  // namespace
}  // namespace lx
