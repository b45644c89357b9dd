#include "base/filesave.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "base/exceptions.h"
#include "base/filenames.h"
#include "base/format.h"
#include "base/streams.h"

namespace lx {

int SaveWaitMilliseconds = 5000;

namespace {
// Short, so that it fits beside a name of the longest legal length.
const char* const kTempPrefix = ".lx-";

// What write raised names the file it was given, the temporary one: the user's
// own name takes its place (the class of the exception stays).
void NameUsersFile(Exception& e, const std::string& temp, const std::string& fileName) {
    std::string message = e.Message();
    for (size_t at = 0; (at = message.find(temp, at)) != std::string::npos; at += fileName.size())
        message.replace(at, temp.size(), fileName);
    e.SetMessage(std::move(message));
}

uint64_t ProcessId();
void RemoveFile(const std::string& name);

// Makes attempt (true once done, false while what it needs is held by another)
// again, with pauses growing from 1 to 50 ms, until it is done or
// SaveWaitMilliseconds have passed; true when it was done.
template <class Attempt>
bool AttemptForAWhile(Attempt attempt) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(SaveWaitMilliseconds);
    int pause = 1;
    for (;;) {
        if (attempt()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(pause, left)));
        pause = std::min(2 * pause, 50);
    }
}

// A new file in folder (empty: the current one, else ending in a separator) under
// a name nobody has: names of the prefix and six characters drawn from the
// process, the clock and a counter are given to create, which makes the file as
// new and returns 0, or returns why it could not, until it makes one or fails for
// another reason than the name being taken (taken tells). Returns the name, or an
// empty string with error set.
template <class Error, class Create, class Taken>
std::string MakeTemp(const std::string& folder, Create create, Taken taken, Error& error) {
    static std::atomic<unsigned> counter{0};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t v = (ProcessId() << 32) ^ static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                     (static_cast<uint64_t>(counter++) * 0x9E3779B97F4A7C15ull);
        v ^= v >> 29;
        v *= 0xBF58476D1CE4E5B9ull;
        v ^= v >> 32;
        std::string name = folder + kTempPrefix;
        for (int i = 0; i < 6; ++i, v /= 36) name += digits[v % 36];
        error = create(name);
        if (!error) return name;
        if (!taken(error)) break;
    }
    return std::string();
}

// Runs write on a stream over handle, which the temporary file temp was created
// with, naming fileName in what it raises; temp is removed when write fails. The
// file is never opened again by its name: whatever that name leads to by now, the
// bytes go into the file made.
void WriteTemp(intptr_t handle, const std::string& temp, const std::string& fileName, const std::function<void(TStream&)>& write) {
    try {
        TFileStream out(handle, fileName);
        write(out);
        out.Close();
    } catch (Exception& e) {
        RemoveFile(temp);
        NameUsersFile(e, temp, fileName);
        throw;
    } catch (...) {
        RemoveFile(temp);
        throw;
    }
}

// A file the system has open for the save: a descriptor, or a Windows handle.
#ifdef _WIN32
using TSystemHandle = HANDLE;
TSystemHandle NoHandle() { return INVALID_HANDLE_VALUE; }
bool CloseSystemHandle(TSystemHandle h) { return ::CloseHandle(h) != 0; }
#else
using TSystemHandle = int;
TSystemHandle NoHandle() { return -1; }
bool CloseSystemHandle(TSystemHandle fd) { return ::close(fd) == 0; }
#endif

// A handle (descriptor) of its own, closed when it goes.
class THandle {
public:
    THandle() = default;
    ~THandle() { Close(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;

    TSystemHandle Get() const { return FHandle; }
    void Reset(TSystemHandle h) {
        Close();
        FHandle = h;
    }
    // False, with the system's error set, when the close reports a failure (a
    // device or a network file may report one there); true when there was nothing
    // to close.
    bool Close() {
        const TSystemHandle h = FHandle;
        FHandle = NoHandle();
        return h == NoHandle() || CloseSystemHandle(h);
    }

private:
    TSystemHandle FHandle = NoHandle();
};

// The buffer of a copy: 64 KB, or a small one of its own when that much cannot be
// had, so that a save never fails for want of it.
class TCopyBuffer {
public:
    TCopyBuffer() : FLarge(new (std::nothrow) char[kLarge]) {}
    char* Data() { return FLarge ? FLarge.get() : FSmall; }
    size_t Size() const { return FLarge ? kLarge : sizeof FSmall; }

private:
    static constexpr size_t kLarge = 64 * 1024;
    std::unique_ptr<char[]> FLarge;
    char FSmall[4096];
};

// What a failed copy into the user's file raises once it has changed the file:
// the finished bytes stay in temp, the only whole copy of the new content.
[[noreturn]] void WriteFailedKept(const std::string& fileName, const std::string& reason, const std::string& temp) {
    throw EWriteError(
        Format("Cannot write to file \"%s\": %s; the new content is kept in \"%s\"", fileName.c_str(), reason.c_str(), temp.c_str()));
}

[[noreturn]] void RemoveFailed(const std::string& temp, const std::string& reason) {
    throw EWriteError(Format("Cannot remove file \"%s\": %s", temp.c_str(), reason.c_str()));
}
}  // namespace

#ifdef _WIN32

namespace {
uint64_t ProcessId() { return ::GetCurrentProcessId(); }

void RemoveFile(const std::string& name) { ::DeleteFileW(SystemFileName(name).c_str()); }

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

[[noreturn]] void WriteFailed(const std::string& fileName, DWORD error) {
    throw EWriteError(Format("Cannot write to file \"%s\": %s", fileName.c_str(), SystemErrorText(error).c_str()));
}

// A new, empty file in folder under a name nobody has, its handle (open for
// reading, writing and deleting) in handle; an empty string, with error set, when
// none can be made.
std::string CreateTemp(const std::string& folder, THandle& handle, DWORD& error) {
    return MakeTemp(
        folder,
        [&handle](const std::string& name) -> DWORD {
            HANDLE h = ::CreateFileW(SystemFileName(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                     nullptr);
            if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
            handle.Reset(h);
            return 0;
        },
        [](DWORD e) { return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS; }, error);
}

// Writes the temporary file temp through its handle (see WriteTemp), which stays
// open: the file is read back through it alone, never opened again by its name.
// On a disk (flush), the bytes are flushed to it, a failed flush failing the save
// as a failed write does. When it fails, the handle is closed and temp removed.
void WriteAndFlush(THandle& handle, const std::string& temp, const std::string& fileName, const std::function<void(TStream&)>& write,
                   bool flush) {
    try {
        WriteTemp(reinterpret_cast<intptr_t>(handle.Get()), temp, fileName, write);
    } catch (...) {
        handle.Close();
        RemoveFile(temp);  // the delete waited for the handle
        throw;
    }
    if (flush && !::FlushFileBuffers(handle.Get())) {
        DWORD error = ::GetLastError();
        handle.Close();
        RemoveFile(temp);
        WriteFailed(fileName, error);
    }
}

DWORD SystemReplaceFile(const std::wstring& replaced, const std::wstring& replacement) {
    return ::ReplaceFileW(replaced.c_str(), replacement.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
               ? 0
               : ::GetLastError();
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

// Writes the whole of the temporary file open as in (read from its start, through
// that handle) into out, opened for writing, and closes out; returns the system's
// error, 0 when all went well. The copy is done when it has copied in's whole
// size: a read that returns less reads on, one that finds the end before is an
// error. A file on a disk (disk) is written from its start, over what it held:
// the room the new content needs beyond the old end is reserved first, so that a
// full disk is reported before a byte of the old content changes, and the file
// ends where the new content does; touched tells whether it changed.
DWORD CopyInto(HANDLE in, HANDLE out, bool disk, bool& touched) {
    touched = false;
    DWORD error = 0;
    LARGE_INTEGER newSize = {}, oldSize = {}, start = {};
    if (!::GetFileSizeEx(in, &newSize) || !::SetFilePointerEx(in, start, nullptr, FILE_BEGIN)) {
        error = ::GetLastError();
        ::CloseHandle(out);
        return error;
    }
    if (disk && ::GetFileSizeEx(out, &oldSize) && newSize.QuadPart > oldSize.QuadPart) {
        // Only ever grown: an allocation below the end would cut the old content.
        FILE_ALLOCATION_INFO reserve;
        reserve.AllocationSize = newSize;
        if (!::SetFileInformationByHandle(out, FileAllocationInfo, &reserve, sizeof reserve)) {
            DWORD e = ::GetLastError();
            if (e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL) error = e;
        }
    }
    TCopyBuffer buf;
    for (LONGLONG copied = 0; !error && copied < newSize.QuadPart;) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<LONGLONG>(static_cast<LONGLONG>(buf.Size()), newSize.QuadPart - copied));
        if (!::ReadFile(in, buf.Data(), want, &n, nullptr)) {
            error = ::GetLastError();
            break;
        }
        if (n == 0) {
            error = ERROR_HANDLE_EOF;
            break;
        }
        copied += n;
        for (DWORD done = 0; done < n && !error;) {
            DWORD w = 0;
            if (!::WriteFile(out, buf.Data() + done, n - done, &w, nullptr)) error = ::GetLastError();
            else if (w == 0) error = ERROR_DISK_FULL;
            else {
                done += w;
                touched = true;
            }
        }
    }
    if (!error && disk && !::SetEndOfFile(out)) error = ::GetLastError();
    // A file on a disk has its bytes there before the temporary file goes. No flush
    // of a pipe: it would wait for the reader to take every byte.
    if (!error && disk && !::FlushFileBuffers(out)) error = ::GetLastError();
    ::CloseHandle(out);
    return error;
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

TReplaceFileCall ReplaceFileCall = SystemReplaceFile;

// Windows: names reach the system as UTF-16. A new file takes its folder's
// permissions; an existing one is replaced through the system's replace call,
// which keeps its creation time and security settings. A file with other names
// (hard links), or one whose folder takes no new file, is written into instead,
// from the finished bytes, which are kept (and named) when that write fails. A
// device or pipe cannot be replaced: the data is made in a temporary file of the
// system's temporary folder and then written into it, so a failed save writes
// nothing to it.
void SaveFileReplacing(const std::string& fileName, const std::function<void(TStream& out)>& write) {
    std::wstring target = SystemFileName(fileName);
    DWORD attributes = ::GetFileAttributesW(target.c_str());
    bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) CreateFailed(fileName, "Is a directory");
    if (HANDLE special = OpenSpecial(target)) {
        DWORD error = 0;
        THandle handle;
        std::string temp = CreateTemp(SystemTempFolder(), handle, error);
        try {
            if (temp.empty()) CreateFailed(fileName, SystemErrorText(error));
            WriteAndFlush(handle, temp, fileName, write, false);
        } catch (...) {
            ::CloseHandle(special);
            throw;
        }
        // The file goes when its handle closes, so that nothing is left in the
        // temporary folder even when the process ends while it waits on a reader.
        FILE_DISPOSITION_INFO gone = {};
        gone.DeleteFile = TRUE;
        const bool deleted = ::SetFileInformationByHandle(handle.Get(), FileDispositionInfo, &gone, sizeof gone) != 0;
        bool touched = false;
        error = CopyInto(handle.Get(), special, false, touched);
        handle.Close();
        if (!deleted) RemoveFile(temp);
        if (error) WriteFailed(fileName, error);
        return;
    }
    bool inPlace = exists && LinkCount(target) > 1;
    DWORD error = 0;
    THandle handle;
    std::string temp = CreateTemp(ExtractFilePath(fileName), handle, error);
    if (temp.empty()) {
        if (!exists) CreateFailed(fileName, SystemErrorText(error));
        inPlace = true;
        temp = CreateTemp(SystemTempFolder(), handle, error);
        if (temp.empty()) CreateFailed(fileName, SystemErrorText(error));
    }
    WriteAndFlush(handle, temp, fileName, write, true);
    std::wstring wideTemp = SystemFileName(temp);
    if (inPlace) {
        HANDLE out = ::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) {
            error = ::GetLastError();
            handle.Close();
            ::DeleteFileW(wideTemp.c_str());
            CreateFailed(fileName, SystemErrorText(error));
        }
        bool touched = false;
        error = CopyInto(handle.Get(), out, true, touched);
        handle.Close();
        if (error && touched) WriteFailedKept(fileName, SystemErrorText(error), temp);
        if (!::DeleteFileW(wideTemp.c_str()) && !error) RemoveFailed(temp, SystemErrorText(::GetLastError()));
        if (error) WriteFailed(fileName, error);
        return;
    }
    handle.Close();
    if (exists) {
        error = ReplaceFileCall(FullName(target), FullName(wideTemp));
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            // The old file has left the name (gone, or under another name) and the new
            // one still has the temporary name: it is the only copy of the picture.
            if (::MoveFileExW(wideTemp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return;
            throw EWriteError(Format("Cannot replace file \"%s\": %s; the new content is kept in \"%s\"", fileName.c_str(),
                                     SystemErrorText(::GetLastError()).c_str(), temp.c_str()));
        }
    }
    BOOL done = exists ? error == 0 : ::MoveFileExW(wideTemp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!done) {
        if (!exists) error = ::GetLastError();
        ::DeleteFileW(wideTemp.c_str());
        if (!exists) CreateFailed(fileName, SystemErrorText(error));
        throw EWriteError(Format("Cannot replace file \"%s\": %s", fileName.c_str(), SystemErrorText(error).c_str()));
    }
}

#else

namespace {
// The kernel's own limit on links followed while opening one name.
constexpr int kMaxLinkHops = 40;
// The extended attribute every file of an SELinux system has, which a new file in
// the same folder is given too: the only one whose loss does not keep a rename out.
const char* const kSelinuxAttribute = "security.selinux";

uint64_t ProcessId() { return static_cast<uint64_t>(::getpid()); }

void RemoveFile(const std::string& name) { ::unlink(name.c_str()); }

// What the save itself tells apart beside the system's errors, and their texts.
constexpr int kLocked = -1;     // another holds a lock on the file, past the wait
constexpr int kLeased = -2;     // another holds a lease on the file, past the wait
constexpr int kReadShort = -3;  // the temporary file read back short of its size
const char* const kLockedText = "another program holds it locked";
const char* const kLeasedText = "another program holds a lease on it and has not given it up";
const char* const kReadShortText = "the temporary file read back short";

std::string ErrnoText(int err) {
    switch (err) {
        case kLocked: return kLockedText;
        case kLeased: return kLeasedText;
        case kReadShort: return kReadShortText;
        default: return std::strerror(err);
    }
}

[[noreturn]] void CreateFailed(const std::string& fileName, int err) {
    throw EFCreateError(Format("Cannot create file \"%s\": %s", fileName.c_str(), ErrnoText(err).c_str()));
}

[[noreturn]] void WriteFailed(const std::string& fileName, int err) {
    throw EWriteError(Format("Cannot write to file \"%s\": %s", fileName.c_str(), ErrnoText(err).c_str()));
}

// A temporary file: its name, and the descriptor that created it, through which
// alone it is written and read.
struct TTemp {
    std::string name;
    THandle fd;
};

// Flushes what was written to fd to the disk, with the file's own data (all) or
// only what reading it back needs; returns the error, 0 when all went well or the
// file is of a kind that has nothing to flush.
int FlushToDisk(int fd, bool all) {
    while ((all ? ::fsync(fd) : ::fdatasync(fd)) != 0) {
        if (errno == EINTR) continue;
        return errno == EINVAL ? 0 : errno;
    }
    return 0;
}

// Flushes the folder (empty: the current one, else ending in a separator), so that
// the name just given to a file in it is on the disk. A flush that fails, or a
// folder this user cannot open for reading, leaves the save a success: the file
// has its name and its bytes are on the disk, so the old file is gone whatever is
// reported, and the picture is in place (databases treat a failed flush of a
// folder so too).
void FlushFolder(const std::string& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)FlushToDisk(fd, true);
    ::close(fd);
}

// Locks the whole of the file open as fd for writing (an open-file-description
// lock, held until fd closes); 0 when it is locked, kLocked when it could not be.
// The lock is never waited on: while another holds a lock on the file (another
// save, a program reading it, a POSIX lock of this very process, which a wait
// would never see go), it is asked for again for SaveWaitMilliseconds at most.
// Where the system or the file system has no such locks, the file is written
// unlocked.
int LockForWriting(int fd) {
#ifdef F_OFD_SETLK
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;
    const bool locked = AttemptForAWhile([&] {
        int r;
        while ((r = ::fcntl(fd, F_OFD_SETLK, &whole)) != 0 && errno == EINTR) {
        }
        return r == 0 || (errno != EAGAIN && errno != EACCES);
    });
    return locked ? 0 : kLocked;
#else
    (void)fd;
    return 0;
#endif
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

// Makes temp a new, empty file in folder (empty: the current one, else ending in a
// separator) under a name nobody has, created as a plain create makes a file: mode
// is reduced by the umask (or the folder's default ACL). The descriptor that
// created it stays open: the file is written and read through it alone, so that
// another process that swaps its name for a link changes nothing the save writes.
// False, with err set, when none can be made.
bool CreateTemp(TTemp& temp, const std::string& folder, mode_t mode, int& err) {
    int fd = -1;
    temp.name = MakeTemp(
        folder,
        [&fd, mode](const std::string& name) {
            fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            return fd >= 0 ? 0 : errno;
        },
        [](int e) { return e == EEXIST; }, err);
    if (temp.name.empty()) return false;
    temp.fd.Reset(fd);
    return true;
}

// A temporary file in the system's temporary folder: the one TMPDIR names, or /tmp
// when that one takes none (it may not exist).
bool CreateInTempFolder(TTemp& temp, int& err) {
    const char* dir = std::getenv("TMPDIR");
    if (dir && *dir) {
        std::string d = dir;
        if (d.back() != '/') d += '/';
        if (CreateTemp(temp, d, 0600, err)) return true;
    }
    return CreateTemp(temp, "/tmp/", 0600, err);
}

// True when the folder is append-only: a file made in it can be neither renamed
// nor removed.
bool AppendOnly(const std::string& folder) {
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool append = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
    ::close(fd);
    return append;
#else
    (void)folder;
    return false;
#endif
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

// Opens target for writing without blocking (flags added): a FIFO that no process
// reads from is refused at once instead of blocking the caller until one comes.
// A file another program holds a lease on is opened again until the holder has
// given it up (the first open asked it to), as a plain open waits, but for
// SaveWaitMilliseconds at most (kLeased then). The writes themselves wait for the
// reader as usual. Returns -1 with err set when it cannot be opened.
int OpenForWriting(const std::string& target, int flags, int& err) {
    int fd = -1;
    AttemptForAWhile([&] {
        while ((fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, 0666)) < 0 && errno == EINTR) {
        }
        err = fd < 0 ? errno : 0;
        return err != EWOULDBLOCK;
    });
    if (fd < 0) {
        if (err == EWOULDBLOCK) err = kLeased;
        return -1;
    }
    int now = ::fcntl(fd, F_GETFL);
    if (now >= 0) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    return fd;
}

// Opens the special file target for writing, refusing a FIFO without a reader.
int OpenSpecial(const std::string& target, const std::string& fileName) {
    int err = 0;
    int fd = OpenForWriting(target, O_CREAT, err);
    if (fd < 0) {
        struct stat st;
        if (err == ENXIO && ::stat(target.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            throw EFCreateError(Format("Cannot create file \"%s\": No process reads from the pipe", fileName.c_str()));
        CreateFailed(fileName, err);
    }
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

// Writes the whole of in (from its start, up to the size it has) into out and
// closes out (unless keepOpen); returns the error, 0 when all went well (kLocked
// when out stayed locked by another, kReadShort when in ended early). A regular
// out is locked (see LockForWriting) and written from its start, over what it held: the room the new
// content needs is reserved first where the file system can, so that a full disk
// is reported before a byte of the old content changes, what lies beyond the new
// end is cut off at the end, and the bytes are flushed to the disk; touched tells
// whether it changed. Anything else (a device, a pipe) is written in sequence.
int CopyInto(int in, THandle& out, bool& touched, bool keepOpen = false) {
    touched = false;
    struct stat src, dst;
    int err = 0;
    if (::fstat(out.Get(), &dst) != 0) err = errno;
    const bool regular = !err && S_ISREG(dst.st_mode);
    // Its size is read once the lock is held: another save may have changed it.
    if (regular) err = LockForWriting(out.Get());
    if (!err && (::fstat(in, &src) != 0 || ::fstat(out.Get(), &dst) != 0)) err = errno;
#ifdef __linux__
    if (!err && regular && src.st_size > 0 && ::fallocate(out.Get(), FALLOC_FL_KEEP_SIZE, 0, src.st_size) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        err = errno;
        (void)!::ftruncate(out.Get(), dst.st_size);  // gives back what was reserved beyond the end
    }
#endif
    off_t offset = 0;
    if (!err) {
        TCopyBuffer buf;
        TPipeSignalGuard guard;
        // Done when the temporary file's whole size is copied: a read that returns
        // less reads on, one that finds its end before is a failed write.
        while (offset < src.st_size) {
            ssize_t n = ::pread(in, buf.Data(), static_cast<size_t>(std::min<off_t>(static_cast<off_t>(buf.Size()), src.st_size - offset)),
                                offset);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                err = n < 0 ? errno : kReadShort;
                break;
            }
            for (ssize_t done = 0; done < n && !err;) {
                ssize_t w = regular ? ::pwrite(out.Get(), buf.Data() + done, static_cast<size_t>(n - done), offset)
                                    : ::write(out.Get(), buf.Data() + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) err = w < 0 ? errno : ENOSPC;
                else {
                    done += w;
                    offset += w;
                    touched = true;
                }
            }
            if (err) break;
        }
        if (err == EPIPE) guard.Consume();
    }
    if (!err && regular && offset < dst.st_size && ::ftruncate(out.Get(), offset) != 0) err = errno;
    if (!err && regular) err = FlushToDisk(out.Get(), false);
    if (keepOpen) return err;
    if (!out.Close() && !err && errno != EINTR) err = errno;  // a device or network file may report its failure here
    return err;
}

// Writes the finished bytes of temp into out, the user's file (fileName; created
// names it when the save made it), then removes temp. Until the copy has gone
// through, temp holds the only whole copy of the new content: it is flushed to the
// disk first, and when the copy fails after the file changed, it is kept and named
// in what is raised.
void WriteInto(TTemp& temp, THandle& out, const std::string& fileName, const std::string& created) {
    int err = FlushToDisk(temp.fd.Get(), false);
    if (err) {
        out.Close();
        temp.fd.Close();
        ::unlink(temp.name.c_str());
        if (!created.empty()) ::unlink(created.c_str());
        WriteFailed(fileName, err);
    }
    bool touched = false;
    err = CopyInto(temp.fd.Get(), out, touched);
    temp.fd.Close();
    if (err && touched) WriteFailedKept(fileName, ErrnoText(err), temp.name);
    if (err) {
        ::unlink(temp.name.c_str());
        if (!created.empty()) ::unlink(created.c_str());
        WriteFailed(fileName, err);
    }
    if (::unlink(temp.name.c_str()) != 0) RemoveFailed(temp.name, ErrnoText(errno));
}

// Gives the file open as fd, made without a name (O_TMPFILE), the name target:
// through the descriptor itself, or its link under /proc where the system asks for
// that. False, with err set, when it cannot.
bool GiveName(int fd, const std::string& target, int& err) {
#if defined(__linux__) && defined(AT_EMPTY_PATH)
    if (::linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) return true;
    err = errno;
    if (err == EEXIST) return false;
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, own.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) err = EEXIST;
#else
    (void)fd;
    (void)target;
    err = ENOSYS;
#endif
    return false;
}

// Makes the new file target, in an append-only folder, from the finished bytes of
// temp, then removes temp. The file is made without a name in that folder, filled
// and flushed, and only then given the name, so that a write that fails (a full
// disk) leaves no empty file that the folder would keep from being removed. Where
// the system cannot make a file without a name or give it one, the file is created
// by its name as a plain create makes it and written into.
void CreateWithoutName(TTemp& temp, const std::string& target, const std::string& fileName) {
#if defined(__linux__) && defined(O_TMPFILE)
    const std::string folder = ExtractFilePath(target);
    THandle made;
    made.Reset(::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (made.Get() >= 0) {
        bool touched = false;
        int err = CopyInto(temp.fd.Get(), made, touched, true);
        int named = 0;
        if (!err && GiveName(made.Get(), target, named)) {
            made.Close();
            temp.fd.Close();
            if (::unlink(temp.name.c_str()) != 0) RemoveFailed(temp.name, ErrnoText(errno));
            FlushFolder(folder);
            return;
        }
        if (err || named == EEXIST) {
            // A write that failed, or a name another process made meanwhile: the file
            // without a name goes with its descriptor.
            made.Close();
            temp.fd.Close();
            ::unlink(temp.name.c_str());
            if (err) WriteFailed(fileName, err);
            CreateFailed(fileName, named);
        }
    }
#endif
    THandle out;
    int err = 0;
    out.Reset(OpenForWriting(target, O_CREAT | O_EXCL, err));
    if (out.Get() < 0) {
        temp.fd.Close();
        ::unlink(temp.name.c_str());
        CreateFailed(fileName, err);
    }
    WriteInto(temp, out, fileName, target);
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

// True when name is still the file open as fd.
bool StillNames(const std::string& name, int fd) {
    struct stat named, own;
    return ::lstat(name.c_str(), &named) == 0 && ::fstat(fd, &own) == 0 && named.st_dev == own.st_dev && named.st_ino == own.st_ino;
}
}  // namespace

void SaveFileReplacing(const std::string& fileName, const std::function<void(TStream& out)>& write) {
    // What a plain write would open, through every link as the kernel follows them.
    // A name the kernel will not follow for this user (a link that another user left
    // in a sticky folder) is refused as a plain open refuses it.
    struct stat st;
    bool exists = ::stat(fileName.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) CreateFailed(fileName, errno);
    if (exists && S_ISDIR(st.st_mode)) CreateFailed(fileName, EISDIR);
    int err = 0;
    THandle out;
    TTemp temp;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or pipe is written into, opened first: one that cannot take the
        // data refuses it before anything is made.
        out.Reset(OpenSpecial(fileName, fileName));
        if (!CreateInTempFolder(temp, err)) CreateFailed(fileName, err);
        WriteTemp(temp.fd.Get(), temp.name, fileName, write);
        // The name goes at once, so that nothing is left behind even when the process
        // ends while it waits on a reader.
        int removed = ::unlink(temp.name.c_str()) == 0 ? 0 : errno;
        bool touched = false;
        err = CopyInto(temp.fd.Get(), out, touched);
        if (err) WriteFailed(fileName, err);
        if (removed) RemoveFailed(temp.name, ErrnoText(removed));
        return;
    }

    // A file the user may not write is refused as a plain write refuses it, before
    // anything is made (a rename could replace it all the same). An open for writing
    // answers exactly where an access check may not (an ACL, on a system that tells
    // from the mode bits alone), and with O_CREAT as a plain create makes it, the
    // kernel refuses what it protects in sticky folders (another user's file there);
    // a file written into is written through it.
    if (exists) {
        out.Reset(OpenForWriting(fileName, O_CREAT, err));
        if (out.Get() < 0) CreateFailed(fileName, err);
    }
    bool throughProc = false;
    std::string target = FollowLinks(fileName, throughProc);
    bool inPlace = exists && KeepsOutRename(target, throughProc, st);
    // Made beside the target, where the rename needs it and where a full disk shows;
    // for a file written into, in the temporary folder when its own folder takes no
    // new file, or takes one but never gives it back (append-only).
    // (Writable by its owner while it is written, whatever the old file's mode.)
    const std::string folder = ExtractFilePath(target);
    const bool appendOnly = !(inPlace && throughProc) && AppendOnly(folder);
    if ((inPlace && throughProc) || appendOnly || !CreateTemp(temp, folder, exists ? (st.st_mode & 0066) | 0600 : 0666, err)) {
        if (!exists && !appendOnly) CreateFailed(fileName, err);
        inPlace = true;
        if (!CreateInTempFolder(temp, err)) CreateFailed(fileName, err);
    }
    WriteTemp(temp.fd.Get(), temp.name, fileName, write);

    if (!inPlace && exists) {
        // The owner, group and mode of the file replaced; a file whose owner or group
        // cannot be given to the new one (another user's, as anyone but root) is
        // written into instead.
        struct stat made;
        const int fd = temp.fd.Get();
        inPlace = ::fstat(fd, &made) != 0 ||
                  ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) && ::fchown(fd, st.st_uid, st.st_gid) != 0) ||
                  ::fchmod(fd, st.st_mode & 07777) != 0;
    }
    if (!inPlace) {
        // In a folder others may write to, the name may lead elsewhere by now: only
        // the file written is put in place, and a name that is no longer it stays
        // where it is.
        // The new bytes (with the owner and mode given) are on the disk before the file
        // takes the name, and the name after.
        err = FlushToDisk(temp.fd.Get(), true);
        if (err) {
            ::unlink(temp.name.c_str());
            WriteFailed(fileName, err);
        }
        if (!StillNames(temp.name, temp.fd.Get()))
            throw EWriteError(Format("Cannot replace file \"%s\": its temporary file was replaced by another", fileName.c_str()));
        if (::rename(temp.name.c_str(), target.c_str()) == 0) {
            FlushFolder(folder);
            return;
        }
        err = errno;
        // A file mounted on its own (busy, or of another file system), or one the
        // folder's sticky bit keeps from being replaced, is written into.
        if (!exists || (err != EBUSY && err != EXDEV && err != EPERM && err != EACCES)) {
            ::unlink(temp.name.c_str());
            if (!exists) CreateFailed(fileName, err);
            throw EWriteError(Format("Cannot replace file \"%s\": %s", fileName.c_str(), ErrnoText(err).c_str()));
        }
    }
    // Written into as a plain write would (opened by the name given, through its
    // links, neither created nor cut short at the open), from the finished bytes;
    // a new file in an append-only folder is made there whole before it has the name.
    if (!exists) CreateWithoutName(temp, target, fileName);
    else WriteInto(temp, out, fileName, std::string());
}

#endif

}  // namespace lx
