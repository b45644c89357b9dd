// Peak memory and time of loading small hostile files through TLxPicture: every file is
// loaded in a child process of its own, so that its peak resident size is its own.
//   lxhostile [file ...]     (default: every file under tests/data/*/hostile/)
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

#include "picture/lxpicture.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) files.push_back(argv[i]);
    if (files.empty()) {
        const fs::path data = fs::path(LX_SOURCE_DIR) / "tests" / "data";
        for (const auto& folder : fs::directory_iterator(data)) {
            const fs::path hostile = folder.path() / "hostile";
            if (!fs::is_directory(hostile)) continue;
            for (const auto& f : fs::directory_iterator(hostile))
                if (f.is_regular_file() && f.path().extension() != ".py" && f.path().extension() != ".sh") files.push_back(f.path().string());
        }
        std::sort(files.begin(), files.end());
    }
    std::printf("%-48s %8s %10s %9s  %s\n", "file", "bytes", "peak MB", "ms", "result");
    int slow = 0;
    for (const std::string& name : files) {
        int pipeFd[2];
        if (pipe(pipeFd) != 0) return 2;
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipeFd[0]);
            std::string result = "loaded";
            try {
                lx::TLxPicture picture;
                picture.LoadFromFile(name);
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
        if (peakMb > 64 || ms > 1000) ++slow;
        std::printf("%-48s %8lld %10.1f %9.1f  %s\n", fs::path(name).filename().string().c_str(),
                    static_cast<long long>(fs::file_size(name)), peakMb, ms, result.c_str());
    }
    std::printf("%d of %zu files over 64 MB or 1 s\n", slow, files.size());
    return slow ? 1 : 0;
}
