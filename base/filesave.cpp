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
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif
#endif

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/exceptions.h"
#include "base/filenames.h"
#include "base/format.h"

namespace lx {

namespace {
// What write raised names the file it was given, the temporary one: the user's
// own name takes its place (the class of the exception stays).
void NameUsersFile(Exception& e, const std::string& temp, const std::string& fileName) {
    std::string message = e.Message();
    for (size_t at = 0; (at = message.find(temp, at)) != std::string::npos; at += fileName.size())
        message.replace(at, temp.size(), fileName);
    e.SetMessage(std::move(message));
}
}  // namespace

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
// counter and the clock, tried until the system creates the file as new); an
// empty string, with error set, when none can be made.
std::string MakeTemp(const std::string& target, DWORD& error) {
    static std::atomic<unsigned> counter{0};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    error = ERROR_FILE_EXISTS;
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
    return std::string();
}

// Runs write on temp, naming fileName instead of temp in what it raises; temp is
// removed when write fails.
void WriteTemp(const std::string& temp, const std::string& fileName, const std::function<void(const std::string&)>& write) {
    try {
        write(temp);
    } catch (Exception& e) {
        ::DeleteFileW(SystemFileName(temp).c_str());
        NameUsersFile(e, temp, fileName);
        throw;
    } catch (...) {
        ::DeleteFileW(SystemFileName(temp).c_str());
        throw;
    }
}

// The number of names the file has (1 when it cannot be told).
DWORD LinkCount(const std::wstring& target) {
    HANDLE h = ::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    BY_HANDLE_FILE_INFORMATION info;
    DWORD links = ::GetFileInformationByHandle(h, &info) ? info.nNumberOfLinks : 1;
    ::CloseHandle(h);
    return links;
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

// Writes the whole of the file source into out, opened for writing, and closes out.
// The source goes when its handle closes, so that nothing is left in the temporary
// folder even when the process ends while it waits on a reader. A file on a disk
// (disk) is written from its start, over what it held: the room the new content
// needs beyond the old end is reserved first, so that a full disk is reported
// before a byte of the old content changes, and the file ends where the new
// content does.
void CopyInto(const std::string& source, HANDLE out, const std::string& fileName, bool disk) {
    HANDLE in = ::CreateFileW(SystemFileName(source).c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        ::DeleteFileW(SystemFileName(source).c_str());
        ::CloseHandle(out);
        throw EWriteError(Format("Cannot write to file \"%s\": %s", fileName.c_str(), SystemErrorText(error).c_str()));
    }
    DWORD error = 0;
    LARGE_INTEGER newSize = {}, oldSize = {};
    if (disk && ::GetFileSizeEx(in, &newSize) && ::GetFileSizeEx(out, &oldSize) && newSize.QuadPart > oldSize.QuadPart) {
        // Only ever grown: an allocation below the end would cut the old content.
        FILE_ALLOCATION_INFO reserve;
        reserve.AllocationSize = newSize;
        if (!::SetFileInformationByHandle(out, FileAllocationInfo, &reserve, sizeof reserve)) {
            DWORD e = ::GetLastError();
            if (e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL) error = e;
        }
    }
    std::vector<char> buf(64 * 1024);
    while (!error) {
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
    }
    ::CloseHandle(in);
    if (!error && disk && !::SetEndOfFile(out)) error = ::GetLastError();
    // No flush: on a pipe it would wait for the reader to take every byte.
    ::CloseHandle(out);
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
// which keeps its creation time and security settings. A file with other names
// (hard links), or one whose folder takes no new file, is written into instead,
// from the finished bytes. A device or pipe cannot be replaced: the data is made in
// a temporary file of the system's temporary folder and then written into it, so a
// failed save writes nothing to it.
void SaveFileReplacing(const std::string& fileName, const std::function<void(const std::string& path)>& write) {
    std::wstring target = SystemFileName(fileName);
    DWORD attributes = ::GetFileAttributesW(target.c_str());
    bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) CreateFailed(fileName, "Is a directory");
    if (HANDLE special = OpenSpecial(target)) {
        DWORD error = 0;
        std::string temp = MakeTemp(SystemTempFolder() + "x", error);
        try {
            if (temp.empty()) CreateFailed(fileName, SystemErrorText(error));
            WriteTemp(temp, fileName, write);
        } catch (...) {
            ::CloseHandle(special);
            throw;
        }
        CopyInto(temp, special, fileName, false);
        return;
    }
    bool inPlace = exists && LinkCount(target) > 1;
    DWORD error = 0;
    std::string temp = MakeTemp(fileName, error);
    if (temp.empty()) {
        if (!exists) CreateFailed(fileName, SystemErrorText(error));
        inPlace = true;
        temp = MakeTemp(SystemTempFolder() + "x", error);
        if (temp.empty()) CreateFailed(fileName, SystemErrorText(error));
    }
    WriteTemp(temp, fileName, write);
    std::wstring wideTemp = SystemFileName(temp);
    if (inPlace) {
        HANDLE out = ::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) {
            error = ::GetLastError();
            ::DeleteFileW(wideTemp.c_str());
            CreateFailed(fileName, SystemErrorText(error));
        }
        CopyInto(temp, out, fileName, true);
        return;
    }
    BOOL done = exists ? ::ReplaceFileW(FullName(target).c_str(), FullName(wideTemp).c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                        nullptr, nullptr)
                       : ::MoveFileExW(wideTemp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!done) {
        error = ::GetLastError();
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
const char* const kTempPrefix = ".lx-";
// The extended attribute every file of an SELinux system has, which a new file in
// the same folder is given too: the only one whose loss does not keep a rename out.
const char* const kSelinuxAttribute = "security.selinux";

std::string ErrnoText(int err) { return std::strerror(err); }

[[noreturn]] void CreateFailed(const std::string& fileName, int err) {
    throw EFCreateError(Format("Cannot create file \"%s\": %s", fileName.c_str(), ErrnoText(err).c_str()));
}

[[noreturn]] void WriteFailed(const std::string& fileName, int err) {
    throw EWriteError(Format("Cannot write to file \"%s\": %s", fileName.c_str(), ErrnoText(err).c_str()));
}

// True when path lies on the proc file system, whose links (/proc/self/fd/N, the
// target of /dev/stdout) the kernel resolves itself: what they name may be a pipe or
// a file that no longer has a name, never a name to replace.
bool OnProcFileSystem(const std::string& path) {
#ifdef __linux__
    struct statfs fs;
    std::string folder = ExtractFilePath(path);
    return ::statfs(folder.empty() ? "." : folder.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
#else
    (void)path;
    return false;
#endif
}

// The name a write to fileName lands on: the end of its chain of symbolic links
// (a relative link read from the link's own folder), or the name itself. The end
// may not exist: a write through a dangling link creates it. throughProc tells that
// a link of the proc file system was met (the end is then only what it reads as).
std::string FollowLinks(const std::string& fileName, bool& throughProc) {
    throughProc = false;
    std::string path = fileName;
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        if (hops == kMaxLinkHops) CreateFailed(fileName, ELOOP);
        if (OnProcFileSystem(path)) {
            throughProc = true;
            return path;
        }
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256);
        ssize_t n;
        while ((n = ::readlink(path.c_str(), buf.data(), buf.size())) == static_cast<ssize_t>(buf.size())) buf.resize(buf.size() * 2);
        if (n < 0) CreateFailed(fileName, errno);
        std::string target(buf.data(), static_cast<size_t>(n));
        path = !target.empty() && target[0] == '/' ? target : ExtractFilePath(path) + target;
    }
}

// A new, empty file in folder (empty: the current one, else ending in a separator)
// under a name nobody has, created as a plain create makes a file: mode is reduced
// by the umask (or the folder's default ACL). Returns its name, or an empty string
// with err set.
std::string CreateTemp(const std::string& folder, mode_t mode, int& err) {
    static std::atomic<unsigned> counter{0};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        struct timespec now = {0, 0};
        ::clock_gettime(CLOCK_REALTIME, &now);
        uint64_t v = (static_cast<uint64_t>(::getpid()) << 32) ^ static_cast<uint64_t>(now.tv_nsec) ^
                     (static_cast<uint64_t>(now.tv_sec) << 20) ^ (static_cast<uint64_t>(counter++) * 0x9E3779B97F4A7C15ull);
        v ^= v >> 29;
        v *= 0xBF58476D1CE4E5B9ull;
        v ^= v >> 32;
        std::string name = folder + kTempPrefix;
        for (int i = 0; i < 6; ++i, v /= 36) name += digits[v % 36];
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        err = errno;
    }
    return std::string();
}

// Runs write on temp, naming fileName instead of temp in what it raises; temp is
// removed when write fails.
void WriteTemp(const std::string& temp, const std::string& fileName, const std::function<void(const std::string&)>& write) {
    try {
        write(temp);
    } catch (Exception& e) {
        ::unlink(temp.c_str());
        NameUsersFile(e, temp, fileName);
        throw;
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

// Opens the temporary file for reading and removes its name, so that nothing is left
// behind even when the process ends while it waits on a reader.
int OpenAndRemove(const std::string& temp, const std::string& fileName) {
    int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    int err = errno;
    ::unlink(temp.c_str());
    if (fd < 0) WriteFailed(fileName, err);
    return fd;
}

// True when the file has extended attributes (an access control list among them)
// that a new file would not have.
bool HasOwnAttributes(const std::string& path) {
#ifdef __linux__
    ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
    if (size <= 0) return false;
    std::vector<char> names(static_cast<size_t>(size) + 256);
    size = ::listxattr(path.c_str(), names.data(), names.size());
    if (size < 0) return true;  // grew meanwhile: it has some
    for (size_t at = 0; at < static_cast<size_t>(size); at += std::strlen(names.data() + at) + 1)
        if (std::strcmp(names.data() + at, kSelinuxAttribute) != 0) return true;
#else
    (void)path;
#endif
    return false;
}

// Opens the special file target for writing without waiting: a FIFO that no process
// reads from is refused at once instead of blocking the caller until one comes.
int OpenSpecial(const std::string& target, const std::string& fileName) {
    int fd;
    while ((fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0 && errno == EINTR) {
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

// Writes the whole of in (from its start) into out and closes both. A regular out
// is written from its start, over what it held: the room the new content needs is
// reserved first where the file system can, so that a full disk is reported before
// a byte of the old content changes, and what lies beyond the new end is cut off at
// the end. Anything else (a device, a pipe) is written in sequence.
void CopyInto(int in, int out, const std::string& fileName) {
    struct stat src, dst;
    int err = 0;
    if (::fstat(in, &src) != 0 || ::fstat(out, &dst) != 0) err = errno;
    const bool regular = !err && S_ISREG(dst.st_mode);
#ifdef __linux__
    if (!err && regular && src.st_size > 0 && ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, src.st_size) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        err = errno;
        (void)!::ftruncate(out, dst.st_size);  // gives back what was reserved beyond the end
    }
#endif
    std::vector<char> buf(64 * 1024);
    off_t offset = 0;
    if (!err) {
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
                ssize_t w = regular ? ::pwrite(out, buf.data() + done, static_cast<size_t>(n - done), offset)
                                    : ::write(out, buf.data() + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) err = w < 0 ? errno : ENOSPC;
                else {
                    done += w;
                    offset += w;
                }
            }
            if (err) break;
        }
        if (err == EPIPE) guard.Consume();
    }
    if (!err && regular && offset < dst.st_size && ::ftruncate(out, offset) != 0) err = errno;
    ::close(in);
    if (::close(out) != 0 && !err && errno != EINTR) err = errno;  // a device or network file may report its failure here
    if (err) WriteFailed(fileName, err);
}

std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    std::string d = dir && *dir ? dir : "/tmp";
    if (d.back() != '/') d += '/';
    return d;
}

// Why an existing regular file cannot be replaced by a rename without losing
// something: the save then writes into it.
bool KeepsOutRename(const std::string& target, bool throughProc, const struct stat& st) {
    if (throughProc || st.st_nlink > 1) return true;  // not a name of its own; other names would keep the old content
    struct stat end, folder;
    if (::stat(target.c_str(), &end) != 0 || end.st_dev != st.st_dev || end.st_ino != st.st_ino) return true;
    std::string dir = ExtractFilePath(target);
    if (::stat(dir.empty() ? "." : dir.c_str(), &folder) != 0 || folder.st_dev != st.st_dev) return true;  // a mount of its own
    return HasOwnAttributes(target);
}
}  // namespace

void SaveFileReplacing(const std::string& fileName, const std::function<void(const std::string& path)>& write) {
    // What a plain write would open, through every link as the kernel follows them.
    struct stat st;
    bool exists = ::stat(fileName.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) CreateFailed(fileName, EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or pipe is written into, opened first: one that cannot take the
        // data refuses it before anything is made.
        int out = OpenSpecial(fileName, fileName);
        int in = -1;
        try {
            int err = 0;
            std::string temp = CreateTemp(TempFolder(), 0600, err);
            if (temp.empty()) CreateFailed(fileName, err);
            WriteTemp(temp, fileName, write);
            in = OpenAndRemove(temp, fileName);
        } catch (...) {
            ::close(out);
            throw;
        }
        CopyInto(in, out, fileName);
        return;
    }

    // A file the user may not write is refused as a plain write refuses it, before
    // anything is made (a rename could replace it all the same).
    if (exists && ::faccessat(AT_FDCWD, fileName.c_str(), W_OK, AT_EACCESS) != 0) CreateFailed(fileName, errno);
    bool throughProc = false;
    std::string target = FollowLinks(fileName, throughProc);
    bool inPlace = exists && KeepsOutRename(target, throughProc, st);
    // Made beside the target, where the rename needs it and where a full disk shows;
    // for a file written into, in the temporary folder when its own folder takes no
    // new file.
    int err = 0;
    // (Writable by its owner while it is written, whatever the old file's mode.)
    std::string temp =
        inPlace && throughProc ? std::string() : CreateTemp(ExtractFilePath(target), exists ? (st.st_mode & 0066) | 0600 : 0666, err);
    if (temp.empty()) {
        if (!exists) CreateFailed(fileName, err);
        inPlace = true;
        temp = CreateTemp(TempFolder(), 0600, err);
        if (temp.empty()) CreateFailed(fileName, err);
    }
    WriteTemp(temp, fileName, write);

    if (!inPlace && exists) {
        // The owner, group and mode of the file replaced; a file whose owner or group
        // cannot be given to the new one (another user's, as anyone but root) is
        // written into instead.
        int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat made;
        inPlace = fd < 0 || ::fstat(fd, &made) != 0 ||
                  ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) && ::fchown(fd, st.st_uid, st.st_gid) != 0) ||
                  ::fchmod(fd, st.st_mode & 07777) != 0;
        if (fd >= 0) ::close(fd);
    }
    if (!inPlace) {
        if (::rename(temp.c_str(), target.c_str()) == 0) return;
        err = errno;
        // A file mounted on its own (busy, or of another file system), or one the
        // folder's sticky bit keeps from being replaced, is written into.
        if (!exists || (err != EBUSY && err != EXDEV && err != EPERM && err != EACCES)) {
            ::unlink(temp.c_str());
            if (!exists) CreateFailed(fileName, err);
            throw EWriteError(Format("Cannot replace file \"%s\": %s", fileName.c_str(), ErrnoText(err).c_str()));
        }
    }
    // Written into as a plain write would (opened by the name given, through its
    // links, neither created nor cut short at the open), from the finished bytes.
    int in = OpenAndRemove(temp, fileName);
    int out;
    while ((out = ::open(fileName.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (out < 0) {
        err = errno;
        ::close(in);
        CreateFailed(fileName, err);
    }
    CopyInto(in, out, fileName);
}

#endif

}  // namespace lx
