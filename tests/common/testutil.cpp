#include "tests/common/testutil.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "base/streams.h"

namespace lx::test {

std::string DataPath(const std::string& rel) { return std::string(LX_TEST_DATA_DIR) + "/" + rel; }

std::string CorpusPath(const std::string& rel) {
    std::string dir = LX_CORPUS_DIR;
    if (const char* env = std::getenv("LX_CORPUS_DIR")) dir = env;
    if (dir.empty()) return std::string();
    return rel.empty() ? dir : dir + "/" + rel;
}

bool HaveCorpus() {
    std::string p = CorpusPath("SOURCES.md");
    return !p.empty() && FileExists(p);
}

namespace {
struct TempFolder {
    std::string path;
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lxtest.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
        path = buf.data();
    }
    ~TempFolder() {
        std::string cmd = "rm -rf '" + path + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
};
}  // namespace

std::string TempDir() {
    static TempFolder folder;
    return folder.path;
}

std::string TempPath(const std::string& name) { return TempDir() + "/" + name; }

std::vector<uint8_t> ReadBytes(const std::string& path) { return lx::ReadFileBytes(path); }

void WriteBytes(const std::string& path, const std::vector<uint8_t>& data) { lx::WriteFileBytes(path, data.data(), data.size()); }

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListFiles(const std::string& dir, const std::string& ext) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string full = dir + "/" + name;
        struct stat st;
        if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!ext.empty() && (name.size() < ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)) continue;
        out.push_back(full);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

int Run(const std::string& command, std::string* output) {
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        if (output) output->append(buf, n);
    int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveProgram(const std::string& name) { return Run("command -v '" + name + "' >/dev/null 2>&1") == 0; }

}  // namespace lx::test
