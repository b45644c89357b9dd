/*
 * Tests of the base layer: printf-style formatting, splitting file names into path, name and
 * extension, lower-casing, and the file and memory streams. The stream tests cover names over 255
 * bytes, non-ASCII names, buffered writes with seeks, open and create errors, and writes a device
 * refuses. File tests work under the test utilities' temporary path. The tests that lower the
 * file-size limit, ignore SIGXFSZ or change TMPDIR put them back before their expectations run.
 */
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#endif


#include <cstdlib>
#include <filesystem>

#include "base/filenames.h"
#include "base/format.h"
#include "base/streams.h"
#include "tests/common/testutil.h"

using namespace lx;

TEST(Format, PrintfStyleAndLongResults) {
    EXPECT_EQ(Format("Pixel coordinates out of range: X=%d Y=%d", -1, 7), "Pixel coordinates out of range: X=-1 Y=7");
    std::string longText(1000, 'a');
    // The result grows past any short fixed size: 1000 'a's plus the two brackets give 1002
    // characters.
    EXPECT_EQ(Format("<%s>", longText.c_str()), "<" + longText + ">");
}

TEST(FileNames, ExtensionNameAndCase) {
    struct Case {
        const char* name;
        const char* ext;
        const char* bare;
    } cases[] = {
        {"/a/b/pic.BMP", ".BMP", "pic.BMP"},
        {"pic.tar.gz", ".gz", "pic.tar.gz"},
        {"/a.dir/noext", "", "noext"},
        {"noext", "", "noext"},
        {"/x/.hidden", ".hidden", ".hidden"},
    };
    // The extension comes from the last dot of the bare name only: a dot in a directory, as in
    // /a.dir/noext, gives none, and a leading dot, as in .hidden, counts as the extension.
    for (const Case& c : cases) {
        EXPECT_EQ(ExtractFileExt(c.name), c.ext) << c.name;
        EXPECT_EQ(ExtractFileName(c.name), c.bare) << c.name;
    }
    EXPECT_EQ(ExtractFilePath("/a/b/pic.bmp"), "/a/b/");
    EXPECT_EQ(ChangeFileExt("/a.d/pic.bmp", ".pal"), "/a.d/pic.pal");
    // Only ASCII letters are lowered; the trailing multi-byte sequence comes back byte for byte.
    EXPECT_EQ(LowerCase("AbC.JPG\xC3\x84"), "abc.jpg\xC3\x84");
#ifdef _WIN32
    // Windows names: backslashes and the drive's colon separate too.
    EXPECT_EQ(ExtractFileName("C:\\a.d\\pic.BMP"), "pic.BMP");
    // A drive letter with no separator after it still ends at its colon.
    EXPECT_EQ(ExtractFileName("C:pic.bmp"), "pic.bmp");
    EXPECT_EQ(ExtractFileExt("C:\\a.d\\noext"), "");
    // Forward and back slashes mixed in one path both count, and the path keeps its final
    // separator.
    EXPECT_EQ(ExtractFilePath("Z:\\tmp/x\\b.bmp"), "Z:\\tmp/x\\");
#endif
}

TEST(FileStream, NamesLongerThan255BytesAreNotCut) {
    // 200 bytes of directory and 200 of name keep each part under 255 bytes while the whole path
    // passes 255.
    std::string dir = lx::test::TempPath(std::string(200, 'd'));
    lx::test::FreshDir(dir);
    std::string longName = dir + "/" + std::string(200, 'n') + ".bin";
    ASSERT_GT(longName.size(), 255u);
    WriteFileBytes(longName, "xyz", 3);
    auto data = ReadFileBytes(longName);
    ASSERT_EQ(data.size(), 3u);
    // The file exists under its full name only.
    EXPECT_TRUE(lx::test::FileExists(longName));
    // The name cut at 255 bytes must not exist, which it would if the stream had shortened the
    // name when opening.
    EXPECT_FALSE(lx::test::FileExists(longName.substr(0, 255)));
}

// UTF-8 names reach the system intact (as UTF-16 on Windows): the file exists
// under that name for the standard library too.
TEST(FileStream, NonAsciiNames) {
    std::string dir = lx::test::TempPath("\xC3\xBC\xC3\xA4");
    lx::test::FreshDir(dir);
    std::string name = dir + "/\xE7\x94\xBB-\xC3\xA9t\xC3\xA9.bin";
    WriteFileBytes(name, "abc", 3);
    EXPECT_EQ(ReadFileBytes(name), (std::vector<uint8_t>{'a', 'b', 'c'}));
    // u8path makes the standard library read the bytes as UTF-8, so this checks the name as the
    // system stored it.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::u8path(name)));
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::u8path(name)), 3u);
    EXPECT_EQ(ExtractFileName(name), "\xE7\x94\xBB-\xC3\xA9t\xC3\xA9.bin");
}

TEST(FileStream, BufferedReadWriteSeek) {
    std::string path = lx::test::TempPath("stream.bin");
    {
        TFileStream f(path, fmCreate);
        std::vector<uint8_t> big(200000);
        // Byte i holds i * 7 modulo 256, so any position's value can be recomputed below.
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
        f.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
        EXPECT_EQ(f.Position(), 200000);
        f.Seek(10, soFromBeginning);
        uint8_t v = 0xEE;
        // Overwriting byte 10 after a seek back replaces it in place: the size stays 200000.
        f.WriteBuffer(&v, 1);
        EXPECT_EQ(f.Size(), 200000);
        f.Close();
    }
    TFileStream f(path, fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(f.Size(), 200000);
    uint8_t b[4];
    f.Seek(9, soFromBeginning);
    // Three bytes from 9 straddle the overwritten byte: 63, then 0xEE, then 77.
    f.ReadBuffer(b, 3);
    EXPECT_EQ(b[0], static_cast<uint8_t>(9 * 7));
    EXPECT_EQ(b[1], 0xEE);
    EXPECT_EQ(b[2], static_cast<uint8_t>(11 * 7));
    EXPECT_EQ(f.Seek(-2, soFromEnd), 199998);
    // Read returns what it got, 2 bytes at the end, while ReadBuffer below raises EReadError on
    // any shortfall.
    EXPECT_EQ(f.Read(b, 4), 2);
    // 199998 * 7 = 1399986, which is 178 modulo 256.
    EXPECT_EQ(b[0], static_cast<uint8_t>(199998 * 7));
    EXPECT_THROW(f.ReadBuffer(b, 1), EReadError);
    f.Seek(-5, soFromCurrent);
    // 199995 is 200000 minus 5, so the failed ReadBuffer left the position at the end.
    EXPECT_EQ(f.Position(), 199995);
}

TEST(FileStream, OpenAndCreateErrors) {
    // A missing directory fails both modes, each with its own exception type; a directory opened
    // as a file is an open error.
    EXPECT_THROW(TFileStream(lx::test::TempPath("missing/none.bin"), fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(lx::test::TempPath("missing/none.bin"), fmCreate), EFCreateError);
    EXPECT_THROW(TFileStream(lx::test::TempDir(), fmOpenRead), EFOpenError);
}

// A device that refuses the bytes: /dev/full; on Windows a pipe whose reader has gone.
TEST(FileStream, FullDiskRaisesOnWriteOrClose) {
#ifdef _WIN32
    const std::string name = "\\\\.\\pipe\\lxtest-full-" + std::to_string(::GetCurrentProcessId());
    // A single-instance inbound pipe with no buffers; closing this server end leaves the stream
    // writing to a pipe with no reader.
    HANDLE reader = ::CreateNamedPipeW(SystemFileName(name).c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    TFileStream f(name, fmOpenWrite);
    ::CloseHandle(reader);
#else
    if (!lx::test::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Every write to /dev/full fails with "No space left on device".
    TFileStream f("/dev/full", fmOpenWrite);
#endif
    std::vector<uint8_t> data(100, 1);
    // Small writes are buffered; the failure must surface at the latest on Close().
    bool raised = false;
    // The error may come at WriteBuffer or only at Close; either counts.
    try {
        f.WriteBuffer(data.data(), 100);
        f.Close();
    } catch (const EWriteError&) {
        raised = true;
    }
    EXPECT_TRUE(raised);
}

// A memory stream saves as every file save of the library does: a save that runs out
// of room (the file-size limit, its signal ignored) leaves the old file as it was and
// no temporary file; a device that refuses the bytes raises EWriteError and leaves no
// temporary file in the temporary folder.
TEST(MemoryStream, FailedSaveToFileKeepsTheOldFile) {
#ifdef _WIN32
    GTEST_SKIP() << "file-size limit and /dev/full of POSIX systems (the replacement on Windows: tests/picture)";
#else
    const std::string dir = lx::test::TempPath("memsave");
    lx::test::FreshDir(dir);
    const std::string target = dir + "/keep.bin";
    const std::vector<uint8_t> old(300, 0xAB);
    lx::test::WriteBytes(target, old);
    std::vector<uint8_t> data(4096, 7);
    TMemoryStream m(data.data(), data.size());

    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit drops to 64 bytes, under the 4096 to be saved, so setrlimit can raise it
    // back to saved later.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool raised = false;
    try {
        m.SaveToFile(target);
    } catch (const EWriteError&) {
        raised = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(raised);
    EXPECT_EQ(lx::test::ReadBytes(target), old);
    // The directory holds keep.bin alone: no temporary file is left beside it.
    EXPECT_EQ(lx::test::ListFiles(dir), std::vector<std::string>{target});

    if (!lx::test::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string tmp = lx::test::TempPath("memsave-tmp");
    lx::test::FreshDir(tmp);
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    std::string msg;
    try {
        m.SaveToFile("/dev/full");
    } catch (const EWriteError& e) {
        msg = e.what();
    }
    if (oldTmp)
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    // The message quotes the full name and ends with the system's error text.
    EXPECT_EQ(msg, "Cannot write to file \"/dev/full\": No space left on device");
    EXPECT_TRUE(lx::test::ListFiles(tmp).empty());
#endif
}

TEST(MemoryStream, ReadWriteSeekAndShortReads) {
    TMemoryStream m;
    m.WriteBuffer("hello", 5);
    EXPECT_EQ(m.Size(), 5);
    m.Seek(10, soFromBeginning);
    // Writing at 10 past a 5-byte end fills bytes 5 to 9 with zeros and makes the size 11.
    m.WriteBuffer("!", 1);
    EXPECT_EQ(m.Size(), 11);
    EXPECT_EQ(m.Bytes()[7], 0);
    m.SetPosition(3);
    char buf[16];
    // From position 3 of 11, a 16-byte Read returns the 8 bytes left.
    EXPECT_EQ(m.Read(buf, 16), 8);
    m.SetPosition(9);
    // From 9 only 2 bytes remain, so a ReadBuffer of 3 raises.
    EXPECT_THROW(m.ReadBuffer(buf, 3), EReadError);
    EXPECT_THROW(m.Seek(-1, soFromBeginning), EStreamError);

    // A read-only view of the first 5 bytes of m's memory; any write raises EWriteError.
    TReadOnlyMemoryStream r(m.Memory(), 5);
    EXPECT_EQ(r.Read(buf, 16), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_THROW(r.WriteBuffer("x", 1), EWriteError);
}
