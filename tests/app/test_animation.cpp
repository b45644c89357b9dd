// The animation thread and its window handlers on the headless widget back end.
// The test thread is the GUI thread: it services the worker's synchronised
// paints by pumping the application's queue.
#include <gtest/gtest.h>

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
};

TColor FrameColor(int i) { return MakeColor(static_cast<uint8_t>(40 * i + 10), static_cast<uint8_t>(200 - 30 * i), static_cast<uint8_t>(7 * i)); }

std::string MakeAnimation(const std::string& name, const std::vector<FrameSpec>& frames) {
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
    }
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
                              f->Canvas().GetPixel(t->AreaWidth - 1, t->AreaHeight + 39), Clock::now()});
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
// first frame cleared in yellow unless the disposal is 1; the animation loops.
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
    // Disposal comes from the block read ahead: after frame 1 that of frame 2, and so on.
    EXPECT_EQ(paints[0].disposal, 0);
    EXPECT_EQ(paints[1].disposal, 2);
    EXPECT_EQ(paints[2].disposal, 2);
    EXPECT_EQ(paints[3].disposal, 2);
    // Frame 2 (disposal 2 in view) cleared the 30 x 20 area of the first frame in
    // yellow; nothing above the area was touched.
    EXPECT_EQ(paints[0].corner, static_cast<widgets::TWColor>(FrameColor(1)));
    EXPECT_EQ(paints[1].corner, 0xFFFFu);
    EXPECT_NE(form->Canvas().GetPixel(0, 39), 0xFFFFu);
}

// Disposal 1 in view: the frame is drawn over what is there, without clearing.
TEST_F(Animation, DisposalOneKeepsTheArea) {
    std::string path = MakeAnimation("keep.gif", {{30, 20, 0, 0, 1, 0, 0}, {10, 8, 5, 6, 2, 0, 0}, {12, 9, 15, 3, 3, 0, 1}});
    Play(path);
    ASSERT_TRUE(PumpUntil([&] { return paints.size() >= 2; }));
    form->Button1Click();
    EXPECT_EQ(paints[1].disposal, 1);
    EXPECT_EQ(paints[1].corner, static_cast<widgets::TWColor>(FrameColor(1)));
    EXPECT_EQ(paints[1].pixel, static_cast<widgets::TWColor>(FrameColor(2)));
}

TEST_F(Animation, DelaysAreHonoured) {
    std::string path = MakeAnimation("slow.gif", {{4, 4, 0, 0, 1, 6, 0}, {4, 4, 0, 0, 2, 6, 0}, {4, 4, 0, 0, 3, 6, 0}});
    Play(path);
    ASSERT_TRUE(PumpUntil([&] { return paints.size() >= 3; }));
    form->Button1Click();
    EXPECT_GE(paints[1].when - paints[0].when, std::chrono::milliseconds(55));
    EXPECT_GE(paints[2].when - paints[1].when, std::chrono::milliseconds(55));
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

TEST_F(Animation, UnreadableFileEndsQuietly) {
    std::string path = test::TempPath("notagif.gif");
    test::WriteBytes(path, {'n', 'o', 't', ' ', 'a', ' ', 'g', 'i', 'f'});
    Play(path);
    ASSERT_TRUE(PumpUntil([&] { return form->GifThread->Finished(); }));
    EXPECT_TRUE(paints.empty());
    // A file that breaks off after its first frame: one paint, then the end.
    auto full = test::ReadBytes(MakeAnimation("cut.gif", {{4, 4, 0, 0, 1, 0, 0}, {4, 4, 0, 0, 2, 0, 0}}));
    full.resize(full.size() - 6);
    test::WriteBytes(path, full);
    Play(path);
    ASSERT_TRUE(PumpUntil([&] { return form->GifThread->Finished(); }));
    EXPECT_EQ(paints.size(), 1u);
    form->Button1Click();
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
