// Opening a large picture in the test program's window, against decoding it alone:
//   decode alone      TLxPicture::LoadFromFile
//   open to screen    the window's "Oeffnen..." (TForm1::OpenExecute on the headless
//                     widget back end with a 32-bit screen): from the file name to the
//                     pixels the widget set shows, the title set
// Each run is a child process of its own; its time and the growth of its resident
// size (peak minus the size before the run) are reported, the best of the runs,
// with the ratios to the decode and to the decoded bitmap's size, and the slowest
// run beside the best (how much the time varies between runs), in elapsed time and in
// the processor time the run took (on a machine with more work than cores the two part:
// the elapsed time then also measures the turns the scheduler gives), and the minor page
// faults the run took (fewest of the runs; they repeat almost exactly, and where a fault is
// dear they tell a block made present page by page from one made present in a few calls).
//   lxopen <picture> [runs]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <utility>

#include "app/mainform.h"
#include "picture/lxpicture.h"
#include "widgets/headless/headless.h"

namespace {

struct TRun {
    double Ms = 0;
    double WorstMs = 0;  // of a series of runs
    double CpuMs = 0, WorstCpuMs = 0;
    double GrowthMb = 0;
    long Faults = 0;
    int Width = 0, Height = 0, BitsPerPixel = 0;
    char Error[160] = {};
};

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
double StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::atof(line.c_str() + n + 1);
    return 0;
}

// Processor time of this process so far (user and system), in milliseconds.
double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Minor page faults of this process so far.
long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

TRun Measure(const std::string& name, bool toScreen) {
    TRun r;
    try {
        std::unique_ptr<lx::TForm1> form;
        if (toScreen) {
            lx::widgets::headless::Instance().AnswerDialog(name);
            form = std::make_unique<lx::TForm1>();
        }
        const double before = StatusKb("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = CpuMs();
        const long faultsStart = MinorFaults();
        const lx::TLxBitmap* shown = nullptr;
        lx::TLxPicture alone;
        if (toScreen) {
            form->MenuItem2->Click();
            shown = lx::Picture->Bitmap.get();
        } else {
            alone.LoadFromFile(name);
            shown = alone.Bitmap.get();
        }
        r.Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        r.CpuMs = CpuMs() - cpuStart;
        r.Faults = MinorFaults() - faultsStart;
        r.GrowthMb = (StatusKb("VmHWM") - before) / 1024.0;
        if (!shown) throw std::runtime_error("no picture");
        r.Width = shown->GetWidth();
        r.Height = shown->GetHeight();
        r.BitsPerPixel = shown->GetBitsPerPixel();
        if (toScreen) {
            auto& ws = lx::widgets::headless::Instance();
            if (!ws.Exceptions.empty()) throw std::runtime_error(ws.Exceptions.front());
            if (form->Image1.Picture.Width() != r.Width || form->Image1.Picture.Height() != r.Height)
                throw std::runtime_error("the window shows no picture of that size");
        }
    } catch (const std::exception& e) {
        std::snprintf(r.Error, sizeof r.Error, "%s", e.what());
    }
    return r;
}

// One run in a child process.
TRun RunChild(const std::string& name, bool toScreen) {
    int fd[2];
    TRun r;
    if (pipe(fd) != 0) {
        std::snprintf(r.Error, sizeof r.Error, "no pipe");
        return r;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        TRun child = Measure(name, toScreen);
        ssize_t written = write(fd[1], &child, sizeof child);
        _exit(written == static_cast<ssize_t>(sizeof child) ? 0 : 3);
    }
    close(fd[1]);
    if (read(fd[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) std::snprintf(r.Error, sizeof r.Error, "the run ended without a result");
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return r;
}

TRun Best(const std::string& name, bool toScreen, int runs) {
    TRun best;
    best.Ms = 1e30;
    for (int i = 0; i < runs; ++i) {
        TRun r = RunChild(name, toScreen);
        if (r.Error[0]) return r;
        if (r.Ms < best.Ms) best.Ms = r.Ms, best.Width = r.Width, best.Height = r.Height, best.BitsPerPixel = r.BitsPerPixel;
        best.WorstMs = std::max(best.WorstMs, r.Ms);
        best.CpuMs = i == 0 ? r.CpuMs : std::min(best.CpuMs, r.CpuMs);
        best.WorstCpuMs = std::max(best.WorstCpuMs, r.CpuMs);
        best.GrowthMb = i == 0 ? r.GrowthMb : std::min(best.GrowthMb, r.GrowthMb);
        best.Faults = i == 0 ? r.Faults : std::min(best.Faults, r.Faults);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: lxopen <picture> [runs]\n");
        return 2;
    }
    const std::string name = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const TRun decode = Best(name, false, runs);
    const TRun open = Best(name, true, runs);
    for (const TRun* r : {&decode, &open})
        if (r->Error[0]) {
            std::fprintf(stderr, "lxopen: %s: %s\n", name.c_str(), r->Error);
            return 1;
        }
    const double bitmapMb = static_cast<double>(decode.Width) * decode.Height * decode.BitsPerPixel / 8 / (1024.0 * 1024.0);
    std::printf("%s: %d x %d, %d bits per pixel, %.1f MB decoded; best of %d runs\n", name.c_str(), decode.Width, decode.Height,
                decode.BitsPerPixel, bitmapMb, runs);
    std::printf("%-22s %10s %14s %10s %12s %8s %8s %12s %8s %8s\n", "", "ms", "resident +MB", "x bitmap", "slowest ms", "spread", "cpu ms",
                "slowest cpu", "spread", "faults");
    for (const auto& row : {std::make_pair("decode alone", &decode), std::make_pair("open to screen pixels", &open)}) {
        const TRun& r = *row.second;
        std::printf("%-22s %10.1f %14.1f %10.2f %12.1f %8.2f %8.1f %12.1f %8.2f %8ld\n", row.first, r.Ms, r.GrowthMb, r.GrowthMb / bitmapMb,
                    r.WorstMs, r.WorstMs / r.Ms, r.CpuMs, r.WorstCpuMs, r.WorstCpuMs / r.CpuMs, r.Faults);
    }
    std::printf("time open / decode: %.2f, processor time %.2f (target at most 1.5); peak growth / bitmap: %.2f (target at most 3)\n",
                open.Ms / decode.Ms, open.CpuMs / decode.CpuMs, open.GrowthMb / bitmapMb);
    return 0;
}
