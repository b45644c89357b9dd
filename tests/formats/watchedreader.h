// The extended readers in the decoder harness: a reader whose progress reports reach the
// harness's probe, the decode functions of a row, and Pillow as a reference decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "base/streams.h"
#include "formats/graphiccolor.h"
#include "formats/vantix.h"
#include "tests/common/decoderharness.h"
#include "tests/common/testutil.h"

namespace lx::test {

// A reader whose reports go to a probe: every psStarting begins a pass (the readers do not
// say how many follow), psStarting and psRunning report their percentage. The readers do
// not look at a cancel request.
template <class R>
class TWatchedReader : public R {
public:
    explicit TWatchedReader(TProgressProbe* probe) : FProbe(probe) {}

    void Progress(void*, TProgressStage stage, uint8_t percent, bool, const TRect&, const std::string& message) override {
        if (!FProbe || stage == psEnding) return;
        if (stage == psStarting) {
            ++FPass;
            FText = message;
        }
        FProbe->Report(FPass, 0, FText, percent);
    }

private:
    TProgressProbe* FProbe;
    int32_t FPass = 0;
    std::string FText;
};

// Decoding through the reader's own file opening, and from the bytes in memory.
template <class R>
TDecodeFunction ReaderFromFile() {
    return [](TDecodeJob& job) -> TLxBitmap& {
        auto& reader = job.Keep(std::make_unique<TWatchedReader<R>>(job.Progress()));
        reader.LoadFromFile(job.Path());
        return reader;
    };
}
template <class R>
TDecodeFunction ReaderFromBytes() {
    return [](TDecodeJob& job) -> TLxBitmap& {
        auto& reader = job.Keep(std::make_unique<R>());
        const std::vector<uint8_t>& bytes = job.Bytes();
        TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
        reader.LoadFromStream(stream);
        return reader;
    };
}

// What the extended readers raise for a file they refuse.
inline bool IsReaderError(const std::exception& e) { return IsA<EInvalidGraphic, EStreamError, EColorConversionError>(e); }

// A row of reader R: from the file and from memory, its refusals, passes of unknown count.
template <class R>
TDecoderCase ReaderRow(const std::string& suite, TFileSet files) {
    TDecoderCase c(suite, std::move(files));
    c.DecodeFile = ReaderFromFile<R>();
    c.DecodeBytes = ReaderFromBytes<R>();
    c.IsError = IsReaderError;
    c.PassCountKnown = false;
    return c;
}

// Pillow's RGB pixels of the first image of a file; false when it cannot read it
// (defined with the other reader test helpers).
bool HavePillow();
bool PillowDecode(const std::string& path, TRgbaImage& out);

// ImageMagick's pixels of the first image of a file in sRGB (CMYK files converted); false
// when it cannot read the file.
inline bool ImageMagickRgb(const std::string& path, TRgbaImage& out) {
    if (!HaveImageMagick()) return false;
    std::string ppm;
    if (Run("/usr/bin/convert '" + path + "[0]' -colorspace sRGB -type TrueColor -depth 8 ppm:- 2>/dev/null", &ppm) != 0)
        return false;
    std::istringstream header(ppm);
    std::string magic;
    int maxval = 0;
    if (!(header >> magic >> out.Width >> out.Height >> maxval) || magic != "P6" || maxval != 255) return false;
    const size_t n = static_cast<size_t>(out.Width) * out.Height;
    const size_t start = static_cast<size_t>(header.tellg()) + 1;
    if (ppm.size() != start + 3 * n) return false;
    out.Rgba.assign(4 * n, 255);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) out.Rgba[4 * i + c] = static_cast<uint8_t>(ppm[start + 3 * i + c]);
    return true;
}

}  // namespace lx::test
