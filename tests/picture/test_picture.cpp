// The picture front end: choice of the image class by extension, ownership of the
// image objects, and saves that never destroy the file they replace.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/filenames.h"
#include "base/streams.h"
#include "formats/targagraphic.h"
#include "picture/bmpimage.h"
#include "picture/gifimage.h"
#include "picture/jpegimage.h"
#include "picture/lxpicture.h"
#include "picture/pngimage.h"
#include "tests/common/testutil.h"
#ifdef _WIN32
#include <windows.h>  // after the library's headers, whose colour helpers it would hide
#endif

namespace lx {
namespace {

using test::FileExists;
using test::ListFiles;
using test::ReadBytes;
using test::TempPath;
using test::WriteBytes;

const char* const kUnsupported = "Dateiformat nicht unterstuetzt";

std::unique_ptr<TLxBitmap> Sample(TPixelFormat pf, int w, int h, uint32_t seed = 1) {
    auto b = std::make_unique<TLxBitmap>();
    b->SetPixelFormat(pf);
    if (pf <= pf8bit) {
        std::vector<TColor> pal;
        int n = pf == pf1bit ? 2 : pf == pf4bit ? 16 : 256;
        for (int i = 0; i < n; ++i) pal.push_back(static_cast<TColor>((i * 0x1F3A57u) & 0xFFFFFF));
        b->SetPalette(pal.data(), n, false, n);
    }
    b->SetSize(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b->GetScanLine(y);
        int64_t bytes = b->BitmapData->LineLength;
        for (int64_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(rng());
    }
    return b;
}

// The message of what f raises; "" when it raises nothing.
std::string Message(const std::function<void()>& f) { return test::MessageOf<std::exception>(f); }

// A fresh folder per test so that leftover temporary files can be counted.
std::string FreshDir(const std::string& name) {
    std::string dir = TempPath(name);
    test::FreshDir(dir);
    return dir;
}

// Every entry of a folder, links, special files and hidden files included, sorted.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") out.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

#ifndef _WIN32
mode_t FileType(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

mode_t Permissions(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
#endif

TEST(PictureExtension, LastDotOfTheNameLowerCased) {
    struct Case {
        const char* name;
        const char* ext;
    } cases[] = {
        {"a.bmp", ".bmp"},       {"A.BMP", ".bmp"},   {"x.Lxb", ".lxb"}, {"dir/p.tar.GZ", ".gz"},
        {"noext", ""},           {"x.", "."},         {"dir.v2/x", ""},  {"x.bmp.bak", ".bak"},
        {"/a/b.c/d.JPEG", ".jpeg"}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(PictureExtension(c.name), c.ext) << c.name;
}

TEST(Picture, SupportsFileKeepsItsOwnList) {
    for (const char* n : {"a.gif", "a.BMP", "a.jpg", "a.JPEG", "a.png"}) EXPECT_TRUE(TLxPicture::SupportsFile(n)) << n;
    for (const char* n : {"a.lxb", "a.tif", "a", "a.psd"}) EXPECT_FALSE(TLxPicture::SupportsFile(n)) << n;
}

// Refused extensions, in both directions: the general exception with the German
// message, no object kept, no file created.
TEST(Picture, RefusedExtensions) {
    std::string dir = FreshDir("refused");
    for (const char* name : {"x.jpeg", "x.tiff", "noext", "x.", "dir.v2/x", "x.bmp.bak", "x.TIFF", "x.xyz"}) {
        SCOPED_TRACE(name);
        std::string path = dir + "/" + name;
        TLxPicture pic;
        pic.Bitmap = Sample(pf24bit, 3, 2);
        try {
            pic.LoadFromFile(path);
            ADD_FAILURE() << "load accepted";
        } catch (const EZelBitMapError&) {
            ADD_FAILURE() << "wrong exception class";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), kUnsupported);
        }
        EXPECT_EQ(pic.Bitmap, nullptr);

        pic.Bitmap = Sample(pf24bit, 3, 2);
        pic.SaveImage = std::make_unique<TLxBitmap>();
        EXPECT_EQ(Message([&] { pic.SaveToFile(path); }), kUnsupported);
        EXPECT_EQ(pic.SaveImage, nullptr);
        EXPECT_NE(pic.Bitmap, nullptr);
    }
    EXPECT_TRUE(ListFiles(dir).empty());
}

// The load list holds the save list's rows plus the read-only ones; nothing else.
TEST(Picture, RowsAreDistinctLowerCaseExtensions) {
    for (const auto* rows : {&PictureLoadRows(), &PictureSaveRows()}) {
        std::set<std::string> seen;
        for (const TPictureRow& r : *rows) {
            std::string e = r.Extension;
            EXPECT_EQ(e, PictureExtension("x" + e));
            EXPECT_TRUE(seen.insert(e).second) << e;
            EXPECT_NE(r.Create(), nullptr);
        }
    }
    for (const TPictureRow& r : PictureSaveRows()) {
        bool found = false;
        for (const TPictureRow& l : PictureLoadRows()) found |= std::string(l.Extension) == r.Extension;
        EXPECT_TRUE(found) << r.Extension;
    }
}

TEST(Picture, SaveBeforeAnyLoadIsTheAssignError) {
    std::string dir = FreshDir("noload");
    TLxPicture pic;
    try {
        pic.SaveToFile(dir + "/a.lxb");
        ADD_FAILURE() << "saved a null bitmap";
    } catch (const EConvertError& e) {
        EXPECT_NE(std::string(e.what()).find("nil"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(ListFiles(dir).empty());
}

TEST(Picture, SavingAnEmptyPictureLeavesNoFile) {
    std::string dir = FreshDir("empty");
    TLxPicture pic;
    pic.Bitmap = std::make_unique<TLxBitmap>();
    EXPECT_EQ(Message([&] { pic.SaveToFile(dir + "/e.lxb"); }), "LxBitmap empty");
    EXPECT_TRUE(ListFiles(dir).empty());
}

// A load that fails inside the reading keeps the new object; a refused load frees it.
TEST(Picture, OwnershipAfterFailedAndRefusedLoads) {
    std::string dir = FreshDir("own");
    std::string bad = dir + "/bad.LXB";
    WriteBytes(bad, {'L', 'X', 'B', 1, 2, 3});
    TLxPicture pic;
    EXPECT_THROW(pic.LoadFromFile(bad), Exception);
    ASSERT_NE(pic.Bitmap, nullptr);
    EXPECT_NE(dynamic_cast<TCanvasLxBitmap*>(pic.Bitmap.get()), nullptr);
    EXPECT_THROW(pic.LoadFromFile(dir + "/missing.lxb"), EStreamError);
    EXPECT_NE(pic.Bitmap, nullptr);
    EXPECT_THROW(pic.LoadFromFile(dir + "/x.jpeg"), Exception);
    EXPECT_EQ(pic.Bitmap, nullptr);
}

TEST(Picture, LxbRoundTripInAnyLetterCase) {
    std::string dir = FreshDir("lxb");
    struct Case {
        TPixelFormat pf;
        const char* name;
        bool transparent;
    } cases[] = {
        {pf1bit, "a.lxb", false}, {pf4bit, "b.LXB", true},  {pf8bit, "c.Lxb", true},   {pf15bit, "d.lxB", false},
        {pf16bit, "e.lxb", false}, {pf24bit, "f.LxB", true}, {pf32bit, "g.lxb", false}, {pf48bit, "h.lxb", false},
        {pf64bit, "i.lxb", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLxPicture pic;
        pic.Bitmap = Sample(c.pf, 7, 5, c.pf);
        if (c.transparent) pic.Bitmap->SetTransparentColor(pic.Bitmap->GetPixel(2, 1));
        pic.SaveToFile(dir + "/" + c.name);
        EXPECT_EQ(pic.Bitmap->GetPixelFormat(), c.pf);  // the copy was saved
        ASSERT_NE(pic.SaveImage, nullptr);

        TLxPicture back;
        back.LoadFromFile(dir + "/" + c.name);
        const TLxBitmap& a = *pic.Bitmap;
        const TLxBitmap& b = *back.Bitmap;
        EXPECT_NE(dynamic_cast<const TCanvasLxBitmap*>(&b), nullptr);
        ASSERT_EQ(b.GetWidth(), 7);
        ASSERT_EQ(b.GetHeight(), 5);
        ASSERT_EQ(b.GetPixelFormat(), c.pf);
        EXPECT_EQ(b.GetTransparent(), c.transparent);
        if (c.transparent) {
            EXPECT_EQ(b.TransparentColor, a.TransparentColor);
        }
        if (c.pf <= pf8bit) {
            ASSERT_EQ(b.PaletteCount, a.PaletteCount);
            for (int i = 0; i < a.PaletteCount; ++i) EXPECT_EQ(b.Palette[i], a.Palette[i]) << i;
        }
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) ASSERT_EQ(b.GetPixel(x, y), a.GetPixel(x, y)) << x << "," << y;
    }
    EXPECT_EQ(ListFiles(dir).size(), std::size(cases));  // no temporary files left behind
}

// Names beyond ASCII are UTF-8 in the library and reach the system intact
// (on Windows as UTF-16): a new file and the replacement of an existing one.
TEST(Picture, NonAsciiNamesSaveReplaceAndLoad) {
    std::string dir = FreshDir("utf8-\xC3\xA4");
    const std::string names[] = {"Bild-\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F.lxb", "\xE7\x94\xBB\xE5\x83\x8F-\xCE\xB1.lxb"};
    WriteBytes(dir + "/" + names[1], {1, 2, 3});  // replaced by the save
    for (const std::string& name : names) {
        TLxPicture pic;
        pic.Bitmap = Sample(pf24bit, 6, 4, 7);
        pic.SaveToFile(dir + "/" + name);
        TLxPicture back;
        back.LoadFromFile(dir + "/" + name);
        ASSERT_NE(back.Bitmap, nullptr) << name;
        EXPECT_EQ(back.Bitmap->GetPixel(5, 3), pic.Bitmap->GetPixel(5, 3)) << name;
        // The standard library finds it under the same name, read as UTF-8.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(dir + "/" + name))) << name;
    }
    std::vector<std::string> files = ListFiles(dir);
    ASSERT_EQ(files.size(), 2u);  // no temporary files left behind
    EXPECT_EQ(files[0], dir + "/" + names[0]);
    EXPECT_EQ(files[1], dir + "/" + names[1]);
}

// A successful save replaces the file in place: same permissions, links kept.
TEST(Picture, SaveReplacesTargetKeepingModeAndLinks) {
#ifdef _WIN32
    GTEST_SKIP() << "permission bits and symbolic links of POSIX systems";
#else
    std::string dir = FreshDir("replace");
    std::string target = dir + "/t.lxb";
    WriteBytes(target, {1, 2, 3});
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(::symlink("t.lxb", (dir + "/link.lxb").c_str()), 0);
    TLxPicture pic;
    pic.Bitmap = Sample(pf24bit, 4, 4);
    pic.SaveToFile(dir + "/link.lxb");
    struct stat st;
    ASSERT_EQ(::lstat((dir + "/link.lxb").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    TLxPicture back;
    back.LoadFromFile(target);
    EXPECT_EQ(back.Bitmap->GetWidth(), 4);
    EXPECT_EQ(ListFiles(dir).size(), 2u);
#endif
}

// Names of the longest legal lengths, in every save format, are created and then
// replaced: the temporary name beside them stays short. A name one byte too long
// fails like a direct write and leaves nothing behind.
TEST(Picture, LongestNamesSaveAndReplace) {
    std::string dir = FreshDir("long");
    TLxPicture pic;
    pic.Bitmap = Sample(pf24bit, 6, 5);
    std::vector<std::string> names;
    for (const TPictureRow& r : PictureSaveRows())
        for (size_t length : {245u, 250u, 255u}) {
            std::string ext = r.Extension;
            std::string name = std::string(length - ext.size(), 'n') + ext;
            SCOPED_TRACE(ext + " " + std::to_string(length));
            for (int pass = 0; pass < 2; ++pass) {
                pic.SaveToFile(dir + "/" + name);
                TLxPicture back;
                back.LoadFromFile(dir + "/" + name);
                EXPECT_EQ(back.Bitmap->GetWidth(), 6);
                EXPECT_EQ(back.Bitmap->GetHeight(), 5);
            }
            names.push_back(name);
        }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Entries(dir), names);
    std::string tooLong = dir + "/" + std::string(252, 'n') + ".lxb";
#ifdef _WIN32
    EXPECT_NE(Message([&] { pic.SaveToFile(tooLong); }), "");
#else
    EXPECT_NE(Message([&] { pic.SaveToFile(tooLong); }).find("File name too long"), std::string::npos);
#endif
    EXPECT_EQ(Entries(dir), names);
}

// Saving through symbolic links writes where a direct write would: the end of a
// chain of links (each read from its own folder) is replaced, the target of a
// dangling link is created, and the links stay links. A save that cannot be made
// or fails through a link leaves link and target as they were.
TEST(Picture, SaveThroughLinks) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links of POSIX systems (the save does not follow links on Windows, and wine makes none)";
#else
    std::string dir = FreshDir("links");
    ASSERT_EQ(::mkdir((dir + "/a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir + "/b").c_str(), 0755), 0);
    WriteBytes(dir + "/b/t.lxb", {1, 2, 3});
    ASSERT_EQ(::chmod((dir + "/b/t.lxb").c_str(), 0604), 0);
    ASSERT_EQ(::symlink("../b/t.lxb", (dir + "/a/l1.lxb").c_str()), 0);
    ASSERT_EQ(::symlink("a/l1.lxb", (dir + "/l2.lxb").c_str()), 0);
    ASSERT_EQ(::symlink("b/new.lxb", (dir + "/dangling.lxb").c_str()), 0);
    ASSERT_EQ(::symlink("missing/x.lxb", (dir + "/nofolder.lxb").c_str()), 0);
    ASSERT_EQ(::symlink("loop2.lxb", (dir + "/loop1.lxb").c_str()), 0);
    ASSERT_EQ(::symlink("loop1.lxb", (dir + "/loop2.lxb").c_str()), 0);
    std::vector<uint8_t> oldBmp = {'B', 'M', 9, 8, 7};
    WriteBytes(dir + "/b/t.bmp", oldBmp);
    ASSERT_EQ(::symlink("b/t.bmp", (dir + "/l.bmp").c_str()), 0);

    TLxPicture pic;
    pic.Bitmap = Sample(pf24bit, 4, 3);
    pic.SaveToFile(dir + "/l2.lxb");
    pic.SaveToFile(dir + "/dangling.lxb");
    for (const char* name : {"b/t.lxb", "b/new.lxb"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FileType(dir + "/" + name), static_cast<mode_t>(S_IFREG));
        TLxPicture back;
        back.LoadFromFile(dir + "/" + name);
        EXPECT_EQ(back.Bitmap->GetWidth(), 4);
    }
    EXPECT_EQ(Permissions(dir + "/b/t.lxb"), 0604u);
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(Permissions(dir + "/b/new.lxb"), 0666u & ~mask);

    EXPECT_THROW(pic.SaveToFile(dir + "/nofolder.lxb"), EFCreateError);
    EXPECT_NE(Message([&] { pic.SaveToFile(dir + "/loop1.lxb"); }).find("Too many levels of symbolic links"), std::string::npos);
    pic.Bitmap = Sample(pf48bit, 4, 3);
    EXPECT_EQ(Message([&] { pic.SaveToFile(dir + "/l.bmp"); }), "Invalid color depth");
    EXPECT_EQ(ReadBytes(dir + "/b/t.bmp"), oldBmp);

    for (const char* link : {"a/l1.lxb", "l2.lxb", "dangling.lxb", "nofolder.lxb", "loop1.lxb", "loop2.lxb", "l.bmp"})
        EXPECT_EQ(FileType(dir + "/" + link), static_cast<mode_t>(S_IFLNK)) << link;
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"a", "b", "dangling.lxb", "l.bmp", "l2.lxb", "loop1.lxb", "loop2.lxb", "nofolder.lxb"}));
    EXPECT_EQ(Entries(dir + "/a"), std::vector<std::string>{"l1.lxb"});
    EXPECT_EQ(Entries(dir + "/b"), (std::vector<std::string>{"new.lxb", "t.bmp", "t.lxb"}));
#endif
}

// A special file is written into, never replaced by a regular file: a FIFO's reader
// receives the same bytes as a regular save, a device node stays a device node. The
// file is made first in the temporary folder, so a failed save writes nothing into
// the special file, and nothing is left in either folder. A folder is refused.
TEST(Picture, SpecialFilesAreWrittenInto) {
#ifdef _WIN32
    // Windows: pipes, whose reading ends the test holds (the system's temporary
    // folder follows TMP).
    std::string dir = FreshDir("special");
    std::string tmp = FreshDir("special-tmp");
    const char* oldTmp = std::getenv("TMP");
    std::string savedTmp = oldTmp ? oldTmp : "";
    test::SetEnv("TMP", tmp);

    TLxPicture pic;
    pic.Bitmap = Sample(pf24bit, 5, 4);
    pic.SaveToFile(dir + "/ref.lxb");
    std::vector<uint8_t> expected = ReadBytes(dir + "/ref.lxb");
    ASSERT_LT(expected.size(), 32768u);  // fits the pipe's buffer: the save never waits for the reader

    const std::string stem = "\\\\.\\pipe\\lxtest-special-" + std::to_string(::GetCurrentProcessId());
    auto makePipe = [](const std::string& name) {
        return ::CreateNamedPipeW(SystemFileName(name).c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 65536, 65536, 0, nullptr);
    };
    // Everything written until the writer closed its end.
    auto readAll = [](HANDLE pipe) {
        std::vector<uint8_t> got;
        uint8_t buf[4096];
        DWORD n = 0;
        while (::ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) got.insert(got.end(), buf, buf + n);
        return got;
    };
    HANDLE reader = makePipe(stem + ".lxb"), badReader = makePipe(stem + ".bmp");
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_NE(badReader, INVALID_HANDLE_VALUE);
    pic.SaveToFile(stem + ".lxb");
    EXPECT_EQ(readAll(reader), expected);
    TLxPicture deep;
    deep.Bitmap = Sample(pf48bit, 5, 4);
    EXPECT_EQ(Message([&] { deep.SaveToFile(stem + ".bmp"); }), "Invalid color depth");
    EXPECT_TRUE(readAll(badReader).empty());
    ::CloseHandle(reader);
    ::CloseHandle(badReader);

    test::FreshDir(dir + "/folder.lxb");
    EXPECT_EQ(Message([&] { pic.SaveToFile(dir + "/folder.lxb"); }), "Cannot create file \"" + dir + "/folder.lxb\": Is a directory");
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"folder.lxb", "ref.lxb"}));
    EXPECT_TRUE(Entries(tmp).empty());
    if (oldTmp)
        test::SetEnv("TMP", savedTmp);
    else
        test::UnsetEnv("TMP");
#else
    std::string dir = FreshDir("special");
    std::string tmp = FreshDir("special-tmp");
    const char* oldTmp = std::getenv("TMPDIR");
    std::string savedTmp = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);

    TLxPicture pic;
    pic.Bitmap = Sample(pf24bit, 5, 4);
    pic.SaveToFile(dir + "/ref.lxb");
    std::vector<uint8_t> expected = ReadBytes(dir + "/ref.lxb");
    ASSERT_LT(expected.size(), 32768u);  // fits the pipe's buffer: the save never waits for the reader

    auto readAll = [](int fd) {
        std::vector<uint8_t> got;
        uint8_t buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) got.insert(got.end(), buf, buf + n);
        return got;
    };
    std::string fifo = dir + "/pipe.lxb", badFifo = dir + "/pipe.bmp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(badFifo.c_str(), 0644), 0);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    int badReader = ::open(badFifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_GE(badReader, 0);
    pic.SaveToFile(fifo);
    EXPECT_EQ(readAll(reader), expected);
    TLxPicture deep;
    deep.Bitmap = Sample(pf48bit, 5, 4);
    EXPECT_EQ(Message([&] { deep.SaveToFile(badFifo); }), "Invalid color depth");
    EXPECT_TRUE(readAll(badReader).empty());
    ::close(reader);
    ::close(badReader);
    EXPECT_EQ(FileType(fifo), static_cast<mode_t>(S_IFIFO));
    EXPECT_EQ(FileType(badFifo), static_cast<mode_t>(S_IFIFO));

    // A null device reached through a link; as root a node of our own, so that a
    // fault could not replace the system's /dev/null.
    std::vector<std::string> entries = {"folder.lxb", "pipe.bmp", "pipe.lxb", "ref.lxb"};
    std::string device = "/dev/null";
    if (::geteuid() == 0) {
        device = dir + "/null";
        int fd = ::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? ::open(device.c_str(), O_WRONLY) : -1;
        if (fd >= 0) {
            ::close(fd);
            entries.push_back("null");
        } else {
            ::unlink(device.c_str());
            device.clear();
        }
    }
    if (!device.empty()) {
        ASSERT_EQ(::symlink(device.c_str(), (dir + "/null.bmp").c_str()), 0);
        entries.push_back("null.bmp");
        TLxPicture big;
        big.Bitmap = Sample(pf24bit, 300, 200);  // several times the copy's buffer
        big.SaveToFile(dir + "/null.bmp");
        EXPECT_EQ(FileType(device), static_cast<mode_t>(S_IFCHR));
        EXPECT_EQ(FileType(dir + "/null.bmp"), static_cast<mode_t>(S_IFLNK));
    }

    ASSERT_EQ(::mkdir((dir + "/folder.lxb").c_str(), 0755), 0);
    EXPECT_EQ(Message([&] { pic.SaveToFile(dir + "/folder.lxb"); }),
              "Cannot create file \"" + dir + "/folder.lxb\": Is a directory");
    EXPECT_EQ(FileType(dir + "/folder.lxb"), static_cast<mode_t>(S_IFDIR));

    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(Entries(dir), entries);
    EXPECT_TRUE(Entries(tmp).empty());
    if (oldTmp)
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
#endif
}

// A save that fails leaves the file it was meant to replace byte for byte as it
// was, and no temporary file: here the write fails (the file-size limit is hit);
// on Windows the replacement (another program holds the file open without leave
// to delete it, as an image viewer would).
TEST(Picture, FailedSaveKeepsTheOldFile) {
    std::string dir = FreshDir("failsave");
    std::string target = dir + "/keep.lxb";
    std::vector<uint8_t> old(300, 0xAB);
    WriteBytes(target, old);

    TLxPicture pic;
    pic.Bitmap = Sample(pf32bit, 64, 64);  // noise: far more than the limit even compressed
#ifdef _WIN32
    HANDLE holder = ::CreateFileW(SystemFileName(target).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    std::string msg = Message([&] { pic.SaveToFile(target); });
    ::CloseHandle(holder);
    EXPECT_EQ(msg.rfind("Cannot replace file \"" + target + "\": ", 0), 0u) << msg;
#else
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string msg = Message([&] { pic.SaveToFile(target); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
#endif

    EXPECT_NE(msg, "");
    EXPECT_EQ(ReadBytes(target), old);
#ifdef _WIN32
    // wine's replace call leaves a file of its own (rf<number>.tmp) when it fails:
    // none of the save's own temporary files may stay.
    for (const std::string& f : ListFiles(dir)) EXPECT_EQ(f.find("/.lx-"), std::string::npos) << f;
#else
    EXPECT_EQ(ListFiles(dir).size(), 1u);
#endif
    EXPECT_EQ(pic.Bitmap->GetPixelFormat(), pf32bit);
    EXPECT_NE(pic.SaveImage, nullptr);
}

// The same for a class that refuses the image only after it created its file:
// a 48-bit picture saved over an existing BMP file.
TEST(Picture, RefusedDepthKeepsTheOldFile) {
    bool haveBmp = false;
    for (const TPictureRow& r : PictureSaveRows()) haveBmp |= std::string(r.Extension) == ".bmp";
    if (!haveBmp) GTEST_SKIP() << "no BMP row";
    std::string dir = FreshDir("faildepth");
    std::string target = dir + "/x.BMP";
    std::vector<uint8_t> old = {'B', 'M', 1, 2, 3, 4, 5};
    WriteBytes(target, old);
    TLxPicture pic;
    pic.Bitmap = Sample(pf48bit, 5, 3);
    EXPECT_EQ(Message([&] { pic.SaveToFile(target); }), "Invalid color depth");
    EXPECT_EQ(ReadBytes(target), old);
    EXPECT_EQ(ListFiles(dir).size(), 1u);
}

// Every file save of the library, one row per writer: the five classes of the front
// end, the bitmap's own (LXB) and the Targa writer, each through its SaveToFile.
struct TSaver {
    const char* name;
    std::function<std::unique_ptr<TLxBitmap>()> create;
};

std::vector<TSaver> Savers() {
    return {
        {"TLxBitmap", [] { return std::make_unique<TLxBitmap>(); }},
        {"TBMPImage", [] { return std::unique_ptr<TLxBitmap>(std::make_unique<TBMPImage>()); }},
        {"TJPEGImage", [] { return std::unique_ptr<TLxBitmap>(std::make_unique<TJPEGImage>()); }},
        {"TPNGImage", [] { return std::unique_ptr<TLxBitmap>(std::make_unique<TPNGImage>()); }},
        {"TGIFImage", [] { return std::unique_ptr<TLxBitmap>(std::make_unique<TGIFImage>()); }},
        {"TTargaGraphic", [] { return std::unique_ptr<TLxBitmap>(std::make_unique<TTargaGraphic>()); }},
    };
}

// A save that fails for want of room leaves the old file byte for byte and no
// temporary file, whichever class writes: the disk is "full" at 64 bytes (the
// file-size limit, with its signal ignored); on Windows the replacement fails
// (another program holds the file open without leave to delete it).
TEST(Picture, FullDiskKeepsTheOldFileForEveryWriter) {
    std::string dir = FreshDir("fulldisk");
    std::vector<uint8_t> old(300, 0xAB);
    for (const TSaver& saver : Savers()) {
        SCOPED_TRACE(saver.name);
        std::string target = dir + "/keep";
        WriteBytes(target, old);
        std::unique_ptr<TLxBitmap> image = saver.create();
        image->Assign(Sample(pf24bit, 48, 40).get());  // noise: far more than 64 bytes in every format
#ifdef _WIN32
        HANDLE holder = ::CreateFileW(SystemFileName(target).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        std::string msg = Message([&] { image->SaveToFile(target); });
        ::CloseHandle(holder);
        EXPECT_EQ(msg.rfind("Cannot replace file \"" + target + "\": ", 0), 0u) << msg;
        for (const std::string& f : ListFiles(dir)) EXPECT_EQ(f.find("/.lx-"), std::string::npos) << f;
#else
        struct rlimit saved;
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 64;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        std::string msg = Message([&] {
            try {
                image->SaveToFile(target);
            } catch (const EWriteError&) {
                throw;
            } catch (const std::exception& e) {
                throw std::runtime_error(std::string("not EWriteError: ") + e.what());
            }
        });
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, oldHandler);
        EXPECT_NE(msg, "");
        EXPECT_EQ(msg.find("not EWriteError"), std::string::npos) << msg;
        EXPECT_EQ(ListFiles(dir), std::vector<std::string>{target});
#endif
        EXPECT_EQ(ReadBytes(target), old);
        // The same class saves there once the room is back.
        image->SaveToFile(target);
        EXPECT_GT(ReadBytes(target).size(), old.size());
    }
}

#ifndef _WIN32
// A FIFO save never waits on a missing reader, never ends the process by SIGPIPE, and
// leaves no temporary file, for every writer: without a reader it is refused at once;
// when the reader goes after the first byte it raises EWriteError; when the process is
// killed while it waits on a reader that does not read, nothing is left either.
TEST(Picture, FifoSavesNeverHangOrRaiseASignal) {
    std::string dir = FreshDir("fifo");
    std::string tmp = FreshDir("fifo-tmp");
    const char* oldTmp = std::getenv("TMPDIR");
    std::string savedTmp = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    auto oldPipeHandler = ::signal(SIGPIPE, SIG_DFL);  // a stray SIGPIPE ends the test program

    // A reading end with a small buffer, so that a few kilobytes fill the pipe.
    auto openReader = [](const std::string& fifo) {
        int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
#ifdef F_SETPIPE_SZ
        if (fd >= 0) ::fcntl(fd, F_SETPIPE_SZ, 4096);
#endif
        return fd;
    };
    auto buffered = [](int fd) {
        int n = 0;
        return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
    };
    for (const TSaver& saver : Savers()) {
        SCOPED_TRACE(saver.name);
        std::string fifo = dir + "/pipe";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        std::unique_ptr<TLxBitmap> image = saver.create();
        image->Assign(Sample(pf24bit, 160, 120).get());  // noise: tens of kilobytes in every format

        ::alarm(60);  // a save that waits for ever ends the test program
        EXPECT_EQ(Message([&] { image->SaveToFile(fifo); }), "Cannot create file \"" + fifo + "\": No process reads from the pipe");

        int reader = openReader(fifo);
        ASSERT_GE(reader, 0);
        std::thread oneByte([&] {
            struct pollfd p = {reader, POLLIN, 0};
            ::poll(&p, 1, 30000);
            uint8_t b;
            (void)!::read(reader, &b, 1);
            ::close(reader);
        });
        std::string msg = Message([&] { image->SaveToFile(fifo); });
        oneByte.join();
        EXPECT_EQ(msg, "Cannot write to file \"" + fifo + "\": Broken pipe");
        sigset_t pending;
        ASSERT_EQ(::sigpending(&pending), 0);
        EXPECT_FALSE(sigismember(&pending, SIGPIPE));

        reader = openReader(fifo);
        ASSERT_GE(reader, 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                image->SaveToFile(fifo);
            } catch (...) {
            }
            ::_exit(0);
        }
        while (buffered(reader) < 4096) ::usleep(1000);  // the child waits on the full pipe
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(reader);
        ::alarm(0);
        EXPECT_TRUE(WIFSIGNALED(status));

        EXPECT_EQ(FileType(fifo), static_cast<mode_t>(S_IFIFO));
        EXPECT_EQ(Entries(dir), std::vector<std::string>{"pipe"});
        EXPECT_TRUE(Entries(tmp).empty());
        ::unlink(fifo.c_str());
    }
    ::signal(SIGPIPE, oldPipeHandler);
    if (oldTmp)
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}
#endif

TEST(Picture, SaveIntoMissingFolderFailsCleanly) {
    std::string dir = FreshDir("nofolder");
    TLxPicture pic;
    pic.Bitmap = Sample(pf24bit, 2, 2);
    EXPECT_THROW(pic.SaveToFile(dir + "/missing/x.lxb"), EStreamError);
    EXPECT_TRUE(ListFiles(dir).empty());
}

// Every image class answers through TLxBitmap's virtual file and stream operations, as
// the picture's rows call them: its own operations override the bitmap's, and what it
// leaves to the bitmap stays the bitmap's (the LXB stream).
// A picture with a picked transparent colour, saved as GIF: exactly the pixels of
// that colour come out transparent, whatever the colour reduction made of the
// palette. (The octree merges the transparent colour with its neighbours; its
// lookup in the reduced palette then missed and hid the pixels of entry 0, black
// among them.) Exact palettes keep every colour; a colour held by two entries of
// an 8-bit palette is transparent in both places.
// A GIF whose first image has no pixels (a descriptor of width or height 0, also where the
// logical screen is huge) is refused as a damaged file, by the image class and through the
// picture, with the message the extended GIF reader gives the same file; an image of one
// pixel loads.
TEST(Picture, GifImageWithoutPixelsIsRefused) {
    const std::string invalid = "Cannot load image. Invalid or unexpected GIF image format.";
    const std::string dir = FreshDir("gifnopixels");
    // A 2-entry global table, one image of w x h: codes of 3 bits, a clear and an end code
    // (0x2C), with the index 0 between them for a pixel (0x44 0x01).
    auto gif = [&](uint16_t w, uint16_t h) {
        const std::string path = dir + "/" + std::to_string(w) + "x" + std::to_string(h) + ".gif";
        std::vector<uint8_t> bytes = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                                      0x2C, 0, 0, 0, 0, static_cast<uint8_t>(w), 0, static_cast<uint8_t>(h), 0, 0, 2};
        const std::vector<uint8_t> codes = w && h ? std::vector<uint8_t>{2, 0x44, 0x01} : std::vector<uint8_t>{1, 0x2C};
        bytes.insert(bytes.end(), codes.begin(), codes.end());
        bytes.insert(bytes.end(), {0, 0x3B});
        WriteBytes(path, bytes);
        return path;
    };
    const std::string files[] = {test::DataPath("gifgraphic/hostile/descriptor_zero_screen_huge.gif"), gif(0, 0), gif(5, 0),
                                 gif(0, 3)};
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        TGIFImage image;
        EXPECT_EQ(test::MessageOf<EInvalidGraphic>([&] { image.LoadFromFile(file); }), invalid);
        EXPECT_TRUE(image.GetEmpty());
        TLxPicture pic;
        EXPECT_EQ(test::MessageOf<EInvalidGraphic>([&] { pic.LoadFromFile(file); }), invalid);
    }
    TGIFImage one;
    one.LoadFromFile(gif(1, 1));
    EXPECT_EQ(one.GetWidth(), 1);
    EXPECT_EQ(one.GetHeight(), 1);
}

TEST(Picture, GifTransparencyHidesThePickedColourAlone) {
    const TColor picked = MakeColor(201, 97, 43);
    struct Case {
        const char* name;
        TPixelFormat pf;
        bool manyColours;  // more than 256: the octree reduces them
    } cases[] = {
        {"octree24.gif", pf24bit, true},
        {"octree32.gif", pf32bit, true},
        {"exact24.gif", pf24bit, false},
        {"twice8.gif", pf8bit, false},
    };
    std::string dir = FreshDir("giftransparent");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = 80, h = 60;
        TLxPicture pic;
        pic.Bitmap = std::make_unique<TLxBitmap>();
        TLxBitmap& b = *pic.Bitmap;
        b.SetPixelFormat(c.pf);
        if (c.pf == pf8bit) {
            // 256 entries, the picked colour at 3 and again at 200.
            std::vector<TColor> pal(256);
            for (int i = 0; i < 256; ++i)
                pal[static_cast<size_t>(i)] = MakeColor(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7));
            pal[3] = pal[200] = picked;
            pal[0] = 0;
            b.SetPalette(pal.data(), 256, false, 256);
        }
        b.SetSize(w, h);
        std::mt19937 rng(7);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                TColor col;
                if (x < 40 && y < 40) col = 0;                                         // black
                else if (x >= 40 && y < 20) col = picked;                              // the picked colour
                else if (c.pf == pf8bit) col = b.Palette[4 + rng() % 190];
                else if (c.manyColours) col = rng() & 0xFFFFFF;                         // noise
                else col = MakeColor(static_cast<uint8_t>(rng() % 6 * 51), 17, 0);     // a few colours
                if (c.pf == pf8bit) b.GetScanLine(y)[x] = col == picked ? (x & 1 ? 3 : 200) : b.ExactPaletteIndex(col);
                else b.SetPixel(x, y, col);
            }
        // The pick as the test program makes it.
        b.SetTransparent(false);
        b.SetAlpha(255);
        b.SetTransparentColor(b.GetPixel(45, 5));
        b.SetAlpha(0);
        ASSERT_EQ(b.TransparentColor, picked);

        const std::string path = dir + "/" + c.name;
        pic.SaveToFile(path);
        TGIFImage back;
        back.LoadFromFile(path);
        ASSERT_TRUE(back.Decoder->Transparent);
        const int transparentIndex = back.Decoder->TransparentIndex;
        int inSource = 0, inFile = 0, misplaced = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool source = b.GetPixel(x, y) == picked;
                const bool file = back.GetScanLine(y)[x] == transparentIndex;
                inSource += source;
                inFile += file;
                misplaced += source != file;
                if (!c.manyColours && !source) ASSERT_EQ(back.GetPixel(x, y), b.GetPixel(x, y)) << x << "," << y;
            }
        EXPECT_EQ(inSource, 40 * 20);
        EXPECT_EQ(inFile, inSource);
        EXPECT_EQ(misplaced, 0);
        EXPECT_EQ(back.TransparentColor, picked);
    }
}

TEST(Picture, ImageClassesAnswerThroughTheBitmapOperations) {
    enum TStreamLoad { Reads, Ignores, Refuses };
    struct Case {
        const char* ext;
        const char* className;
        std::string fileMagic;    // what SaveToFile writes
        std::string streamMagic;  // what SaveToStream writes
        TStreamLoad streamLoad;   // what LoadFromStream does with the file's bytes
    } cases[] = {
        {".bmp", "TBMPImage", "BM", "BM", Reads},
        {".lxb", "TCanvasLxBitmap", "LXB", "LXB", Reads},
        {".jpg", "TJPEGImage", "\xFF\xD8\xFF", "\xFF\xD8\xFF", Reads},
        {".png", "TPNGImage", "\x89PNG", "LXB", Refuses},
        {".gif", "TGIFImage", "GIF8", "GIF8", Ignores},
    };
    auto create = [](const std::vector<TPictureRow>& rows, const std::string& ext) -> std::unique_ptr<TLxBitmap> {
        for (const TPictureRow& r : rows)
            if (ext == r.Extension) return r.Create();
        return nullptr;
    };
    auto startsWith = [](const std::vector<uint8_t>& bytes, const std::string& magic) {
        return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin(),
                                                          [](char m, uint8_t b) { return static_cast<uint8_t>(m) == b; });
    };
    std::string dir = FreshDir("virtuals");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        std::unique_ptr<TLxBitmap> saver = create(PictureSaveRows(), c.ext);
        ASSERT_NE(saver, nullptr);
        EXPECT_STREQ(saver->ClassName(), c.className);
        saver->Assign(Sample(pf24bit, 8, 6).get());
        std::string path = dir + "/a" + c.ext;
        TLxBitmap& asBitmap = *saver;
        asBitmap.SaveToFile(path);
        const std::vector<uint8_t> file = ReadBytes(path);
        EXPECT_TRUE(startsWith(file, c.fileMagic));
        TMemoryStream stream;
        asBitmap.SaveToStream(stream);
        EXPECT_TRUE(startsWith(stream.Bytes(), c.streamMagic));

        std::unique_ptr<TLxBitmap> loader = create(PictureLoadRows(), c.ext);
        ASSERT_NE(loader, nullptr);
        loader->LoadFromFile(path);
        EXPECT_EQ(loader->GetWidth(), 8);
        EXPECT_EQ(loader->GetHeight(), 6);

        std::unique_ptr<TLxBitmap> fromStream = create(PictureLoadRows(), c.ext);
        TMemoryStream bytes(file.data(), file.size());
        if (c.streamLoad == Refuses) {
            EXPECT_THROW(fromStream->LoadFromStream(bytes), EZelBitMapError);
        } else {
            fromStream->LoadFromStream(bytes);
            EXPECT_EQ(fromStream->GetWidth(), c.streamLoad == Reads ? 8 : 0);
        }
    }
}

}  // namespace
}  // namespace lx
