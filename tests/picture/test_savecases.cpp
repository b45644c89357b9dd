// Saves under ordinary and unusual conditions, one table of cases run for every
// file writer of the library: a save does what a plain write of the file would
// (the same file gets the new bytes, keeps its owner, group and mode, and other
// names see them), and one that fails leaves the old file as it was and names the
// user's file, or, where a write into the file failed part-way, a file that holds
// the new content. Each save runs in a child process of its own, so that it can be
// made as another user, under a file-size limit, in a mount namespace or with
// faults armed (a write or a flush that fails, a read of the temporary file that
// ends early, a temporary file swapped for a link, a second save into the same
// file, a lock or a lease another process holds on the file), and leaves no
// descriptor open.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/filenames.h"
#include "base/filesave.h"
#include "base/streams.h"
#include "formats/targagraphic.h"
#include "picture/lxpicture.h"
#include "tests/common/testutil.h"
#ifdef _WIN32
#include <windows.h>  // after the library's headers, whose colour helpers it would hide
#endif

#ifndef _WIN32
// Faults a case arms in its child process, met by the library's own calls: the
// test program's definitions of open, pwrite, pread, fsync, fdatasync and fcntl
// come before the system's, to which they pass every call (but the flushes, below).
namespace {
// A write into this file (device and inode) writes 1000 bytes at most, and the
// one after it fails with EIO: a write that fails part-way.
dev_t gFailDev = 0;
ino_t gFailIno = 0;
int gFailWrites = 0;
// The first temporary file the save makes is swapped for a link to this file
// just after it was made, as another user of the folder could.
char gSwapTo[4096] = "";
// A flush of this kind fails with EIO (the case's file: gFlushDev, gFlushIno).
enum TFailFlush { flushNone, flushFiles, flushCasesFile, flushFolders };
TFailFlush gFailFlush = flushNone;
dev_t gFlushDev = 0;
ino_t gFlushIno = 0;

// A second save into the user's file while the first writes into it: once armed,
// the first write into the file (dev, ino) writes 1000 bytes, then starts save on
// a thread of its own and goes on once that save has ended or asks for the lock
// on the file.
struct TRace {
    dev_t dev = 0;
    ino_t ino = 0;
    bool armed = false;
    std::function<void()> save;
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    bool running = false, ended = false, waits = false;
    std::string raised;
};
TRace gRace;

// Reads of the save's temporary files (named .lx-...): as they are, cut 100 bytes
// short of the file's end (as a FUSE file system was seen to read them), or given
// out in pieces of 1000 bytes at most.
enum TTempReads { readsWhole, readsCut, readsInPieces };
TTempReads gTempReads = readsWhole;

// A descriptor written to once, when the save first finds the lock it asks for
// held by another: the process holding it then gives it up (-1: none).
int gLockFoundHeld = -1;

bool IsTempFile(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    return std::strstr(target, "/.lx-") != nullptr;
}

void RunSecondSave() {
    std::unique_lock<std::mutex> hold(gRace.lock);
    gRace.running = true;
    gRace.thread = std::thread([] {
        std::string raised;
        try {
            gRace.save();
        } catch (const std::exception& e) {
            raised = e.what();
        }
        std::lock_guard<std::mutex> end(gRace.lock);
        gRace.raised = raised;
        gRace.ended = true;
        gRace.changed.notify_all();
    });
    gRace.changed.wait(hold, [] { return gRace.ended || gRace.waits; });
}

template <class Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    static const auto next = Next<int (*)(const char*, int, ...)>("open");
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    int fd = next(path, flags, mode);
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    if (fd >= 0 && gSwapTo[0] && (flags & O_EXCL) && std::strncmp(base, ".lx-", 4) == 0) {
        int err = errno;
        if (::unlink(path) == 0 && ::symlink(gSwapTo, path) == 0) gSwapTo[0] = '\0';
        errno = err;
    }
    return fd;
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    struct stat st;
    if (gRace.armed && ::fstat(fd, &st) == 0 && st.st_ino == gRace.ino && st.st_dev == gRace.dev) {
        gRace.armed = false;
        ssize_t done = next(fd, buf, std::min<size_t>(n, 1000), offset);
        RunSecondSave();
        return done;
    }
    if (gFailIno && ::fstat(fd, &st) == 0 && st.st_ino == gFailIno && st.st_dev == gFailDev) {
        if (gFailWrites++ > 0) {
            errno = EIO;
            return -1;
        }
        n = std::min<size_t>(n, 1000);
    }
    return next(fd, buf, n, offset);
}

extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
    static const auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    struct stat st;
    if (gTempReads != readsWhole && IsTempFile(fd) && ::fstat(fd, &st) == 0) {
        if (gTempReads == readsInPieces) n = std::min<size_t>(n, 1000);
        else n = offset >= st.st_size - 100 ? 0 : std::min<size_t>(n, static_cast<size_t>(st.st_size - 100 - offset));
    }
    return next(fd, buf, n, offset);
}

namespace {
bool FlushFails(int fd) {
    struct stat st;
    if (gFailFlush == flushNone || ::fstat(fd, &st) != 0) return false;
    switch (gFailFlush) {
        case flushFiles: return S_ISREG(st.st_mode);
        case flushCasesFile: return st.st_ino == gFlushIno && st.st_dev == gFlushDev;
        case flushFolders: return S_ISDIR(st.st_mode);
        default: return false;
    }
}
}  // namespace

// A flush not armed to fail returns at once, as on a file system that keeps
// nothing in memory: what reaches the disk cannot be seen from a test, and the
// table's saves would each wait on the disk.
extern "C" int fsync(int fd) {
    if (!FlushFails(fd)) return 0;
    errno = EIO;
    return -1;
}

extern "C" int fdatasync(int fd) {
    if (!FlushFails(fd)) return 0;
    errno = EIO;
    return -1;
}

namespace {
// A save finds the lock it asks for held: the second save of a race, on the file
// the first one holds; or a save waiting for another process to give its lock up.
int PassFcntl(int (*next)(int, int, ...), int fd, int cmd, va_list args) {
    void* arg = va_arg(args, void*);
    int r = next(fd, cmd, arg);
#ifdef F_OFD_SETLK
    if (cmd == F_OFD_SETLK && r != 0 && (errno == EAGAIN || errno == EACCES)) {
        const int err = errno;
        {
            std::lock_guard<std::mutex> hold(gRace.lock);
            if (gRace.running && !gRace.ended && gRace.thread.get_id() == std::this_thread::get_id()) {
                gRace.waits = true;
                gRace.changed.notify_all();
            }
        }
        if (gLockFoundHeld >= 0) {
            ssize_t w = ::write(gLockFoundHeld, "x", 1);
            (void)w;
            gLockFoundHeld = -1;
        }
        errno = err;
    }
#endif
    return r;
}
}  // namespace

extern "C" int fcntl(int fd, int cmd, ...) {
    static const auto next = Next<int (*)(int, int, ...)>("fcntl");
    va_list args;
    va_start(args, cmd);
    int r = PassFcntl(next, fd, cmd, args);
    va_end(args);
    return r;
}

extern "C" int fcntl64(int fd, int cmd, ...) {
    static const auto next = Next<int (*)(int, int, ...)>("fcntl64");
    va_list args;
    va_start(args, cmd);
    int r = PassFcntl(next, fd, cmd, args);
    va_end(args);
    return r;
}
#endif

namespace lx {
namespace {

using test::ReadBytes;
using test::WriteBytes;

std::unique_ptr<TLxBitmap> Noise(int w, int h, unsigned seed = 5) {
    auto b = std::make_unique<TLxBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->SetPixel(x, y, rng() & 0xFFFFFF);
    return b;
}

// One file writer of the library: the front end's rows (by the name's extension,
// or by the row's own class for a name without it, such as /dev/stdout), the Targa
// writer through its class, and the memory stream's raw bytes.
struct TWriter {
    std::string name, ext;
    std::function<void(const TLxBitmap&, const std::string&)> save;
};

bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && LowerCase(s.substr(s.size() - end.size())) == end;
}

std::vector<TWriter> Writers() {
    std::vector<TWriter> out;
    for (const TPictureRow& row : PictureSaveRows()) {
        auto create = row.Create;
        std::string ext = row.Extension;
        out.push_back({std::string("TLxPicture ") + ext, ext, [create, ext](const TLxBitmap& image, const std::string& path) {
                           if (EndsWith(path, ext)) {
                               TLxPicture pic;
                               pic.Bitmap = std::make_unique<TLxBitmap>();
                               pic.Bitmap->Assign(&image);
                               pic.SaveToFile(path);
                           } else {
                               std::unique_ptr<TLxBitmap> own = create();
                               own->Assign(&image);
                               own->SaveToFile(path);
                           }
                       }});
    }
    out.push_back({"TTargaGraphic", ".tga", [](const TLxBitmap& image, const std::string& path) {
                       TTargaGraphic tga;
                       tga.Assign(&image);
                       tga.SaveToFile(path);
                   }});
    out.push_back({"TMemoryStream", ".bin", [](const TLxBitmap& image, const std::string& path) {
                       TMemoryStream m;
                       for (int y = 0; y < image.GetHeight(); ++y) m.WriteBuffer(image.GetScanLine(y), image.GetWidth() * 3);
                       m.SaveToFile(path);
                   }});
    return out;
}

#ifndef _WIN32

constexpr uid_t kNobody = 65534;
constexpr mode_t kChildUmask = 027;
const std::vector<uint8_t> kOld(300, 0xAB);

enum TWho {
    whoAny,     // the user running the tests
    whoRoot,    // root: the case needs it (another user's file)
    whoNobody,  // an unprivileged user (65534), which only root can become
    whoMount,   // root in a mount namespace of its own
};

// What a case works with: its folder, the temporary folder the save is given
// (TMPDIR, sticky like /tmp), the writer, the bytes it writes into a new file.
struct TRun {
    std::string dir, tmp, name;  // name: what the save is given
    const TWriter* writer = nullptr;
    const TLxBitmap* image = nullptr;
    std::vector<uint8_t> expected;
    int fds[2] = {-1, -1};  // a pipe of the case, made before the child starts
    ino_t ino = 0;
    // Another process holding a lock or a lease on the case's file until release
    // is written to or closed; held: "" once it holds it, else why it cannot.
    pid_t holder = -1;
    int release = -1;
    std::string held;
    std::string Path(const std::string& rel) const { return dir + "/" + rel; }
};

struct TCase {
    const char* name;
    TWho who;
    // Makes the case's files (as root where the case needs it); returns the name to save to.
    std::function<std::string(TRun&)> setup;
    // In the child, before the save: what only that process may change. A message
    // starting with "skip:" skips the case.
    std::function<std::string(TRun&)> before;
    // In the child after the save (what only it can see); its text is added to the outcome.
    std::function<std::string(TRun&)> after;
    // The save's outcome: what it raised ("" for nothing), and then the files.
    std::function<void(TRun&, const std::string& raised)> check;
};

struct stat StatOf(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& f : test::ListFiles(dir)) out.push_back(ExtractFileName(f));
    std::sort(out.begin(), out.end());
    return out;
}

// The name saved to, in the folder of the case, with the writer's extension.
std::string Named(TRun& r, const std::string& stem) { return r.Path(stem + r.writer->ext); }

// An existing file of the old content, with its mode and owner.
std::string OldFile(TRun& r, const std::string& stem, mode_t mode, uid_t uid = static_cast<uid_t>(-1), gid_t gid = static_cast<gid_t>(-1)) {
    std::string path = Named(r, stem);
    WriteBytes(path, kOld);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    if (uid != static_cast<uid_t>(-1)) EXPECT_EQ(::chown(path.c_str(), uid, gid), 0);
    r.ino = StatOf(path).st_ino;
    return path;
}

// The case's file (mode 0640) with a second name, "other": a file written into.
std::string HardLinked(TRun& r) {
    std::string path = OldFile(r, "t", 0640);
    EXPECT_EQ(::link(path.c_str(), Named(r, "other").c_str()), 0);
    return path;
}

// The user's writable file in a folder of its own that it may not write to.
std::string OldFileInReadOnlyFolder(TRun& r) {
    EXPECT_EQ(::mkdir(r.Path("ro").c_str(), 0755), 0);
    std::string path = OldFile(r, "ro/t", 0644, kNobody, kNobody);
    EXPECT_EQ(::chown(r.Path("ro").c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(::chmod(r.Path("ro").c_str(), 0555), 0);
    return path;
}

std::string ReadAll(int fd) {
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) got.append(buf, static_cast<size_t>(n));
    return got;
}

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The file holds the writer's bytes; its mode and owner are as given.
void ExpectNew(const TRun& r, const std::string& path, mode_t mode, uid_t uid, gid_t gid) {
    EXPECT_TRUE(ReadBytes(path) == r.expected) << path << " does not hold the new content";
    struct stat st = StatOf(path);
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
    EXPECT_EQ(st.st_uid, uid) << path;
    EXPECT_EQ(st.st_gid, gid) << path;
}

void ExpectOld(const std::string& path) { EXPECT_TRUE(ReadBytes(path) == kOld) << path << " lost its old content"; }

// The save raised nothing, or the message given.
void ExpectRaised(const std::string& raised, const std::string& message) { EXPECT_EQ(raised, message); }

std::string LimitFileSize(TRun&) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = {64, 64};
    return ::setrlimit(RLIMIT_FSIZE, &small) == 0 ? "" : "cannot limit the file size";
}

std::string TooLarge(const std::string& path) { return "Cannot write to file \"" + path + "\": File too large"; }

// A mount namespace of the child's own, whose mounts go with it.
std::string OwnMounts(TRun&) {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("skip: no mount namespace: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return std::string("skip: ") + std::strerror(errno);
    return "";
}

// The next write into the case's file fails part-way.
std::string FailWriteInto(TRun& r) {
    struct stat st;
    if (::stat(r.name.c_str(), &st) != 0) return "cannot find the file";
    gFailDev = st.st_dev;
    gFailIno = st.st_ino;
    gFailWrites = 0;
    return "";
}

const char* const kKeptIn = "; the new content is kept in \"";

// The file that what was raised names as holding the new content ("" for none).
std::string KeptIn(const std::string& raised) {
    size_t at = raised.find(kKeptIn);
    if (at == std::string::npos || raised.back() != '"') return "";
    at += std::strlen(kKeptIn);
    return raised.substr(at, raised.size() - 1 - at);
}

// A write into the file failed part-way (for the reason given): what was raised
// names the file, and a file of the folder given that holds the new content.
void ExpectKept(const TRun& r, const std::string& raised, const std::string& folder,
                const std::string& reason = "Input/output error") {
    const std::string kept = KeptIn(raised);
    EXPECT_EQ(raised, "Cannot write to file \"" + r.name + "\": " + reason + kKeptIn + kept + "\"");
    EXPECT_EQ(ExtractFilePath(kept), folder + "/");
    EXPECT_TRUE(::access(kept.c_str(), F_OK) == 0 && ReadBytes(kept) == r.expected) << kept << " does not hold the new content";
}

// The access check of a kernel without faccessat2: the C library then asks the
// kernel with the real user's rights.
std::string WithoutFaccessat2(TRun&) {
#if defined(__linux__) && defined(__NR_faccessat2)
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_faccessat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return std::string("skip: cannot filter system calls: ") + std::strerror(errno);
    return "";
#else
    return "skip: no faccessat2 to take away";
#endif
}

// The folder fs/ao on a tmpfs of the child's own, append-only: a file made in it
// can be neither renamed nor removed. With old, the case's file is made in it first;
// with full, the tmpfs is filled until the new content no longer fits.
std::string AppendOnlyFolder(TRun& r, bool old, bool full = false) {
    std::string own = OwnMounts(r);
    if (!own.empty()) return own;
    std::string fs = r.Path("fs"), folder = r.Path("fs/ao");
    if (::mkdir(fs.c_str(), 0755) != 0 || ::mount("lxsave", fs.c_str(), "tmpfs", 0, "size=4m") != 0)
        return std::string("skip: cannot mount a tmpfs: ") + std::strerror(errno);
    if (::mkdir(folder.c_str(), 0777) != 0) return "cannot make the folder";
    if (old) WriteBytes(r.name, kOld);
    if (full) {
        struct statvfs vfs;
        const long block = 4096, needed = (static_cast<long>(r.expected.size()) + block - 1) / block;
        if (::statvfs(fs.c_str(), &vfs) != 0 || vfs.f_frsize != static_cast<unsigned long>(block)) return std::string("skip: odd tmpfs");
        long fill = static_cast<long>(vfs.f_bavail) - (needed - 1);
        if (fill < 0) return std::string("skip: the picture is larger than the tmpfs");
        WriteBytes(fs + "/fill", std::vector<uint8_t>(static_cast<size_t>(fill * block), 1));
    }
    int flags = 0;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    bool made = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_APPEND_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0) ::close(fd);
    return made ? std::string() : std::string("skip: no append-only folders here");
}

// In the child after a save into the append-only folder: the file holds the new
// content with the mode given, and nothing else is in the folder.
std::string AppendOnlyOutcome(TRun& r, mode_t mode) {
    std::string text;
    struct stat st;
    if (::stat(r.name.c_str(), &st) != 0 || ReadBytes(r.name) != r.expected) text += " (the file lacks the new content)";
    else if ((st.st_mode & 07777) != mode) text += " (mode 0" + std::to_string((st.st_mode >> 6 & 7) * 100 + (st.st_mode >> 3 & 7) * 10 + (st.st_mode & 7)) + ")";
    for (const std::string& e : Entries(r.Path("fs/ao")))
        if (e != "t" + r.writer->ext) text += " (" + e + " left in the folder)";
    return text;
}

// A setting of the kernel (a file of /proc/sys), "" when it cannot be read.
std::string KernelSetting(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string value = ReadAll(fd);
    ::close(fd);
    return value;
}

// Faults of a flush: of every regular file, of folders, or of the case's file.
std::function<std::string(TRun&)> FailFlush(TFailFlush kind) {
    return [kind](TRun& r) {
        struct stat st;
        if (kind == flushCasesFile) {
            if (::stat(r.name.c_str(), &st) != 0) return std::string("cannot find the file");
            gFlushDev = st.st_dev;
            gFlushIno = st.st_ino;
        }
        gFailFlush = kind;
        return std::string();
    };
}

std::string IoError(const TRun& r) { return "Cannot write to file \"" + r.name + "\": Input/output error"; }

// Both settings with which the kernel protects sticky folders are on (the test of
// the root cases sets them), or the case is skipped.
std::string StickyProtections(TRun&) {
    for (const char* setting : {"/proc/sys/fs/protected_symlinks", "/proc/sys/fs/protected_regular"}) {
        const std::string value = KernelSetting(setting);
        if (value.empty() || value[0] != '1')
            return std::string("skip: ") + (setting + 10) + " is not 1 (it could not be set; root may set it)";
    }
    return "";
}

// A folder sticky and writable by everyone, as /tmp is, owned by root.
std::string StickyFolder(TRun& r) {
    std::string dir = r.Path("sticky");
    EXPECT_EQ(::mkdir(dir.c_str(), 0755), 0);
    EXPECT_EQ(::chmod(dir.c_str(), 01777), 0);
    return dir;
}

// The case's file, with a file of the same folder ("victim") that the temporary
// file is swapped for a link to as it is made.
std::string OldFileAndVictim(TRun& r) {
    OldFile(r, "victim", 0644);
    return OldFile(r, "t", 0644);
}

std::string SwapTempForLink(TRun& r) {
    std::string victim = Named(r, "victim");
    std::snprintf(gSwapTo, sizeof gSwapTo, "%s", victim.c_str());
    return std::string();
}

void ExpectVictimUntouched(TRun& r, const std::string& raised) {
    ExpectRaised(raised, "Cannot replace file \"" + r.name + "\": its temporary file was replaced by another");
    ExpectOld(Named(r, "victim"));
    ExpectOld(r.name);
    EXPECT_FALSE(S_ISLNK(StatOf(r.name).st_mode));
    for (const std::string& e : Entries(r.dir))  // the link the other user left
        if (e.compare(0, 4, ".lx-") == 0) ::unlink(r.Path(e).c_str());
}

// The second picture of a race: another than the case's.
const TLxBitmap& SecondPicture() {
    static std::unique_ptr<TLxBitmap> image = Noise(96, 64, 11);
    return *image;
}

// In the child after a race of two saves into the case's file: both succeeded, and
// the file holds one of the two pictures whole.
std::string RaceOutcome(TRun& r) {
    if (!gRace.running) return " (no second save ran)";
    gRace.thread.join();
    std::string text;
    if (!gRace.raised.empty()) text += " (the second save raised: " + gRace.raised + ")";
    std::string second = Named(r, "second");
    r.writer->save(SecondPicture(), second);
    const std::vector<uint8_t> got = ReadBytes(r.name), other = ReadBytes(second);
    ::unlink(second.c_str());
    if (got != r.expected && got != other) text += " (the file holds neither picture whole)";
    return text;
}

// What another process holds on the case's file while the save runs.
enum THold {
    holdReadLock,      // an open-file-description read lock (a program reading it), given up when asked
    holdLease,         // a read lease (a file server's oplock), never given up
    holdLeaseGivenUp,  // a read lease given up when the kernel says a writer comes
};

// Starts a process of its own that holds what is asked on the file path until
// r.release is written to or closed (by every process: the case's child has it
// too), a lease given up earlier when the kernel asks; r.held tells whether it
// could take it.
void HoldInAnotherProcess(TRun& r, const std::string& path, THold what) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) {
        r.held = "cannot make a pipe";
        return;
    }
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        sigset_t io;
        sigemptyset(&io);
        sigaddset(&io, SIGIO);  // the signal of a lease break, taken below
        ::sigprocmask(SIG_BLOCK, &io, nullptr);
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        int err = fd < 0 ? errno : 0;
        if (!err && what == holdReadLock) {
            struct flock whole = {};
            whole.l_type = F_RDLCK;
            whole.l_whence = SEEK_SET;
            if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) err = errno;
        } else if (!err && ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
            err = errno;
        }
        ssize_t w = ::write(ready[1], &err, sizeof err);
        (void)w;
        if (!err && what == holdLeaseGivenUp) {
            const struct timespec wait = {60, 0};
            if (::sigtimedwait(&io, nullptr, &wait) == SIGIO) ::fcntl(fd, F_SETLEASE, F_UNLCK);
        }
        char c;
        while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    int err = -1;
    if (pid < 0 || ::read(ready[0], &err, sizeof err) != static_cast<ssize_t>(sizeof err)) err = -1;
    ::close(ready[0]);
    r.holder = pid;
    r.release = release[1];
    const char* kind = what == holdReadLock ? "a lock" : "a lease";
    r.held = err == 0 ? "" : err < 0 ? "cannot start the process holding the file" : std::string("skip: cannot take ") + kind + ": " + std::strerror(err);
}

// Ends the process holding the case's file.
void ReleaseHolder(TRun& r) {
    if (r.release >= 0) ::close(r.release);
    r.release = -1;
    if (r.holder > 0) ::waitpid(r.holder, nullptr, 0);
    r.holder = -1;
}

// The case's file, hard-linked (so that it is written into), and another process
// holding what is asked on it.
std::string HardLinkedAndHeld(TRun& r, THold what) {
    std::string path = HardLinked(r);
    HoldInAnotherProcess(r, path, what);
    return path;
}

// In the child: the wait for what another holds on the file is lowered to the
// milliseconds given, and the save timed; after it, one that took as long as the
// bound again (or more) is told.
std::chrono::steady_clock::time_point gSaveStart;
std::function<std::string(TRun&)> BoundLoweredTo(int milliseconds) {
    return [milliseconds](TRun& r) {
        if (!r.held.empty()) return r.held;
        SaveWaitMilliseconds = milliseconds;
        gSaveStart = std::chrono::steady_clock::now();
        return std::string();
    };
}

std::string SavedWithinTheBound(TRun&) {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gSaveStart).count();
    return took < 2 * SaveWaitMilliseconds + 1000 ? std::string() : " (the save took " + std::to_string(took) + " ms)";
}

// In the child: the save finds the lease, or lock, of another held: what the
// kernel's own break of a lease waits for is longer than the save's bound.
std::string LeaseOutlastsTheBound(TRun& r) {
    const std::string breakTime = KernelSetting("/proc/sys/fs/lease-break-time");
    if (breakTime.empty() || std::atoi(breakTime.c_str()) < 3) return "skip: the kernel breaks leases itself within 3 s";
    return BoundLoweredTo(300)(r);
}

std::vector<TCase> Cases() {
    const uid_t me = ::geteuid();
    const gid_t myGroup = ::getegid();
    return {
        {"new file: made with the umask's mode", whoAny, [](TRun& r) { return Named(r, "new"); }, nullptr, nullptr,
         [me, myGroup](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "");
             ExpectNew(r, r.name, 0666 & ~kChildUmask, me, myGroup);
             EXPECT_EQ(Entries(r.dir), std::vector<std::string>{"new" + r.writer->ext});
         }},
        {"existing file: replaced, mode kept", whoAny, [](TRun& r) { return OldFile(r, "t", 0604); }, nullptr, nullptr,
         [me, myGroup](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "");
             ExpectNew(r, r.name, 0604, me, myGroup);
             EXPECT_EQ(Entries(r.dir), std::vector<std::string>{"t" + r.writer->ext});
         }},
        {"another user's file saved by root: owner and group kept", whoRoot,
         [](TRun& r) { return OldFile(r, "t", 0604, kNobody, kNobody); }, nullptr, nullptr,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "");
             ExpectNew(r, r.name, 0604, kNobody, kNobody);
         }},
        {"read-only file of the user's own: refused as a plain write refuses it", whoNobody,
         [](TRun& r) {
             EXPECT_EQ(::chown(r.dir.c_str(), kNobody, kNobody), 0);
             return OldFile(r, "t", 0444, kNobody, kNobody);
         },
         nullptr, nullptr,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "Cannot create file \"" + r.name + "\": Permission denied");
             ExpectOld(r.name);
             EXPECT_EQ(Entries(r.dir), std::vector<std::string>{"t" + r.writer->ext});
         }},
        {"writable file in a folder the user may not write to: written into", whoNobody,
         OldFileInReadOnlyFolder,
         nullptr, nullptr,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "");
             ExpectNew(r, r.name, 0644, kNobody, kNobody);
             EXPECT_EQ(StatOf(r.name).st_ino, r.ino);
             EXPECT_EQ(Entries(r.Path("ro")), std::vector<std::string>{"t" + r.writer->ext});
         }},
        {"new file in a folder the user may not write to: refused, naming it", whoNobody,
         [](TRun& r) {
             EXPECT_EQ(::mkdir(r.Path("ro").c_str(), 0755), 0);
             EXPECT_EQ(::chown(r.Path("ro").c_str(), kNobody, kNobody), 0);
             EXPECT_EQ(::chmod(r.Path("ro").c_str(), 0555), 0);
             return Named(r, "ro/new");
         },
         nullptr, nullptr,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "Cannot create file \"" + r.name + "\": Permission denied");
             EXPECT_TRUE(Entries(r.Path("ro")).empty());
         }},
        {"hard link: both names see the new content", whoAny,
         HardLinked,
         nullptr, nullptr,
         [me, myGroup](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "");
             ExpectNew(r, r.name, 0640, me, myGroup);
             ExpectNew(r, Named(r, "other"), 0640, me, myGroup);
             EXPECT_EQ(StatOf(r.name).st_ino, r.ino);
             EXPECT_EQ(StatOf(r.name).st_nlink, 2u);
         }},
        {"another user's writable file in a sticky folder: written into", whoNobody,
         [](TRun& r) {
             EXPECT_EQ(::mkdir(r.Path("sticky").c_str(), 0755), 0);
             EXPECT_EQ(::chmod(r.Path("sticky").c_str(), 01777), 0);
             return OldFile(r, "sticky/t", 0666, 0, 0);
         },
         nullptr, nullptr,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "");
             ExpectNew(r, r.name, 0666, 0, 0);
             EXPECT_EQ(Entries(r.Path("sticky")), std::vector<std::string>{"t" + r.writer->ext});
         }},
        {"symbolic link: its target replaced, the link stays", whoAny,
         [](TRun& r) {
             OldFile(r, "t", 0604);
             EXPECT_EQ(::symlink(("t" + r.writer->ext).c_str(), Named(r, "link").c_str()), 0);
             return Named(r, "link");
         },
         nullptr, nullptr,
         [me, myGroup](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "");
             ExpectNew(r, Named(r, "t"), 0604, me, myGroup);
             EXPECT_TRUE(S_ISLNK(StatOf(r.name).st_mode));
         }},
        {"FIFO with a reader: the reader gets the bytes", whoAny,
         [](TRun& r) {
             std::string path = Named(r, "fifo");
             EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
             r.fds[0] = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             EXPECT_GE(r.fds[0], 0);
             return path;
         },
         nullptr, nullptr,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "");
             EXPECT_TRUE(ReadAll(r.fds[0]) == Str(r.expected));
             EXPECT_TRUE(S_ISFIFO(StatOf(r.name).st_mode));
         }},
        {"/proc/self/fd/N of a pipe", whoAny,
         [](TRun& r) {
             EXPECT_EQ(::pipe(r.fds), 0);
             return "/proc/self/fd/" + std::to_string(r.fds[1]);
         },
         nullptr, nullptr,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "");
             EXPECT_TRUE(ReadAll(r.fds[0]) == Str(r.expected));
         }},
        {"/dev/stdout, a pipe", whoAny,
         [](TRun& r) {
             EXPECT_EQ(::pipe(r.fds), 0);
             return std::string("/dev/stdout");
         },
         [](TRun& r) { return ::dup2(r.fds[1], 1) == 1 ? "" : "cannot make the pipe standard output"; }, nullptr,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "");
             EXPECT_TRUE(ReadAll(r.fds[0]) == Str(r.expected));
         }},
        {"/dev/stdout, a longer file opened for appending: written into and cut", whoAny,
         [](TRun& r) {
             std::string path = Named(r, "out");
             WriteBytes(path, std::vector<uint8_t>(r.expected.size() + 5000, 0xCD));
             r.ino = StatOf(path).st_ino;
             return std::string("/dev/stdout");
         },
         [](TRun& r) {
             int fd = ::open(Named(r, "out").c_str(), O_WRONLY | O_APPEND);
             return fd >= 0 && ::dup2(fd, 1) == 1 ? "" : "cannot make the file standard output";
         },
         nullptr,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "");
             EXPECT_TRUE(ReadBytes(Named(r, "out")) == r.expected);
             EXPECT_EQ(StatOf(Named(r, "out")).st_ino, r.ino);
             EXPECT_EQ(Entries(r.dir), std::vector<std::string>{"out" + r.writer->ext});
         }},
        {"encoder fails over a file replaced by rename: old file kept, its name raised", whoAny,
         [](TRun& r) { return OldFile(r, "t", 0604); }, LimitFileSize, nullptr,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, TooLarge(r.name));
             ExpectOld(r.name);
             EXPECT_EQ(Entries(r.dir), std::vector<std::string>{"t" + r.writer->ext});
         }},
        {"encoder fails over a hard-linked file: both names kept", whoAny,
         HardLinked,
         LimitFileSize, nullptr,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, TooLarge(r.name));
             ExpectOld(r.name);
             ExpectOld(Named(r, "other"));
             EXPECT_EQ(Entries(r.dir).size(), 2u);
         }},
        {"encoder fails over a file in a folder the user may not write to", whoNobody,
         OldFileInReadOnlyFolder,
         LimitFileSize, nullptr,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, TooLarge(r.name));
             ExpectOld(r.name);
         }},
        {"a write into a hard-linked file fails part-way: the new content kept and named", whoAny,
         HardLinked,
         FailWriteInto, nullptr, [](TRun& r, const std::string& raised) { ExpectKept(r, raised, r.dir); }},
        {"a write into a file in a folder the user may not write to fails part-way: the new content kept and named", whoNobody,
         OldFileInReadOnlyFolder,
         FailWriteInto, nullptr, [](TRun& r, const std::string& raised) { ExpectKept(r, raised, r.tmp); }},
        {"the temporary file swapped for a link as it is made: the file linked to is never written", whoAny, OldFileAndVictim,
         SwapTempForLink, nullptr, ExpectVictimUntouched},
        {"without /proc, the temporary file swapped for a link as it is made: the file linked to is never written", whoMount,
         OldFileAndVictim,
         [](TRun& r) {
             std::string own = OwnMounts(r);
             if (!own.empty()) return own;
             if (::mount("noproc", "/proc", "tmpfs", 0, "size=16k") != 0)
                 return std::string("skip: cannot hide /proc: ") + std::strerror(errno);
             if (::access("/proc/self/fd", F_OK) == 0 || ::access("/dev/fd/0", F_OK) == 0) return std::string("skip: /proc still shows");
             return SwapTempForLink(r);
         },
         nullptr, ExpectVictimUntouched},
        {"the flush before the rename fails: the old file kept, its name raised", whoAny, [](TRun& r) { return OldFile(r, "t", 0604); },
         FailFlush(flushFiles), nullptr,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, IoError(r));
             ExpectOld(r.name);
             EXPECT_EQ(Entries(r.dir), std::vector<std::string>{"t" + r.writer->ext});
         }},
        {"the flush of a new file fails: nothing made", whoAny, [](TRun& r) { return Named(r, "new"); }, FailFlush(flushFiles), nullptr,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, IoError(r));
             EXPECT_TRUE(Entries(r.dir).empty());
         }},
        // The new file is in place with its bytes on the disk: the save succeeded.
        {"the flush of the folder after the rename fails: saved, the new file in place", whoAny,
         [](TRun& r) { return OldFile(r, "t", 0604); }, FailFlush(flushFolders), nullptr,
         [me, myGroup](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "");
             ExpectNew(r, r.name, 0604, me, myGroup);
             EXPECT_EQ(Entries(r.dir), std::vector<std::string>{"t" + r.writer->ext});
         }},
        {"the flush of the folder after a new file took its name fails: saved", whoAny, [](TRun& r) { return Named(r, "new"); },
         FailFlush(flushFolders), nullptr,
         [me, myGroup](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "");
             ExpectNew(r, r.name, 0666 & ~kChildUmask, me, myGroup);
         }},
        {"reads of the temporary file cut 100 bytes short: a failed write, the new content kept and named", whoAny,
         HardLinked,
         [](TRun&) {
             gTempReads = readsCut;
             return std::string();
         },
         nullptr, [](TRun& r, const std::string& raised) { ExpectKept(r, raised, r.dir, "the temporary file read back short"); }},
        {"reads of the temporary file come in pieces: read on, saved whole", whoAny,
         HardLinked,
         [](TRun&) {
             gTempReads = readsInPieces;
             return std::string();
         },
         nullptr,
         [me, myGroup](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "");
             ExpectNew(r, r.name, 0640, me, myGroup);
             ExpectNew(r, Named(r, "other"), 0640, me, myGroup);
         }},
        {"another process holds a read lock on a file written into for good: refused within the bound, the file as it was", whoAny,
         [](TRun& r) { return HardLinkedAndHeld(r, holdReadLock); }, BoundLoweredTo(300), SavedWithinTheBound,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "Cannot write to file \"" + r.name + "\": another program holds it locked");
             ExpectOld(r.name);
             ExpectOld(Named(r, "other"));
             EXPECT_EQ(Entries(r.dir).size(), 2u);
         }},
        {"another process gives its lock up while the save waits: saved", whoAny,
         [](TRun& r) { return HardLinkedAndHeld(r, holdReadLock); },
         [](TRun& r) {
             if (!r.held.empty()) return r.held;
             gLockFoundHeld = r.release;
             return std::string();
         },
         [](TRun&) { return gLockFoundHeld < 0 ? std::string() : std::string(" (the save never found the lock held)"); },
         [me, myGroup](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "");
             ExpectNew(r, r.name, 0640, me, myGroup);
             ExpectNew(r, Named(r, "other"), 0640, me, myGroup);
         }},
        {"the saving process holds a POSIX lock on a file written into: refused within the bound, no deadlock", whoAny,
         HardLinked,
         [](TRun& r) {
             int fd = ::open(r.name.c_str(), O_RDONLY | O_CLOEXEC);  // open until the child ends
             struct flock whole = {};
             whole.l_type = F_RDLCK;
             whole.l_whence = SEEK_SET;
             if (fd < 0 || ::fcntl(fd, F_SETLK, &whole) != 0) return std::string("cannot lock the file");
             return BoundLoweredTo(300)(r);
         },
         SavedWithinTheBound,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "Cannot write to file \"" + r.name + "\": another program holds it locked");
             ExpectOld(r.name);
             EXPECT_EQ(Entries(r.dir).size(), 2u);
         }},
        {"another process holds a lease on the file and gives it up at the break: saved", whoAny,
         [](TRun& r) {
             std::string path = OldFile(r, "t", 0604);
             HoldInAnotherProcess(r, path, holdLeaseGivenUp);
             return path;
         },
         [](TRun& r) { return r.held; }, nullptr,
         [me, myGroup](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "");
             ExpectNew(r, r.name, 0604, me, myGroup);
             EXPECT_EQ(Entries(r.dir), std::vector<std::string>{"t" + r.writer->ext});
         }},
        {"another process holds a lease on the file and never gives it up: refused within the bound, the file as it was", whoAny,
         [](TRun& r) {
             std::string path = OldFile(r, "t", 0604);
             HoldInAnotherProcess(r, path, holdLease);
             return path;
         },
         LeaseOutlastsTheBound, SavedWithinTheBound,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "Cannot create file \"" + r.name + "\": another program holds a lease on it and has not given it up");
             ExpectOld(r.name);
             EXPECT_EQ(StatOf(r.name).st_ino, r.ino);
             EXPECT_EQ(Entries(r.dir), std::vector<std::string>{"t" + r.writer->ext});
         }},
        {"the flush of a hard-linked file written into fails: the new content kept and named", whoAny,
         HardLinked,
         FailFlush(flushCasesFile), nullptr, [](TRun& r, const std::string& raised) { ExpectKept(r, raised, r.dir); }},
        {"two saves at once into a hard-linked file: each succeeds, the file holds one picture whole", whoAny,
         HardLinked,
         [](TRun& r) {
             struct stat st;
             if (::stat(r.name.c_str(), &st) != 0) return std::string("cannot find the file");
             gRace.dev = st.st_dev;
             gRace.ino = st.st_ino;
             gRace.save = [&r] { r.writer->save(SecondPicture(), r.name); };
             SecondPicture();
             gRace.armed = true;
             return std::string();
         },
         RaceOutcome,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "");
             EXPECT_TRUE(ReadBytes(Named(r, "other")) == ReadBytes(r.name));
         }},
        {"TMPDIR naming a folder that does not exist: the system's temporary folder is used", whoNobody,
         OldFileInReadOnlyFolder,
         [](TRun& r) { return ::setenv("TMPDIR", r.Path("missing").c_str(), 1) == 0 ? "" : "cannot set TMPDIR"; }, nullptr,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "");
             ExpectNew(r, r.name, 0644, kNobody, kNobody);
             EXPECT_EQ(StatOf(r.name).st_ino, r.ino);
         }},
        {"read-only file, the real user root and no faccessat2: refused as a plain write refuses it", whoRoot,
         [](TRun& r) {
             EXPECT_EQ(::chown(r.dir.c_str(), kNobody, kNobody), 0);
             return OldFile(r, "t", 0444, kNobody, kNobody);
         },
         [](TRun& r) {
             std::string without = WithoutFaccessat2(r);
             if (!without.empty()) return without;
             return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 && ::setresuid(0, kNobody, 0) == 0
                        ? std::string()
                        : std::string("cannot become the unprivileged user");
         },
         nullptr,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "Cannot create file \"" + r.name + "\": Permission denied");
             ExpectOld(r.name);
             EXPECT_EQ(Entries(r.dir), std::vector<std::string>{"t" + r.writer->ext});
         }},
        {"a link another user left in a sticky folder: refused as the kernel refuses to follow it", whoRoot,
         [](TRun& r) {
             std::string sticky = StickyFolder(r);
             EXPECT_EQ(::mkdir(r.Path("private").c_str(), 0700), 0);
             std::string victim = OldFile(r, "private/victim", 0600);
             std::string link = Named(r, "sticky/t");
             EXPECT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
             EXPECT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);
             return link;
         },
         StickyProtections, nullptr,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "Cannot create file \"" + r.name + "\": Permission denied");
             ExpectOld(Named(r, "private/victim"));
             EXPECT_TRUE(S_ISLNK(StatOf(r.name).st_mode));  // (a listing of the folder would follow it)
             EXPECT_EQ(Entries(r.Path("private")), std::vector<std::string>{"victim" + r.writer->ext});
         }},
        {"another user's file in a sticky folder: refused as the kernel refuses to create it", whoRoot,
         [](TRun& r) {
             StickyFolder(r);
             return OldFile(r, "sticky/t", 0666, kNobody, kNobody);
         },
         StickyProtections, nullptr,
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "Cannot create file \"" + r.name + "\": Permission denied");
             ExpectOld(r.name);
             EXPECT_EQ(StatOf(r.name).st_uid, kNobody);
             EXPECT_EQ(StatOf(r.name).st_ino, r.ino);
             EXPECT_EQ(Entries(r.Path("sticky")), std::vector<std::string>{"t" + r.writer->ext});
         }},
        {"existing file in an append-only folder: written into, nothing left", whoMount, [](TRun& r) { return Named(r, "fs/ao/t"); },
         [](TRun& r) { return AppendOnlyFolder(r, true); }, [](TRun& r) { return AppendOnlyOutcome(r, 0666 & ~kChildUmask); },
         [](TRun&, const std::string& raised) { ExpectRaised(raised, ""); }},
        {"new file in an append-only folder: created, nothing left", whoMount, [](TRun& r) { return Named(r, "fs/ao/t"); },
         [](TRun& r) { return AppendOnlyFolder(r, false); }, [](TRun& r) { return AppendOnlyOutcome(r, 0666 & ~kChildUmask); },
         [](TRun&, const std::string& raised) { ExpectRaised(raised, ""); }},
        {"new file in a full append-only folder: nothing made under its name", whoMount, [](TRun& r) { return Named(r, "fs/ao/t"); },
         [](TRun& r) { return AppendOnlyFolder(r, false, true); },
         [](TRun& r) {
             std::string text;
             for (const std::string& e : Entries(r.Path("fs/ao"))) text += " (" + e + " left in the folder)";
             return text;
         },
         [](TRun& r, const std::string& raised) { ExpectRaised(raised, "Cannot write to file \"" + r.name + "\": No space left on device"); }},
        {"file bind-mounted on its own: written into", whoMount,
         [](TRun& r) {
             OldFile(r, "source", 0644);
             return OldFile(r, "t", 0644);
         },
         [](TRun& r) {
             std::string own = OwnMounts(r);
             if (!own.empty()) return own;
             if (::mount(Named(r, "source").c_str(), r.name.c_str(), nullptr, MS_BIND, nullptr) != 0)
                 return std::string("skip: cannot bind-mount a file: ") + std::strerror(errno);
             return std::string();
         },
         nullptr,
         [me, myGroup](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "");
             ExpectNew(r, Named(r, "source"), 0644, me, myGroup);  // what the mount showed under the name
             ExpectOld(r.name);                                     // the file under the mount
             EXPECT_EQ(Entries(r.dir).size(), 2u);
         }},
        {"full disk under a hard-linked file: reported before the old content changes", whoMount,
         [](TRun& r) { return Named(r, "fs/t"); },
         [](TRun& r) {
             std::string own = OwnMounts(r);
             if (!own.empty()) return own;
             std::string fs = r.Path("fs");
             if (::mkdir(fs.c_str(), 0755) != 0 || ::mount("lxsave", fs.c_str(), "tmpfs", 0, "size=1m") != 0)
                 return std::string("skip: cannot mount a tmpfs: ") + std::strerror(errno);
             // The old file takes one block; the new one needs more, and the room left
             // takes the finished bytes once but not their copy into the old file.
             const long block = 4096;
             const long needed = (static_cast<long>(r.expected.size()) + block - 1) / block;
             if (needed < 2) return std::string("skip: the new file fits the old one's block");
             std::vector<uint8_t> old(block, 0xAB);
             WriteBytes(r.name, old);
             if (::link(r.name.c_str(), (fs + "/other").c_str()) != 0) return std::string("cannot link");
             struct statvfs vfs;
             if (::statvfs(fs.c_str(), &vfs) != 0 || vfs.f_frsize != static_cast<unsigned long>(block)) return std::string("skip: odd tmpfs");
             long fill = static_cast<long>(vfs.f_bavail) - needed;
             if (fill < 0) return std::string("skip: the picture is larger than the tmpfs");
             WriteBytes(fs + "/fill", std::vector<uint8_t>(static_cast<size_t>(fill * block), 1));
             return std::string();
         },
         [](TRun& r) {
             return ReadBytes(r.name) == std::vector<uint8_t>(4096, 0xAB) && ReadBytes(r.Path("fs/other")) == ReadBytes(r.name)
                        ? std::string()
                        : std::string(" (the old content changed)");
         },
         [](TRun& r, const std::string& raised) {
             ExpectRaised(raised, "Cannot write to file \"" + r.name + "\": No space left on device");
         }},
    };
}

// Runs the save of the case in a child process (as the case's user, with umask
// 027 and the case's temporary folder); returns what it raised, "" for nothing,
// or a text starting with "skip:".
std::string SaveInChild(const TCase& c, TRun& r) {
    int report[2];
    if (::pipe(report) != 0) return "cannot make a pipe";
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0) return "cannot fork";
    if (child == 0) {
        ::close(report[0]);
        std::string outcome;
        try {
            ::umask(kChildUmask);
            ::setenv("TMPDIR", r.tmp.c_str(), 1);
            if (c.who == whoNobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                outcome = "cannot become the unprivileged user";
            if (outcome.empty() && c.before) outcome = c.before(r);
            if (outcome.empty()) {
                if (r.fds[1] >= 0 && r.name.compare(0, 14, "/proc/self/fd/") != 0 && r.name != "/dev/stdout") ::close(r.fds[1]);
                const int open = test::OpenFileCount();
                try {
                    r.writer->save(*r.image, r.name);
                } catch (const std::exception& e) {
                    outcome = e.what();
                }
                if (c.after) outcome += c.after(r);
                if (test::OpenFileCount() != open) outcome += " (descriptors left open)";
            }
        } catch (const std::exception& e) {
            outcome = std::string("the case itself failed: ") + e.what();
        }
        ssize_t w = ::write(report[1], outcome.data(), outcome.size());
        (void)w;
        ::_exit(0);
    }
    ::close(report[1]);
    if (r.fds[1] >= 0) {
        ::close(r.fds[1]);  // the reader sees the end once the child's copy goes
        r.fds[1] = -1;
    }
    std::string outcome = ReadAll(report[0]);
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return "the child died (signal " + std::to_string(WTERMSIG(status)) + ")";
    return outcome;
}

// True when the unprivileged user can reach into the folder (every folder above
// it searchable), which a temporary folder below a private one is not.
bool NobodyReaches(const std::string& dir) {
    pid_t child = ::fork();
    if (child == 0) {
        bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && ::access(dir.c_str(), X_OK) == 0;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs every case of the kinds given for every writer; prints the cases skipped.
void RunCases(const std::vector<TWho>& kinds) {
    std::string root = test::TempPath("savecases");
    test::FreshDir(root);
    ::chmod(test::TempDir().c_str(), 0711);  // the unprivileged user reaches the folders of its cases
    ::chmod(root.c_str(), 0711);
    if (std::find(kinds.begin(), kinds.end(), whoNobody) != kinds.end() && !NobodyReaches(root))
        GTEST_SKIP() << "the unprivileged user cannot reach " << root << " (set TMPDIR to a folder it can reach)";
    std::unique_ptr<TLxBitmap> image = Noise(96, 64);  // more than one block of a file system in every format
    std::vector<std::string> skipped;
    int n = 0, runs = 0;
    for (const TWriter& writer : Writers()) {
        // The bytes the writer puts into a new file.
        std::string refDir = root + "/ref" + std::to_string(n);
        test::FreshDir(refDir);
        writer.save(*image, refDir + "/ref" + writer.ext);
        std::vector<uint8_t> expected = ReadBytes(refDir + "/ref" + writer.ext);
        ASSERT_GT(expected.size(), 4096u) << writer.name;
        ASSERT_LT(expected.size(), 60000u) << writer.name;  // fits a pipe: the child never waits on the reader
        for (const TCase& c : Cases()) {
            if (std::find(kinds.begin(), kinds.end(), c.who) == kinds.end()) continue;
            SCOPED_TRACE(writer.name + ": " + c.name);
            TRun r;
            r.dir = root + "/case" + std::to_string(++n);
            r.tmp = r.dir + "-tmp";
            test::FreshDir(r.dir);
            test::FreshDir(r.tmp);
            ::chmod(r.dir.c_str(), 0777);
            ::chmod(r.tmp.c_str(), 01777);
            r.writer = &writer;
            r.image = image.get();
            r.expected = expected;
            r.name = c.setup(r);
            std::string raised = SaveInChild(c, r);
            ReleaseHolder(r);
            ++runs;
            if (raised.compare(0, 5, "skip:") == 0) {
                skipped.push_back(std::string(c.name) + " (" + raised + ")");
            } else {
                c.check(r, raised);
                // A temporary file stays only where what was raised names it as
                // holding the new content.
                const std::string kept = KeptIn(raised);
                if (!kept.empty()) ::unlink(kept.c_str());
                EXPECT_EQ(raised.substr(0, raised.find(kKeptIn)).find(".lx-"), std::string::npos) << raised;
                EXPECT_TRUE(Entries(r.tmp).empty()) << "left in the temporary folder";
                std::vector<std::string> left = Entries(r.dir);
                for (const std::string& e : left) EXPECT_EQ(e.find(".lx-"), std::string::npos) << e;
            }
            for (int fd : r.fds)
                if (fd >= 0) ::close(fd);
        }
    }
    const size_t skips = skipped.size();
    std::sort(skipped.begin(), skipped.end());
    skipped.erase(std::unique(skipped.begin(), skipped.end()), skipped.end());
    for (const std::string& s : skipped) std::printf("skipped: %s\n", s.c_str());
    if (runs > 0 && skips == static_cast<size_t>(runs)) GTEST_SKIP() << "every case skipped";
}

TEST(SaveCases, AsTheUser) { RunCases({whoAny}); }

// The bound itself, as a save meets it (the table lowers it): a few seconds, long
// enough for another save to finish. A read lock that another process holds for
// good on a file written into keeps the save waiting that long, no less and not
// much more; then the save is refused and leaves the file as it was.
TEST(SaveCases, ALockHeldForGoodIsWaitedForTheBoundThenRefused) {
    EXPECT_GE(SaveWaitMilliseconds, 2000);
    EXPECT_LE(SaveWaitMilliseconds, 10000);
    TRun r;
    r.dir = test::TempPath("savebound");
    test::FreshDir(r.dir);
    const std::vector<TWriter> writers = Writers();
    r.writer = &writers.front();
    r.name = HardLinkedAndHeld(r, holdReadLock);
    ASSERT_EQ(r.held, "");
    std::unique_ptr<TLxBitmap> image = Noise(96, 64);
    std::string raised;
    const auto start = std::chrono::steady_clock::now();
    try {
        r.writer->save(*image, r.name);
    } catch (const std::exception& e) {
        raised = e.what();
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    ReleaseHolder(r);
    EXPECT_EQ(raised, "Cannot write to file \"" + r.name + "\": another program holds it locked");
    EXPECT_GE(took, SaveWaitMilliseconds);
    EXPECT_LT(took, SaveWaitMilliseconds + 3000);
    ExpectOld(r.name);
    ExpectOld(Named(r, "other"));
    EXPECT_EQ(Entries(r.dir), (std::vector<std::string>{"other" + r.writer->ext, "t" + r.writer->ext}));
}

// Sets the kernel's settings given to value while it lives, and back to what they
// were then; a setting it cannot write stays as it is.
class TKernelSettings {
public:
    TKernelSettings(std::vector<std::string> paths, const std::string& value) {
        for (std::string& path : paths) {
            const std::string was = KernelSetting(path);
            if (!was.empty() && Put(path, value)) FOld.push_back({path, was});
        }
    }
    ~TKernelSettings() {
        for (const auto& s : FOld) Put(s.first, s.second);
    }

private:
    static bool Put(const std::string& path, const std::string& value) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        bool ok = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
        ::close(fd);
        return ok;
    }
    std::vector<std::pair<std::string, std::string>> FOld;
};

TEST(SaveCases, AsRootAndAsAnUnprivilegedUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (another user's files, and becoming another user)";
    // Debian's defaults, under which a plain open refuses what another user left in
    // a sticky folder.
    TKernelSettings protections({"/proc/sys/fs/protected_symlinks", "/proc/sys/fs/protected_regular"}, "1");
    RunCases({whoRoot, whoNobody});
}

TEST(SaveCases, InAMountNamespace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (mounts)";
    RunCases({whoMount});
}

// The umask is read, never set: files that another thread creates while saves run
// all come out with the mode its umask gives, and new saved files get it too.
TEST(SaveCases, UmaskNeverChanges) {
    std::string dir = test::TempPath("umask");
    test::FreshDir(dir);
    const mode_t old = ::umask(022);
    std::atomic<bool> stop{false};
    std::atomic<int> created{0}, wrong{0};
    std::thread other([&] {
        std::string path = dir + "/other";
        while (!stop) {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd < 0) continue;
            struct stat st;
            if (::fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0644) ++wrong;
            ::close(fd);
            ::unlink(path.c_str());
            ++created;
        }
    });
    std::unique_ptr<TLxBitmap> image = Noise(2, 2);
    std::vector<TWriter> writers = Writers();
    int saves = 0;
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) {
        const TWriter& w = writers[static_cast<size_t>(saves++) % writers.size()];
        std::string path = dir + "/new" + w.ext;
        w.save(*image, path);
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << w.name;
        ::unlink(path.c_str());
    }
    stop = true;
    other.join();
    EXPECT_EQ(::umask(old), 022u);
    EXPECT_EQ(wrong.load(), 0) << "of " << created.load() << " files created during " << saves << " saves";
}

#else

// Windows: a hard-linked file is written into, so that its other name sees the new
// content too; the temporary name never shows in what a failure raises.
TEST(SaveCases, HardLinkedFileIsWrittenInto) {
    std::string dir = test::TempPath("savecases-win");
    test::FreshDir(dir);
    std::unique_ptr<TLxBitmap> image = Noise(48, 40);
    int n = 0;
    for (const TWriter& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        std::string ref = dir + "/ref" + std::to_string(n) + writer.ext;
        std::string path = dir + "/t" + std::to_string(n) + writer.ext;
        std::string other = dir + "/o" + std::to_string(n++) + writer.ext;
        writer.save(*image, ref);
        WriteBytes(path, std::vector<uint8_t>(300, 0xAB));
        if (!::CreateHardLinkW(SystemFileName(other).c_str(), SystemFileName(path).c_str(), nullptr))
            GTEST_SKIP() << "no hard links here";
        writer.save(*image, path);
        EXPECT_TRUE(ReadBytes(path) == ReadBytes(ref));
        EXPECT_TRUE(ReadBytes(other) == ReadBytes(ref));
    }
    for (const std::string& f : test::ListFiles(dir)) EXPECT_EQ(f.find("/.lx-"), std::string::npos) << f;
}

// What the replace call of a save answers, in place of the system's: it fails as
// the system's does when it has taken the old file from its name but cannot move
// the new one there.
enum TReplaceAnswer {
    replaceGone,     // ERROR_UNABLE_TO_MOVE_REPLACEMENT: the old file removed
    replaceMoved,    // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the old file under another name
    replaceBlocked,  // ERROR_UNABLE_TO_MOVE_REPLACEMENT, and a folder now has the name
};
TReplaceAnswer gReplaceAnswer = replaceGone;

unsigned long FailingReplace(const std::wstring& replaced, const std::wstring& replacement) {
    (void)replacement;
    switch (gReplaceAnswer) {
        case replaceGone: ::DeleteFileW(replaced.c_str()); return ERROR_UNABLE_TO_MOVE_REPLACEMENT;
        case replaceMoved: ::MoveFileExW(replaced.c_str(), (replaced + L".old").c_str(), 0); return ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
        case replaceBlocked:
            ::DeleteFileW(replaced.c_str());
            ::CreateDirectoryW(replaced.c_str(), nullptr);
            return ERROR_UNABLE_TO_MOVE_REPLACEMENT;
    }
    return ERROR_GEN_FAILURE;
}

// A replace call that took the old file away without putting the new one in its
// place: the new one is moved there, or kept and named; it is never deleted.
TEST(SaveCases, ReplaceThatCannotMoveTheNewFile) {
    std::string dir = test::TempPath("savecases-replace");
    test::FreshDir(dir);
    std::unique_ptr<TLxBitmap> image = Noise(48, 40);
    const TReplaceFileCall system = ReplaceFileCall;
    ReplaceFileCall = FailingReplace;
    int n = 0;
    for (TReplaceAnswer answer : {replaceGone, replaceMoved, replaceBlocked})
        for (const TWriter& writer : Writers()) {
            SCOPED_TRACE(writer.name + " answer " + std::to_string(answer));
            gReplaceAnswer = answer;
            std::string ref = dir + "/ref" + std::to_string(n) + writer.ext;
            std::string path = dir + "/t" + std::to_string(n++) + writer.ext;
            ReplaceFileCall = system;
            writer.save(*image, ref);
            ReplaceFileCall = FailingReplace;
            WriteBytes(path, std::vector<uint8_t>(300, 0xAB));
            std::string raised;
            try {
                writer.save(*image, path);
            } catch (const std::exception& e) {
                raised = e.what();
            }
            if (answer != replaceBlocked) {
                EXPECT_EQ(raised, "");
                EXPECT_TRUE(ReadBytes(path) == ReadBytes(ref));
            } else {
                const std::string kept = "; the new content is kept in \"";
                size_t at = raised.find(kept);
                ASSERT_NE(at, std::string::npos) << raised;
                EXPECT_EQ(raised.compare(0, 24 + path.size(), "Cannot replace file \"" + path + "\": "), 0) << raised;
                std::string temp = raised.substr(at + kept.size(), raised.size() - at - kept.size() - 1);
                EXPECT_TRUE(ReadBytes(temp) == ReadBytes(ref)) << temp;
                ::DeleteFileW(SystemFileName(temp).c_str());
                ::RemoveDirectoryW(SystemFileName(path).c_str());
            }
        }
    ReplaceFileCall = system;
    for (const std::string& f : test::ListFiles(dir)) EXPECT_EQ(f.find("/.lx-"), std::string::npos) << f;
}

#endif

}  // namespace
}  // namespace lx
