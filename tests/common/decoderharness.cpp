/*
 * Builds and registers a gtest case for each image file of a decoder's file set, plus one case
 * that checks the set as a whole. Sets come from the corpus manifest, a data folder or bytes made
 * in code, and are listed lazily through TFileSet::List. Each file case decodes the whole file and
 * checks the outcome against the expected result and a reference decoder (ImageMagick's output
 * read back as Netpbm). It then decodes again with a progress probe and cancels at three reports,
 * and finally decodes cut-short prefixes of the file. TDecodeJob supplies bytes or a path on
 * demand and owns any temporary file, and outcomes are compared through raw snapshots of the
 * bitmap.
 */
#include "tests/common/decoderharness.h"

#include <cxxabi.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "base/filenames.h"
#include "codecs/bitmapimage.h"
#include "tests/common/testutil.h"

namespace lx::test {

// ------------------------------------------------------------------ images

std::unique_ptr<TLxBitmap> NewBitmap(TPixelFormat pf, int w, int h) {
    auto b = std::make_unique<TLxBitmap>();
    b->SetPixelFormat(pf);
    b->SetSize(w, h);
    return b;
}

// Alpha is 255 for every pixel unless withAlpha is set and the image is pf32bit, in which case the
// fourth byte of that pixel in the scan line is used.
TRgbaImage ToRgba(TLxBitmap& image, bool withAlpha) {
    TRgbaImage out;
    out.Width = image.GetWidth();
    out.Height = image.GetHeight();
    out.Rgba.resize(static_cast<size_t>(out.Width) * out.Height * 4);
    for (int y = 0; y < out.Height; ++y)
        for (int x = 0; x < out.Width; ++x) {
            TColor c = image.GetPixel(x, y);
            uint8_t* p = &out.Rgba[(static_cast<size_t>(y) * out.Width + x) * 4];
            p[0] = GetRValue(c);
            p[1] = GetGValue(c);
            p[2] = GetBValue(c);
            p[3] = 255;
            if (withAlpha && image.GetPixelFormat() == pf32bit) p[3] = image.GetScanLine(y)[x * 4 + 3];
        }
    return out;
}

// Sizes are compared first. The scan then stops at the first channel whose difference exceeds
// MaxDiff; alpha is never compared. An overall PSNR floor is applied only after every channel has
// passed.
std::string CompareRgb(const TRgbaImage& e, const TRgbaImage& a, const TTolerance& tolerance) {
    std::ostringstream s;
    if (e.Width != a.Width || e.Height != a.Height) {
        s << "size " << a.Width << "x" << a.Height << ", expected " << e.Width << "x" << e.Height;
        return s.str();
    }
    double sse = 0;
    for (size_t i = 0; i < e.Rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c) {
            // The channels promote to int before subtracting, so a difference such as 0 minus 255
            // gives 255 instead of wrapping.
            const int d = std::abs(e.Rgba[i + c] - a.Rgba[i + c]);
            sse += double(d) * d;
            if (d > tolerance.MaxDiff) {
                size_t px = i / 4;
                s << "pixel (" << px % e.Width << "," << px / e.Width << ") channel " << c << ": " << int(a.Rgba[i + c]) << ", expected "
                  << int(e.Rgba[i + c]);
                if (tolerance.MaxDiff) s << " (tolerance " << tolerance.MaxDiff << ")";
                return s.str();
            }
        }
    if (tolerance.MinPsnr > 0 && sse > 0) {
        // PSNR is 10·log10(255² · N / sse), where N is pixels × 3 channels. For example, 100
        // pixels each off by 1 in every channel give sse 300 and N 300, so about 48.1 dB. An exact
        // match (sse 0) skips this check.
        const double psnr = 10 * std::log10(255.0 * 255.0 * (e.Rgba.size() / 4 * 3) / sse);
        if (psnr < tolerance.MinPsnr) {
            s << "PSNR " << psnr << " dB, expected at least " << tolerance.MinPsnr;
            return s.str();
        }
    }
    return "";
}

std::string CompareRgb(const TRgbaImage& expected, const TRgbaImage& actual, int maxDiff) {
    return CompareRgb(expected, actual, TTolerance{maxDiff, 0});
}

bool HaveImageMagick() { return FileExists("/usr/bin/convert") && HaveProgram("/usr/bin/convert"); }

// Reads PAM (P7) or binary PPM/PGM (P6/P5) with maxval 255 into RGBA. Grey samples fill all three
// colour channels, and alpha stays 255 unless the depth is 2 or 4.
bool ParseNetpbm(const std::string& data, TRgbaImage& out) {
    size_t pos = 0;
    int depth = 0, maxval = 0;
    if (data.compare(0, 2, "P7") == 0) {
        const size_t end = data.find("ENDHDR\n");
        if (end == std::string::npos) return false;
        std::istringstream header(data.substr(0, end));
        std::string key;
        // Header keys are read as whitespace-separated tokens; for unknown keys the rest of their
        // line is skipped.
        while (header >> key) {
            if (key == "WIDTH") header >> out.Width;
            else if (key == "HEIGHT") header >> out.Height;
            else if (key == "DEPTH") header >> depth;
            else if (key == "MAXVAL") header >> maxval;
            else header.ignore(1000, '\n');
        }
        // 7 is the length of "ENDHDR\n", so pos lands on the first sample.
        pos = end + 7;
    } else if (data.compare(0, 2, "P6") == 0 || data.compare(0, 2, "P5") == 0) {
        depth = data[1] == '6' ? 3 : 1;
        std::istringstream header(data.substr(2, 64));
        header >> out.Width >> out.Height >> maxval;
        // tellg counts from the header substring, which starts 2 characters in. The extra 1 skips
        // the single whitespace character after maxval.
        pos = 2 + static_cast<size_t>(header.tellg()) + 1;
    } else {
        return false;
    }
    const size_t n = static_cast<size_t>(out.Width) * out.Height;
    // A maxval other than 255, a depth outside 1 to 4, or fewer bytes than width × height × depth
    // all refuse the data.
    if (maxval != 255 || depth < 1 || depth > 4 || data.size() < pos + n * depth) return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data()) + pos;
    out.Rgba.assign(n * 4, 255);
    for (size_t i = 0; i < n; ++i, p += depth) {
        if (depth >= 3) {
            for (int c = 0; c < 3; ++c) out.Rgba[4 * i + c] = p[c];
            if (depth == 4) out.Rgba[4 * i + 3] = p[3];
        } else {
            out.Rgba[4 * i] = out.Rgba[4 * i + 1] = out.Rgba[4 * i + 2] = p[0];
            if (depth == 2) out.Rgba[4 * i + 3] = p[1];
        }
    }
    return true;
}

bool ImageMagickDecode(const std::string& path, TRgbaImage& out) {
    if (!HaveImageMagick()) return false;
    std::string pam;
    // "[0]" takes only the first frame, and "-depth 8" makes the output's maxval 255, which
    // ParseNetpbm requires.
    if (Run("/usr/bin/convert '" + path + "[0]' -depth 8 pam:- 2>/dev/null", &pam) != 0) return false;
    return ParseNetpbm(pam, out);
}

// Compare reports Skipped with a reason when convert is absent, Unreadable when it fails or its
// output cannot be parsed, and otherwise the CompareRgb text. "I" is matched against the
// manifest's tool column by ToolReadIt.
TReference ImageMagickReference() {
    TReference r;
    r.Name = "ImageMagick";
    r.Tools = "I";
    r.Compare = [](TDecodeJob& file, TLxBitmap& decoded, const TTolerance& tolerance) {
        TReferenceResult result;
        TRgbaImage reference;
        if (!HaveImageMagick()) {
            result.Verdict = TVerdict::Skipped;
            result.Note = "ImageMagick is not on this machine";
            return result;
        }
        if (!ImageMagickDecode(file.Path(), reference)) {
            result.Verdict = TVerdict::Unreadable;
            return result;
        }
        result.Difference = CompareRgb(reference, ToRgba(decoded), tolerance);
        return result;
    };
    return r;
}

// ------------------------------------------------------------------ files

namespace {

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension keeps its dot and is taken from the base name only, so "x.tar.gz" gives ".gz". A
// base name whose only dot leads, such as ".bmp", has none.
std::string Extension(const std::string& path) {
    const std::string base = BaseName(path);
    const size_t dot = base.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : base.substr(dot);
}

// Every other character than a letter or digit made '_'.
std::string Sanitize(const std::string& text) {
    std::string name;
    for (char ch : text) {
        const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        name += alnum ? ch : '_';
    }
    return name;
}

// A test name from a path: the extension dropped, the rest sanitised.
std::string TestName(std::string rel) {
    // "q/pal8.bmp" becomes "q_pal8"; an empty path gives "_".
    rel.resize(rel.size() - Extension(rel).size());
    return rel.empty() ? "_" : Sanitize(rel);
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// True when key names the file: the end of its path, whole names only.
bool Names(const std::string& key, const std::string& source) {
    // Key "pal8.bmp" names "bmp/q/pal8.bmp" but not "bmp/q/xpal8.bmp", because the character
    // before the key must be a slash.
    return source == key ||
           (source.size() > key.size() && source.compare(source.size() - key.size(), key.size(), key) == 0 && source[source.size() - key.size() - 1] == '/');
}

// Returns the first key in the map's sorted order that names the source, not the longest match.
template <class V>
typename std::map<std::string, V>::const_iterator FindFor(const std::map<std::string, V>& table, const std::string& source) {
    for (auto it = table.begin(); it != table.end(); ++it)
        if (Names(it->first, source)) return it;
    return table.end();
}

// Any other word, including an empty column, counts as Decode.
TExpect ParseExpect(const std::string& e) {
    if (e == "refuse" || e == "unsupported") return TExpect::Refuse;
    if (e == "either") return TExpect::Either;
    if (e == "nopixels") return TExpect::NoPixels;
    return TExpect::Decode;
}

const char* ExpectName(TExpect e) {
    switch (e) {
        case TExpect::Decode: return "decode";
        case TExpect::Refuse: return "refuse";
        case TExpect::Either: return "either";
        case TExpect::NoPixels: return "nopixels";
    }
    return "?";
}

}  // namespace

namespace {
// The views point into the static manifest text in Manifest(), so they stay valid for the whole
// run.
struct TManifestRow {
    std::string_view File, Format, Expect, Tools;
};

// The manifest's rows, read once. Columns: file, format, expect, suite label,
// bytes, header facts, two notes, reference decoders, the tools' messages, ...
const std::vector<TManifestRow>& Manifest() {
    static const std::string text = [] {
        const std::vector<uint8_t> bytes = ReadBytes(CorpusPath("MANIFEST.tsv"));
        return std::string(bytes.begin(), bytes.end());
    }();
    static const std::vector<TManifestRow> rows = [] {
        std::vector<TManifestRow> out;
        const std::string_view all(text);
        // begin sits on a newline at the start of each pass. ++begin steps past it, and the loop
        // ends when that reaches the end of the text.
        size_t begin = all.find('\n');  // past the column names
        while (begin != std::string_view::npos && ++begin < all.size()) {
            const size_t end = std::min(all.find('\n', begin), all.size());
            const std::string_view line = all.substr(begin, end - begin);
            std::string_view col[9];
            size_t at = 0;
            int n = 0;
            // Rows with fewer than 9 tab-separated fields are dropped. A ninth field with an empty
            // value at the line end still counts, because at may equal the line length.
            for (; n < 9 && at <= line.size(); ++n) {
                const size_t tab = std::min(line.find('\t', at), line.size());
                col[n] = line.substr(at, tab - at);
                at = tab + 1;
            }
            // Only file (0), format (1), expect (2) and the tools' messages (8) are kept.
            if (n == 9) out.push_back({col[0], col[1], col[2], col[8]});
            begin = end < all.size() ? end : std::string_view::npos;
        }
        return out;
    }();
    return rows;
}
}  // namespace

TFileSet CorpusFiles(const std::string& format, const std::string& folder) {
    TFileSet set;
    set.NeedsCorpus = true;
    set.List = [format, folder] {
        std::vector<TFixture> files;
        if (!HaveCorpus()) return files;
        // A folder starting with '!' lists the format's files outside that folder; otherwise only
        // files under it are listed.
        const bool exclude = !folder.empty() && folder[0] == '!';
        const std::string under = exclude ? folder.substr(1) : folder;
        for (const TManifestRow& row : Manifest()) {
            if (row.Format != format || row.Expect == "reference") continue;
            const std::string file(row.File);
            // In include mode a file not under the folder is skipped, and in exclude mode a file
            // under it is skipped.
            if (!under.empty() && StartsWith(file, under) == exclude) continue;
            TFixture f;
            f.Source = file;
            // The name: the path below the format's folder (or below the chosen folder).
            const std::string strip = !under.empty() && !exclude ? under : format + "/";
            // For format "bmp" and no folder, "bmp/q/rle8.bmp" is named "q_rle8".
            f.Name = TestName(StartsWith(file, strip) ? file.substr(strip.size()) : file);
            f.Path = CorpusPath(file);
            f.Expect = ParseExpect(std::string(row.Expect));
            f.InManifest = true;
            f.Tools = std::string(row.Tools);
            files.push_back(std::move(f));
        }
        return files;
    };
    return set;
}

TFileSet DataFiles(const std::string& folder, const std::string& ext) {
    TFileSet set;
    set.List = [folder, ext] {
        std::vector<TFixture> files;
        for (const std::string& path : ListFiles(DataPath(folder), ext)) {
            TFixture f;
            // The source is the folder-relative path, so keys in a row's Messages and Expect
            // tables can name the file by its end.
            f.Source = folder + "/" + BaseName(path);
            f.Name = TestName(BaseName(path));
            f.Path = path;
            files.push_back(std::move(f));
        }
        return files;
    };
    return set;
}

TFileSet MadeFiles(std::vector<std::pair<std::string, std::function<std::vector<uint8_t>()>>> made) {
    TFileSet set;
    set.List = [made] {
        std::vector<TFixture> files;
        for (const auto& [name, make] : made) {
            TFixture f;
            f.Source = name;
            f.Name = TestName(name);
            // A made file has no path; its bytes come from Make each time the test runs.
            f.Make = make;
            files.push_back(std::move(f));
        }
        return files;
    };
    return set;
}

TFileSet Files(std::vector<TFileSet> sets) {
    TFileSet set;
    // The merged set needs the corpus if any part does, and lists the parts' files in order.
    for (const TFileSet& s : sets) set.NeedsCorpus = set.NeedsCorpus || s.NeedsCorpus;
    set.List = [sets] {
        std::vector<TFixture> files;
        for (const TFileSet& s : sets) {
            std::vector<TFixture> more = s.List();
            files.insert(files.end(), more.begin(), more.end());
        }
        return files;
    };
    return set;
}

// ------------------------------------------------------------------ progress and jobs

bool TProgressProbe::Report(int32_t pass, int32_t passCount, const std::string& text, uint32_t percent) {
    const int index = static_cast<int>(Reports.size());
    Reports.push_back({Image, pass, passCount, text, percent});
    if (CancelAt >= 0 && index > CancelAt) ++ReportsAfterCancel;
    return index == CancelAt;
}

TDecodeJob::TDecodeJob(const std::vector<uint8_t>* bytes, std::string path, std::string extension, TProgressProbe* probe,
                       std::string tempName)
    : BytesPtr(bytes), FilePath(std::move(path)), Extension(std::move(extension)), TempName(std::move(tempName)), Probe(probe) {}

TDecodeJob::~TDecodeJob() {
    // Last kept, first gone, as locals would: the reader before the bitmap it fills.
    while (!Kept.empty()) Kept.pop_back();
    // A fresh file for every job: rewriting one file in place makes the file
    // system flush it to disk each time.
    if (OwnsFile) std::remove(FilePath.c_str());
}

// A job built without bytes reads its file on the first call and keeps the copy.
const std::vector<uint8_t>& TDecodeJob::Bytes() {
    if (!BytesPtr) {
        OwnBytes = ReadBytes(FilePath);
        BytesPtr = &OwnBytes;
    }
    return *BytesPtr;
}

// When no path was given, the bytes are written once to a temporary file named TempName plus
// Extension, which the job then removes. This needs the bytes to have been given.
const std::string& TDecodeJob::Path() {
    if (FilePath.empty()) {
        FilePath = TempPath(TempName + Extension);
        WriteBytes(FilePath, *BytesPtr);
        OwnsFile = true;
    }
    return FilePath;
}

namespace {
void ProbeCallback(TBitmapImageCoder*, void* data, int32_t pass, int32_t passCount, const std::string& text, uint32_t percent, bool& cancel) {
    // Only sets cancel, never clears it, so a cancel stays requested for the rest of the decode.
    if (static_cast<TProgressProbe*>(data)->Report(pass, passCount, text, percent)) cancel = true;
}
}  // namespace

void TDecodeJob::Watch(TBitmapImageCoder& coder) {
    // Without a probe the coder's callback is left as it is.
    if (Probe) coder.SetProgressFunction(ProbeCallback, Probe);
}

#ifdef _WIN32
// Windows lists no handles by file: a file held open refuses to be opened
// without sharing, so the answer is 0 or 1.
int OpenDescriptors(const std::string& path) {
    // An exclusive open fails while anyone holds the file, also another test process that
    // reads the same corpus file at this moment: only a refusal that lasts counts.
    for (int attempt = 0; attempt < 40; ++attempt) {
        // The file is opened with no sharing allowed, so the open fails with a sharing violation
        // while any handle to it is open.
        HANDLE h = ::CreateFileW(SystemFileName(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
            return 0;
        }
        // Any failure other than a sharing violation means nobody holds the file. Forty attempts
        // 50 ms apart wait about 2 s before a lasting refusal counts as one open handle.
        if (::GetLastError() != ERROR_SHARING_VIOLATION) return 0;
        ::Sleep(50);
    }
    return 1;
}
#else
int OpenDescriptors(const std::string& path) {
    struct stat target;
    if (::stat(path.c_str(), &target) != 0) return 0;
    int n = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return 0;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        struct stat st;
        // Each entry of /proc/self/fd is followed to its target and matched by device and inode.
        // The directory's own descriptor points at a directory and does not match the file.
        if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) ++n;
    }
    ::closedir(dir);
    return n;
}
#endif

// ------------------------------------------------------------------ the checks

namespace {

std::string Demangle(const char* name) {
    int status = 0;
    // If demangling fails, the mangled name is kept; the free also receives a null pointer when
    // nothing was allocated.
    char* s = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && s ? s : name;
    std::free(s);
    return out;
}

// A decoded image, kept for comparing two decodes.
struct TSnapshot {
    int32_t Width = 0, Height = 0;
    TPixelFormat Format = pfDevice;
    std::vector<uint8_t> Bits;
    std::vector<TColor> Palette;
};

// Copies the raw pixel bytes and, for palette formats, the palette with its count clamped to 0 to
// 256, so two decodes can be compared byte for byte.
TSnapshot Snapshot(TLxBitmap& image) {
    TSnapshot s;
    s.Width = image.GetWidth();
    s.Height = image.GetHeight();
    s.Format = image.GetPixelFormat();
    if (image.BitmapData && image.BitmapData->Bits)
        s.Bits.assign(image.BitmapData->Bits, image.BitmapData->Bits + image.BitmapData->ImageBytes());
    if (s.Format <= pf8bit) s.Palette.assign(image.Palette.begin(), image.Palette.begin() + std::clamp(image.PaletteCount, 0, 256));
    return s;
}

// Only the first kind of difference is reported, in the order size, format, palette, pixels. If
// one byte array is a prefix of the other, the index given is the shorter length.
std::string Difference(const TSnapshot& a, const TSnapshot& b) {
    std::ostringstream s;
    if (a.Width != b.Width || a.Height != b.Height) s << "size " << a.Width << "x" << a.Height << " against " << b.Width << "x" << b.Height;
    else if (a.Format != b.Format) s << "pixel format " << a.Format << " against " << b.Format;
    else if (a.Palette != b.Palette) s << "palette differs";
    else if (a.Bits != b.Bits) {
        size_t i = 0;
        while (i < std::min(a.Bits.size(), b.Bits.size()) && a.Bits[i] == b.Bits[i]) ++i;
        s << "pixel byte " << i << " differs";
    }
    return s.str();
}

struct TOutcome {
    bool Ok = false;
    bool IsError = false, IsCutError = false, IsCancel = false;
    std::string Class, Message;
    TSnapshot Image;
    int OpenAfter = 0;  // descriptors left open on the file

    std::string Describe() const { return Ok ? std::string("decoded") : Class + " \"" + Message + "\""; }
};

// Runs a decode function; inspect sees the bitmap while the job still holds it.
TOutcome RunDecode(const TDecoderCase& row, const TDecodeFunction& decode, TDecodeJob& job, bool fromFile,
                   const std::function<void(TLxBitmap&)>& inspect = {}) {
    TOutcome o;
    try {
        TLxBitmap& image = decode(job);
        o.Ok = true;
        o.Image = Snapshot(image);
        if (inspect) inspect(image);
    } catch (const std::exception& e) {
        o.Class = Demangle(typeid(e).name());
        o.Message = e.what();
        o.IsError = row.IsError && row.IsError(e);
        // Without its own predicate, a cut file's error is judged like a whole file's error.
        o.IsCutError = row.IsCutError ? row.IsCutError(e) : o.IsError;
        o.IsCancel = row.IsCancel && row.IsCancel(e);
    } catch (...) {
        o.Class = "an exception of no std::exception class";
    }
    // Open handles are counted after the decode, so a reader that keeps its file open is caught.
    if (fromFile) o.OpenAfter = OpenDescriptors(job.Path());
    return o;
}

// Decodes bytes with the row's fastest way.
TOutcome RunBytes(const TDecoderCase& row, const std::vector<uint8_t>& bytes, const std::string& ext) {
    // Bytes are decoded in memory when the row can; otherwise they go through a temporary file
    // named "cut" plus the extension.
    TDecodeJob job(&bytes, "", ext, nullptr, "cut");
    if (row.DecodeBytes) return RunDecode(row, row.DecodeBytes, job, false);
    return RunDecode(row, row.DecodeFile, job, true);
}

std::string Sequence(const std::vector<TProgressReport>& reports) {
    std::ostringstream s;
    for (size_t i = 0; i < reports.size() && i < 40; ++i)
        s << (i ? " " : "") << reports[i].Pass << "/" << reports[i].PassCount << ":" << reports[i].Percent;
    if (reports.size() > 40) s << " ... (" << reports.size() << " reports)";
    return s.str();
}

// Checks that each pass number lies from 1 to the pass count, and that no percentage exceeds 100
// where capped. Consecutive reports for the same image must keep the pass count and must not lower
// the pass, or the percentage within a pass where it must rise. Only the first fault is reported,
// with the whole sequence.
void CheckReports(const std::vector<TProgressReport>& reports, const TDecoderCase& row) {
    for (size_t i = 0; i < reports.size(); ++i) {
        const TProgressReport& r = reports[i];
        std::string fault;
        if (r.Pass < 1 || (row.PassCountKnown && r.Pass > r.PassCount)) fault = "pass outside 1 to the pass count";
        else if (row.ProgressCapped && r.Percent > 100) fault = "percentage above 100";
        else if (i > 0 && reports[i - 1].Image == r.Image) {
            const TProgressReport& p = reports[i - 1];
            if (r.PassCount != p.PassCount) fault = "pass count changed";
            else if (r.Pass < p.Pass) fault = "pass number fell";
            else if (row.ProgressRises && r.Pass == p.Pass && r.Percent < p.Percent) fault = "percentage fell within a pass";
        }
        if (!fault.empty()) {
            ADD_FAILURE() << "progress report " << i << ": " << fault << "; reports (pass/count:percent): " << Sequence(reports);
            return;
        }
    }
}

std::vector<size_t> CutLengths(size_t size, const TCutRule& rule, bool everyLength) {
    std::vector<size_t> lengths;
    if (everyLength || size <= rule.EveryLengthUpTo) {
        for (size_t n = 0; n < size; ++n) lengths.push_back(n);
        return lengths;
    }
    // The first bytes one by one, then lengths half as long again each (dense
    // in the headers, sparse in the data), evenly spread ones, and the last bytes.
    const size_t head = 32, tail = 4;
    // For 1000 bytes with 3 samples: 0 to 31, then 32, 48, 72, 108, 162, 243, 364, 546, 819, then
    // 250, 500, 750, then 996 to 999, sorted and deduplicated. The full length is never a cut.
    for (size_t n = 0; n < head; ++n) lengths.push_back(n);
    for (size_t n = head; n < size; n += n / 2) lengths.push_back(n);
    for (size_t i = 1; i <= rule.Samples; ++i) lengths.push_back(size * i / (rule.Samples + 1));
    for (size_t n = size - std::min(size, tail); n < size; ++n) lengths.push_back(n);
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    return lengths;
}

// The manifest marks a tool that read the file with its letter followed by '+'; for example, tools
// "I" looks for "I+".
bool ToolReadIt(const TFixture& f, const std::string& tools) {
    for (char t : tools)
        if (f.Tools.find(std::string(1, t) + "+") != std::string::npos) return true;
    return false;
}

class TDecoderFileTest : public testing::Test {
public:
    TDecoderFileTest(std::shared_ptr<const TDecoderCase> row, TFixture fixture) : Row(std::move(row)), Fixture(std::move(fixture)) {}

    void TestBody() override {
        const TDecoderCase& row = *Row;
        const TFixture& f = Fixture;
        SCOPED_TRACE(f.Path.empty() ? f.Source : f.Path);
        const std::vector<uint8_t> bytes = f.Make ? f.Make() : ReadBytes(f.Path);
        const std::string ext = Extension(f.Source);
        TExpect& expect = Expect;
        // Precedence: the fixture's expectation, then the row's Expect entry for the file, then a
        // settled message, which always means a refusal with that text.
        expect = f.Expect;
        auto otherwise = FindFor(row.Expect, f.Source);
        if (otherwise != row.Expect.end()) expect = otherwise->second;
        std::string message;
        auto settled = FindFor(row.Messages, f.Source);
        if (settled != row.Messages.end()) {
            expect = TExpect::Refuse;
            message = settled->second;
        }

        // A made file goes to a temporary file for the reads from a file.
        TDecodeJob made(&bytes, f.Path, ext, nullptr, "made");
        // A made file is written to a temporary "made" file here, so the reads from a file below
        // have a path.
        const std::string path = made.Path();

        // The whole file, against the expectation and the reference.
        const bool compare = expect == TExpect::Decode || (expect == TExpect::Either && row.CompareEither);
        TOutcome whole;
        {
            TDecodeJob job(&bytes, path, ext, nullptr);
            auto inspect = [&](TLxBitmap& image) {
                if (compare && row.Reference.Compare) CheckReference(job, image);
            };
            whole = row.DecodeBytes ? RunDecode(row, row.DecodeBytes, job, false, inspect) : RunDecode(row, row.DecodeFile, job, true, inspect);
            if (!row.DecodeBytes) EXPECT_EQ(whole.OpenAfter, 0) << "the file stays open after the read";
            // An exception that is not the reader's stops the file's test, since the progress and
            // cut checks compare against this outcome.
            if (!whole.Ok && !whole.IsError) {
                ADD_FAILURE() << "the whole file raised " << whole.Describe() << ", not an exception of the reader";
                return;
            }
            CheckExpectation(whole, expect, message, job);
        }

        // With a progress callback, then cancelling at the first, a middle and the last report.
        TProgressProbe probe;
        {
            TDecodeJob job(&bytes, path, ext, &probe);
            // Always read from the file, because the probe is attached through the job; it must
            // give the same result as the whole read.
            const TOutcome watched = RunDecode(row, row.DecodeFile, job, true);
            ExpectSame(watched, whole, "read from the file with a progress callback");
            EXPECT_EQ(watched.OpenAfter, 0) << "the file stays open after the read";
        }
        CheckReports(probe.Reports, row);
        const int count = static_cast<int>(probe.Reports.size());
        std::set<int> points;
        // The set removes duplicates: 1 report gives {0}, 2 give {0, 1}, and 5 give {0, 2, 4}.
        if (count > 0) points = {0, count / 2, count - 1};
        for (int at : points) {
            TProgressProbe canceller;
            canceller.CancelAt = at;
            TDecodeJob cancelJob(&bytes, path, ext, &canceller);
            const TOutcome cancelled = RunDecode(row, row.DecodeFile, cancelJob, true);
            const std::string what = "cancelled at report " + std::to_string(at) + " of " + std::to_string(count);
            // A reader that can cancel must raise its cancel exception and report nothing more.
            // One that cannot must give the same result as without the callback.
            if (row.IsCancel) {
                EXPECT_TRUE(!cancelled.Ok && cancelled.IsCancel) << what << ": " << cancelled.Describe();
                EXPECT_EQ(canceller.ReportsAfterCancel, 0) << what << ": the reader went on";
            } else {
                ExpectSame(cancelled, whole, what + " (a reader that does not stop)");
            }
            EXPECT_EQ(cancelled.OpenAfter, 0) << what << ": the file stays open";
        }

        CheckCuts(bytes, ext, whole);
        // Every other check ran; what could not be compared is said, never passed over.
        if (!NotCompared.empty()) GTEST_SKIP() << NotCompared;
    }

private:
    void CheckReference(TDecodeJob& job, TLxBitmap& image) {
        const TDecoderCase& row = *Row;
        // Tool commands refused during the comparison are counted; a rise means the reference's
        // tools could not run here.
        const int refused = RefusedCommands();
        const TReferenceResult r = row.Reference.Compare(job, image, row.Tolerance);
        // A reference decoder that is one of the build machine's tools cannot run
        // on a system without them (Windows outside the test runner): the file's
        // other checks stand, the comparison is reported as skipped.
        if (RefusedCommands() != refused && r.Verdict != TVerdict::Compared) {
            NotCompared = "not compared with " + row.Reference.Name + ": it runs the build machine's tools, which this system lacks";
            return;
        }
        switch (r.Verdict) {
            case TVerdict::Compared:
                EXPECT_EQ(r.Difference, "") << "differs from " << row.Reference.Name;
                break;
            case TVerdict::Unreadable:
                // For a manifest file whose reference names tools, failing to read is a fault only
                // if the manifest says one of those tools read it. Otherwise it is a fault only
                // when the file should decode.
                if (Fixture.InManifest && !row.Reference.Tools.empty() ? ToolReadIt(Fixture, row.Reference.Tools) : Expect == TExpect::Decode)
                    ADD_FAILURE() << row.Reference.Name << " could not read the file" << (r.Note.empty() ? "" : ": " + r.Note)
                                  << (Fixture.InManifest ? " (the manifest says " + Fixture.Tools + ")" : std::string());
                break;
            case TVerdict::Skipped:
                // Left uncompared for a stated reason: reported as skipped, never as a pass;
                // a skip without one is a fault of the row.
                if (r.Note.empty())
                    ADD_FAILURE() << "not compared with " << row.Reference.Name << ", and no reason given";
                else
                    NotCompared = "not compared with " + row.Reference.Name + ": " + r.Note;
                break;
        }
    }

    void CheckExpectation(const TOutcome& whole, TExpect expect, const std::string& message, TDecodeJob& job) {
        const TDecoderCase& row = *Row;
        if (!whole.Ok) EXPECT_NE(whole.Message, "") << "a refusal without a message (" << whole.Class << ")";
        switch (expect) {
            case TExpect::Decode:
            case TExpect::NoPixels:
                // A refusal of a valid file is allowed only where the row's MayRefuse accepts this
                // job.
                if (!whole.Ok && !(row.MayRefuse && row.MayRefuse(job)))
                    ADD_FAILURE() << "a valid file was refused: " << whole.Describe() << " (expected: " << ExpectName(expect) << ")";
                if (whole.Ok && expect == TExpect::NoPixels) EXPECT_TRUE(whole.Image.Bits.empty()) << "a file without pixels gave pixels";
                break;
            case TExpect::Refuse:
                if (whole.Ok) ADD_FAILURE() << "a broken or unsupported file was accepted";
                else if (!message.empty()) EXPECT_EQ(whole.Message, message);
                break;
            case TExpect::Either:
                break;
        }
    }

    static void ExpectSame(const TOutcome& a, const TOutcome& whole, const std::string& what) {
        // Outcomes match when both decoded to the same snapshot, or both failed with the same
        // message.
        if (a.Ok != whole.Ok || (!a.Ok && a.Message != whole.Message)) {
            ADD_FAILURE() << what << ": " << a.Describe() << ", but without it: " << whole.Describe();
            return;
        }
        if (a.Ok) EXPECT_EQ(Difference(a.Image, whole.Image), "") << what << ": another image";
    }

    void CheckCuts(const std::vector<uint8_t>& bytes, const std::string& ext, const TOutcome& whole) {
        const TDecoderCase& row = *Row;
        // A file listed in EveryCutFails, or every file when "*" is listed, is strict. Every
        // prefix length is tried, and any prefix that decodes is a fault.
        bool strict = row.Cuts.EveryCutFails.count("*") > 0;
        for (const std::string& name : row.Cuts.EveryCutFails) strict = strict || Names(name, Fixture.Source);
        if (strict) EXPECT_TRUE(whole.Ok) << "a file whose every cut must fail does not decode whole";
        int faults = 0, shown = 0;
        for (size_t n : CutLengths(bytes.size(), row.Cuts, strict)) {
            const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
            const TOutcome o = RunBytes(row, cut, ext);
            std::string fault;
            if (o.Ok) {
                // When not strict, a prefix may decode only if the row allows it. It must then
                // equal the whole image, unless the whole file was refused.
                if (strict || !row.Cuts.WholeImageMayDecode) fault = "decodes";
                else if (whole.Ok && !Difference(o.Image, whole.Image).empty())
                    fault = "decodes to another image than the whole file (" + Difference(o.Image, whole.Image) + ")";
            } else if (!(whole.Ok ? o.IsCutError : o.IsError)) {
                fault = "raises " + o.Describe();
            } else if (o.Message.empty()) {
                fault = "fails without a message (" + o.Class + ")";
            } else if (o.OpenAfter) {
                fault = "leaves the file open";
            }
            if (fault.empty()) continue;
            ++faults;
            // Only the first 5 faults are listed, and then the total.
            if (shown++ < 5) ADD_FAILURE() << "cut at " << n << " of " << bytes.size() << " bytes " << fault;
        }
        if (faults > shown) ADD_FAILURE() << faults << " cuts in all are faulty";
    }

    std::shared_ptr<const TDecoderCase> Row;
    TFixture Fixture;
    TExpect Expect = TExpect::Decode;  // the manifest's or the row's
    std::string NotCompared;           // why the reference was not compared ("" when it was)
};

// Checks the set rather than each file: that it has at least MinFiles files (skipped when the
// corpus is absent), that every refused file has a settled message where the row requires one, and
// that every file named in the row's tables is present.
class TFileSetTest : public testing::Test {
public:
    TFileSetTest(std::shared_ptr<const TDecoderCase> row, std::vector<TFixture> files) : Row(std::move(row)), Fixtures(std::move(files)) {}

    void TestBody() override {
        const TDecoderCase& row = *Row;
        if (Fixtures.size() < row.MinFiles && row.Files.NeedsCorpus && !HaveCorpus()) GTEST_SKIP() << "no corpus";
        EXPECT_GE(Fixtures.size(), row.MinFiles) << "files in the set";
        auto present = [&](const std::string& key) {
            for (const TFixture& f : Fixtures)
                if (Names(key, f.Source)) return true;
            return false;
        };
        for (const TFixture& f : Fixtures)
            if (row.MessagesComplete && f.Expect == TExpect::Refuse)
                EXPECT_TRUE(FindFor(row.Messages, f.Source) != row.Messages.end()) << f.Source << " is refused without a settled message";
        for (const auto& entry : row.Messages) EXPECT_TRUE(present(entry.first)) << entry.first << " is missing";
        for (const auto& entry : row.Expect) EXPECT_TRUE(present(entry.first)) << entry.first << " is missing";
        for (const std::string& name : row.Cuts.EveryCutFails)
            if (name != "*") EXPECT_TRUE(present(name)) << name << " is missing";
    }

private:
    std::shared_ptr<const TDecoderCase> Row;
    std::vector<TFixture> Fixtures;
};

}  // namespace

bool RegisterDecoderCases(std::vector<TDecoderCase> (*rows)()) {
    for (TDecoderCase& r : rows()) {
        auto row = std::make_shared<const TDecoderCase>(std::move(r));
        std::vector<TFixture> files = row->Files.List();
        // Names stay unique: a clash keeps the extension, then a number.
        std::set<std::string> used = {"FileSet"};
        for (TFixture& f : files) {
            std::string name = f.Name;
            if (used.count(name)) name += Sanitize(Extension(f.Source));
            for (int k = 2; used.count(name); ++k) name = f.Name + "_" + std::to_string(k);
            used.insert(name);
            f.Name = name;
        }
        // The fixtures are listed once here, so the set test and every file test share the same
        // list and the same row.
        testing::RegisterTest(row->Suite.c_str(), "FileSet", nullptr, nullptr, __FILE__, __LINE__,
                              [row, files]() -> testing::Test* { return new TFileSetTest(row, files); });
        for (const TFixture& f : files)
            testing::RegisterTest(row->Suite.c_str(), f.Name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                                  [row, f]() -> testing::Test* { return new TDecoderFileTest(row, f); });
    }
    return true;
}

}  // namespace lx::test
