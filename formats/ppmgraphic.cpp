#include "formats/ppmgraphic.h"

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "core/imagegeometry.h"
#include "core/rowkernels.h"
#include "formats/graphicstrings.h"

namespace lx {

namespace gs = graphicstrings;

namespace ppm {

constexpr const char kLabel[] = "PBM, PGM or PPM";
constexpr const char kReadLabel[] = "PPM";
constexpr uint32_t kNumberLimit = 0x7FFFFFFF;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

TLoadFrame Frame() {
    TLoadFrame frame{kLabel};
    frame.FirstPhase = gs::vxstransfering;
    frame.Shortfall = sfReadErrorInFile;
    frame.ShortfallLabel = kReadLabel;
    return frame;
}

// Reads up to CR or LF (a CR LF pair counts as one end); the line itself is not needed.
void SkipLine(TBoundedReader& r) {
    for (;;) {
        const uint8_t c = r.U8();
        if (c == '\n') return;
        if (c == '\r') {
            const uint8_t* next = r.Peek(1);
            if (next && *next == '\n') r.Skip(1);
            return;
        }
    }
}

// Skips to the next digit (a "#" starts a comment that runs to the end of its line) and
// returns it.
uint8_t NextDigit(TBoundedReader& r) {
    uint8_t c = r.U8();
    while (!IsDigit(c)) {
        if (c == '#') SkipLine(r);
        c = r.U8();
    }
    return c;
}

// The next number: decimal digits up to a non-digit, which is consumed, so a number needs a
// character after it (a file cut inside its last number is not read as complete). Values
// stop growing at 2^31 - 1.
uint32_t GetNumber(TBoundedReader& r) {
    uint8_t c = NextDigit(r);
    uint32_t value = 0;
    do {
        value = value > (kNumberLimit - 9) / 10 ? kNumberLimit : value * 10 + (c - '0');
        c = r.U8();
    } while (IsDigit(c));
    return value;
}

// The next "0" or "1" of a plain bitmap: the digits may stand without anything between them.
// Any digit gives its lowest bit.
uint8_t GetBit(TBoundedReader& r) { return NextDigit(r) & 1; }

// The magic's digit after "P" (1 to 6, or another digit) in kind; False when the data do not
// begin with "P"; a character after it that is not a digit raises EConvertError.
bool ReadMagic(TBoundedReader& r, uint32_t& kind) {
    if (r.U8() != 'P') return false;
    // The magic is "P" and one digit; the header numbers may follow on the same line.
    uint8_t c;
    if (!r.TryU8(c) || c == '\r' || c == '\n') throw EConvertError("'' is not a valid integer value");
    if (!IsDigit(c)) throw EConvertError(Format("'%c' is not a valid integer value", c));
    kind = c - '0';
    return true;
}

struct THeader {
    uint32_t Kind = 0;  // the magic's digit
    uint32_t Width = 0, Height = 0;
    uint32_t MaxValue = 1;  // 1 for P1 and P4
};

// The whole header: the magic, then for P1 to P6 width, height and (but for P1 and P4) the
// maximum value. False when the data do not begin with "P".
bool ParseHeader(TBoundedReader& r, THeader& h) {
    if (!ReadMagic(r, h.Kind)) return false;
    if (h.Kind < 1 || h.Kind > 6) return true;
    h.Width = GetNumber(r);
    h.Height = GetNumber(r);
    h.MaxValue = h.Kind == 1 || h.Kind == 4 ? 1 : GetNumber(r);
    return true;
}

// Samples of a maximum value scaled to 0..255, rounded: (v × 255 + max / 2) div max,
// values above the maximum taken as the maximum.
class TSampleScale {
public:
    explicit TSampleScale(uint32_t maxValue) : FMax(maxValue) {
        if (FMax != 255) {
            FTable.resize(static_cast<size_t>(FMax) + 1);
            for (uint32_t v = 0; v <= FMax; ++v) FTable[v] = static_cast<uint8_t>((v * 255 + FMax / 2) / FMax);
        }
    }
    // At a maximum of 255 a value is kept modulo 256.
    uint8_t operator()(uint32_t v) const { return FMax == 255 ? static_cast<uint8_t>(v) : FTable[std::min(v, FMax)]; }
    bool Identity() const { return FMax == 255; }
    // One-byte raw samples.
    void Bytes(const uint8_t* src, uint8_t* dst, size_t count) const {
        for (size_t i = 0; i < count; ++i) dst[i] = FTable[std::min<uint32_t>(src[i], FMax)];
    }
    // Two-byte raw samples (most significant first) to one byte each.
    void Words(const uint8_t* src, uint8_t* dst, size_t count) const {
        for (size_t i = 0; i < count; ++i, src += 2) dst[i] = (*this)(static_cast<uint32_t>(src[0]) << 8 | src[1]);
    }
    bool TwoBytes() const { return FMax > 255; }

private:
    uint32_t FMax;
    std::vector<uint8_t> FTable;
};

}  // namespace ppm

bool TPPMGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) {
        uint32_t kind;
        return r.Remaining() > 10 && ppm::ReadMagic(r, kind) && kind >= 1 && kind <= 6;
    });
}

bool TPPMGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
    TVantixGraphic::ReadImageProperties(stream, imageIndex);
    ppm::THeader h;
    {
        TBoundedReader r(stream);
        ConfigureShortfall(r, ppm::Frame());
        if (!ppm::ParseHeader(r, h)) return false;
    }
    TImageProperties& p = ImageProperties;
    p.Compression = ctNone;
    if (h.Kind < 1 || h.Kind > 6) return true;
    MaxValue = h.MaxValue;
    p.Width = h.Width;
    p.Height = h.Height;
    const bool rgb = h.Kind == 3 || h.Kind == 6;
    p.SamplesPerPixel = rgb ? 3 : 1;
    p.BitsPerSample = h.Kind == 1 || h.Kind == 4 ? 1 : 8;
    p.ColorScheme = rgb ? csRGB : csIndexed;
    p.BitsPerPixel = static_cast<uint8_t>(p.SamplesPerPixel * p.BitsPerSample);
    return true;
}

struct TPPMGraphic::TPlan {
    TImagePlan Image;
    ppm::THeader Header;
    uint64_t RawRowBytes = 0;  // the bytes of a raw row
};

TPPMGraphic::TPlan TPPMGraphic::PlanImage(TBoundedReader& r) {
    TPlan plan;
    ppm::THeader& h = plan.Header;
    if (!ppm::ParseHeader(r, h)) RaiseInvalidImage();
    // A maximum of 0 scales nothing, and netpbm's samples end at 65535.
    if (h.MaxValue == 0 || h.MaxValue > 65535) RaiseInvalidImage();
    MaxValue = h.MaxValue;
    TImagePlan& image = plan.Image;
    image.Width = h.Width;
    image.Height = h.Height;
    const uint64_t sampleBytes = h.MaxValue > 255 ? 2 : 1;
    uint64_t samples = 1;
    switch (h.Kind) {
        case 1:
        case 4:
            image.Format = pf1bit;
            image.Palette = TImagePlan::plGreyMinIsWhite;
            plan.RawRowBytes = PackedRowBytes(h.Width, 1);
            break;
        case 2:
        case 5:
            image.Format = pf8bit;
            image.Palette = TImagePlan::plGrey;
            plan.RawRowBytes = uint64_t{h.Width} * sampleBytes;
            break;
        default:
            image.Format = pf24bit;
            samples = 3;
            plan.RawRowBytes = uint64_t{h.Width} * 3 * sampleBytes;
            break;
    }
    if (image.Format != pf24bit) {
        // The grey ramps come from a one-sample target of the pixel's bits.
        const uint8_t bits = image.Format == pf1bit ? 1 : 8;
        image.Source = TSampleLayout(csG, bits, 1);
        image.Target = TSampleLayout(csG, bits, 1);
    }
    // A claimed size the rest of the file cannot hold: raw rows need their bytes, plain
    // rasters at least one character per sample.
    const bool raw = h.Kind >= 4;
    const uint64_t need = raw ? plan.RawRowBytes * h.Height : uint64_t{h.Width} * h.Height * samples;
    if (!InputCanCover(need, static_cast<uint64_t>(r.Remaining()), 1)) r.Fail();
    // Raw rows are all there (a source that still fails has the rows not reached cleared).
    image.WritesEveryRow = raw;
    return plan;
}

void TPPMGraphic::ReadPlainRow(TBoundedReader& r, const TPlan& plan, uint8_t* line) {
    const uint32_t width = plan.Header.Width;
    const ppm::TSampleScale& scale = *FScale;
    switch (plan.Header.Kind) {
        case 1:
            // The store shows palette entry 0 (white) for a set bit.
            std::fill(line, line + PackedRowBytes(width, 1), uint8_t{0});
            for (uint32_t x = 0; x < width; ++x)
                if (!ppm::GetBit(r)) line[x >> 3] |= static_cast<uint8_t>(1u << (x & 7));
            break;
        case 2:
            for (uint32_t x = 0; x < width; ++x) line[x] = scale(ppm::GetNumber(r));
            break;
        default:
            for (uint32_t x = 0; x < width; ++x, line += 3) {
                line[2] = scale(ppm::GetNumber(r));
                line[1] = scale(ppm::GetNumber(r));
                line[0] = scale(ppm::GetNumber(r));
            }
            break;
    }
}

// A raw row goes from the reader's window into the scan line in one pass: scaled, and red
// and blue exchanged, on the way.
void TPPMGraphic::ReadRawRow(TBoundedReader& r, const TPlan& plan, uint8_t* line) {
    const uint32_t width = plan.Header.Width;
    const ppm::TSampleScale& scale = *FScale;
    const uint8_t* src = r.Take(static_cast<size_t>(plan.RawRowBytes));
    const bool rgb = plan.Header.Kind == 6;
    const size_t samples = rgb ? size_t{width} * 3 : width;
    if (plan.Header.Kind == 4) {
        PackedMSB1ToStore1(src, line, width, true);
        return;
    }
    if (scale.TwoBytes()) {
        scale.Words(src, line, samples);
        if (rgb) FRgbToBgr(line, line, width, 1);
    } else if (scale.Identity()) {
        if (rgb) FRgbToBgr(src, line, width, 1);
        else std::copy(src, src + samples, line);
    } else {
        scale.Bytes(src, line, samples);
        if (rgb) FRgbToBgr(line, line, width, 1);
    }
}

void TPPMGraphic::ReadRows(TBoundedReader& r, const TPlan& plan) {
    const ppm::TSampleScale scale(plan.Header.MaxValue);
    FScale = &scale;
    FRgbToBgr = SelectRowKernel(TRowLayout::RGB8, 24);
    const bool raw = plan.Header.Kind >= 4;
    uint32_t y = 0;
    try {
        for (; y < plan.Header.Height; ++y) {
            uint8_t* line = GetScanLine(static_cast<int32_t>(y));
            if (raw) ReadRawRow(r, plan, line);
            else ReadPlainRow(r, plan, line);
            ProgressRow(y + 1);
        }
    } catch (...) {
        FScale = nullptr;
        if (plan.Image.WritesEveryRow) ClearRowsFrom(static_cast<int32_t>(y));
        throw;
    }
    FScale = nullptr;
}

void TPPMGraphic::LoadFromStream(TStream& stream) {
    RunLoad(stream, ppm::Frame(), [&](TBoundedReader& r) {
        // "P0", "P7" (netpbm's PAM) to "P9": not a format this reader reads.
        if (ImageProperties.BitsPerPixel == 0) RaiseInvalidImage();
        const TPlan plan = PlanImage(r);
        StartImage(plan.Image);
        ReadRows(r, plan);
    });
}

}  // namespace lx
