// The hostile files through the window: every file of the hostile folders that the
// open dialog offers, opened with the window's open handler, each in a process of
// its own (on Windows, where there is no fork, one after the other in this one),
// ends in the error box or the picture within a bounded peak memory, and a plain
// picture opens after it.
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "app/mainform.h"
#include "tests/common/testutil.h"
#include "widgets/headless/headless.h"

// After the library's headers: its colour helpers share names with macros of these.
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#endif

namespace lx {
namespace {

namespace fs = std::filesystem;
widgets::headless::THeadlessWidgetSet& WS() { return widgets::headless::Instance(); }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The peak memory an open may reach, the program's own included.
constexpr double kPeakLimitMb = 256;

enum class TEnd { kBoxOrPicture, kTooLarge, kPicture };

// What some files must end in; every other file offered ends in the box or the
// picture. The sparse run-length pictures load in a few MB; their display copies
// (6 to 12 GB as 32 bits) are refused on the machine of 16 GB the test describes.
const std::map<std::string, TEnd> kEnds = {
    {"bmp/hostile/rle4_sparse.bmp", TEnd::kTooLarge},
    {"bmp/hostile/rle8_end_only.bmp", TEnd::kTooLarge},
    {"bmp/hostile/rle8_runs_every_row.bmp", TEnd::kTooLarge},
    {"bmp/hostile/rle8_sparse.bmp", TEnd::kTooLarge},
    {"jpeg/hostile/one_bit_per_block.jpg", TEnd::kPicture},
};

// The hostile files whose names the open dialog's first filter ("Unterstuetze
// Formate") offers, as folder/hostile/name.
std::vector<std::string> OfferedHostileFiles() {
    const std::vector<std::string> patterns = widgets::ParseFilter(kOpenFilter).at(0).Patterns;
    const fs::path data = test::DataPath("");
    std::vector<std::string> files;
    for (const auto& f : fs::recursive_directory_iterator(data)) {
        if (!f.is_regular_file() || f.path().parent_path().filename() != "hostile") continue;
        const std::string name = f.path().filename().string();
        for (const std::string& p : patterns) {
            // Every pattern of the filter is "*" and a tail.
            const std::string tail = p.substr(1);
            if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
                files.push_back(fs::relative(f.path(), data).generic_string());
                break;
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Opens the plain picture, then rel, then the plain picture again, through the
// window's open handler; "" when each ended as it should, else what went wrong.
std::string OpenThrough(const std::string& rel, TEnd end) {
    const std::string plain = test::DataPath("app/smoke.lxb");
    WS().Reset();
    // A machine of 16 GB: the copies are weighed the same on every machine the test runs on.
    WS().Memory = uint64_t{16} << 30;
    TForm1 form;
    auto open = [&](const std::string& name) {
        WS().AnswerDialog(name);
        form.MenuItem2->Click();
    };
    open(plain);
    if (!WS().Exceptions.empty() || form.Image1.Picture.Empty()) return "the plain picture does not show";
    const std::string caption = form.Caption();
    const widgets::TBitmapHandle shown = form.Image1.Picture.Handle();
    open(test::DataPath(rel));
    const bool box = !WS().Exceptions.empty();
    std::string what;
    if (box) {
        if (WS().Exceptions.size() != 1) what = "more than one box";
        else if (form.Caption() != caption || form.Image1.Picture.Handle() != shown) what = "the box, but the picture before is gone";
        else if (end == TEnd::kPicture) what = "the box: " + WS().Exceptions[0];
        else if (end == TEnd::kTooLarge && WS().Exceptions[0].rfind("Picture too large to show: ", 0) != 0)
            what = "another box: " + WS().Exceptions[0];
    } else {
        const TLxBitmap* b = Picture->Bitmap.get();
        const std::string name = fs::path(rel).filename().string();
        if (!b) what = "no box and no picture";
        else if (form.Caption() != "LxBitmap Test: " + name + " " + std::to_string(b->GetBitsPerPixel()))
            what = "shown under the caption " + form.Caption();
        else if (form.Image1.Picture.Width() != b->GetWidth() || form.Image1.Picture.Height() != b->GetHeight())
            what = "shown at another size";
        else if (end == TEnd::kTooLarge) what = "shown, " + std::to_string(b->GetWidth()) + " x " + std::to_string(b->GetHeight());
    }
    WS().Exceptions.clear();
    open(plain);
    if (what.empty() && (!WS().Exceptions.empty() || form.Caption() != caption || form.Image1.Picture.Empty()))
        what = "the plain picture does not show after it";
    return what;
}

TEST(HostileOpen, EveryOfferedFileEndsInTheBoxOrThePictureInBoundedMemory) {
    const std::vector<std::string> files = OfferedHostileFiles();
    ASSERT_GT(files.size(), 50u);
    for (const auto& [rel, end] : kEnds) EXPECT_NE(std::find(files.begin(), files.end(), rel), files.end()) << rel;
    for (const std::string& rel : files) {
        SCOPED_TRACE(rel);
        const auto it = kEnds.find(rel);
        const TEnd end = it == kEnds.end() ? TEnd::kBoxOrPicture : it->second;
#ifdef _WIN32
        EXPECT_EQ(OpenThrough(rel, end), "");
#else
        int pipeFd[2];
        ASSERT_EQ(pipe(pipeFd), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipeFd[0]);
            std::string what;
            try {
                what = OpenThrough(rel, end);
            } catch (const std::exception& e) {
                what = std::string("raised ") + e.what();
            }
            const std::string report = "ended " + what;
            _exit(write(pipeFd[1], report.data(), report.size()) < 0 ? 3 : 0);
        }
        close(pipeFd[1]);
        std::string report;
        char buffer[512];
        for (ssize_t n; (n = read(pipeFd[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
        close(pipeFd[0]);
        int status = 0;
        struct rusage usage {};
        ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(report, "ended ");
        // The sanitizers' own bookkeeping makes the figure theirs.
        if (!kSanitized) EXPECT_LE(usage.ru_maxrss / 1024.0, kPeakLimitMb) << "peak MB";
#endif
    }
#ifdef _WIN32
    // One process for all: its peak is the largest of any open.
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    ASSERT_TRUE(::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters));
    EXPECT_LE(static_cast<double>(counters.PeakWorkingSetSize) / (1 << 20), kPeakLimitMb) << "peak MB";
#endif
}

}  // namespace
}  // namespace lx
