/*
 * Gives the test executables their file, folder, environment and command helpers, with one body
 * for Windows and one for POSIX systems, chosen by _WIN32. TempDir makes one folder per process at
 * its first call through a function-local TempFolder, whose destructor deletes the folder at
 * normal exit, and TempPath names files inside it. Run uses popen on POSIX. On Windows, Run hands
 * each command to an outside runner through numbered files in the folder named by
 * LX_HOST_COMMANDS, then polls for the answer. HaveProgram is built on whichever Run is compiled.
 */
#include "tests/common/testutil.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "base/filenames.h"
#include "base/streams.h"

namespace lx::test {

std::string DataPath(const std::string& rel) { return std::string(LX_TEST_DATA_DIR) + "/" + rel; }

std::string CorpusPath(const std::string& rel) {
    std::string dir = LX_CORPUS_DIR;
    // The environment variable wins over the compiled-in folder even when it is set but empty. An
    // empty folder name means no corpus, so callers get "" rather than a path rooted at "/".
    if (const char* env = std::getenv("LX_CORPUS_DIR")) dir = env;
    if (dir.empty()) return std::string();
    return rel.empty() ? dir : dir + "/" + rel;
}

bool HaveCorpus() {
    // The corpus counts as present only when its SOURCES.md exists, so a folder that is named but
    // not filled reads as absent.
    std::string p = CorpusPath("SOURCES.md");
    return !p.empty() && FileExists(p);
}

namespace {
// A name for the standard library's file-system calls: UTF-8 throughout.
std::filesystem::path FsPath(const std::string& utf8) { return std::filesystem::u8path(utf8); }

#ifdef _WIN32
// Built once by TempDir's static. The folder name carries the process id, so test processes
// running in parallel do not collide.
struct TempFolder {
    std::string path;
    TempFolder() {
        // LX_TEST_TMPDIR (UTF-8) before the system's folder: under wine the runner
        // names a folder the build machine's tools reach by the same path.
        std::wstring base;
        const char* chosen = std::getenv("LX_TEST_TMPDIR");
        if (chosen && *chosen) {
            // Folder names are built by joining directly onto base, so a separator is added here
            // to match GetTempPathW's result, which already ends in one.
            base = lx::SystemFileName(std::string(chosen) + "/");
        } else {
            wchar_t system[MAX_PATH + 1];
            DWORD n = ::GetTempPathW(MAX_PATH + 1, system);
            // Zero means failure, and a count above the buffer is the size the call would have
            // needed, so both are refused rather than reading a cut-off path.
            if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
            base = system;
        }
        // CreateDirectoryW fails on a name already taken, so the first free name from
        // lxtest.<pid>.0 to lxtest.<pid>.999 wins, and the loop stops once path is set.
        for (unsigned i = 0; i < 1000 && path.empty(); ++i) {
            std::wstring dir = std::wstring(base) + L"lxtest." + std::to_wstring(::GetCurrentProcessId()) + L"." + std::to_wstring(i);
            if (::CreateDirectoryW(dir.c_str(), nullptr)) path = lx::Utf8FileName(dir);
        }
        if (path.empty()) throw std::runtime_error("cannot make a temporary folder");
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of a destructor that
        // runs at exit.
        std::filesystem::remove_all(FsPath(path), ec);
    }
};
#else
struct TempFolder {
    std::string path;
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lxtest.XXXXXX";
        // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so it needs a
        // writable, NUL-terminated copy of the template.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
        path = buf.data();
    }
    ~TempFolder() {
        std::string cmd = "rm -rf '" + path + "'";
        // The shell's status is ignored, so a folder that cannot be removed at exit is left behind
        // without failing the tests.
        if (std::system(cmd.c_str()) != 0) {
        }
    }
};
#endif
}  // namespace

std::string TempDir() {
    // A function-local static is made once at the first call, even under threads, and destroyed at
    // normal exit, so every call returns the same folder.
    static TempFolder folder;
    return folder.path;
}

std::string TempPath(const std::string& name) { return TempDir() + "/" + name; }

std::vector<uint8_t> ReadBytes(const std::string& path) { return lx::ReadFileBytes(path); }

// A fixture is written plainly, as most programs write a file: it needs neither the
// library's save nor the flush to the disk that a save makes, which would cost the
// tests that make thousands of fixtures their time.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
#ifdef _WIN32
    std::FILE* f = ::_wfopen(lx::SystemFileName(path).c_str(), L"wb");
#else
    std::FILE* f = std::fopen(path.c_str(), "wb");
#endif
    if (!f) throw lx::EFCreateError("Cannot create file \"" + path + "\": " + std::strerror(errno));
    // An empty vector skips fwrite. fclose is checked as well, because buffered bytes reach the
    // file only then, and a full disk can first show up there.
    bool written = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (std::fclose(f) != 0) written = false;
    if (!written) throw lx::EWriteError("Cannot write to file \"" + path + "\"");
}

#ifdef _WIN32
bool FileExists(const std::string& path) { return ::GetFileAttributesW(lx::SystemFileName(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::string> ListFiles(const std::string& dir, const std::string& ext) {
    std::vector<std::string> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW(lx::SystemFileName(dir + "/*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        std::string name = lx::Utf8FileName(fd.cFileName);
        if (!ext.empty() && (name.size() < ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)) continue;
        out.push_back(dir + "/" + name);
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
    // The system does not define the order of enumeration, so full paths are sorted bytewise to
    // keep test order stable.
    std::sort(out.begin(), out.end());
    return out;
}

int OpenFileCount() {
    DWORD handles = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &handles);
    return static_cast<int>(handles);
}

namespace {
std::atomic<int> refusedCommands{0};

// Returns false rather than throwing, so the polling loop can retry while the runner's file is
// missing or still in use.
bool ReadWhole(const std::string& path, std::string& text) {
    try {
        const std::vector<uint8_t> bytes = ReadBytes(path);
        text.assign(bytes.begin(), bytes.end());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
}  // namespace

// The request <n>.cmd appears whole (written under another name, then renamed);
// the runner writes <n>.out, then <n>.rc: the status and a line end, which tells
// a whole status from one still being written. The runner takes the requests in
// the order of their numbers.
int Run(const std::string& command, std::string* output) {
    const char* dir = std::getenv("LX_HOST_COMMANDS");
    // An absent or empty variable means there is no runner: the call is refused with -1 and
    // counted for RefusedCommands.
    if (!dir || !*dir) {
        ++refusedCommands;
        return -1;
    }
    // A shared atomic counter gives each call, from any thread, its own number starting at 1,
    // which is the order the runner follows.
    static std::atomic<unsigned> serial{0};
    const std::string base = std::string(dir) + "/" + std::to_string(++serial);
    // The request is written as .part and then renamed, so the runner never sees a half-written
    // .cmd. MoveFileExW with no flags fails if the target already exists.
    WriteBytes(base + ".part", std::vector<uint8_t>(command.begin(), command.end()));
    if (!::MoveFileExW(lx::SystemFileName(base + ".part").c_str(), lx::SystemFileName(base + ".cmd").c_str(), 0))
        throw std::runtime_error("cannot hand the command to the runner: " + command);
    // Long enough for any reference decoder on a large file; a runner that has
    // gone shows as a failure, not as a hang.
    const ULONGLONG deadline = ::GetTickCount64() + 600000;
    std::string status;
    // The status counts only once it ends in a line end: "0" may still be growing, while "0\n" is
    // complete.
    while (!(FileExists(base + ".rc") && ReadWhole(base + ".rc", status) && !status.empty() && status.back() == '\n')) {
        if (::GetTickCount64() > deadline) throw std::runtime_error("the runner did not answer the command: " + command);
        ::Sleep(1);
    }
    std::string out;
    // The runner writes .out before .rc, so once the status is complete the output is too.
    if (!ReadWhole(base + ".out", out)) throw std::runtime_error("the runner left no output for the command: " + command);
    if (output) output->append(out);
    for (const char* ext : {".cmd", ".out", ".rc"}) ::DeleteFileW(lx::SystemFileName(base + ext).c_str());
    // atoi reads the leading number and stops at the line end, so "2\n" gives 2.
    return std::atoi(status.c_str());
}

int RefusedCommands() { return refusedCommands; }

void SetEnv(const std::string& name, const std::string& value) { ::_putenv_s(name.c_str(), value.c_str()); }

// On Windows, _putenv_s with an empty value removes the variable.
void UnsetEnv(const std::string& name) { ::_putenv_s(name.c_str(), ""); }
#else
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
        // stat follows links, so a link to a regular file is listed, while folders, devices and
        // broken links are skipped.
        if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!ext.empty() && (name.size() < ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)) continue;
        out.push_back(full);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

int OpenFileCount() {
    int n = 0;
    // The listing includes "." and ".." and the descriptor that opendir itself holds. This is a
    // constant offset, so only differences between two calls mean anything. Where /proc is absent
    // the count is 0.
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

std::string ReadChildReport(int fd, int child, int& status) {
    std::string report;
    char buffer[4096];
    // Reading to end of file before waiting lets a child that writes more than the pipe holds
    // finish instead of blocking. The loop also stops on a read error.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    // Zeroed first, so a failed waitpid leaves status at 0.
    status = 0;
    ::waitpid(child, &status, 0);
    return report;
}

#ifdef __linux__
size_t PresentBytes(const void* p, size_t bytes) {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    // The start is rounded down to its page and the count is rounded up. With 4096-byte pages, p
    // at offset 100 and 4000 bytes ends at 4100, so 2 pages are checked and the result, 8192,
    // exceeds bytes.
    const size_t pages = (reinterpret_cast<uintptr_t>(p) + bytes - first + page - 1) / page;
    std::vector<unsigned char> present(pages);
    if (::mincore(reinterpret_cast<void*>(first), pages * page, present.data()) != 0) return SIZE_MAX;
    size_t n = 0;
    // Only the low bit of each mincore byte tells whether that page is resident.
    for (unsigned char c : present) n += c & 1;
    return n * page;
}
#endif

int Run(const std::string& command, std::string* output) {
    // popen runs the command through the shell and captures only standard output, which is
    // appended to output rather than replacing it.
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        if (output) output->append(buf, n);
    int status = ::pclose(p);
    // A child killed by a signal gives -1, as a failed popen does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RefusedCommands() { return 0; }

void SetEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }
#endif

// Uses the shell's command -v. On Windows this goes through the runner, and a refused Run (-1)
// reads as the program being absent.
bool HaveProgram(const std::string& name) { return Run("command -v '" + name + "' >/dev/null 2>&1") == 0; }

void FreshDir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::remove_all(FsPath(dir), ec);
    // The error_code overloads clear ec on success, so a failed removal is overwritten and only a
    // failure to create the folder throws. A folder that already exists is not an error.
    std::filesystem::create_directories(FsPath(dir), ec);
    if (ec) throw std::runtime_error("cannot make the folder " + dir + ": " + ec.message());
}

}  // namespace lx::test
