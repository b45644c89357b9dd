#include "base/filesave.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/exceptions.h"
#include "base/filenames.h"
#include "base/format.h"

namespace lx {

#ifdef _WIN32

namespace {
// Short, so that it fits beside a name of the longest legal length.
const char* const kTempPrefix = ".lx-";

std::string SystemErrorText(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring w = n && text ? std::wstring(text, n) : std::wstring();
    if (text) ::LocalFree(text);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.')) w.pop_back();
    return w.empty() ? Format("system error %u", static_cast<unsigned>(code)) : Utf8FileName(w);
}

[[noreturn]] void CreateFailed(const std::string& fileName, const std::string& reason) {
    throw EFCreateError(Format("Cannot create file \"%s\": %s", fileName.c_str(), reason.c_str()));
}

// A new, empty file beside target under a name nobody has (the process, a
// counter and the clock, tried until the system creates the file as new).
std::string MakeTemp(const std::string& target, const std::string& fileName) {
    static std::atomic<unsigned> counter{0};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS); ++attempt) {
        unsigned long long v = (static_cast<unsigned long long>(::GetCurrentProcessId()) << 32) ^ ::GetTickCount64() ^
                               (static_cast<unsigned long long>(counter++) * 0x9E3779B97F4A7C15ull);
        std::string name = ExtractFilePath(target) + kTempPrefix;
        for (int i = 0; i < 6; ++i, v /= 36) name += digits[v % 36];
        HANDLE h = ::CreateFileW(SystemFileName(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
            return name;
        }
        error = ::GetLastError();
    }
    CreateFailed(fileName, SystemErrorText(error));
}

// The name made full (drive, backslashes) for the replace call: wine's refuses a
// name rooted with '/' ("/folder/file"), which every other call of it takes as a
// folder of the current drive, as Windows does.
std::wstring FullName(const std::wstring& name) {
    DWORD n = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (n == 0) return name;
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(name.c_str(), n, &full[0], nullptr);
    if (n == 0 || n >= full.size()) return name;
    full.resize(n);
    return full;
}

// The system's temporary folder, with a separator at the end.
std::string SystemTempFolder() {
    wchar_t dir[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, dir);
    std::string d = n == 0 || n > MAX_PATH ? std::string(".\\") : Utf8FileName(std::wstring(dir, n));
    if (d.back() != '\\' && d.back() != '/') d += '\\';
    return d;
}

// Writes the whole of the file source into out, a device or pipe opened for writing.
// The source goes when its handle closes, so that nothing is left in the temporary
// folder even when the process ends while it waits on a reader.
void CopyInto(const std::string& source, HANDLE out, const std::string& fileName) {
    HANDLE in = ::CreateFileW(SystemFileName(source).c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        throw EFOpenError(Format("Cannot open file \"%s\": %s", source.c_str(), SystemErrorText(::GetLastError()).c_str()));
    std::vector<char> buf(64 * 1024);
    DWORD error = 0;
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
            error = ::GetLastError();
            break;
        }
        if (n == 0) break;
        for (DWORD done = 0; done < n && !error;) {
            DWORD w = 0;
            if (!::WriteFile(out, buf.data() + done, n - done, &w, nullptr)) error = ::GetLastError();
            else if (w == 0) error = ERROR_DISK_FULL;
            else done += w;
        }
        if (error) break;
    }
    ::CloseHandle(in);
    // No flush: on a pipe it would wait for the reader to take every byte.
    if (error) throw EWriteError(Format("Cannot write to file \"%s\": %s", fileName.c_str(), SystemErrorText(error).c_str()));
}

// A device or pipe (NUL, \\.\pipe\...) opened for writing, or nothing for a file
// on a disk (or a name that cannot be opened so).
HANDLE OpenSpecial(const std::wstring& target) {
    HANDLE h = ::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (::GetFileType(h) == FILE_TYPE_DISK) {
        ::CloseHandle(h);
        return nullptr;
    }
    return h;
}
}  // namespace

// Windows: names reach the system as UTF-16. A new file takes its folder's
// permissions; an existing one is replaced through the system's replace call,
// which keeps its creation time and security settings. A device or pipe cannot
// be replaced: the data is made in a temporary file of the system's temporary
// folder and then written into it, so a failed save writes nothing to it.
void SaveFileReplacing(const std::string& fileName, const std::function<void(const std::string& path)>& write) {
    std::wstring target = SystemFileName(fileName);
    DWORD attributes = ::GetFileAttributesW(target.c_str());
    bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) CreateFailed(fileName, "Is a directory");
    if (HANDLE special = OpenSpecial(target)) {
        std::string temp;
        try {
            temp = MakeTemp(SystemTempFolder() + "x", fileName);
            try {
                write(temp);
                CopyInto(temp, special, fileName);
            } catch (...) {
                ::DeleteFileW(SystemFileName(temp).c_str());
                throw;
            }
        } catch (...) {
            ::CloseHandle(special);
            throw;
        }
        ::DeleteFileW(SystemFileName(temp).c_str());
        ::CloseHandle(special);
        return;
    }
    std::string temp = MakeTemp(fileName, fileName);
    std::wstring wideTemp = SystemFileName(temp);
    try {
        write(temp);
    } catch (...) {
        ::DeleteFileW(wideTemp.c_str());
        throw;
    }
    BOOL done = exists ? ::ReplaceFileW(FullName(target).c_str(), FullName(wideTemp).c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                        nullptr, nullptr)
                       : ::MoveFileExW(wideTemp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!done) {
        DWORD error = ::GetLastError();
        ::DeleteFileW(wideTemp.c_str());
        if (!exists) CreateFailed(fileName, SystemErrorText(error));
        throw EWriteError(Format("Cannot replace file \"%s\": %s", fileName.c_str(), SystemErrorText(error).c_str()));
    }
}

#else

namespace {
// The kernel's own limit on links followed while opening one name.
constexpr int kMaxLinkHops = 40;
// Short, so that it fits beside a name of the longest legal length.
const char* const kTempName = ".lx-XXXXXX";

std::string ErrnoText(int err) { return std::strerror(err); }

[[noreturn]] void CreateFailed(const std::string& fileName, int err) {
    throw EFCreateError(Format("Cannot create file \"%s\": %s", fileName.c_str(), ErrnoText(err).c_str()));
}

// The name a write to fileName lands on: the end of its chain of symbolic links
// (a relative link read from the link's own folder), or the name itself. The end
// may not exist: a write through a dangling link creates it.
std::string FollowLinks(const std::string& fileName) {
    std::string path = fileName;
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        if (hops == kMaxLinkHops) CreateFailed(fileName, ELOOP);
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256);
        ssize_t n;
        while ((n = ::readlink(path.c_str(), buf.data(), buf.size())) == static_cast<ssize_t>(buf.size())) buf.resize(buf.size() * 2);
        if (n < 0) CreateFailed(fileName, errno);
        std::string target(buf.data(), static_cast<size_t>(n));
        path = !target.empty() && target[0] == '/' ? target : ExtractFilePath(path) + target;
    }
}

// A new, empty file made from the template (its Xs replaced); returns its name.
std::string MakeTemp(const std::string& tmpl, const std::string& fileName, mode_t mode) {
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    int fd = ::mkstemp(buf.data());
    if (fd < 0) CreateFailed(fileName, errno);
    ::fchmod(fd, mode);
    ::close(fd);
    return buf.data();
}

mode_t DefaultMode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Runs write on a fresh temporary file; the file is removed when write fails.
std::string WriteTemp(const std::string& tmpl, const std::string& fileName, mode_t mode,
                      const std::function<void(const std::string&)>& write) {
    std::string temp = MakeTemp(tmpl, fileName, mode);
    try {
        write(temp);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    return temp;
}

// Opens the special file target for writing without waiting: a FIFO that no process
// reads from is refused at once instead of blocking the caller until one comes.
int OpenSpecial(const std::string& target, const std::string& fileName) {
    int fd;
    while ((fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (fd < 0) {
        int err = errno;
        struct stat st;
        if (err == ENXIO && ::stat(target.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            throw EFCreateError(Format("Cannot create file \"%s\": No process reads from the pipe", fileName.c_str()));
        CreateFailed(fileName, err);
    }
    // The writes themselves wait for the reader as usual.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Holds SIGPIPE back from the calling thread while it lives, so that a write into a
// pipe whose reader has gone fails with EPIPE instead of ending the process; Consume
// takes the signal that write raised off again (one already pending stays pending).
class TPipeSignalGuard {
public:
    TPipeSignalGuard() {
        sigemptyset(&FPipe);
        sigaddset(&FPipe, SIGPIPE);
        FActive = ::pthread_sigmask(SIG_BLOCK, &FPipe, &FOld) == 0;
        sigset_t pending;
        FWasPending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    }
    ~TPipeSignalGuard() {
        if (FActive) ::pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    }
    TPipeSignalGuard(const TPipeSignalGuard&) = delete;
    TPipeSignalGuard& operator=(const TPipeSignalGuard&) = delete;

    void Consume() {
        if (!FActive || FWasPending) return;
        const struct timespec now = {0, 0};
        while (::sigtimedwait(&FPipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }

private:
    sigset_t FPipe, FOld;
    bool FActive = false, FWasPending = false;
};

// Writes the whole of the file source into out, the special file opened for writing;
// closes both. The source's name is removed as soon as it is open, so that nothing is
// left in the temporary folder even when the process ends while it waits on a reader.
void CopyInto(const std::string& source, int out, const std::string& fileName) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    int openErr = errno;
    ::unlink(source.c_str());
    if (in < 0) {
        ::close(out);
        throw EFOpenError(Format("Cannot open file \"%s\": %s", source.c_str(), ErrnoText(openErr).c_str()));
    }
    std::vector<char> buf(64 * 1024);
    int err = 0;
    {
        TPipeSignalGuard guard;
        for (;;) {
            ssize_t n = ::read(in, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                err = errno;
                break;
            }
            if (n == 0) break;
            for (ssize_t done = 0; done < n && !err;) {
                ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) err = w < 0 ? errno : ENOSPC;
                else done += w;
            }
            if (err) break;
        }
        if (err == EPIPE) guard.Consume();
    }
    ::close(in);
    if (::close(out) != 0 && !err && errno != EINTR) err = errno;  // a device may report its failure here
    if (err) throw EWriteError(Format("Cannot write to file \"%s\": %s", fileName.c_str(), ErrnoText(err).c_str()));
}

std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    std::string d = dir && *dir ? dir : "/tmp";
    if (d.back() != '/') d += '/';
    return d;
}
}  // namespace

void SaveFileReplacing(const std::string& fileName, const std::function<void(const std::string& path)>& write) {
    std::string target = FollowLinks(fileName);
    struct stat st;
    bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) CreateFailed(fileName, EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
        // Opened first: a special file that cannot take the data refuses it before
        // anything is made.
        int out = OpenSpecial(target, fileName);
        std::string temp;
        try {
            temp = WriteTemp(TempFolder() + kTempName, fileName, 0600, write);
        } catch (...) {
            ::close(out);
            throw;
        }
        CopyInto(temp, out, fileName);
        return;
    }
    mode_t mode = exists ? st.st_mode & 07777 : DefaultMode();
    std::string temp = WriteTemp(ExtractFilePath(target) + kTempName, fileName, mode, write);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        if (!exists) CreateFailed(fileName, err);
        throw EWriteError(Format("Cannot replace file \"%s\": %s", fileName.c_str(), ErrnoText(err).c_str()));
    }
}

#endif

}  // namespace lx
