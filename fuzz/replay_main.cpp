// Runs a fuzz target once on every file of the folders (or files) it is given.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The target is whichever fuzz target is linked with this file; each file that opens becomes one
// call to it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
bool RunFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        struct stat st;
        // A path that cannot be stat-ed ends the whole run with exit code 1, and later arguments
        // are not tried.
        if (::stat(arg.c_str(), &st) != 0) {
            std::fprintf(stderr, "missing: %s\n", arg.c_str());
            return 1;
        }
        if (S_ISDIR(st.st_mode)) {
            DIR* d = ::opendir(arg.c_str());
            // Only one level is read: a subfolder's name goes to RunFile like any other entry and
            // is not walked.
            while (dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                if (RunFile(arg + "/" + name)) ++count;
            }
            ::closedir(d);
        } else if (RunFile(arg)) {
            ++count;
        }
    }
    // The count is of files opened and passed to the target, not of inputs that passed a check.
    std::printf("replayed %d inputs\n", count);
    return 0;
}
