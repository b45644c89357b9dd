// Saving a 1024 x 768 photo-like picture into a file through every file writer that
// the picture front end reaches (BMP, GIF, JPEG, PNG, LXB), the Targa writer and the
// memory stream's raw bytes: a new file, an existing file replaced, and a
// hard-linked file written into. Each row reports the time of one save and the
// minor page faults it costs (minflt); the files go to a folder of TMPDIR (or /tmp),
// where the file system decides what making the bytes durable costs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/streams.h"
#include "formats/targagraphic.h"
#include "picture/lxpicture.h"

using namespace lx;

namespace {
constexpr int kW = 1024, kH = 768;

const TLxBitmap& Picture() {
    static TLxBitmap image;
    if (image.GetEmpty()) {
        image.SetPixelFormat(pf24bit);
        image.SetSize(kW, kH);
        std::mt19937 rng(7);
        for (int y = 0; y < kH; ++y) {
            uint8_t* row = static_cast<uint8_t*>(image.GetScanLine(y));
            for (int x = 0; x < kW; ++x) {
                double v = std::sin(x * 0.01) * std::cos(y * 0.013);
                row[3 * x] = static_cast<uint8_t>(128 + 60 * v + rng() % 5);
                row[3 * x + 1] = static_cast<uint8_t>(100 + y / 8 + rng() % 5);
                row[3 * x + 2] = static_cast<uint8_t>(x / 5 + rng() % 5);
            }
        }
    }
    return image;
}

// The folder of the saves, made at the first use and removed when the program
// ends (each row removes its own files).
class TFolder {
public:
    TFolder() {
        const char* t = std::getenv("TMPDIR");
        FName = std::string(t && *t ? t : "/tmp") + "/lxbench-save-" + std::to_string(::getpid());
        ::mkdir(FName.c_str(), 0755);
    }
    ~TFolder() { ::rmdir(FName.c_str()); }
    const std::string& Name() const { return FName; }

private:
    std::string FName;
};

const std::string& Folder() {
    static const TFolder folder;
    return folder.Name();
}

struct TSaver {
    const char* ext;
    std::function<void(const std::string&)> save;
};

const std::vector<TSaver>& Savers() {
    static const std::vector<TSaver> savers = [] {
        std::vector<TSaver> s;
        for (const char* ext : {".bmp", ".gif", ".jpg", ".png", ".lxb"})
            s.push_back({ext, [](const std::string& path) {
                             TLxPicture pic;
                             pic.Bitmap = std::make_unique<TLxBitmap>();
                             pic.Bitmap->Assign(&Picture());
                             pic.SaveToFile(path);
                         }});
        s.push_back({".tga", [](const std::string& path) {
                         TTargaGraphic tga;
                         tga.Assign(&Picture());
                         tga.SaveToFile(path);
                     }});
        s.push_back({".bin", [](const std::string& path) {
                         static TMemoryStream bytes = [] {
                             TMemoryStream m;
                             for (int y = 0; y < kH; ++y) m.WriteBuffer(Picture().GetScanLine(y), kW * 3);
                             return m;
                         }();
                         bytes.SaveToFile(path);
                     }});
        return s;
    }();
    return savers;
}

long MinorFaults() {
    struct rusage u;
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

enum TTarget { kNew, kReplace, kInPlace };

// state.range(0): the saver; state.range(1): the target.
void BM_Save(benchmark::State& state) {
    const TSaver& saver = Savers()[static_cast<size_t>(state.range(0))];
    const auto target = static_cast<TTarget>(state.range(1));
    const std::string path = Folder() + "/save" + saver.ext, other = Folder() + "/other" + saver.ext;
    Picture();
    ::unlink(path.c_str());
    ::unlink(other.c_str());
    saver.save(path);  // the first save takes what the writer keeps once
    if (target == kInPlace) ::link(path.c_str(), other.c_str());
    long faults = 0;
    for (auto _ : state) {
        if (target == kNew) {
            state.PauseTiming();
            ::unlink(path.c_str());
            state.ResumeTiming();
        }
        const long before = MinorFaults();
        saver.save(path);
        faults += MinorFaults() - before;
    }
    state.SetLabel(std::string(saver.ext) + (target == kNew ? " new" : target == kReplace ? " replaced" : " in place"));
    state.counters["minflt"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) state.counters["file_MB"] = static_cast<double>(st.st_size) / 1e6;
    ::unlink(path.c_str());
    ::unlink(other.c_str());
}

void SaveArgs(benchmark::internal::Benchmark* b) {
    for (int s = 0; s < 7; ++s)
        for (int t : {kNew, kReplace, kInPlace}) b->Args({s, t});
}
}  // namespace

BENCHMARK(BM_Save)->Apply(SaveArgs)->Unit(benchmark::kMillisecond)->MinTime(0.3);
