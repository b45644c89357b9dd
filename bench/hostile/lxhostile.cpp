// Peak memory and time of loading small hostile files: every file is loaded in a child
// process of its own, so that its peak resident size is its own, by the reader its folder
// tests (tests/data/<reader>/hostile/), or through TLxPicture by its extension. The
// lines are sorted from the best to the worst (the larger of peak/64 MB and time/1 s; a
// crash is worst of all), so the worst file is the last line. The status is 1 when a file
// crashed or went over 64 MB or 1 s; with --memory time is shown but not judged (the test
// of the hostile folders, which runs on machines of every speed).
//   lxhostile [--memory] [file ...]  (default: every file of every hostile/ folder under tests/data/)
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

// The readers of the folders whose files the front end does not open by their
// extension (or opens with another class than the folder's tests).
template <typename T>
void LoadAs(const std::string& name) {
    T image;
    image.LoadFromFile(name);
}

const struct {
    const char* folder;
    void (*load)(const std::string&);
} kReaders[] = {
    {"autodesk", LoadAs<lx::TAutodeskGraphic>}, {"cut", LoadAs<lx::TCUTGraphic>},
    {"gifgraphic", LoadAs<lx::TGIFGraphic>},    {"pcx", LoadAs<lx::TPCXGraphic>},
    {"pnggraphic", LoadAs<lx::TPNGGraphic>},    {"ppm", LoadAs<lx::TPPMGraphic>},
    {"rla", LoadAs<lx::TRLAGraphic>},           {"sgi", LoadAs<lx::TSGIGraphic>},
    {"tga", LoadAs<lx::TTargaGraphic>},
};

void Load(const fs::path& file) {
    const fs::path folder = file.parent_path();
    if (folder.filename() == "hostile") {
        const std::string reader = folder.parent_path().filename().string();
        for (const auto& r : kReaders)
            if (reader == r.folder) return r.load(file.string());
    }
    lx::TLxPicture picture;
    picture.LoadFromFile(file.string());
}

struct Line {
    std::string text;
    double badness;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    bool memoryOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--memory") == 0) memoryOnly = true;
        else files.push_back(argv[i]);
    }
    if (files.empty()) {
        const fs::path data = fs::path(LX_SOURCE_DIR) / "tests" / "data";
        for (const auto& f : fs::recursive_directory_iterator(data)) {
            if (!f.is_regular_file() || f.path().extension() == ".py" || f.path().extension() == ".sh") continue;
            bool hostile = false;
            for (const fs::path& part : fs::relative(f.path(), data).parent_path()) hostile |= part == "hostile";
            if (hostile) files.push_back(f.path().string());
        }
        std::sort(files.begin(), files.end());
        if (files.empty()) {
            std::fprintf(stderr, "No hostile files under %s\n", data.string().c_str());
            return 2;
        }
    }
    std::vector<Line> lines;
    int over = 0;
    for (const std::string& name : files) {
        int pipeFd[2];
        if (pipe(pipeFd) != 0) return 2;
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipeFd[0]);
            std::string result = "loaded";
            try {
                Load(name);
            } catch (const std::exception& e) {
                result = std::string("refused: ") + e.what();
            }
            if (write(pipeFd[1], result.data(), result.size()) < 0) _exit(3);
            _exit(0);
        }
        close(pipeFd[1]);
        char buffer[256] = {};
        ssize_t n = read(pipeFd[0], buffer, sizeof buffer - 1);
        close(pipeFd[0]);
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const double peakMb = usage.ru_maxrss / 1024.0;
        std::string result = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "crashed";
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result = "crashed (status " + std::to_string(status) + ")";
        const bool crashed = result.rfind("crashed", 0) == 0;
        if (crashed || peakMb > 64 || (!memoryOnly && ms > 1000)) ++over;
        const fs::path shown = fs::path(name).parent_path().parent_path().filename() / fs::path(name).filename();
        char text[512];
        std::snprintf(text, sizeof text, "%-48s %8lld %10.1f %9.1f  %s", shown.string().c_str(),
                      static_cast<long long>(fs::file_size(name)), peakMb, ms, result.c_str());
        lines.push_back({text, crashed ? 1e300 : std::max(peakMb / 64, ms / 1000)});
    }
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.badness < b.badness; });
    std::printf("%d of %zu files crashed or over 64 MB%s; the worst last\n", over, files.size(), memoryOnly ? "" : " or 1 s");
    std::printf("%-48s %8s %10s %9s  %s\n", "file", "bytes", "peak MB", "ms", "result");
    for (const Line& line : lines) std::printf("%s\n", line.text.c_str());
    return over ? 1 : 0;
}
