// The widget layer on its headless back end.
#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "tests/common/testutil.h"
#include "widgets/headless/headless.h"

namespace lx::widgets {
namespace {

headless::THeadlessWidgetSet& WS() { return headless::Instance(); }

class Widgets : public ::testing::Test {
protected:
    void SetUp() override { WS().Reset(); }
};

TBitmap SolidBitmap(int w, int h, TWColor c, const std::vector<uint8_t>* mask = nullptr, bool reversed = false) {
    auto b = std::make_shared<TBitmapHandleData>();
    b->Width = w;
    b->Height = h;
    b->Pixels.assign(static_cast<size_t>(w) * h, c);
    std::shared_ptr<TMaskHandleData> m;
    if (mask) {
        m = std::make_shared<TMaskHandleData>();
        m->Width = w;
        m->Height = h;
        m->RowBytes = (w + 7) / 8;
        m->Reversed = reversed;
        m->Bits = *mask;
    }
    TBitmap bm;
    bm.SetHandles(b, m);
    return bm;
}

TEST_F(Widgets, FilterStringsSplitIntoNamesAndPatterns) {
    auto f = ParseFilter("Unterstuetze Formate|*.jpg;*bmp|JPEG|*jpeg;*.jpg|Alle Dateien|*");
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].Name, "Unterstuetze Formate");
    EXPECT_EQ(f[0].Patterns, (std::vector<std::string>{"*.jpg", "*bmp"}));
    EXPECT_EQ(f[1].Patterns, (std::vector<std::string>{"*jpeg", "*.jpg"}));
    EXPECT_EQ(f[2].Patterns, (std::vector<std::string>{"*"}));
    EXPECT_EQ(ParseFilter("GIF|*.gif").size(), 1u);
    EXPECT_TRUE(ParseFilter("").empty());
    EXPECT_EQ(ParseFilter("A|*.a|Dangling").size(), 1u);
    EXPECT_TRUE(ParseFilter("A|;;").at(0).Patterns.empty());
}

TEST_F(Widgets, MenuItemBoundToActionRunsItsHandlerOnce) {
    TActionList list;
    TAction& a = list.Add("Open");
    int executed = 0, clicked = 0;
    a.OnExecute = [&] { ++executed; };
    a.Caption = "Oeffnen";
    TMainMenu menu;
    TMenuItem& file = menu.Add("File", "Datei");
    TMenuItem& open = file.Add("Open", "Oeffnen...");
    open.Action = &a;
    open.OnClick = [&] { ++clicked; };
    TMenuItem& save = file.Add("Save");
    TAction& s = list.Add("SaveAs");
    s.Caption = "Speichern unter...";
    s.DisableIfNoHandler = true;
    save.Action = &s;
    TMenuItem& plain = file.Add("Plain", "x");
    plain.OnClick = [&] { ++clicked; };

    open.Click();
    EXPECT_EQ(executed + clicked, 1);
    EXPECT_EQ(open.GetCaption(), "Oeffnen...");
    EXPECT_EQ(save.GetCaption(), "Speichern unter...");
    EXPECT_FALSE(save.Enabled());
    save.Click();  // disabled: nothing runs, nothing is reported
    plain.Click();
    EXPECT_EQ(clicked, 1);
    EXPECT_TRUE(WS().Exceptions.empty());
}

TEST_F(Widgets, CheckButtonStateFromCodeDoesNotClick) {
    TForm form;
    TToolBar bar(&form);
    TToolButton b(&bar);
    b.Style = TToolButtonStyle::tbsCheck;
    int clicks = 0;
    b.OnClick = [&] { ++clicks; };
    b.SetDown(true);
    b.SetDown(false);
    EXPECT_EQ(clicks, 0);
    b.Click();
    EXPECT_TRUE(b.Down());
    b.Click();
    EXPECT_FALSE(b.Down());
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(bar.Controls().size(), 1u);
}

// The Tab key's order: each windowed control in its parent's tab order, then its
// own controls; pictures and tool buttons have no place in it.
TEST_F(Widgets, TabOrderAndFocusChain) {
    using List = std::vector<TWinControl*>;
    TForm form;
    TImage img(&form);
    TButton a(&form);
    TToolBar bar(&form);
    TToolButton tool(&bar);
    TButton inBar(&bar);
    TButton b(&form);
    EXPECT_EQ(form.TabList(), (List{&a, &bar, &b}));
    EXPECT_EQ(inBar.TabOrder(), 0);
    EXPECT_EQ(TabOrderList(form), (List{&a, &bar, &inBar, &b}));
    EXPECT_EQ(FocusChain(form), (List{&a, &inBar, &b}));  // a tool bar is no stop by itself

    // Moving one keeps the others' order around it; places out of range are clamped.
    struct Move {
        TWinControl* Control;
        int To;
        List Expected;
    } moves[] = {
        {&b, 0, {&b, &a, &bar}},
        {&b, 1, {&a, &b, &bar}},
        {&a, 99, {&b, &bar, &a}},
        {&a, -1, {&a, &b, &bar}},
    };
    for (const Move& m : moves) {
        m.Control->SetTabOrder(m.To);
        EXPECT_EQ(form.TabList(), m.Expected) << "to " << m.To;
    }
    EXPECT_EQ(bar.TabOrder(), 2);
    a.TabStop = false;
    EXPECT_EQ(FocusChain(form), (List{&b, &inBar}));
    {
        TButton gone(&form);
        gone.SetTabOrder(0);
        EXPECT_EQ(b.TabOrder(), 2);
    }
    EXPECT_EQ(form.TabList(), (List{&a, &b, &bar}));
}

TEST_F(Widgets, HandlerExceptionsAreReportedNotPassedOn) {
    TForm form;
    TButton b(&form);
    b.OnClick = [] { throw Exception("boom"); };
    EXPECT_NO_THROW(b.Click());
    TImage img(&form);
    img.OnMouseUp = [](TMouseButton, int, int) { throw std::runtime_error("std error"); };
    EXPECT_NO_THROW(img.MouseUp(TMouseButton::mbLeft, -3, 4));
    TButton quiet(&form);
    quiet.OnClick = [] { throw EAbort(); };
    quiet.Click();
    EXPECT_EQ(WS().Exceptions, (std::vector<std::string>{"boom", "std error"}));
}

// Services calls on this, the GUI, thread until the worker's call has come back, however
// long the worker takes to queue it (a loaded machine may hold a new thread back for seconds).
template <class T>
void ServiceUntilBack(TApplication& app, std::future<T>& worker) {
    while (worker.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) app.CheckSynchronize(10);
}

TEST_F(Widgets, SynchronizeBlocksUntilTheGuiThreadRanTheCall) {
    TApplication& app = Application();
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    auto worker = std::async(std::launch::async, [&] {
        return app.Synchronize([&] {
            ranOn = std::this_thread::get_id();
            ran = true;
        });
    });
    EXPECT_EQ(worker.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_FALSE(ran);
    // The loop services the call once it is queued.
    ServiceUntilBack(app, worker);
    EXPECT_TRUE(worker.get());
    EXPECT_TRUE(ran);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // On the GUI thread itself the call runs at once.
    bool direct = false;
    EXPECT_TRUE(app.Synchronize([&] { direct = true; }));
    EXPECT_TRUE(direct);
}

TEST_F(Widgets, SynchronizeCarriesErrorsBackAndCanBeWithdrawn) {
    TApplication& app = Application();
    auto failing = std::async(std::launch::async, [&] { return app.Synchronize([] { throw Exception("paint failed"); }); });
    ServiceUntilBack(app, failing);
    try {
        failing.get();
        ADD_FAILURE() << "no exception in the worker";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "paint failed");
    }

    int owner = 0, other = 0;
    std::atomic<int> ran{0};
    auto a = std::async(std::launch::async, [&] { return app.Synchronize([&] { ++ran; }, &owner); });
    auto b = std::async(std::launch::async, [&] { return app.Synchronize([&] { ++ran; }, &other); });
    // Nothing is serviced until a's call, once queued, has been withdrawn.
    while (a.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) app.RemoveSynchronize(&owner);
    EXPECT_FALSE(a.get());
    ServiceUntilBack(app, b);
    EXPECT_TRUE(b.get());
    EXPECT_EQ(ran, 1);
}

// A thread's exception never leaves the thread: it is reported on the GUI thread.
TEST_F(Widgets, QueuedCallsAndThreadExceptionsReachTheGuiThread) {
    TApplication& app = Application();
    std::vector<int> order;
    std::thread worker([&] {
        app.Queue([&] { order.push_back(1); });
        app.RunHandler([] { throw Exception("worker failed"); });
        app.Queue([&] { order.push_back(2); });
    });
    worker.join();  // Queue does not wait for the GUI thread
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(WS().Exceptions.empty());
    app.CheckSynchronize(0);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(WS().Exceptions, (std::vector<std::string>{"worker failed"}));
    int dropped = 0, owner = 0;
    app.Queue([&] { ++dropped; }, &owner);
    app.RemoveSynchronize(&owner);
    app.CheckSynchronize(0);
    EXPECT_EQ(dropped, 0);
}

TEST_F(Widgets, RunLoopServicesSynchronizeUntilTheMainFormCloses) {
    TForm form;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) Application().Synchronize([&] { form.SetCaption("frame " + std::to_string(i)); });
        Application().Synchronize([&] { form.Close(); });
        done = true;
    });
    // A loop that fails to end must show as a failure, not as a hang.
    std::thread watchdog([&] {
        for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) Application().Queue([&] {
            form.SetCaption("watchdog");
            form.Close();
        });
    });
    Application().Run(form);
    worker.join();
    watchdog.join();
    EXPECT_EQ(form.Caption(), "frame 2");
    EXPECT_FALSE(form.Visible());
}

TEST_F(Widgets, CanvasFillsAndDrawsWithMaskClipped) {
    TCanvas c;
    c.SetSize(10, 6);
    EXPECT_EQ(c.GetPixel(0, 0), clFormBackground);
    c.Brush.Color = 0x00FFFF;
    c.FillRect({-5, 1, 3, 100});
    EXPECT_EQ(c.GetPixel(0, 1), 0x00FFFFu);
    EXPECT_EQ(c.GetPixel(2, 5), 0x00FFFFu);
    EXPECT_EQ(c.GetPixel(3, 1), clFormBackground);
    EXPECT_EQ(c.GetPixel(0, 0), clFormBackground);

    // 4 x 2, the second pixel of each row hidden; mask in both bit orders.
    std::vector<uint8_t> lsb = {0x0D, 0x0D}, msb = {0xB0, 0xB0};
    for (bool reversed : {false, true}) {
        TCanvas d;
        d.SetSize(5, 4);
        TBitmap bm = SolidBitmap(4, 2, 0x112233, reversed ? &msb : &lsb, reversed);
        d.Draw(2, 3, bm);  // only the first row fits, and only three pixels of it
        EXPECT_EQ(d.GetPixel(2, 3), 0x112233u);
        EXPECT_EQ(d.GetPixel(3, 3), clFormBackground);
        EXPECT_EQ(d.GetPixel(4, 3), 0x112233u);
        EXPECT_EQ(d.GetPixel(2, 2), clFormBackground);
        d.Draw(-3, -1, bm);  // the last column of the second row lands at (0, 0)
        EXPECT_EQ(d.GetPixel(0, 0), 0x112233u);
    }
    TCanvas e;
    e.SetSize(3, 3);
    e.Draw(0, 0, TBitmap());  // an empty bitmap draws nothing
    EXPECT_EQ(e.GetPixel(1, 1), clFormBackground);
}

// A paint takes a bitmap's rows as ShownRow gives them: the same colours as the
// bitmap's pixels one by one, the background where the mask hides one or the
// bitmap has none, whatever the mask's bit order and row padding.
TEST_F(Widgets, ShownRowsAreThePixelsAsShown) {
    constexpr int w = 13, h = 3;
    constexpr TWColor bg = clFormBackground;
    auto pixels = std::make_shared<TBitmapHandleData>();
    pixels->Width = w;
    pixels->Height = h;
    for (int i = 0; i < w * h; ++i) pixels->Pixels.push_back(0x010203u * static_cast<TWColor>(i + 1));
    struct Case {
        bool masked, reversed;
        int rowBytes;
    };
    for (const Case& k : {Case{false, false, 2}, Case{true, false, 2}, Case{true, true, 2}, Case{true, false, 4},
                          Case{true, true, 4}}) {
        SCOPED_TRACE(::testing::Message() << "mask " << k.masked << " reversed " << k.reversed << " row bytes " << k.rowBytes);
        std::shared_ptr<TMaskHandleData> m;
        if (k.masked) {
            m = std::make_shared<TMaskHandleData>();
            m->Width = w;
            m->Height = h;
            m->RowBytes = k.rowBytes;
            m->Reversed = k.reversed;
            // An irregular pattern, the padding bits set (they must not matter).
            for (int i = 0; i < k.rowBytes * h; ++i) m->Bits.push_back(static_cast<uint8_t>(0x5B * (i + 3) ^ 0xA6));
        }
        TBitmap bm;
        bm.SetHandles(pixels, m);
        int hidden = 0;
        for (int y = -1; y <= h; ++y)
            for (auto [x, count] : {std::pair{0, w}, {-3, w + 6}, {5, 4}, {12, 1}, {w, 2}, {-5, 3}}) {
                std::vector<TWColor> row(static_cast<size_t>(count) + 1, 0xDEADBEEF);
                bm.ShownRow(x, y, count, bg, row.data());
                for (int i = 0; i < count; ++i) {
                    const bool shown = bm.Shown(x + i, y);
                    hidden += !shown && y >= 0 && y < h && x + i >= 0 && x + i < w;
                    ASSERT_EQ(row[i], shown ? bm.GetPixel(x + i, y) : bg) << "pixel (" << x + i << ", " << y << ")";
                }
                EXPECT_EQ(row[count], 0xDEADBEEF) << "written past the row";
            }
        EXPECT_EQ(hidden > 0, k.masked);
    }
}

TEST_F(Widgets, MaskRowsAndBitmapCreation) {
    TRawImageDescription d;
    EXPECT_EQ(d.MaskRowBytes(12), 2);
    EXPECT_EQ(d.MaskRowBytes(20), 3);
    d.MaskWordAligned = true;
    EXPECT_EQ(d.MaskRowBytes(12), 2);
    EXPECT_EQ(d.MaskRowBytes(20), 4);
    EXPECT_EQ(d.MaskRowBytes(1), 2);

    TLazIntfImage img(20, 2);
    img.DataDescription(d);
    img.SetColor(19, 1, 0xFF123456);
    EXPECT_EQ(img.GetColor(19, 1), 0x123456u);
    EXPECT_THROW(img.SetColor(20, 0, 0), FPImageException);
    std::vector<uint8_t> mask(8, 0xFF);
    TBitmapHandle bh;
    TMaskHandle mh;
    EXPECT_FALSE(WS().CreateBitmaps(img, mask.data(), 7, d, bh, mh));  // a short mask is refused
    ASSERT_TRUE(WS().CreateBitmaps(img, mask.data(), 8, d, bh, mh));
    EXPECT_EQ(mh->RowBytes, 4);
    // The handle takes the image's pixels without a copy of them; changing the image
    // afterwards leaves the handle as it was.
    EXPECT_EQ(bh->Pixels.data(), img.Pixels().data());
    img.GetScanLine(1)[19] = 0x00ABCDEF;
    img.SetColor(0, 0, 0x00010203);
    EXPECT_EQ(bh->Pixels[39], 0x123456u);
    EXPECT_EQ(bh->Pixels[0], 0u);
    EXPECT_EQ(img.GetColor(19, 1), 0xABCDEFu);
    EXPECT_EQ(img.GetColor(0, 0), 0x010203u);
    EXPECT_THROW(img.GetScanLine(2), FPImageException);
    TLazIntfImage none(0, 0);
    EXPECT_THROW(none.CreateBitmaps(bh, mh), FPImageException);
}

TEST_F(Widgets, DialogsAnsweredByTheTestScript) {
    std::string script = test::TempPath("answers.txt");
    test::WriteBytes(script, std::vector<uint8_t>{'o', 'k', ' ', '/', 'a', ' ', 'b', '.', 'l', 'x', 'b', '\n',
                                                  'c', 'a', 'n', 'c', 'e', 'l', '\n'});
    test::SetEnv("LXWIDGETS_DIALOG_ANSWERS", script);
    TOpenDialog open;
    open.FileName = "old";
    EXPECT_TRUE(open.Execute());
    EXPECT_EQ(open.FileName, "/a b.lxb");
    TSaveDialog save;
    save.FileName = "keep";
    EXPECT_FALSE(save.Execute());
    EXPECT_EQ(save.FileName, "keep");
    EXPECT_FALSE(save.Execute());  // past the end: cancelled
    test::UnsetEnv("LXWIDGETS_DIALOG_ANSWERS");
    EXPECT_TRUE(WS().Dialogs.empty());  // the back end never saw them

    WS().AnswerDialog("/x.lxb");
    open.Title = "T";
    EXPECT_TRUE(open.Execute());
    EXPECT_FALSE(open.Execute());  // no answer left: cancelled
    ASSERT_EQ(WS().Dialogs.size(), 2u);
    EXPECT_EQ(WS().Dialogs[1].FileName, "/x.lxb");
}

#ifndef _WIN32
// The rows of folders the user cannot list, checked in a child process as an
// ordinary user (root lists every folder: as root, the child becomes "nobody").
// Returns what went wrong, "" when nothing did, or "skipped: " and the reason.
std::string UnlistableFolderRows(const std::string& dir) {
    for (const char* sub : {"/locked", "/readonly", "/other", "/cwd", "/home", "/open"}) test::FreshDir(dir + sub);
    ::chmod(test::TempDir().c_str(), 0711);
    ::chmod(dir.c_str(), 0755);
    ::chmod((dir + "/open").c_str(), 0777);
    int report[2];
    if (::pipe(report) != 0) return "cannot make a pipe";
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return "cannot fork";
    if (child == 0) {
        ::close(report[0]);
        std::string out;
        auto expect = [&](bool ok, const std::string& what) {
            if (!ok) out += what + "\n";
        };
        auto expectStart = [&](const std::string& name, const std::string& expected) {
            const std::string got = DialogStartFolder(name);
            expect(got == expected, "DialogStartFolder(\"" + name + "\") is \"" + got + "\", expected \"" + expected + "\"");
        };
        // The working folder is one that cannot be listed.
        const bool moved = ::chdir((dir + "/cwd").c_str()) == 0;
        ::chmod((dir + "/cwd").c_str(), 0);
        ::chmod((dir + "/locked").c_str(), 0);
        ::chmod((dir + "/readonly").c_str(), 0444);  // its names, but not its files
        ::setenv("HOME", (dir + "/home").c_str(), 1);
        if (!moved) out = "cannot enter the working folder";
        if (out.empty() && ::geteuid() == 0) {
            const struct passwd* nobody = ::getpwnam("nobody");
            if (!nobody) out = "skipped: there is no user \"nobody\" to check as";
            else if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
                out = "skipped: cannot become the user \"nobody\"";
            else if (::access(dir.c_str(), R_OK | X_OK) != 0)
                out = "skipped: the user \"nobody\" cannot reach " + dir + " (set TMPDIR to a folder it can reach)";
        }
        if (out.empty()) {
            expect(!FolderOfNameExists(dir + "/locked/x.bmp"), "a folder that cannot be read counts");
            expect(!FolderOfNameExists(dir + "/readonly/x.bmp"), "a folder whose files cannot be reached counts");
            expect(FolderOfNameExists(dir + "/other/x.bmp"), "a folder that can be listed does not count");
            expect(!FolderOfNameExists("x.bmp"), "a working folder that cannot be listed counts");
            expectStart(dir + "/locked/x.bmp", dir + "/");
            expectStart(dir + "/locked/deeper/x.bmp", dir + "/");
            expectStart(dir + "/readonly/x.bmp", dir + "/");
            // No folder above the name's: the working folder cannot be listed, home can.
            expectStart("gone/x.bmp", dir + "/home/");
            // A name confirmed in a folder that cannot be listed is no place to start from.
            TOpenDialog open;
            WS().AnswerDialog(dir + "/other/a.bmp");
            expect(open.Execute(), "the dialog was not confirmed");
            WS().AnswerDialog(dir + "/locked/x.bmp");
            expect(open.Execute(), "the dialog was not confirmed");
            expectStart(open.FileName, dir + "/other/");
            // The last folder, unreadable since: the working folder cannot be
            // listed either, so home; and with home unreadable too, the root.
            expect(::mkdir((dir + "/open/own").c_str(), 0755) == 0, "cannot make a folder");
            WS().AnswerDialog(dir + "/open/own/a.bmp");
            expect(open.Execute(), "the dialog was not confirmed");
            expectStart("", dir + "/open/own/");
            ::chmod((dir + "/open/own").c_str(), 0);
            expectStart("", dir + "/home/");
            ::setenv("HOME", (dir + "/locked").c_str(), 1);
            expectStart("", "/");
            ::chmod((dir + "/open/own").c_str(), 0755);
        }
        const ssize_t w = ::write(report[1], out.data(), out.size());
        (void)w;
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    std::string out = test::ReadChildReport(report[0], child, status);
    for (const char* sub : {"/locked", "/readonly", "/cwd", "/open/own"}) ::chmod((dir + sub).c_str(), 0755);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "the child did not end well";
    return out;
}
#endif

// A dialog given a name whose folder exists and can be listed starts there; one
// given no name, or a name in a folder that is not there (typed into a missing
// folder and handed back after its open failed, or gone since) or that the user
// cannot list, starts in the folder of the last name confirmed while that can be
// listed, else in the nearest folder above the name's that can, else in the
// working folder, else at home.
TEST_F(Widgets, DialogsStartInAFolderThatExists) {
    const std::string dir = test::TempPath("start");
    test::FreshDir(dir + "/was");
    test::FreshDir(dir + "/other");
    test::WriteBytes(dir + "/file", {});
    EXPECT_TRUE(FolderOfNameExists(dir + "/was/x.bmp"));
    EXPECT_TRUE(FolderOfNameExists("x.bmp"));  // in the working folder
    EXPECT_FALSE(FolderOfNameExists(dir + "/gone/x.bmp"));
    EXPECT_FALSE(FolderOfNameExists(dir + "/file/x.bmp"));

    TOpenDialog open;
    WS().AnswerDialog(dir + "/was/picture.bmp");
    ASSERT_TRUE(open.Execute());
    EXPECT_EQ(DialogStartFolder(dir + "/gone/deeper/x.bmp"), dir + "/was/");
    EXPECT_EQ(DialogStartFolder(""), dir + "/was/");
    // A name confirmed in a folder that is not there is no place to start from.
    WS().AnswerDialog(dir + "/gone/x.bmp");
    ASSERT_TRUE(open.Execute());
    EXPECT_EQ(DialogStartFolder(open.FileName), dir + "/was/");
    // The last folder gone: the nearest one above the name's.
    std::filesystem::remove(std::filesystem::u8path(dir + "/was"));
    EXPECT_EQ(DialogStartFolder(dir + "/gone/deeper/x.bmp"), dir + "/");
    EXPECT_EQ(DialogStartFolder(dir + "/other/gone/x.bmp"), dir + "/other/");
    EXPECT_EQ(DialogStartFolder(dir + "/file/x.bmp"), dir + "/");
#ifndef _WIN32
    EXPECT_EQ(DialogStartFolder("gone/x.bmp"), std::filesystem::current_path().string() + "/");

    const std::string unlistable = UnlistableFolderRows(dir + "/rights");
    if (unlistable.rfind("skipped: ", 0) == 0) std::printf("the folders that cannot be listed: %s\n", unlistable.c_str());
    else EXPECT_EQ(unlistable, "");
#endif
}

}  // namespace
}  // namespace lx::widgets
