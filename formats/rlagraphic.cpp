#include "formats/rlagraphic.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "base/zeroedbuffer.h"
#include "formats/graphicstrings.h"
#include "formats/rledecoders.h"

namespace lx {

namespace gs = graphicstrings;

namespace {

constexpr const char kLabel[] = "RLA";
constexpr const char kReadError[] = "Stream read error";
constexpr uint16_t kRevision = 0xFFFE;

// Header field offsets.
constexpr size_t kActiveWindow = 8;
constexpr size_t kColorChannels = 20;
constexpr size_t kMatteChannels = 22;
constexpr size_t kRevisionAt = 26;
constexpr size_t kGammaAt = 28, kGammaSize = 16;
constexpr size_t kChannelTypeAt = 580, kChannelTypeSize = 32;
constexpr size_t kChannelBits = 658;

// The most bytes a record makes of each byte it holds: a run of 128 from two bytes.
constexpr uint64_t kMaxExpansion = 64;

std::string Text(const uint8_t* p, size_t size) {
    const void* zero = std::memchr(p, 0, size);
    return std::string(reinterpret_cast<const char*>(p), zero ? static_cast<const uint8_t*>(zero) - p : size);
}

bool KnownChannelType(const std::string& type) { return type == "rgb" || type == "xyz"; }

}  // namespace

namespace rla {

TRLAHeader ParseHeader(const uint8_t* h) {
    TRLAHeader r;
    r.ActiveLeft = static_cast<int16_t>(LoadBE16(h + kActiveWindow));
    r.ActiveRight = static_cast<int16_t>(LoadBE16(h + kActiveWindow + 2));
    r.ActiveBottom = static_cast<int16_t>(LoadBE16(h + kActiveWindow + 4));
    r.ActiveTop = static_cast<int16_t>(LoadBE16(h + kActiveWindow + 6));
    r.ColorChannels = LoadBE16(h + kColorChannels);
    r.MatteChannels = LoadBE16(h + kMatteChannels);
    r.Revision = LoadBE16(h + kRevisionAt);
    r.Gamma = Text(h + kGammaAt, kGammaSize);
    r.ChannelType = Text(h + kChannelTypeAt, kChannelTypeSize);
    r.ChannelBits = LoadBE16(h + kChannelBits);
    return r;
}

bool ParseGamma(const std::string& text, float& value) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, n = text.size();
    while (i < n && blank(text[i])) ++i;
    while (n > i && blank(text[n - 1])) --n;
    const size_t start = i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < n && digit(text[i])) ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponentDigits = 0;
        while (i < n && digit(text[i])) ++i, ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    if (i != n) return false;
    // from_chars reads the checked text the same in every locale; it takes no '+'.
    const char* first = text.data() + start + (text[start] == '+' ? 1 : 0);
    double result = 0;
    if (std::from_chars(first, text.data() + n, result).ec != std::errc()) return false;
    value = static_cast<float>(result);
    return std::isfinite(value);
}

}  // namespace rla

bool TRLAGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) {
        if (r.Remaining() <= static_cast<int64_t>(rla::kHeaderSize)) return false;
        const uint8_t* h = r.TryTake(rla::kHeaderSize);
        if (!h || LoadBE16(h + kRevisionAt) != kRevision) return false;
        return KnownChannelType(Text(h + kChannelTypeAt, kChannelTypeSize));
    });
}

bool TRLAGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
    TVantixGraphic::ReadImageProperties(stream, imageIndex);
    uint8_t bytes[rla::kHeaderSize];
    stream.ReadBuffer(bytes, sizeof bytes);
    Header = rla::ParseHeader(bytes);
    const rla::TRLAHeader& h = Header;
    if (!KnownChannelType(h.ChannelType)) return false;
    TImageProperties& p = ImageProperties;
    p.Options = TImageOptions{ioBigEndian};
    p.SamplesPerPixel = static_cast<uint8_t>(h.ColorChannels + (h.MatteChannels == 1 ? 1 : 0));
    p.BitsPerSample = static_cast<uint8_t>(h.ChannelBits);
    p.BitsPerPixel = static_cast<uint8_t>(p.SamplesPerPixel * p.BitsPerSample);
    if (h.ChannelType == "rgb") p.ColorScheme = h.MatteChannels > 0 ? csRGBA : csRGB;
    // A gamma of zero or below has no meaning (writers leave "0.0" for "not given"): like a
    // text that is not a number, it leaves the image as stored.
    float gamma;
    if (rla::ParseGamma(h.Gamma, gamma) && gamma > 0) p.FileGamma = gamma;
    p.Compression = ctRLE;
    const int32_t width = int32_t{h.ActiveRight} - h.ActiveLeft + 1;
    p.Width = width > 0 ? static_cast<uint32_t>(width) : 0;
    p.Height = static_cast<uint32_t>(std::abs(int32_t{h.ActiveBottom} - h.ActiveTop) + 1);
    p.BottomUp = h.ActiveBottom < h.ActiveTop;
    return true;
}

void TRLAGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    Label = kLabel;
    bool known;
    try {
        known = ReadImageProperties(stream, 0);
    } catch (...) {
        Stream = nullptr;
        throw;
    }
    if (!known) {
        // Not a channel type of this reader: nothing is loaded, nothing raised.
        Stream = nullptr;
        return;
    }
    ProgressRect = TRect{0, 0, static_cast<int32_t>(ImageProperties.Width), 1};

    Framed([&] {
        ProgressStart(gs::vxstransfering);
        TImageProperties& p = ImageProperties;
        const rla::TRLAHeader& h = Header;
        const bool alpha = p.ColorScheme == csRGBA;

        // Each record decodes to one byte per pixel: deeper channels have no room in it.
        if (h.ChannelBits > 8) vantix::RaiseInvalidGraphicFmt(gs::vxsinvalidcolorformat, kLabel);
        // The gamma of an earlier load does not carry over.
        TColorManager& cm = *ColorManager;
        cm.TargetOptions.Exclude(coApplyGamma);
        cm.SetSourceSamplesPerPixel(p.SamplesPerPixel);
        cm.SetTargetSamplesPerPixel(p.SamplesPerPixel);
        cm.SetSourceBitsPerSample(p.BitsPerSample);
        cm.SetTargetBitsPerSample(p.BitsPerSample < 9 ? p.BitsPerSample : 8);
        cm.SetSourceColorScheme(p.ColorScheme);
        cm.SetTargetColorScheme(alpha ? csBGRA : csBGR);
        if (p.FileGamma != 1.0f) {
            cm.SetGamma(p.FileGamma, 2.2f);
            cm.TargetOptions.Include(coApplyGamma);
            p.Options.Include(ioUseGamma);
        }
        // The layout must convert ("xyz" files have no source scheme) before anything is read.
        cm.TargetRowBytes(1);
        // A scan line holds one record each for red, green, blue and at most one matte; the
        // counts are checked as stored, not as they fit the properties' bytes.
        if (h.ColorChannels != 3 || h.MatteChannels > 1) throw EColorConversionError(gs::vxsinvalidpixeldepth);
        const uint32_t channels = alpha ? 4 : 3;

        const int64_t width = int64_t{h.ActiveRight} - h.ActiveLeft + 1;
        const int64_t height = p.Height;
        const TPixelFormat format = cm.GetPixelFormat(1);
        TImageGeometry geometry;
        if (width < 1 || !CheckImageGeometry(width, height, alpha ? 32 : 24, &geometry)) RaiseInvalidImage();

        // Offsets count from the start of the load.
        stream.Seek(BasePosition, soFromBeginning);
        TBoundedReader r(stream);
        r.SetShortfall<EReadError>(kReadError);
        r.Seek(static_cast<int64_t>(rla::kHeaderSize));
        // The offset table, then every scan line's records: each record is at least its
        // length word and codes at most 64 bytes per byte it holds.
        if (static_cast<uint64_t>(height) * 4 > static_cast<uint64_t>(r.Remaining())) r.Fail();
        const uint64_t dataLeft = static_cast<uint64_t>(r.Remaining()) - static_cast<uint64_t>(height) * 4;
        if (!InputCanCover(static_cast<uint64_t>(width) * height * channels, dataLeft, kMaxExpansion) ||
            !InputCanCover(uint64_t{2} * channels * height, dataLeft, 1))
            r.Fail();
        ChargeMemory(height * 4 + width * channels);
        std::vector<uint32_t> offsets(static_cast<size_t>(height));
        for (uint32_t& offset : offsets) {
            offset = r.BE32();
            // The scan line's first length word must be in the file.
            if (uint64_t{offset} + 2 > static_cast<uint64_t>(r.Size())) r.Fail();
        }

        StartImage(format, width, height);
        TZeroedBuffer buffers[4];
        const void* planes[4] = {};
        for (uint32_t c = 0; c < channels; ++c) {
            buffers[c].Allocate(static_cast<size_t>(width));
            planes[c] = buffers[c].data();
        }
        TRLADecoder decoder;
        for (uint32_t y = 0; y < static_cast<uint32_t>(height); ++y) {
            r.Seek(offsets[y]);
            for (uint32_t c = 0; c < channels; ++c) {
                const uint16_t length = r.BE16();
                const uint8_t* packed = r.Take(length);
                uint8_t* dest = buffers[c].data();
                // The decoder stops at the record's end or the channel buffer's, whichever
                // comes first: a run longer than the row is cut at the row.
                decoder.Decode(packed, dest, length, static_cast<int32_t>(width));
            }
            const int32_t row = static_cast<int32_t>(p.BottomUp ? height - 1 - y : y);
            TransferRow(planes, channels, row, static_cast<uint32_t>(width));
            ProgressRow(y + 1);
        }
    });
}

}  // namespace lx
