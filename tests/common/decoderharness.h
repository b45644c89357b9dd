// One harness for every decoder: a table of cases, each a reader with one set
// of files, and the checks that every reader passes on every file:
//   - the whole file decodes, or is refused with the reader's own exception, as
//     the corpus manifest (or the row) expects, with the row's exact message
//     where one is settled;
//   - what decodes matches the reference decoder within the row's tolerance;
//     where the manifest says the reference tool read the file cleanly, our
//     reference decoder must read it too (a reference decoder that is one of the
//     build machine's programs runs through test::Run, which the Windows build
//     under wine hands to the build machine; where no shell is lent, the
//     comparison is reported as skipped, with every other check kept);
//   - decoding with a progress callback gives the same result; the reports stay
//     within their passes, never exceed 100 and rise within a pass (where the
//     reader promises so);
//   - cancelling from the callback (at the first, a middle and the last report)
//     stops the reader with its cancel exception, or, for a reader that does
//     not look at the flag, changes nothing; the file is closed afterwards,
//     while the reader still exists, after every read;
//   - every cut of the file fails cleanly (the reader's exception, never a crash
//     or a stray exception): small files at every length, larger ones at a
//     sample of lengths; a cut that holds the whole image (trailing data, a
//     GIF's later frames) may decode only to the whole file's image.
// Each file is a test of its own, <Suite>.<file>, e.g. BmpCorpus.bmpsuite_g_pal8,
// plus <Suite>.FileSet, which checks that the set is complete.
//
// Adding a reader takes one row per reader and file set, in the reader's test
// folder (tests/<folder>/test_<reader>corpus.cpp):
//
//   LX_DECODER_CASES(Targa) {
//       test::TDecoderCase c("TargaCorpus", test::CorpusFiles("tga"));
//       c.MinFiles = 70;
//       c.DecodeFile = [](test::TDecodeJob& job) -> TLxBitmap& {
//           auto& image = job.Keep(std::make_unique<TTargaGraphic>());
//           image.LoadFromFile(job.Path());
//           return image;
//       };
//       c.IsError = test::IsA<EInvalidGraphic>;
//       c.Reference = test::ImageMagickReference();
//       c.Messages = {{"broken.tga", "the reader's exact message"}};  // where it differs from the manifest
//       return {c};
//   }
//
// DecodeBytes (decoding from memory) is optional and makes the cut sweeps
// faster; without it every cut is written to a temporary file. A codec's
// decoder reports through job.Watch(decoder); a reader that reports otherwise
// forwards its reports to job.Progress()->Report() (when Progress() is set).
// The fields of TDecoderCase below say what else a row can state: a stricter
// exception for cuts, a reader that never cancels, progress that may fall,
// files whose expectation differs from the manifest, files cut at every length.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/lxbitmap.h"

namespace lx {
class TBitmapImageCoder;
}

namespace lx::test {

// ------------------------------------------------------------------ images

// Pixels as 8-bit R, G, B, A.
struct TRgbaImage {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Rgba;
};

// How far a decoded image may lie from its reference: the largest difference
// of one channel, and the lowest peak signal-to-noise ratio (0: not checked).
struct TTolerance {
    int MaxDiff = 0;
    double MinPsnr = 0;
};

// A new bitmap of the pixel format and size.
std::unique_ptr<TLxBitmap> NewBitmap(TPixelFormat pf, int w, int h);

// The colours of a bitmap, through its pixel reader (alpha from 32-bit stores when asked).
TRgbaImage ToRgba(TLxBitmap& image, bool withAlpha = false);
// "" when the RGB channels agree within the tolerance, else the first difference
// (or the size, or the signal-to-noise ratio below its bound).
std::string CompareRgb(const TRgbaImage& expected, const TRgbaImage& actual, const TTolerance& tolerance = {});
std::string CompareRgb(const TRgbaImage& expected, const TRgbaImage& actual, int maxDiff);

// Parses a PAM (P7) or binary PPM/PGM image at maxval 255, as the reference
// programs print it; false for anything else or a short raster.
bool ParseNetpbm(const std::string& data, TRgbaImage& out);

// ImageMagick (/usr/bin/convert) as a reference decoder: the first image of a
// file; false when it fails or is absent.
bool HaveImageMagick();
bool ImageMagickDecode(const std::string& path, TRgbaImage& out);

// ------------------------------------------------------------------ files

// What a file must do when decoded whole.
enum class TExpect {
    Decode,    // decode, and match the reference
    Refuse,    // raise the reader's exception (broken, or a variant the reader does not take)
    Either,    // questionable: a clean refusal or an image are both fine
    NoPixels,  // load without error and without pixels (tiled TIFF)
};

struct TFixture {
    std::string Name;    // the test's name: letters, digits and '_'
    std::string Source;  // where it comes from: its path below the corpus or tests/data, or a description
    std::string Path;    // the file; empty for files made by the test
    std::function<std::vector<uint8_t>()> Make;  // the bytes of a made file
    TExpect Expect = TExpect::Decode;
    bool InManifest = false;
    std::string Tools;   // the manifest's reference decoders, such as "P+ I+ N~"
};

// The files of one row, listed when the tests are registered.
struct TFileSet {
    std::function<std::vector<TFixture>()> List;
    bool NeedsCorpus = false;  // without the corpus the set is empty and its tests are skipped
};

// The corpus manifest's files of one format (column 2), reference renderings
// left out, optionally only those below a folder ("png/pngsuite/") or
// excluding those below one (a leading '!': "!png/pngsuite/").
TFileSet CorpusFiles(const std::string& format, const std::string& folder = "");
// tests/data/<folder>/*<ext>, all expected to decode.
TFileSet DataFiles(const std::string& folder, const std::string& ext);
// Files made by the test (at test time, not at registration).
TFileSet MadeFiles(std::vector<std::pair<std::string, std::function<std::vector<uint8_t>()>>> files);
// The union of sets.
TFileSet Files(std::vector<TFileSet> sets);

// ------------------------------------------------------------------ progress

struct TProgressReport {
    int Image = 0;  // counts images of one read (frame by frame)
    int32_t Pass = 0, PassCount = 0;
    std::string Text;
    uint32_t Percent = 0;
};

// Records a reader's progress reports and cancels at a chosen report.
class TProgressProbe {
public:
    // Called for every report; true asks the reader to cancel.
    bool Report(int32_t pass, int32_t passCount, const std::string& text, uint32_t percent);
    // A further image of the same read follows (its passes count from 1 again).
    void BeginImage() { ++Image; }

    int CancelAt = -1;  // index of the report that cancels; -1 never
    std::vector<TProgressReport> Reports;
    int ReportsAfterCancel = 0;

private:
    int Image = 0;
};

// ------------------------------------------------------------------ decoding

// One decode: the file's bytes or a path holding them, the probe to install (or
// none) and the objects that must outlive the read.
class TDecodeJob {
public:
    // Given bytes, a path, or both; a temporary file (tempName + extension) lives as long as the job.
    TDecodeJob(const std::vector<uint8_t>* bytes, std::string path, std::string extension, TProgressProbe* probe,
               std::string tempName = "harness");
    ~TDecodeJob();
    TDecodeJob(const TDecodeJob&) = delete;
    TDecodeJob& operator=(const TDecodeJob&) = delete;

    // The file's bytes (read from Path when the job was given a path only).
    const std::vector<uint8_t>& Bytes();
    // A file holding them (written to a temporary file when the job was given bytes only).
    const std::string& Path();
    TProgressProbe* Progress() const { return Probe; }
    // Installs the probe, if any, as the coder's progress callback.
    void Watch(TBitmapImageCoder& coder);
    // Keeps a reader (or the bitmap it decodes into) alive until the harness has
    // looked at the result and at the open files.
    template <class T>
    T& Keep(std::unique_ptr<T> object) {
        T& ref = *object;
        Kept.emplace_back(std::move(object));
        return ref;
    }

private:
    std::vector<uint8_t> OwnBytes;
    const std::vector<uint8_t>* BytesPtr;
    std::string FilePath, Extension, TempName;
    TProgressProbe* Probe;
    bool OwnsFile = false;
    std::vector<std::shared_ptr<void>> Kept;
};

// Decodes the job's file and returns the bitmap (kept by the job); raises what the reader raises.
using TDecodeFunction = std::function<TLxBitmap&(TDecodeJob& job)>;
using TErrorTest = std::function<bool(const std::exception& error)>;

// True for exceptions of any of the classes.
template <class... E>
bool IsA(const std::exception& error) {
    return ((dynamic_cast<const E*>(&error) != nullptr) || ...);
}
// An exception of class E with exactly this message.
template <class E>
TErrorTest Raises(std::string message) {
    return [message](const std::exception& error) { return IsA<E>(error) && message == error.what(); };
}

// ------------------------------------------------------------------ reference

enum class TVerdict {
    Compared,    // compared: Difference says how it differs ("" when it matches)
    Unreadable,  // the reference decoder could not read the file
    Skipped,     // read, but not comparable (Note says why)
};
struct TReferenceResult {
    TVerdict Verdict = TVerdict::Compared;
    std::string Difference;
    std::string Note;
};
struct TReference {
    std::string Name;
    // The manifest letters of the tools it stands for (I ImageMagick, G giflib,
    // J djpeg, N netpbm, P Pillow): where the manifest says one of them read a
    // file cleanly, an unreadable verdict is a failure. Without letters (and
    // for files outside the manifest) the reference must read every file
    // expected to decode.
    std::string Tools;
    std::function<TReferenceResult(TDecodeJob& file, TLxBitmap& decoded, const TTolerance& tolerance)> Compare;
};
// ImageMagick's pixels compared as RGB.
TReference ImageMagickReference();

// ------------------------------------------------------------------ the table

// How cuts of a file are swept.
struct TCutRule {
    // Files up to this size are cut at every length; larger ones at every length
    // up to 32 bytes, at lengths each half as long again, at this many evenly
    // spread lengths and at the last 4.
    size_t EveryLengthUpTo = 256;
    size_t Samples = 8;
    // A cut may decode when it holds the whole image; it must then give the whole
    // file's image (for a file that fails whole: any image).
    bool WholeImageMayDecode = true;
    // Files (by Source) cut at every length, none of which may decode; "*": every file of the row.
    std::set<std::string> EveryCutFails;
};

struct TDecoderCase {
    TDecoderCase(std::string suite, TFileSet files) : Suite(std::move(suite)), Files(std::move(files)) {}

    std::string Suite;   // test suite name
    TFileSet Files;
    size_t MinFiles = 1;  // the set must hold at least this many files
    // Files (by the end of their path, such as "pngsuite/xs1n0g01.png" or
    // "xs1n0g01.png") that must be refused with exactly this message.
    std::map<std::string, std::string> Messages;
    bool MessagesComplete = false;  // every file the manifest refuses is in Messages
    // Files whose expectation the reader settles otherwise than the manifest.
    std::map<std::string, TExpect> Expect;

    TDecodeFunction DecodeFile;   // through the reader's own file opening, with job.Watch()
    TDecodeFunction DecodeBytes;  // optional: from job.Bytes(), no progress
    TErrorTest IsError;           // the exceptions with which the reader refuses a file
    TErrorTest IsCutError;        // optional: what a cut of a file that decodes raises (default IsError)
    TErrorTest IsCancel;          // what cancelling raises; empty: the reader does not stop for it
    bool ProgressRises = true;    // percentages never fall within a pass
    bool ProgressCapped = true;   // percentages never exceed 100
    bool PassCountKnown = true;   // the pass number never exceeds the pass count
    // A file expected to decode may be refused when this says so (the reference refuses it too).
    std::function<bool(TDecodeJob& file)> MayRefuse;

    TReference Reference;
    TTolerance Tolerance;
    bool CompareEither = false;  // compare "either" files that decode as well
    TCutRule Cuts;
};

// Registers a test per file and row, and one per row for the set; returns true.
bool RegisterDecoderCases(std::vector<TDecoderCase> (*rows)());

// Declares the function that returns a folder's rows and registers them.
#define LX_DECODER_CASES(name)                                                                                          \
    static std::vector<::lx::test::TDecoderCase> LxDecoderCases_##name();                                                \
    [[maybe_unused]] static const bool kLxDecoderCases_##name = ::lx::test::RegisterDecoderCases(LxDecoderCases_##name); \
    static std::vector<::lx::test::TDecoderCase> LxDecoderCases_##name()

// ------------------------------------------------------------------ files held open

// How many descriptors of this process refer to the file.
int OpenDescriptors(const std::string& path);

}  // namespace lx::test
