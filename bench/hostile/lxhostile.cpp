// Peak memory and time of loading small hostile files: every file is loaded in a child
// process of its own, so that its peak resident size is its own, by the reader its folder
// tests (tests/data/<reader>/hostile/), or through TLxPicture by its extension (EPS files by
// their class); twice into one object, then every row of what is left is read. The lines show
// the peak of the loads and the peak in all, and are sorted from the best to the worst (the larger of peak/64 MB and time/1 s; a
// crash is worst of all), so the worst file is the last line. The status is 1 when a file
// crashed or went over 64 MB or 1 s; with --memory time is shown but not judged (the test
// of the hostile folders, which runs on machines of every speed).
//   lxhostile [--memory] [--help] [--] [file ...]  (default: every file of every hostile/ folder
//   under tests/data/); an unknown option or a name that is not a readable file: status 2.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/autodeskgraphic.h"
#include "formats/cutgraphic.h"
#include "formats/epsgraphic.h"
#include "formats/gifgraphic.h"
#include "formats/pcxgraphic.h"
#include "formats/pnggraphic.h"
#include "formats/ppmgraphic.h"
#include "formats/rlagraphic.h"
#include "formats/sgigraphic.h"
#include "formats/targagraphic.h"
#include "picture/lxpicture.h"

namespace fs = std::filesystem;

namespace {

// Every row of what a load left, read as drawing, saving or counting its colours reads it: a
// row never written must cost nothing to read.
unsigned ReadEveryRow(const lx::TLxBitmap* b) {
    unsigned sum = 0;
    if (!b || !b->BitmapData || !b->BitmapData->Bits) return sum;
    const lx::TBitmapData& store = *b->BitmapData;
    for (int32_t y = 0; y < store.Height; ++y) {
        const uint8_t* row = store.GetScanLine(y);
        for (int32_t i = 0; i < store.LineLength; ++i) sum += row[i];
    }
    return sum;
}

// A load's outcome as the line shows it.
template <typename F>
std::string Outcome(F&& load) {
    try {
        load();
        return "loaded";
    } catch (const std::exception& e) {
        return std::string("refused: ") + e.what();
    }
}

// Peak resident size of this process so far, in KB (VmHWM).
long PeakKb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    long kb = -1;
    char line[256];
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

// Whether this system reads a page never written as its shared zero page (which costs
// nothing) or backs it with a page of its own (some virtual machines do, for one with their
// zero page switched off): only on the former can reading rows never written cost nothing.
bool UntouchedPagesReadFree() {
    constexpr size_t kBytes = size_t{16} << 20;
    void* block = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return false;
    const auto* bytes = static_cast<const volatile uint8_t*>(block);
    unsigned sum = 0;
    for (size_t i = 0; i < kBytes; i += 4096) sum += bytes[i];
    // mincore reports shared zero pages as present too: smaps' Rss counts pages of our own.
    size_t resident = 0;
    char range[64];
    std::snprintf(range, sizeof range, "%lx-", reinterpret_cast<unsigned long>(block));
    if (std::FILE* f = std::fopen("/proc/self/smaps", "r")) {
        char line[512];
        bool inRange = false;
        while (std::fgets(line, sizeof line, f)) {
            if (std::strchr(line, '-') && std::strncmp(line, range, std::strlen(range)) == 0) inRange = true;
            else if (inRange && std::sscanf(line, "Rss: %zu kB", &resident) == 1) break;
        }
        std::fclose(f);
    }
    munmap(block, kBytes);
    return sum == 0 && resident * 1024 < kBytes / 4;
}

// Whether the rows of what a load left are read after it (only where that can be free).
bool gReadRows = true;

// The file loaded twice into one object (a second load must cost what the first did), then
// every row of what is left read; the peak of the two loads in KB, then the first load's
// outcome, and the second's where it differs.
template <typename T>
std::string LoadTwiceAndRead(const std::string& name, lx::TLxBitmap* (*bitmap)(T&)) {
    T image;
    const std::string first = Outcome([&] { image.LoadFromFile(name); });
    const std::string second = Outcome([&] { image.LoadFromFile(name); });
    const long loadsKb = PeakKb();
    static volatile unsigned sink;
    if (gReadRows) sink = sink + ReadEveryRow(bitmap(image));
    return std::to_string(loadsKb) + " " + (first == second ? first : first + " (second load " + second + ")");
}

template <typename T>
lx::TLxBitmap* Itself(T& image) {
    return &image;
}

lx::TLxBitmap* PictureBitmap(lx::TLxPicture& picture) { return picture.Bitmap.get(); }

template <typename T>
std::string LoadAs(const std::string& name) {
    return LoadTwiceAndRead<T>(name, Itself<T>);
}

// The readers of the folders whose files the front end does not open by their
// extension (or opens with another class than the folder's tests).
const struct {
    const char* folder;
    std::string (*load)(const std::string&);
} kReaders[] = {
    {"autodesk", LoadAs<lx::TAutodeskGraphic>}, {"cut", LoadAs<lx::TCUTGraphic>},
    {"gifgraphic", LoadAs<lx::TGIFGraphic>},    {"pcx", LoadAs<lx::TPCXGraphic>},
    {"pnggraphic", LoadAs<lx::TPNGGraphic>},    {"ppm", LoadAs<lx::TPPMGraphic>},
    {"rla", LoadAs<lx::TRLAGraphic>},           {"sgi", LoadAs<lx::TSGIGraphic>},
    {"tga", LoadAs<lx::TTargaGraphic>},
};

std::string Load(const fs::path& file) {
    // The front end refuses .eps: EPS files are read by their class wherever they lie.
    if (file.extension() == ".eps") return LoadAs<lx::TEPSGraphic>(file.string());
    const fs::path folder = file.parent_path();
    if (folder.filename() == "hostile") {
        const std::string reader = folder.parent_path().filename().string();
        for (const auto& r : kReaders)
            if (reader == r.folder) return r.load(file.string());
    }
    return LoadTwiceAndRead<lx::TLxPicture>(file.string(), PictureBitmap);
}

struct Line {
    std::string text;
    double badness;
};

}  // namespace

const char kUsage[] =
    "Usage: lxhostile [--memory] [file ...]\n"
    "Loads every file in a child process of its own (by default every file of every hostile/\n"
    "folder under tests/data/) and shows the peak memory and time of each, the worst last.\n"
    "  --memory  judge the peak memory alone (64 MB a file), not the time (1 s)\n"
    "  --help    show this text\n"
    "The status is 1 when a file crashed or went over its limits, 2 for a wrong command line.\n";

int main(int argc, char** argv) {
    std::vector<std::string> files;
    bool memoryOnly = false;
    bool options = true;  // "--" ends them: what follows are file names
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "--memory") {
            memoryOnly = true;
        } else if (options && (arg == "--help" || arg == "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "lxhostile: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        } else {
            std::error_code error;
            if (!fs::is_regular_file(arg, error)) {
                std::fprintf(stderr, "lxhostile: %s is not a file that can be read\n", arg.c_str());
                return 2;
            }
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        const fs::path data = fs::path(LX_SOURCE_DIR) / "tests" / "data";
        std::error_code error;
        for (fs::recursive_directory_iterator it(data, error), end; !error && it != end; it.increment(error)) {
            const fs::directory_entry& f = *it;
            std::error_code typeError;
            if (!f.is_regular_file(typeError) || f.path().extension() == ".py" || f.path().extension() == ".sh") continue;
            bool hostile = false;
            for (const fs::path& part : f.path().lexically_relative(data).parent_path()) hostile |= part == "hostile";
            if (hostile) files.push_back(f.path().string());
        }
        if (error) {
            std::fprintf(stderr, "lxhostile: cannot list %s: %s\n", data.string().c_str(), error.message().c_str());
            return 2;
        }
        std::sort(files.begin(), files.end());
        if (files.empty()) {
            std::fprintf(stderr, "No hostile files under %s\n", data.string().c_str());
            return 2;
        }
    }
    // Where reading a page never written costs a page, reading every row of a picture its file
    // did not fill costs the picture whatever the library does (and takes seconds a file):
    // the rows are then not read.
    const bool readsFree = UntouchedPagesReadFree();
    gReadRows = readsFree;
    std::vector<Line> lines;
    int over = 0;
    for (const std::string& name : files) {
        int pipeFd[2];
        if (pipe(pipeFd) != 0) return 2;
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipeFd[0]);
            const std::string result = Load(name);
            if (write(pipeFd[1], result.data(), result.size()) < 0) _exit(3);
            _exit(0);
        }
        close(pipeFd[1]);
        char buffer[1024] = {};
        ssize_t n = read(pipeFd[0], buffer, sizeof buffer - 1);
        close(pipeFd[0]);
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const double peakMb = usage.ru_maxrss / 1024.0;
        std::string result = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "crashed";
        long loadsKb = 0;
        int skip = 0;
        if (std::sscanf(result.c_str(), "%ld %n", &loadsKb, &skip) == 1) result.erase(0, static_cast<size_t>(skip));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result = "crashed (status " + std::to_string(status) + ")";
        const double loadsMb = loadsKb / 1024.0;
        const bool crashed = result.rfind("crashed", 0) == 0;
        if (crashed || peakMb > 64 || (!memoryOnly && ms > 1000)) ++over;
        const fs::path shown = fs::path(name).parent_path().parent_path().filename() / fs::path(name).filename();
        char text[1024];
        std::error_code sizeError;
        const uintmax_t bytes = fs::file_size(name, sizeError);
        std::snprintf(text, sizeof text, "%-48s %8lld %10.1f %10.1f %9.1f  %s", shown.string().c_str(),
                      sizeError ? -1LL : static_cast<long long>(bytes), loadsMb, peakMb, ms, result.c_str());
        lines.push_back({text, crashed ? 1e300 : std::max(peakMb / 64, memoryOnly ? 0 : ms / 1000)});
    }
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.badness < b.badness; });
    std::printf("%d of %zu files crashed or over 64 MB%s; the worst last\n", over, files.size(), memoryOnly ? "" : " or 1 s");
    if (!readsFree)
        std::printf("This system backs every page read with memory of its own (no shared zero page): the rows are not\n"
                    "read after the loads, whose peak is judged.\n");
    std::printf("%-48s %8s %10s %10s %9s  %s\n", "file", "bytes", "loads MB", "peak MB", "ms", "result");
    for (const Line& line : lines) std::printf("%s\n", line.text.c_str());
    return over ? 1 : 0;
}
