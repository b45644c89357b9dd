// Helpers for the tests of the extended readers: a reader that hands its progress reports
// to the decoder harness's probe (and cancels through it), Pillow as a second reference
// decoder, and small file and pixel helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "base/streams.h"
#include "core/imagegeometry.h"
#include "core/lxbitmap.h"
#include "formats/graphiccolor.h"
#include "formats/vantix.h"
#include "tests/common/decoderharness.h"
#include "tests/common/testutil.h"

namespace lx::test {

using Bytes = std::vector<uint8_t>;

// A reader whose progress reports go to a harness probe: each phase ("Preparing...",
// "Transfering...") is a pass, its row reports the percentages. When the probe asks to
// cancel, the report raises EAbort and nothing is reported after that; with Stops false the
// request is not passed on (a reader that does not look at one).
template <class R, bool Stops = true>
class TWatchedReader : public R {
public:
    explicit TWatchedReader(TProgressProbe* probe) : Probe(probe) {}

    void Progress(void* sender, TProgressStage stage, uint8_t percent, bool redraw, const TRect& rect,
                  const std::string& message) override {
        if (!Probe || Cancelled || stage == psEnding) return;
        if (stage == psStarting) ++Pass;
        if (Probe->Report(Pass, 0, stage == psStarting ? message : std::string(), percent) && Stops) {
            Cancelled = true;
            throw EAbort();
        }
    }

    TProgressProbe* Probe;
    int Pass = 0;
    bool Cancelled = false;
};

// Decoding through the reader's own file opening (with the job's probe), and from the bytes
// in memory through LoadFromStream.
template <class R, bool Stops = true>
TDecodeFunction ReaderFromFile() {
    return [](TDecodeJob& job) -> TLxBitmap& {
        auto& image = job.Keep(std::make_unique<TWatchedReader<R, Stops>>(job.Progress()));
        image.LoadFromFile(job.Path());
        return image;
    };
}
template <class R>
TDecodeFunction ReaderFromBytes() {
    return [](TDecodeJob& job) -> TLxBitmap& {
        auto& image = job.Keep(std::make_unique<R>());
        const Bytes& bytes = job.Bytes();
        TReadOnlyMemoryStream s(bytes.data(), bytes.size());
        image.LoadFromStream(s);
        return image;
    };
}

// A harness row for reader R: from the file and from memory, passes of unknown count;
// cancelling raises EAbort. The caller adds IsError, the reference, messages and expectations.
template <class R>
TDecoderCase ReaderRow(std::string suite, TFileSet files) {
    TDecoderCase c(std::move(suite), std::move(files));
    c.DecodeFile = ReaderFromFile<R>();
    c.DecodeBytes = ReaderFromBytes<R>();
    c.IsCancel = IsA<EAbort>;
    c.PassCountKnown = false;
    return c;
}

// The same with ImageMagick as the reference.
template <class R>
TDecoderCase ReaderCase(std::string suite, TFileSet files) {
    TDecoderCase c = ReaderRow<R>(std::move(suite), std::move(files));
    c.Reference = ImageMagickReference();
    c.Reference.Tools = "I";
    return c;
}

// What the extended readers raise for a file they refuse.
inline bool IsReaderError(const std::exception& e) { return IsA<EInvalidGraphic, EStreamError, EColorConversionError>(e); }

// A row of reader R that does not look at a cancel request: it reads on to the end.
template <class R>
TDecoderCase UncancelledReaderRow(std::string suite, TFileSet files) {
    TDecoderCase c(std::move(suite), std::move(files));
    c.DecodeFile = ReaderFromFile<R, false>();
    c.DecodeBytes = ReaderFromBytes<R>();
    c.IsError = IsReaderError;
    c.PassCountKnown = false;
    return c;
}

// ImageMagick with its orientation applied (-auto-orient: Targa rows bottom-up or right to
// left); extra options go before the output, e.g. "-alpha off".
bool ImageMagickOrientedDecode(const std::string& path, TRgbaImage& out);
// A reference decoder's pixels of a file; false when it cannot read it.
using TFileDecode = bool (*)(const std::string&, TRgbaImage&);
// The pixels of the first decoder in order that reads the file, compared with the decoded
// bitmap; Unreadable when none does.
TReferenceResult CompareFirstReading(const std::vector<TFileDecode>& order, TDecodeJob& file, TLxBitmap& decoded,
                                     const TTolerance& tolerance);
// A reference through a decode function; the tolerance may depend on the decoded bitmap
// (toleranceFor returns the row's tolerance when it has nothing to add).
TReference DecodeReference(std::string name, std::string tools, TFileDecode decode,
                           std::function<TTolerance(TLxBitmap&, const TTolerance&)> toleranceFor = {});

// ImageMagick's pixels of the first image of a file in sRGB (CMYK files converted); false
// when it cannot read the file.
bool ImageMagickRgb(const std::string& path, TRgbaImage& out);

// Pillow (Debian's /usr/bin/python3) as a reference decoder: the first image converted to RGB.
bool HavePillow();
bool PillowDecode(const std::string& path, TRgbaImage& out);
TReference PillowReference();
// netpbm as a reference decoder for its own formats: any PBM, PGM or PPM made a pixel map at
// a maximum value of 255 (ppmtoppm | pamdepth 255).
bool NetpbmDecode(const std::string& path, TRgbaImage& out);
// The same after a netpbm converter from another format (tool file > PNM), e.g. "tgatoppm".
bool NetpbmToolDecode(const std::string& tool, const std::string& path, TRgbaImage& out);
TReference NetpbmReference();

// Decodes bytes with a fresh reader from a memory stream.
template <class R>
std::unique_ptr<R> LoadBytes(const Bytes& bytes) {
    auto image = std::make_unique<R>();
    TReadOnlyMemoryStream s(bytes.data(), bytes.size());
    image->LoadFromStream(s);
    return image;
}

// Loads the bytes into image through LoadFromStream, from the given offset on.
template <class R>
void LoadInto(R& image, const Bytes& bytes, size_t from = 0) {
    TReadOnlyMemoryStream s(bytes.data(), bytes.size());
    s.Seek(static_cast<int64_t>(from), soFromBeginning);
    image.LoadFromStream(s);
}

// R's signature test on the bytes in memory; the test puts the stream back where it began.
template <class R>
bool CanLoadBytes(const Bytes& bytes) {
    TReadOnlyMemoryStream s(bytes.data(), bytes.size());
    const bool result = R::CanLoad(s);
    EXPECT_EQ(s.Position(), 0);
    return result;
}

// The message of what loading the bytes with a fresh R raises; "" when they load.
template <class R>
std::string LoadError(const Bytes& bytes) {
    R image;
    try {
        LoadInto(image, bytes);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A reader that records the phase each of its progress reports begins, and how many end.
template <class R>
class TPhaseRecorder : public R {
public:
    void Progress(void*, TProgressStage stage, uint8_t, bool, const TRect&, const std::string& message) override {
        if (stage == psStarting) Phases.push_back(message);
        if (stage == psEnding) ++Endings;
    }
    std::vector<std::string> Phases;
    int Endings = 0;
};

// Every file with the extension in a folder of the test data is refused by a fresh R within a
// second, under the default decode limit and under a lowered one (16 MB).
template <class R>
void ExpectFilesRefused(const std::string& folder, const std::string& extension, size_t atLeast) {
    const std::vector<std::string> files = ListFiles(DataPath(folder), extension);
    ASSERT_GE(files.size(), atLeast);
    for (int64_t limit : {int64_t{0}, int64_t{16} << 20}) {
        TDecodeMemoryLimit scope(limit);
        for (const std::string& path : files) {
            SCOPED_TRACE(path);
            const auto start = std::chrono::steady_clock::now();
            R g;
            EXPECT_THROW(g.LoadFromFile(path), Exception);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        }
    }
}

// The parts one after the other; the characters of a text as bytes.
inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes Ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace lx::test
