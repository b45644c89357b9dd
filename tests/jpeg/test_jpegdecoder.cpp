// JPEG decoder: the refusals, the damaged-file behaviour, progress and the
// header segments (real files against the reference decoders: test_jpegcorpus.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <sstream>

#include "base/streams.h"
#include "codecs/jpeg/jpegdecoder.h"
#include "tests/common/testutil.h"
#include "jpegoracle.h"

namespace lx {
namespace {

using jpegdecoder::EJpegBadStream;
using jpegdecoder::EJpegError;

std::vector<uint8_t> Fixture(const std::string& name) { return test::ReadBytes(test::DataPath("jpeg/" + name)); }

// Decodes from memory into a fresh 24-bit bitmap.
void Decode(TJpegDecoder& decoder, const std::vector<uint8_t>& data, TLxBitmap& bitmap) {
    TReadOnlyMemoryStream stream(data.data(), data.size());
    bitmap.SetPixelFormat(pf24bit);
    decoder.ReadImageStream(stream, &bitmap);
}

std::vector<uint8_t> Pixels(const TLxBitmap& bitmap) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
        const uint8_t* row = bitmap.GetScanLine(y);
        out.insert(out.end(), row, row + bitmap.GetWidth() * 3);
    }
    return out;
}

// The message of whatever the read raises ("" when it succeeds).
std::string ReadError(const std::vector<uint8_t>& data, TLxBitmap* bitmap = nullptr) {
    TJpegDecoder decoder;
    TLxBitmap local;
    if (!bitmap) bitmap = &local;
    try {
        Decode(decoder, data, *bitmap);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "";
}

// Files as other tools write them (their pixels: test_jpegcorpus.cpp): Adobe
// segments (ImageMagick's YCCK with C and K sampled 2x2, cjpeg's RGB) are read
// like any application segment; Exif after JFIF or in its place, ICC profiles.
TEST(JpegDecoder, FilesOfOtherTools) {
    struct TCase {
        const char* Name;
        uint32_t Components;
        const char* Comment;
    };
    for (const TCase& c : {TCase{"ycck.jpg", 4, "Adobe"}, TCase{"adobe_rgb.jpg", 3, "Adobe"}, TCase{"exif_jfif.jpg", 3, "Exif"},
                           TCase{"exif_only.jpg", 3, ""}, TCase{"icc.jpg", 3, "ICC_PROFILE"}}) {
        auto data = Fixture(c.Name);
        TJpegDecoder decoder;
        TLxBitmap bitmap;
        Decode(decoder, data, bitmap);
        EXPECT_EQ(decoder.ComponentCount, c.Components) << c.Name;
        EXPECT_EQ(decoder.GetComment(), c.Comment) << c.Name;
    }
}

// Offset of the first marker 0xFF code at or after from (segments are walked,
// so entropy-coded data is skipped).
size_t FindMarker(const std::vector<uint8_t>& d, uint8_t code, size_t from = 2) {
    size_t i = 2;
    while (i + 3 < d.size()) {
        if (d[i] != 0xFF) {
            ++i;
            continue;
        }
        uint8_t c = d[i + 1];
        if (c == 0x00 || c == 0xFF || (c >= 0xD0 && c <= 0xD7)) {
            ++i;
            continue;
        }
        if (c == code && i >= from) return i;
        if (c == 0xD9) break;
        size_t len = static_cast<size_t>(d[i + 2] << 8 | d[i + 3]);
        i += 2 + len;
    }
    return std::string::npos;
}

std::vector<uint8_t> Patched(std::vector<uint8_t> d, uint8_t code, size_t offset, uint8_t value) {
    size_t at = FindMarker(d, code);
    EXPECT_NE(at, std::string::npos);
    d.at(at + offset) = value;
    return d;
}

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> list) { return std::vector<uint8_t>(list); }

// The first `at` bytes of a file followed by the given bytes.
std::vector<uint8_t> Cut(const std::vector<uint8_t>& d, size_t at, std::initializer_list<uint8_t> tail) {
    std::vector<uint8_t> out(d.begin(), d.begin() + static_cast<ptrdiff_t>(at));
    out.insert(out.end(), tail);
    return out;
}

TEST(JpegDecoder, RefusalsWithTheirMessages) {
    const auto base = Fixture("s420.jpg");
    const auto prog = Fixture("progressive.jpg");
    struct TCase {
        std::vector<uint8_t> Data;
        std::string Message;
    };
    size_t sof = FindMarker(base, 0xC0);
    ASSERT_NE(sof, std::string::npos);
    std::vector<TCase> cases = {
        {Bytes({0x00, 0xD8, 0xFF, 0xD9}), "Missing SOI Marker"},
        {Bytes({0xFF, 0xD8, 0x00, 0xD9}), "Missing JFIF APP0 Marker"},
        {Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'X', 'X', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xFF, 0xD9}),
         "Not a JFIF file"},
        {Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F'}), "Premature end of file in JFIF header"},
        {Bytes({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 't', 0, 0, 0xFF, 0xD9}), "Not a Exif file"},
        {Bytes({0xFF, 0xD8, 0xFF}), "Premature end of file"},
        // The end of the image before any frame, or after a frame but before any scan.
        {Bytes({0xFF, 0xD8, 0xFF, 0xD9}), "End of Image Marker before any frame"},
        {Cut(base, FindMarker(base, 0xDA), {0xFF, 0xD9}), "End of Image Marker before any scan"},
        {Bytes({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00}), "Scan found before frame defined"},
        {Patched(base, 0xC0, 1, 0xC3), "Lossless Huffman Coding Not Supported"},
        {Patched(base, 0xC0, 1, 0xC5), "Differential Sequential Huffman Coding Not Supported"},
        {Patched(base, 0xC0, 1, 0xC6), "Differential Progressive Huffman Coding Not Supported"},
        {Patched(base, 0xC0, 1, 0xC7), "Differential Lossless Huffman Coding Not Supported"},
        {Patched(base, 0xC0, 1, 0xDE), "DHP marker not supported"},
        {Patched(base, 0xC0, 1, 0xCD), "Cannot read image - Arithmetic Coding covered by patents"},
        {Fixture("arithmetic.jpg"), "Cannot read image - Arithmetic Coding covered by patents"},
        {Patched(base, 0xC0, 1, 0xCC), "Unknown, unsupported, or reserved marker encountered"},
        {Patched(base, 0xC0, 1, 0xDC), "Unknown, unsupported, or reserved marker encountered"},
        {Patched(base, 0xC0, 1, 0xC8), "Unknown, unsupported, or reserved marker encountered"},
        {Patched(base, 0xC0, 1, 0xF0), "Unknown, unsupported, or reserved marker encountered"},
        {Patched(base, 0xC0, 1, 0xD0), "Unknown, unsupported, or reserved marker encountered"},
        {Patched(base, 0xC0, 4, 12), "Only 8-bit data supported"},
        {Patched(base, 0xC0, 9, 2), "JFIF only supports 1 and 3 component streams"},
        {Patched(base, 0xC0, 3, 18), "Invalid Frame Size"},
        {Patched(base, 0xC0, 5, 0), ""},  // placeholder, replaced below
        {Patched(base, 0xC0, 12, 4), "Bad Quantization Table Index"},
        {Patched(base, 0xC0, 12, 2), "Quantization Table Not Defined"},
        {Patched(base, 0xC4, 4, 0x04), "Huffman Table Index outside range [0..3]"},
        {Patched(base, 0xC4, 20, 250), "Huffman count > 256"},
        {Patched(base, 0xDB, 4, 0x04), "Quantization Table Index Too Large"},
        {Patched(base, 0xDB, 4, 0x20), "Invalid TableSize"},
        {Patched(base, 0xDB, 4, 0x10), "Only 8-bit data is supported"},
        {Patched(base, 0xDB, 9, 0), "Zero value in quantization table"},
        {Patched(base, 0xDA, 4, 0), "Invalid component count in scan"},
        {Patched(base, 0xDA, 4, 5), "Invalid component count in scan"},
        {Patched(base, 0xDA, 5, 9), "Component Not Defined"},
        {Patched(base, 0xDA, 6, 0x50), "DC Table Not Defined"},
        {Patched(base, 0xDA, 6, 0x0F), "AC Table Not Defined"},
        {Patched(base, 0xDA, 6, 0x20), "DC Table Not Defined"},
        {Patched(prog, 0xDA, 12, 5), "Progressive scan contains DC and AC data"},
    };
    // Zero width and height are refused at the frame header.
    cases[24] = {Patched(Patched(base, 0xC0, 5, 0), 0xC0, 6, 0), "Invalid Frame Size"};
    {
        auto d = base;
        d.at(sof + 7) = 0;
        d.at(sof + 8) = 0;
        cases.push_back({d, "Invalid Frame Size"});
    }
    // Sampling factors of 0, above 4 or not dividing the largest factor.
    cases.push_back({Patched(base, 0xC0, 11, 0x20), "Component Not Defined"});
    cases.push_back({Patched(base, 0xC0, 11, 0x02), "Component Not Defined"});
    cases.push_back({Patched(Patched(base, 0xC0, 11, 0x31), 0xC0, 14, 0x21), "Unsupported sampling factors"});
    cases.push_back({Patched(base, 0xC0, 11, 0x51), "Unsupported sampling factors"});
    cases.push_back({Patched(base, 0xC0, 14, 0x13), "Unsupported sampling factors"});
    // A second frame header.
    {
        auto d = base;
        size_t len = static_cast<size_t>(d[sof + 2] << 8 | d[sof + 3]) + 2;
        std::vector<uint8_t> frame(d.begin() + static_cast<ptrdiff_t>(sof), d.begin() + static_cast<ptrdiff_t>(sof + len));
        d.insert(d.begin() + static_cast<ptrdiff_t>(sof), frame.begin(), frame.end());
        cases.push_back({d, "Multiple frames not supported"});
    }
    // Restart interval segment of the wrong length; restart markers out of order or missing.
    {
        auto d = Fixture("restart.jpg");
        cases.push_back({Patched(d, 0xDD, 3, 5), "Invalid length for restart marker"});
        size_t sos = FindMarker(d, 0xDA);
        for (size_t i = sos; i + 1 < d.size(); ++i)
            if (d[i] == 0xFF && d[i + 1] == 0xD0) {
                auto wrong = d;
                wrong[i + 1] = 0xD2;
                cases.push_back({wrong, "Incorrect Restart Marker"});
                auto missing = d;
                missing.erase(missing.begin() + static_cast<ptrdiff_t>(i), missing.begin() + static_cast<ptrdiff_t>(i + 2));
                cases.push_back({missing, "Missing Restart Marker"});
                break;
            }
    }
    // Progressive AC scans whose band leaves the block.
    {
        size_t at = 2;
        for (int scan = 0; scan < 12; ++scan) {
            at = FindMarker(prog, 0xDA, at + 1);
            if (at == std::string::npos) break;
            size_t n = prog[at + 4];
            size_t ssAt = at + 5 + 2 * n;
            if (prog[ssAt] != 0) {
                auto d = prog;
                d[ssAt + 1] = 70;
                cases.push_back({d, "Error in progressive scan"});
                d = prog;
                d[ssAt] = 40;
                d[ssAt + 1] = 30;
                cases.push_back({d, "Error in progressive scan"});
                break;
            }
        }
    }
    // DC categories above 16 in a table.
    {
        auto d = base;
        size_t dht = FindMarker(d, 0xC4);
        for (size_t i = 0; i < 12; ++i) d[dht + 5 + 16 + i] = 200;
        cases.push_back({d, "Invalid value in input stream"});
    }
    for (const auto& c : cases) EXPECT_EQ(ReadError(c.Data), c.Message) << "case " << (&c - cases.data());
}

// An AC refinement symbol whose size is not 0 or 1.
TEST(JpegDecoder, RefinementSymbolOfSizeTwo) {
    auto d = Fixture("progressive.jpg");
    size_t at = 2;
    while ((at = FindMarker(d, 0xDA, at + 1)) != std::string::npos) {
        size_t n = d[at + 4];
        size_t ssAt = at + 5 + 2 * n;
        if (d[ssAt] != 0 && (d[ssAt + 2] >> 4) != 0) break;
    }
    ASSERT_NE(at, std::string::npos);
    // The Huffman table segment just before that scan: every size-1 symbol becomes size 2.
    size_t dht = std::string::npos;
    for (size_t i = 2; (i = FindMarker(d, 0xC4, i + 1)) != std::string::npos && i < at;) dht = i;
    ASSERT_NE(dht, std::string::npos);
    size_t count = 0;
    for (size_t k = 0; k < 16; ++k) count += d[dht + 5 + k];
    for (size_t k = 0; k < count; ++k) {
        uint8_t& v = d[dht + 21 + k];
        if ((v & 15) == 1) v = static_cast<uint8_t>((v & 0xF0) | 2);
    }
    EXPECT_EQ(ReadError(d), "Invalid value in input stream");
}

TEST(JpegDecoder, HugeFrameIsRefusedBeforeAllocating) {
    auto d = Fixture("s420.jpg");
    size_t sof = FindMarker(d, 0xC0);
    for (size_t i = 5; i <= 8; ++i) d[sof + i] = 0xFF;
    std::string message = ReadError(d);
    EXPECT_NE(message, "");
    TJpegDecoder guarded;
    TDecodeMemoryLimit limit(int64_t{48} << 20);
    TLxBitmap bitmap;
    try {
        Decode(guarded, d, bitmap);
        ADD_FAILURE();
    } catch (const EJpegBadStream& e) {
        EXPECT_STREQ(e.what(), "Image too large");
    }
}

TEST(JpegDecoder, BitmapMustBe24Bit) {
    auto d = Fixture("s420.jpg");
    TReadOnlyMemoryStream stream(d.data(), d.size());
    TJpegDecoder decoder;
    TLxBitmap bitmap;
    bitmap.SetPixelFormat(pf8bit);
    EXPECT_THROW(decoder.ReadImageStream(stream, &bitmap), EJpegError);
    EXPECT_THROW(decoder.UpdateImage(), EJpegError);
}

// A cut after the frame header leaves the picture of everything decoded so
// far: cut right before the end of the image, the whole picture is there (that
// every cut fails: test_jpegcorpus.cpp).
TEST(JpegDecoder, CutBeforeTheEndKeepsThePicture) {
    for (const char* name : {"s420.jpg", "progressive_restart.jpg", "restart.jpg", "custom_scans.jpg"}) {
        auto full = Fixture(name);
        std::vector<uint8_t> cut(full.begin(), full.end() - 1);
        TLxBitmap bitmap;
        EXPECT_NE(ReadError(cut, &bitmap), "");
        EXPECT_EQ(Pixels(bitmap), test::OracleDecode(full).Bgr) << name;
    }
}

TEST(JpegDecoder, TrailingBytesAfterEndOfImage) {
    auto base = Fixture("s420.jpg");
    struct TCase {
        std::vector<uint8_t> Tail;
        bool Ok;
    };
    for (const TCase& c : std::vector<TCase>{{{}, true},
                                             {{0x0D, 0x0A}, true},
                                             {{0x0D, 0x0A, 0x0D, 0x0A, 0x1A}, true},
                                             {{0x41}, true},
                                             {{0x41, 0x42}, false},
                                             {{0x0D, 0x41, 0x42}, false}}) {
        auto d = base;
        d.insert(d.end(), c.Tail.begin(), c.Tail.end());
        EXPECT_EQ(ReadError(d), c.Ok ? "" : "Extra Data After End of Image Marker") << c.Tail.size();
    }
}

// A file whose length is a multiple of the 2048-byte buffer, ending in the
// end-of-image marker and one allowed byte, loads from a file and a stream.
TEST(JpegDecoder, LengthMultipleOfTheBuffer) {
    auto base = Fixture("s420.jpg");
    for (size_t total : {size_t{2048}, size_t{4096}}) {
        size_t pad = total - base.size() - 1 - 4;
        std::vector<uint8_t> d(base.begin(), base.begin() + 2);
        d.insert(d.end(), {0xFF, 0xFE, static_cast<uint8_t>((pad + 2) >> 8), static_cast<uint8_t>(pad + 2)});
        d.insert(d.end(), pad, 'x');
        d.insert(d.end(), base.begin() + 2, base.end());
        d.push_back(0x1A);
        ASSERT_EQ(d.size(), total);
        EXPECT_EQ(ReadError(d), "");
        std::string path = test::TempPath("multiple.jpg");
        test::WriteBytes(path, d);
        TJpegDecoder decoder;
        TLxBitmap bitmap;
        bitmap.SetPixelFormat(pf24bit);
        EXPECT_NO_THROW(decoder.ReadImageFile(path, &bitmap));
        EXPECT_EQ(Pixels(bitmap), test::OracleDecode(base).Bgr);
    }
}

struct TProgressLog {
    int Calls = 0;
    int32_t PassCount = -1;
    int32_t LastPass = 0;
    uint32_t LastPercent = 0;
    int CancelAt = -1;
    std::vector<std::string> Texts;
};

void OnProgress(TBitmapImageCoder*, void* data, int32_t pass, int32_t passCount, const std::string& text, uint32_t percent,
                bool& cancel) {
    auto* log = static_cast<TProgressLog*>(data);
    if (log->Calls == log->CancelAt) cancel = true;
    ++log->Calls;
    log->PassCount = passCount;
    log->LastPass = pass;
    log->LastPercent = percent;
    if (log->Texts.empty() || log->Texts.back() != text) log->Texts.push_back(text);
}

TEST(JpegDecoder, ProgressPassesAndCancel) {
    // Larger than one buffer, so counting the scans must seek back correctly.
    auto d = Fixture("progressive_restart.jpg");
    ASSERT_GT(d.size(), 2048u);
    int scans = 0;
    for (size_t at = 2; (at = FindMarker(d, 0xDA, at + 1)) != std::string::npos;) ++scans;
    TJpegDecoder decoder;
    TProgressLog log;
    decoder.SetProgressFunction(OnProgress, &log);
    TLxBitmap bitmap;
    Decode(decoder, d, bitmap);
    EXPECT_EQ(log.PassCount, scans);
    EXPECT_EQ(log.LastPass, scans);
    EXPECT_EQ(log.LastPercent, 100u);
    EXPECT_EQ(Pixels(bitmap), test::OracleDecode(d).Bgr);
    EXPECT_EQ(log.Texts.front(), "Interleaved Progressive DC Scan");
    EXPECT_NE(std::find(log.Texts.begin(), log.Texts.end(), "Progressive AC Scan"), log.Texts.end());

    TProgressLog cancel;
    cancel.CancelAt = 0;
    decoder.SetProgressFunction(OnProgress, &cancel);
    try {
        Decode(decoder, d, bitmap);
        ADD_FAILURE();
    } catch (const EJpegError& e) {
        EXPECT_STREQ(e.what(), "Not reading an image");
    }

    TProgressLog seq;
    decoder.SetProgressFunction(OnProgress, &seq);
    Decode(decoder, Fixture("grey.jpg"), bitmap);
    EXPECT_EQ(seq.Texts, std::vector<std::string>{"Sequential Noninterleaved Scan"});
    Decode(decoder, Fixture("s420.jpg"), bitmap);
    EXPECT_EQ(seq.Texts.back(), "Sequential Interleaved Scan");
}

// Everything a read shows: message, size, pixels and the progress reports.
struct TReadResult {
    std::string Message;
    int32_t Width = 0, Height = 0;
    std::vector<uint8_t> Pixels;
    std::vector<std::string> Reports;
    bool operator==(const TReadResult& o) const {
        return Message == o.Message && Width == o.Width && Height == o.Height && Pixels == o.Pixels && Reports == o.Reports;
    }
};

void LogReport(TBitmapImageCoder*, void* data, int32_t pass, int32_t passCount, const std::string& text, uint32_t percent,
               bool& cancel) {
    auto* log = static_cast<std::pair<int, std::vector<std::string>>*>(data);
    log->second.push_back(std::to_string(pass) + "/" + std::to_string(passCount) + " " + text + " " + std::to_string(percent));
    if (static_cast<int>(log->second.size()) == log->first) cancel = true;
}

// cancelAt: the report (from 1) whose callback cancels; 0 installs no callback.
TReadResult ReadAll(const std::vector<uint8_t>& data, bool bands, int cancelAt) {
    TJpegDecoder decoder;
    decoder.BandDecoding = bands;
    std::pair<int, std::vector<std::string>> log{cancelAt, {}};
    if (cancelAt > 0) decoder.SetProgressFunction(LogReport, &log);
    TLxBitmap bitmap;
    TReadResult r;
    try {
        Decode(decoder, data, bitmap);
    } catch (const Exception& e) {
        r.Message = e.Message();
    }
    r.Width = bitmap.GetWidth();
    r.Height = bitmap.GetHeight();
    r.Pixels = Pixels(bitmap);
    r.Reports = log.second;
    return r;
}

// A sequential frame of one scan is decoded and converted a band of blocks at a
// time; the whole file, every cut of its scan, damaged bytes, restart markers,
// cancels at the first reports and a second scan after the first must read
// exactly as with whole components: the partial picture after an error shows
// the decoded blocks and samples of 0 elsewhere, a cancel leaves no pixels.
TEST(JpegDecoder, BandsReadAsWholeComponents) {
    for (const char* name : {"s420.jpg", "s444.jpg", "s422.jpg", "s411.jpg", "s440.jpg", "grey.jpg", "odd17x9.jpg", "restart.jpg",
                             "cmyk.jpg", "ycck.jpg", "one.jpg", "chroma_larger.jpg"}) {
        SCOPED_TRACE(name);
        const auto full = Fixture(name);
        const size_t sos = FindMarker(full, 0xDA);
        ASSERT_NE(sos, std::string::npos);
        std::vector<std::vector<uint8_t>> variants = {full};
        for (size_t at = sos + 4; at < full.size(); at += 5) variants.emplace_back(full.begin(), full.begin() + static_cast<ptrdiff_t>(at));
        uint32_t seed = 7;
        for (int k = 0; k < 24; ++k) {
            auto d = full;
            seed = seed * 1664525u + 1013904223u;
            d[sos + 14 + (seed >> 8) % (full.size() - sos - 16)] ^= static_cast<uint8_t>(1u << (seed & 7));
            variants.push_back(d);
        }
        {
            // The scan again before the end of the image.
            auto d = full;
            d.insert(d.end() - 2, full.begin() + static_cast<ptrdiff_t>(sos), full.end() - 2);
            variants.push_back(d);
        }
        for (size_t v = 0; v < variants.size(); ++v)
            for (int cancelAt : {0, 1, 2, 3, 1000}) {
                const TReadResult banded = ReadAll(variants[v], true, cancelAt);
                const TReadResult whole = ReadAll(variants[v], false, cancelAt);
                ASSERT_TRUE(banded == whole) << "variant " << v << " cancel " << cancelAt << ": " << banded.Message << " / "
                                             << whole.Message;
            }
    }
}

std::vector<uint8_t> WithSegments(const std::vector<uint8_t>& base, const std::vector<std::vector<uint8_t>>& segments,
                                  bool dropApp0 = false) {
    // New segments go after the JFIF header (or in its place).
    size_t app0 = base[2] == 0xFF && base[3] == 0xE0 ? 4 + static_cast<size_t>(base[4] << 8 | base[5]) : 2;
    size_t rest = app0;
    std::vector<uint8_t> d(base.begin(), base.begin() + static_cast<ptrdiff_t>(dropApp0 ? 2 : app0));
    for (const auto& s : segments) d.insert(d.end(), s.begin(), s.end());
    d.insert(d.end(), base.begin() + static_cast<ptrdiff_t>(rest), base.end());
    return d;
}

std::vector<uint8_t> Segment(uint8_t code, const std::string& payload) {
    std::vector<uint8_t> s = {0xFF, code, static_cast<uint8_t>((payload.size() + 2) >> 8), static_cast<uint8_t>(payload.size() + 2)};
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

TEST(JpegDecoder, CommentsAndHeaders) {
    auto base = Fixture("s420.jpg");
    TJpegDecoder decoder;
    TLxBitmap bitmap;
    std::string exif = std::string("Exif\0\0MM\0*\0\0\0\x08\0\0", 16);
    Decode(decoder, WithSegments(base, {Segment(0xE1, exif), Segment(0xFE, "second")}, true), bitmap);
    EXPECT_EQ(decoder.GetComment(), "second");
    Decode(decoder, WithSegments(base, {Segment(0xFE, std::string(300, 'c'))}), bitmap);
    EXPECT_EQ(decoder.GetComment(), std::string(255, 'c'));
    Decode(decoder, WithSegments(base, {Segment(0xFE, std::string("ab\0cd", 5))}), bitmap);
    EXPECT_EQ(decoder.GetComment(), "ab");
    Decode(decoder, base, bitmap);  // only the JFIF header: the comment stays
    EXPECT_EQ(decoder.GetComment(), "ab");
    // Exif header in place of JFIF, and a file starting with a table segment.
    EXPECT_EQ(ReadError(WithSegments(base, {Segment(0xE1, exif)}, true)), "");
    EXPECT_EQ(ReadError(WithSegments(base, {}, true)), "");
    // Fill bytes before a marker, and a too short application segment.
    EXPECT_EQ(ReadError(WithSegments(base, {{0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x03, 'x'}})), "");
    EXPECT_EQ(ReadError(WithSegments(base, {{0xFF, 0xFE, 0x00, 0x01}})), "");

    Decode(decoder, Fixture("progressive.jpg"), bitmap);
    EXPECT_TRUE(decoder.GetProgressive());
    Decode(decoder, base, bitmap);
    EXPECT_FALSE(decoder.GetProgressive());
    // Component id 1..3 with a C1 frame decodes like the C0 one.
    auto sof1 = Patched(base, 0xC0, 1, 0xC1);
    TLxBitmap b1;
    Decode(decoder, sof1, b1);
    EXPECT_EQ(Pixels(b1), Pixels(bitmap));
}

// A quantisation table redefined between the scans of a progressive frame:
// the reconstruction at the end uses the last definition.
TEST(JpegDecoder, RedefinedQuantizationTableInProgressiveFrame) {
    auto d = Fixture("progressive_grey.jpg");
    size_t dqt = FindMarker(d, 0xDB);
    size_t len = static_cast<size_t>(d[dqt + 2] << 8 | d[dqt + 3]) + 2;
    std::vector<uint8_t> table(d.begin() + static_cast<ptrdiff_t>(dqt), d.begin() + static_cast<ptrdiff_t>(dqt + len));
    for (size_t i = 5; i < table.size(); ++i) table[i] = 1;
    size_t second = FindMarker(d, 0xDA);
    second = FindMarker(d, 0xC4, second + 1);  // the table segment of the second scan
    ASSERT_NE(second, std::string::npos);
    auto patched = d;
    patched.insert(patched.begin() + static_cast<ptrdiff_t>(second), table.begin(), table.end());
    auto allOnes = d;
    std::copy(table.begin(), table.end(), allOnes.begin() + static_cast<ptrdiff_t>(dqt));
    TJpegDecoder decoder;
    TLxBitmap a, b;
    Decode(decoder, patched, a);
    Decode(decoder, allOnes, b);
    EXPECT_EQ(Pixels(a), Pixels(b));
}

}  // namespace
}  // namespace lx

namespace lx {
namespace {

TEST(JpegDecoder, VerboseDump) {
    TJpegDecoder decoder;
    decoder.SetVerbose(true);
    TLxBitmap bitmap;
    testing::internal::CaptureStdout();
    Decode(decoder, WithSegments(Fixture("progressive.jpg"), {Segment(0xFE, "hello")}), bitmap);
    std::string out = testing::internal::GetCapturedStdout();
    for (const char* text : {"{ Start Of Image }", "{ End Of Image }", "  Progressive", "{ Comment Marker hello", "Mincode",
                             "Maxcode", "Valptr", "Length"})
        EXPECT_NE(out.find(text), std::string::npos) << text;
    decoder.SetVerbose(false);
    testing::internal::CaptureStdout();
    Decode(decoder, Fixture("s420.jpg"), bitmap);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace lx
