#include "formats/ppmgraphic.h"

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "base/zeroedbuffer.h"
#include "core/rowkernels.h"
#include "formats/graphicstrings.h"

namespace lx {

namespace gs = graphicstrings;

namespace {

constexpr const char kLabel[] = "PBM, PGM or PPM";
constexpr const char kReadLabel[] = "PPM";
constexpr uint32_t kNumberLimit = 0x7FFFFFFF;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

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
    // One-byte raw samples in place.
    void Bytes(uint8_t* p, size_t count) const {
        if (FMax == 255) return;
        for (size_t i = 0; i < count; ++i) p[i] = FTable[std::min<uint32_t>(p[i], FMax)];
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

}  // namespace

bool TPPMGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) {
        if (r.Remaining() <= 10) return false;
        const uint8_t* p = r.TryTake(2);
        return p && p[0] == 'P' && p[1] >= '1' && p[1] <= '6';
    });
}

// ---------------------------------------------------------------- the character reader

bool TPPMGraphic::TryFillBuffer() {
    BufferIndex = BufferCount = 0;
    TStream* s = Stream;
    if (!s) return false;
    const int64_t n = s->Read(Buffer, sizeof Buffer);
    BufferCount = n > 0 ? static_cast<uint32_t>(n) : 0;
    return BufferCount > 0;
}

void TPPMGraphic::FillBuffer() {
    if (!TryFillBuffer()) RaiseReadError();
}

void TPPMGraphic::RaiseReadError() const { vantix::RaiseInvalidGraphicFmt(gs::vxsstreamreaderror, kReadLabel); }

std::string TPPMGraphic::ReadLine() {
    std::string line;
    for (;;) {
        const uint8_t c = GetChar();
        if (c == '\n') break;
        if (c == '\r') {
            if ((BufferIndex < BufferCount || TryFillBuffer()) && Buffer[BufferIndex] == '\n') ++BufferIndex;
            break;
        }
        line += static_cast<char>(c);
    }
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    return line;
}

uint32_t TPPMGraphic::GetNumber() {
    uint8_t c = GetChar();
    while (!IsDigit(c)) {
        if (c == '#') ReadLine();
        c = GetChar();
    }
    uint32_t value = 0;
    do {
        value = value > (kNumberLimit - 9) / 10 ? kNumberLimit : value * 10 + (c - '0');
        c = GetChar();
    } while (IsDigit(c));
    return value;
}

uint8_t TPPMGraphic::GetBit() {
    uint8_t c = GetChar();
    while (!IsDigit(c)) {
        if (c == '#') ReadLine();
        c = GetChar();
    }
    return c & 1;
}

void TPPMGraphic::ReadRaw(uint8_t* dest, size_t count) {
    const size_t buffered = std::min<size_t>(count, BufferCount - BufferIndex);
    if (buffered) {
        std::copy(Buffer + BufferIndex, Buffer + BufferIndex + buffered, dest);
        BufferIndex += static_cast<uint32_t>(buffered);
        dest += buffered;
        count -= buffered;
    }
    if (count == 0) return;
    if (!Stream || Stream->Read(dest, static_cast<int64_t>(count)) != static_cast<int64_t>(count)) RaiseReadError();
}

uint64_t TPPMGraphic::BytesLeft() {
    const int64_t streamLeft = Stream ? Stream->Size() - Stream->Position() : 0;
    return (BufferCount - BufferIndex) + static_cast<uint64_t>(std::max<int64_t>(streamLeft, 0));
}

// ---------------------------------------------------------------- header

bool TPPMGraphic::ReadMagic(uint32_t& kind) {
    if (GetChar() != 'P') return false;
    // The magic is "P" and one digit; the header numbers may follow on the same line.
    uint8_t c;
    if (!TryGetChar(c) || c == '\r' || c == '\n') throw EConvertError("'' is not a valid integer value");
    if (!IsDigit(c)) throw EConvertError(Format("'%c' is not a valid integer value", c));
    kind = c - '0';
    return true;
}

void TPPMGraphic::ReadHeaderNumbers(uint32_t kind, uint32_t& width, uint32_t& height, uint32_t& maxValue) {
    width = GetNumber();
    height = GetNumber();
    maxValue = kind == 1 || kind == 4 ? 1 : GetNumber();
}

bool TPPMGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
    TVantixGraphic::ReadImageProperties(stream, imageIndex);
    TStream* previous = Stream;
    Stream = &stream;
    struct TRestore {
        TStream*& Field;
        TStream* Value;
        ~TRestore() { Field = Value; }
    } restore{Stream, previous};
    EmptyBuffer();
    uint32_t kind;
    if (!ReadMagic(kind)) return false;
    TImageProperties& p = ImageProperties;
    p.Compression = ctNone;
    if (kind < 1 || kind > 6) return true;
    uint32_t width, height;
    ReadHeaderNumbers(kind, width, height, MaxValue);
    p.Width = width;
    p.Height = height;
    switch (kind) {
        case 1:
        case 4:
            p.SamplesPerPixel = 1;
            p.BitsPerSample = 1;
            p.ColorScheme = csIndexed;
            break;
        case 2:
        case 5:
            p.SamplesPerPixel = 1;
            p.BitsPerSample = 8;
            p.ColorScheme = csIndexed;
            break;
        default:
            p.SamplesPerPixel = 3;
            p.BitsPerSample = 8;
            p.ColorScheme = csRGB;
            break;
    }
    p.BitsPerPixel = static_cast<uint8_t>(p.SamplesPerPixel * p.BitsPerSample);
    return true;
}

// ---------------------------------------------------------------- load

void TPPMGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    ReadHeader(stream, 0, kLabel);
    const uint32_t props = ImageProperties.BitsPerPixel;
    if (props == 0) {
        // "P0", "P7" (netpbm's PAM) to "P9": not a format this reader reads.
        Stream = nullptr;
        RaiseInvalidImage();
    }
    Stream = &stream;
    stream.Seek(BasePosition, soFromBeginning);
    Framed([&] {
        ProgressStart(gs::vxstransfering);
        EmptyBuffer();
        uint32_t kind = 0;
        if (!ReadMagic(kind)) RaiseInvalidImage();
        uint32_t width, height, maxValue;
        ReadHeaderNumbers(kind, width, height, maxValue);
        if (maxValue == 0 || maxValue > 65535) RaiseInvalidImage();
        MaxValue = maxValue;
        const TSampleScale scale(maxValue);

        TColorManager& cm = *ColorManager;
        TPixelFormat format;
        uint64_t rawRowBytes = 0, samples = 0;
        const uint64_t sampleBytes = scale.TwoBytes() ? 2 : 1;
        switch (kind) {
            case 1:
            case 4:
                cm.SetTargetSamplesPerPixel(1);
                cm.SetTargetBitsPerSample(1);
                format = pf1bit;
                rawRowBytes = (uint64_t{width} + 7) / 8;
                samples = 1;
                break;
            case 2:
            case 5:
                cm.SetTargetSamplesPerPixel(1);
                cm.SetTargetBitsPerSample(8);
                format = pf8bit;
                rawRowBytes = uint64_t{width} * sampleBytes;
                samples = 1;
                break;
            default:
                format = pf24bit;
                rawRowBytes = uint64_t{width} * 3 * sampleBytes;
                samples = 3;
                break;
        }
        // A claimed size the rest of the file cannot hold: raw rows need their bytes, plain
        // rasters at least one character per sample.
        const bool raw = kind >= 4;
        const uint64_t need = raw ? rawRowBytes * height : uint64_t{width} * height * samples;
        if (!InputCanCover(need, BytesLeft(), 1)) RaiseReadError();
        StartImage(format, width, height);
        if (format != pf24bit) {
            const TMaxLogPalette palette = cm.CreateGrayscalePalette(format == pf1bit);
            SetLogPalette(&palette);
        }

        TZeroedBuffer work;
        if (kind == 4 || (raw && scale.TwoBytes())) {
            ChargeMemory(static_cast<int64_t>(rawRowBytes));
            work.Allocate(rawRowBytes);
        }
        const TRowKernel rgbToBgr = SelectRowKernel(TRowLayout::RGB8, 24);
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* line = GetScanLine(static_cast<int32_t>(y));
            switch (kind) {
                case 1:
                    // The store shows palette entry 0 (white) for a set bit.
                    for (uint32_t x = 0; x < width; ++x)
                        if (!GetBit()) line[x >> 3] |= static_cast<uint8_t>(1u << (x & 7));
                    break;
                case 4:
                    ReadRaw(work.data(), rawRowBytes);
                    PackedMSB1ToStore1(work.data(), line, width, true);
                    break;
                case 2:
                    for (uint32_t x = 0; x < width; ++x) line[x] = scale(GetNumber());
                    break;
                case 3:
                    for (uint32_t x = 0; x < width; ++x, line += 3) {
                        line[2] = scale(GetNumber());
                        line[1] = scale(GetNumber());
                        line[0] = scale(GetNumber());
                    }
                    break;
                case 5:
                    if (scale.TwoBytes()) {
                        ReadRaw(work.data(), rawRowBytes);
                        scale.Words(work.data(), line, width);
                    } else {
                        ReadRaw(line, width);
                        scale.Bytes(line, width);
                    }
                    break;
                default:
                    if (scale.TwoBytes()) {
                        ReadRaw(work.data(), rawRowBytes);
                        scale.Words(work.data(), line, uint64_t{width} * 3);
                    } else {
                        ReadRaw(line, rawRowBytes);
                        scale.Bytes(line, rawRowBytes);
                    }
                    rgbToBgr(line, line, width, 1);
                    break;
            }
            ProgressRow(y + 1);
        }
    });
}

}  // namespace lx
