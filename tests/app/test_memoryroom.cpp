// The program weighs a picture against the memory available as soon as its reader
// knows the size, before a pixel is decoded; and the memory it weighs against under a
// memory control group: the group's limit less what the kernel cannot reclaim, so
// that a group whose page cache has filled it (the steady state of a container that
// has read files) still shows ordinary pictures.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#endif

#include <zlib.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/lazbridge.h"
#include "app/mainform.h"
#include "tests/common/pngbuilder.h"
#include "tests/common/testutil.h"
#include "tests/formats/pcdsample.h"
#include "widgets/headless/headless.h"
#include "widgets/widgets.h"

namespace lx {
namespace {

widgets::headless::THeadlessWidgetSet& WS() { return widgets::headless::Instance(); }

// An RGB PNG of width x height black pixels, its rows deflated a row at a time: a
// 15000 x 15000 picture (a 675 MB bitmap) in some 700 KB.
std::vector<uint8_t> BlackPng(uint32_t width, uint32_t height) {
    namespace px = test::pngx;
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit");
    const std::vector<uint8_t> row(1 + 3 * size_t{width}, 0);  // filter byte 0, then the samples
    std::vector<uint8_t> out, buffer(1 << 16);
    for (uint32_t y = 0; y < height; ++y) {
        const bool last = y + 1 == height;
        z.next_in = const_cast<Bytef*>(row.data());
        z.avail_in = static_cast<uInt>(row.size());
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
        } while (z.avail_out == 0 || (last && z.avail_in > 0));
    }
    deflateEnd(&z);
    return px::Png({px::Ihdr(width, height, 8, 2), px::Idats(out, 1 << 20), px::Iend()});
}

// The file of a black PNG, made once per process.
const std::string& BlackPngFile(uint32_t width, uint32_t height) {
    static std::map<std::pair<uint32_t, uint32_t>, std::string> made;
    std::string& path = made[{width, height}];
    if (path.empty()) {
        path = test::TempPath("black" + std::to_string(width) + "x" + std::to_string(height) + ".png");
        test::WriteBytes(path, BlackPng(width, height));
    }
    return path;
}

std::string TooLarge(int32_t w, int32_t h) {
    return "Picture too large to show: " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
}

// Opens name through the window's open handler after the plain picture; "" when
// it ended in the one box expected with the plain picture kept (on the screen,
// in the title, as the window's picture and for a save), else what went wrong.
std::string RefusedWithThePictureKept(TForm1& form, const std::string& name, const std::string& box,
                                      const std::function<void()>& beforeOpen = nullptr) {
    WS().Exceptions.clear();
    WS().AnswerDialog(test::DataPath("app/smoke.lxb"));
    form.MenuItem2->Click();
    if (!WS().Exceptions.empty() || form.Image1.Picture.Empty()) return "the plain picture does not show";
    const std::string caption = form.Caption(), file = form.PictureFileName();
    const widgets::TBitmapHandle shown = form.Image1.Picture.Handle();
    const TLxBitmap* picture = Picture->Bitmap.get();
    if (beforeOpen) beforeOpen();
    WS().AnswerDialog(name);
    form.MenuItem2->Click();
    if (WS().Exceptions.empty()) return "no box";
    if (WS().Exceptions.size() != 1) return "more than one box";
    if (WS().Exceptions[0] != box) return "another box: " + WS().Exceptions[0];
    if (form.Caption() != caption || form.Image1.Picture.Handle() != shown || Picture->Bitmap.get() != picture ||
        form.PictureFileName() != file)
        return "the box, but the picture before is gone";
    return "";
}

// Every load row weighs its picture once its reader knows the size, before a pixel
// is decoded: with no room for anything, each ends in the box with the picture shown
// before kept. The files claim sizes their data do not fill where the reader
// weighs the claim before it tests it against the file (the box is then the weight's,
// not the reader's complaint), and are whole pictures where the reader first checks
// its data.
TEST(MemoryRoom, EveryLoadRowWeighsThePictureBeforeItsPixels) {
    const std::string pcd = test::TempPath("weighed.pcd");
    test::WriteBytes(pcd, test::pcd::Make(0));
    const struct {
        std::string file;
        int32_t w, h;
    } rows[] = {
        {test::DataPath("bmp/hostile/rgb24_huge.bmp"), 30000, 20000},
        {test::DataPath("lxb/hostile/huge_rgb24.lxb"), 26000, 26000},
        {test::DataPath("jpeg/hostile/baseline_header.jpg"), 25800, 25800},
        {test::DataPath("psd/rgb8_rle.psd"), 29, 17},
        {test::DataPath("tiff/grey8.tif"), 32, 24},
        {test::DataPath("psp/hostile/huge_deflate.psp"), 30000, 30000},
        {pcd, 768, 512},
        {test::DataPath("pnggraphic/hostile/zero_rows_cut.png"), 8000, 8000},
        {test::DataPath("gif/hostile/huge_frame.gif"), 46340, 46340},
    };
    WS().Reset();
    TForm1 form;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        WS().Memory = uint64_t{16} << 30;
        EXPECT_EQ(RefusedWithThePictureKept(form, row.file, TooLarge(row.w, row.h), [] { WS().Memory = 1; }), "");
    }
}

#ifdef __linux__
// The peak of this process's resident memory is set back to what it holds now, which
// is returned (0 where the system cannot); PeakSince gives the peak's rise since then.
uint64_t StatusKb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1));
    return 0;
}
uint64_t ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return StatusKb("VmHWM") <= StatusKb("VmRSS") + 1024 ? StatusKb("VmRSS") * 1024 : 0;
}
uint64_t PeakSince(uint64_t start) {
    const uint64_t peak = StatusKb("VmHWM") * 1024;
    return peak > start ? peak - start : 0;
}

#else
uint64_t ResetPeak() { return 0; }
uint64_t PeakSince(uint64_t) { return 0; }
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// With 512 MB to spare, a 15000 x 15000 PNG of 700 KB ends in the box before its
// 675 MB bitmap is made; a 3000 x 3000 one (27 MB, 36 MB as a display copy) shows.
TEST(MemoryRoom, AHugePictureIsRefusedBeforeItsBitmapIsMade) {
    const std::string huge = BlackPngFile(15000, 15000), ordinary = BlackPngFile(3000, 3000);
    WS().Reset();
    TForm1 form;
    uint64_t start = 0;
    EXPECT_EQ(RefusedWithThePictureKept(form, huge, TooLarge(15000, 15000),
                                        [&] {
                                            WS().Memory = uint64_t{512} << 20;
                                            start = ResetPeak();
                                        }),
              "");
    // The sanitizers' shadow memory is theirs to count.
    if (start > 0 && !kSanitized) EXPECT_LT(PeakSince(start), uint64_t{64} << 20) << "the open's peak";
    WS().Exceptions.clear();
    WS().AnswerDialog(ordinary);
    form.MenuItem2->Click();
    EXPECT_TRUE(WS().Exceptions.empty()) << WS().Exceptions.front();
    EXPECT_EQ(form.Caption(), "LxBitmap Test: black3000x3000.png 24");
    EXPECT_EQ(form.Image1.Picture.Width(), 3000);
}

#ifndef _WIN32

constexpr uint64_t MB = uint64_t{1} << 20;

// A folder standing for the root of a system: files by their path below it.
std::string FakeRoot(const std::string& name, const std::map<std::string, std::string>& files) {
    const std::string root = test::TempPath(name);
    test::FreshDir(root);
    for (const auto& [path, text] : files) {
        const std::string full = root + path;
        std::filesystem::create_directories(full.substr(0, full.rfind('/')));
        std::ofstream(full) << text;
    }
    return root;
}

std::string Bytes(uint64_t n) { return std::to_string(n) + "\n"; }

// A memory.stat of version 1 (the group's own counters, then the totals with the
// groups below it) or 2, with the page cache split into inactive and active pages.
std::string StatV1(uint64_t ownInactive, uint64_t totalInactive, uint64_t totalActive = 8) {
    return "cache 1\nrss 2\ninactive_anon 3\nactive_anon 4\ninactive_file " + std::to_string(ownInactive) +
           "\nactive_file 5\nhierarchical_memory_limit 6\ntotal_inactive_anon 7\ntotal_inactive_file " +
           std::to_string(totalInactive) + "\ntotal_active_file " + std::to_string(totalActive) + "\n";
}
std::string StatV2(uint64_t inactive, uint64_t active = 5) {
    return "anon 1\nfile 2\nactive_anon 3\ninactive_anon 4\nactive_file " + std::to_string(active) +
           "\ninactive_file " + std::to_string(inactive) + "\nunevictable 0\n";
}

// A process in the version 2 group /app alone: its memory.max, memory.current and
// memory.stat ("" for none).
std::map<std::string, std::string> V2App(const std::string& max, uint64_t current, const std::string& stat) {
    std::map<std::string, std::string> files = {{"/proc/self/cgroup", "0::/app\n"},
                                                {"/sys/fs/cgroup/cgroup.controllers", "memory\n"},
                                                {"/sys/fs/cgroup/app/memory.max", max},
                                                {"/sys/fs/cgroup/app/memory.current", Bytes(current)}};
    if (!stat.empty()) files["/sys/fs/cgroup/app/memory.stat"] = stat;
    return files;
}

// The room is the limit less the usage that is not page cache the kernel reclaims,
// for the group and every group above it with a limit, the least of them. Of the
// cache the kernel keeps half at most, and at most the low watermark of a machine of
// the group's limit: 3620 KB for 512 MB, 2771 KB for 300 MB, 2560 KB for 256 MB,
// 1280 KB for 64 MB.
TEST(MemoryRoom, LimitLessWhatCannotBeReclaimed) {
    const std::string v1Self = "12:pids:/x\n4:memory:/box/app\n1:name=systemd:/x\n0::/x\n";
    // The version 2 part of a hybrid system, without the memory controller's files.
    const std::string hybridV2 = "/sys/fs/cgroup/unified/cgroup.procs";
    constexpr uint64_t KB = 1024;
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        bool limited;
        uint64_t room;
    } cases[] = {
        {"v2: a group full of page cache",
         {{"/proc/self/cgroup", "0::/box/app\n"},
          {"/sys/fs/cgroup/cgroup.controllers", "cpu memory\n"},
          {"/sys/fs/cgroup/box/app/memory.max", Bytes(512 * MB)},
          {"/sys/fs/cgroup/box/app/memory.current", Bytes(512 * MB)},
          {"/sys/fs/cgroup/box/app/memory.stat", StatV2(400 * MB)},
          {"/sys/fs/cgroup/box/memory.max", "max\n"},
          {"/sys/fs/cgroup/box/memory.current", Bytes(900 * MB)}},
         true, 400 * MB - 3620 * KB},
        {"v2: a group full of active page cache (a file read twice)",
         V2App(Bytes(512 * MB), 512 * MB, StatV2(2 * MB, 500 * MB)),
         true, 502 * MB - 3620 * KB},
        {"v2: a tighter group above",
         {{"/proc/self/cgroup", "0::/box/app\n"},
          {"/sys/fs/cgroup/cgroup.controllers", "memory\n"},
          {"/sys/fs/cgroup/box/app/memory.max", Bytes(512 * MB)},
          {"/sys/fs/cgroup/box/app/memory.current", Bytes(512 * MB)},
          {"/sys/fs/cgroup/box/app/memory.stat", StatV2(400 * MB)},
          {"/sys/fs/cgroup/box/memory.max", Bytes(300 * MB)},
          {"/sys/fs/cgroup/box/memory.current", Bytes(200 * MB)},
          {"/sys/fs/cgroup/box/memory.stat", StatV2(20 * MB, 30 * MB)}},
         true, 150 * MB - 2771 * KB},
        {"v2: more page cache counted than usage (read at another moment)",
         V2App(Bytes(64 * MB), 10 * MB, StatV2(6 * MB, 6 * MB)),
         true, 64 * MB},
        {"v2: a small cache, of which the kernel keeps half",
         V2App(Bytes(64 * MB), 64 * MB, StatV2(0, 2 * MB)),
         true, 1 * MB},
        {"v2: over its limit, nothing to reclaim",
         V2App(Bytes(64 * MB), 70 * MB, StatV2(0, 0)),
         true, 0},
        {"v2: no memory.stat to read: the usage counts whole",
         V2App(Bytes(64 * MB), 60 * MB, ""),
         true, 4 * MB},
        {"v2: no limit anywhere",
         V2App("max\n", 60 * MB, StatV2(50 * MB)),
         false, 0},
        {"v2: the root of a container's namespace",
         {{"/proc/self/cgroup", "0::/\n"},
          {"/sys/fs/cgroup/cgroup.controllers", "memory\n"},
          {"/sys/fs/cgroup/memory.max", Bytes(512 * MB)},
          {"/sys/fs/cgroup/memory.current", Bytes(500 * MB)},
          {"/sys/fs/cgroup/memory.stat", StatV2(300 * MB)}},
         true, 312 * MB - 3620 * KB},
        {"v1: the totals with the groups below, not the group's own counters",
         {{"/proc/self/cgroup", v1Self},
          {hybridV2, ""},
          {"/sys/fs/cgroup/memory/box/app/memory.limit_in_bytes", Bytes(512 * MB)},
          {"/sys/fs/cgroup/memory/box/app/memory.usage_in_bytes", Bytes(510 * MB)},
          {"/sys/fs/cgroup/memory/box/app/memory.stat", StatV1(100 * MB, 300 * MB)},
          {"/sys/fs/cgroup/memory/box/memory.limit_in_bytes", "9223372036854771712\n"},
          {"/sys/fs/cgroup/memory/box/memory.usage_in_bytes", Bytes(600 * MB)},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"/sys/fs/cgroup/memory/memory.usage_in_bytes", Bytes(900 * MB)}},
         true, 302 * MB - 3620 * KB},
        {"v1: active page cache in the totals (a file read twice)",
         {{"/proc/self/cgroup", v1Self},
          {"/sys/fs/cgroup/memory/box/app/memory.limit_in_bytes", Bytes(512 * MB)},
          {"/sys/fs/cgroup/memory/box/app/memory.usage_in_bytes", Bytes(510 * MB)},
          {"/sys/fs/cgroup/memory/box/app/memory.stat", StatV1(0, 1 * MB, 500 * MB)}},
         true, 503 * MB - 3620 * KB},
        {"v1: a kernel without the totals",
         {{"/proc/self/cgroup", v1Self},
          {"/sys/fs/cgroup/memory/box/app/memory.limit_in_bytes", Bytes(512 * MB)},
          {"/sys/fs/cgroup/memory/box/app/memory.usage_in_bytes", Bytes(510 * MB)},
          {"/sys/fs/cgroup/memory/box/app/memory.stat",
           "cache 1\ninactive_file " + std::to_string(100 * MB) + "\nactive_file " + std::to_string(200 * MB) + "\n"}},
         true, 302 * MB - 3620 * KB},
        {"v1: a tighter group above",
         {{"/proc/self/cgroup", v1Self},
          {"/sys/fs/cgroup/memory/box/app/memory.limit_in_bytes", Bytes(512 * MB)},
          {"/sys/fs/cgroup/memory/box/app/memory.usage_in_bytes", Bytes(510 * MB)},
          {"/sys/fs/cgroup/memory/box/app/memory.stat", StatV1(100 * MB, 300 * MB)},
          {"/sys/fs/cgroup/memory/box/memory.limit_in_bytes", Bytes(256 * MB)},
          {"/sys/fs/cgroup/memory/box/memory.usage_in_bytes", Bytes(250 * MB)},
          {"/sys/fs/cgroup/memory/box/memory.stat", StatV1(0, 10 * MB, 10 * MB)}},
         true, 26 * MB - 2560 * KB},
        {"v1: no limit",
         {{"/proc/self/cgroup", v1Self},
          {"/sys/fs/cgroup/memory/box/app/memory.limit_in_bytes", "9223372036854771712\n"},
          {"/sys/fs/cgroup/memory/box/app/memory.usage_in_bytes", Bytes(510 * MB)},
          {"/sys/fs/cgroup/memory/box/app/memory.stat", StatV1(100 * MB, 300 * MB)}},
         false, 0},
        {"no memory controller",
         {{"/proc/self/cgroup", "3:cpu:/x\n"}, {"/sys/fs/cgroup/cpu/x/cpu.shares", "1024\n"}},
         false, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t room = 12345;
        const bool limited = widgets::ControlGroupRoom(FakeRoot("cgroups" + std::to_string(n++), c.files), room);
        EXPECT_EQ(limited, c.limited);
        if (c.limited) EXPECT_EQ(room / KB, c.room / KB) << room;
    }
}

// --- a real group ---------------------------------------------------------------

std::string ReadText(const std::string& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool WriteText(const std::string& file, const std::string& text) {
    const int fd = ::open(file.c_str(), O_WRONLY);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

uint64_t NumberIn(const std::string& file) {
    std::istringstream in(ReadText(file));
    unsigned long long v = 0;
    in >> v;
    return v;
}

uint64_t StatIn(const std::string& file, const std::string& key) {
    std::istringstream in(ReadText(file));
    std::string k;
    unsigned long long v = 0;
    while (in >> k >> v)
        if (k == key) return v;
    return 0;
}

// A memory control group made below this process's own for the test, removed
// with the test: its files by version.
struct TTestGroup {
    std::string Dir, Limit, Usage, InactiveKey, ActiveKey;
    std::string Why;  // why none could be made
    TTestGroup() {
        if (::geteuid() != 0) {
            Why = "not root: no control group can be made";
            return;
        }
        std::istringstream self(ReadText("/proc/self/cgroup"));
        std::string line, v1, v2;
        bool haveV2 = false;
        while (std::getline(self, line)) {
            const size_t first = line.find(':'), second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos) continue;
            const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
            if (controllers.find(",memory,") != std::string::npos) v1 = "/sys/fs/cgroup/memory" + line.substr(second + 1);
            if (line.compare(0, second + 1, "0::") == 0) {
                v2 = (test::FileExists("/sys/fs/cgroup/cgroup.controllers") ? "/sys/fs/cgroup" : "/sys/fs/cgroup/unified") +
                     line.substr(second + 1);
                haveV2 = true;
            }
        }
        // Version 2 makes a group with a memory limit only below one that hands the
        // controller down (which one with processes of its own cannot do).
        std::string parent;
        if (haveV2 && (" " + ReadText(v2 + "/cgroup.subtree_control")).find(" memory") != std::string::npos) {
            parent = v2;
            Limit = "memory.max", Usage = "memory.current";
            InactiveKey = "inactive_file", ActiveKey = "active_file";
        } else if (!v1.empty() && test::FileExists(v1 + "/memory.limit_in_bytes")) {
            parent = v1;
            Limit = "memory.limit_in_bytes", Usage = "memory.usage_in_bytes";
            InactiveKey = "total_inactive_file", ActiveKey = "total_active_file";
        } else {
            Why = "no memory controller to make a group with (version 1 not mounted; version 2's not handed down to " +
                  (haveV2 ? v2 : std::string("this process's group")) + ")";
            return;
        }
        Dir = parent + "/lxbitmap-test-" + std::to_string(::getpid());
        if (::mkdir(Dir.c_str(), 0755) != 0) {
            Why = "cannot make a group in " + parent + ": " + std::strerror(errno);
            Dir.clear();
        }
    }
    ~TTestGroup() {
        if (!Dir.empty()) ::rmdir(Dir.c_str());
    }
};

// What the child in the group found, written back through a pipe.
struct TGroupReport {
    int Stage = 0;  // 0 joined nothing; 1 joined; 2 filled; 3 weighed
    uint64_t Limit = 0, Usage = 0, Inactive = 0, Active = 0, Available = 0;
    bool Shown = false;
    char Error[200] = {};
};

// The program in a group of 16 MB whose page cache fills it to its limit, yet the
// kernel gives that memory back on demand, so a 640 x 480 picture (1.2 MB as a
// display copy) shows. The cache of a file written is inactive; that of a file
// read twice is active, and the kernel reclaims it all the same.
TEST(MemoryRoom, AGroupFullOfPageCacheStillShowsAnOrdinaryPicture) {
    const std::string dir = test::TempDir();
    struct statfs fs {};
    if (::statfs(dir.c_str(), &fs) == 0 && fs.f_type == 0x01021994 /* TMPFS_MAGIC */)
        GTEST_SKIP() << dir << " is a tmpfs: its files are no page cache the kernel can give back";
    constexpr uint64_t kLimit = 16 * MB;
    const struct {
        const char* what;
        uint64_t written;  // more than the limit: the cache fills the group
        int reads;         // after the write, in the group
    } cases[] = {
        {"a file written: inactive page cache", 24 * MB, 0},
        {"a file read twice: active page cache", 12 * MB, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTestGroup group;
        if (group.Dir.empty()) GTEST_SKIP() << group.Why;
        ASSERT_TRUE(WriteText(group.Dir + "/" + group.Limit, std::to_string(kLimit))) << std::strerror(errno);

        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const std::string file = dir + "/cache-filler";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            TGroupReport r;
            auto report = [&] {
                (void)!::write(fds[1], &r, sizeof(r));
                ::_exit(0);
            };
            if (!WriteText(group.Dir + "/cgroup.procs", std::to_string(::getpid()))) {
                std::snprintf(r.Error, sizeof(r.Error), "cannot join the group: %s", std::strerror(errno));
                report();
            }
            r.Stage = 1;
            // Little memory of the child's own: the group is to fill with page cache.
            static char block[64 << 10];
            std::memset(block, 'x', sizeof(block));
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            for (uint64_t done = 0; fd >= 0 && done < c.written; done += sizeof(block))
                if (::write(fd, block, sizeof(block)) != static_cast<ssize_t>(sizeof(block))) break;
            if (fd < 0 || ::fdatasync(fd) != 0 || ::close(fd) != 0) {
                std::snprintf(r.Error, sizeof(r.Error), "cannot write %s: %s", file.c_str(), std::strerror(errno));
                report();
            }
            for (int i = 0; i < c.reads; ++i) {
                const int in = ::open(file.c_str(), O_RDONLY);
                while (in >= 0 && ::read(in, block, sizeof(block)) > 0) {
                }
                if (in < 0 || ::close(in) != 0) {
                    std::snprintf(r.Error, sizeof(r.Error), "cannot read %s: %s", file.c_str(), std::strerror(errno));
                    report();
                }
            }
            r.Stage = 2;
            r.Limit = NumberIn(group.Dir + "/" + group.Limit);
            r.Usage = NumberIn(group.Dir + "/" + group.Usage);
            r.Inactive = StatIn(group.Dir + "/memory.stat", group.InactiveKey);
            r.Active = StatIn(group.Dir + "/memory.stat", group.ActiveKey);
            r.Available = widgets::SystemAvailableMemory();
            const std::string refused = test::MessageOf<widgets::FPImageException>(
                [&] { WeighDisplayCopy(640, 480, false, widgets::TRawImageDescription(), r.Available); });
            r.Shown = refused.empty();
            std::snprintf(r.Error, sizeof(r.Error), "%s", refused.c_str());
            r.Stage = 3;
            report();
        }
        ::close(fds[1]);
        TGroupReport r;
        const bool read = ::read(fds[0], &r, sizeof(r)) == static_cast<ssize_t>(sizeof(r));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::unlink(file.c_str());
        ASSERT_TRUE(read) << "the child in the group reported nothing (status " << status << ")";
        ASSERT_EQ(r.Stage, 3) << r.Error;
        const std::string found = "limit " + std::to_string(r.Limit) + ", usage " + std::to_string(r.Usage) +
                                  ", inactive page cache " + std::to_string(r.Inactive) + ", active " +
                                  std::to_string(r.Active) + ", available " + std::to_string(r.Available);
        // The group is full (the limit less the usage would not take the copy) and
        // most of it is cache of the kind the case makes.
        const uint64_t copy = DisplayCopyBytes(640, 480, false, widgets::TRawImageDescription());
        EXPECT_EQ(r.Limit, kLimit);
        EXPECT_LT(r.Limit - std::min(r.Limit, r.Usage), 8 * copy) << "the cache did not fill the group: " << found;
        EXPECT_GT(c.reads > 0 ? r.Active : r.Inactive, kLimit / 2) << found;
        EXPECT_TRUE(r.Shown) << r.Error << ": " << found;
        std::printf("in the group, %s: %s\n", c.what, found.c_str());
    }
}

// The program in a group of 512 MB, weighing against the memory the group leaves it:
// a 15000 x 15000 PNG ends in the box, and is not killed by the group on the way; a
// 3000 x 3000 one still shows.
TEST(MemoryRoom, InAGroupOf512MbAHugePictureEndsInTheBox) {
    TTestGroup group;
    if (group.Dir.empty()) GTEST_SKIP() << group.Why;
    const std::string huge = BlackPngFile(15000, 15000), ordinary = BlackPngFile(3000, 3000);
    ASSERT_TRUE(WriteText(group.Dir + "/" + group.Limit, std::to_string(512 * MB))) << std::strerror(errno);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        std::string what;
        if (!WriteText(group.Dir + "/cgroup.procs", std::to_string(::getpid()))) {
            what = std::string("cannot join the group: ") + std::strerror(errno);
        } else {
            try {
                WS().Reset();  // the memory the system gives: the group's room
                TForm1 form;
                what = RefusedWithThePictureKept(form, huge, TooLarge(15000, 15000));
                WS().Exceptions.clear();
                WS().AnswerDialog(ordinary);
                form.MenuItem2->Click();
                if (what.empty() && !WS().Exceptions.empty()) what = "the ordinary picture: " + WS().Exceptions[0];
                if (what.empty() && form.Caption() != "LxBitmap Test: black3000x3000.png 24")
                    what = "the ordinary picture does not show: " + form.Caption();
            } catch (const std::exception& e) {
                what = std::string("raised ") + e.what();
            }
        }
        what = "ended " + what;
        (void)!::write(fds[1], what.data(), what.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    int status = 0;
    const std::string report = test::ReadChildReport(fds[0], child, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? " (killed: out of memory)" : "");
    EXPECT_EQ(report, "ended ");
}

#else

TEST(MemoryRoom, AGroupFullOfPageCacheStillShowsAnOrdinaryPicture) { GTEST_SKIP() << "memory control groups are Linux's"; }
TEST(MemoryRoom, InAGroupOf512MbAHugePictureEndsInTheBox) { GTEST_SKIP() << "memory control groups are Linux's"; }

#endif

}  // namespace
}  // namespace lx
