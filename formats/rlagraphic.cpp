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

TRLAGraphic::THeader TRLAGraphic::SwapHeader(const uint8_t* h) {
    THeader r;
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

namespace rla {

bool ReadHeader(TBoundedReader& r, TRLAHeader& header) {
    const uint8_t* h = r.TryTake(kHeaderSize);
    if (!h) return false;
    header = TRLAGraphic::SwapHeader(h);
    return true;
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
        rla::TRLAHeader h;
        if (r.Remaining() <= static_cast<int64_t>(rla::kHeaderSize) || !rla::ReadHeader(r, h)) return false;
        return h.Revision == kRevision && KnownChannelType(h.ChannelType);
    });
}

bool TRLAGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
    TVantixGraphic::ReadImageProperties(stream, imageIndex);
    {
        TBoundedReader r(stream);
        if (!rla::ReadHeader(r, Header)) throw EReadError(SReadError);
    }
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

struct TRLAGraphic::TPlan {
    TImagePlan Image;
    uint32_t Channels = 3;  // red, green, blue and maybe the matte
};

TRLAGraphic::TPlan TRLAGraphic::PlanImage() {
    TImageProperties& p = ImageProperties;
    const rla::TRLAHeader& h = Header;
    const bool alpha = p.ColorScheme == csRGBA;
    // Each record decodes to one byte per pixel: deeper channels have no room in it.
    if (h.ChannelBits > 8) vantix::RaiseInvalidGraphicFmt(gs::vxsinvalidcolorformat, kLabel);
    TPlan plan;
    TImagePlan& image = plan.Image;
    image.Source = TSampleLayout(p.ColorScheme, p.BitsPerSample, p.SamplesPerPixel, {}, true);
    // The gamma of an earlier load does not carry over.
    image.Target = TSampleLayout(alpha ? csBGRA : csBGR, p.BitsPerSample < 9 ? p.BitsPerSample : 8, p.SamplesPerPixel);
    TColorManager& cm = *ColorManager;
    cm.SetLayout(image.Source, image.Target);
    if (p.FileGamma != 1.0f) {
        cm.SetGamma(p.FileGamma, 2.2f);
        image.Target.Options.Include(coApplyGamma);
        cm.TargetOptions.Include(coApplyGamma);
        p.Options.Include(ioUseGamma);
    }
    // The layout must convert ("xyz" files have no source scheme) before anything is read.
    cm.TargetRowBytes(1);
    // A scan line holds one record each for red, green, blue and at most one matte; the
    // counts are checked as stored, not as they fit the properties' bytes.
    if (h.ColorChannels != 3 || h.MatteChannels > 1) throw EColorConversionError(gs::vxsinvalidpixeldepth);
    plan.Channels = alpha ? 4 : 3;
    image.Width = int64_t{h.ActiveRight} - h.ActiveLeft + 1;
    image.Height = p.Height;
    image.Format = cm.GetPixelFormat(1);
    if (image.Width < 1) RaiseInvalidImage();
    AdmitImage(image);
    return plan;
}

std::vector<uint32_t> TRLAGraphic::ReadOffsets(TBoundedReader& r, const TPlan& plan) {
    const uint64_t width = static_cast<uint64_t>(plan.Image.Width), height = static_cast<uint64_t>(plan.Image.Height);
    r.Seek(static_cast<int64_t>(rla::kHeaderSize));
    // The offset table, then every scan line's records: each record is at least its length
    // word and codes at most 64 bytes per byte it holds.
    if (height * 4 > static_cast<uint64_t>(r.Remaining())) r.Fail();
    const uint64_t dataLeft = static_cast<uint64_t>(r.Remaining()) - height * 4;
    if (!InputCanCover(width * height * plan.Channels, dataLeft, kMaxExpansion) ||
        !InputCanCover(uint64_t{2} * plan.Channels * height, dataLeft, 1))
        r.Fail();
    ChargeMemory(static_cast<int64_t>(height * 4 + width * plan.Channels));
    std::vector<uint32_t> offsets(static_cast<size_t>(height));
    for (uint32_t& offset : offsets) {
        offset = r.BE32();
        // The scan line's first length word must be in the file.
        if (uint64_t{offset} + 2 > static_cast<uint64_t>(r.Size())) r.Fail();
    }
    return offsets;
}

void TRLAGraphic::ReadRows(TBoundedReader& r, const TPlan& plan, const std::vector<uint32_t>& offsets) {
    const uint32_t width = static_cast<uint32_t>(plan.Image.Width), height = static_cast<uint32_t>(plan.Image.Height);
    TZeroedBuffer buffers[4];
    const void* planes[4] = {};
    for (uint32_t c = 0; c < plan.Channels; ++c) {
        buffers[c].Allocate(width);
        planes[c] = buffers[c].data();
    }
    TRLADecoder decoder;
    for (uint32_t y = 0; y < height; ++y) {
        // Offsets count from the start of the load.
        r.Seek(offsets[y]);
        for (uint32_t c = 0; c < plan.Channels; ++c) {
            const uint16_t length = r.BE16();
            const uint8_t* packed = r.Take(length);
            uint8_t* dest = buffers[c].data();
            // The decoder stops at the record's end or the channel buffer's, whichever comes
            // first: a run longer than the row is cut at the row.
            decoder.Decode(packed, dest, length, static_cast<int32_t>(width));
        }
        const int32_t row = static_cast<int32_t>(ImageProperties.BottomUp ? height - 1 - y : y);
        TransferRow(planes, plan.Channels, row, width);
        ProgressRow(y + 1);
    }
}

void TRLAGraphic::LoadFromStream(TStream& stream) {
    TLoadFrame frame{kLabel};
    frame.FirstPhase = gs::vxstransfering;
    // Not a channel type of this reader: nothing is loaded, nothing raised.
    frame.ForeignHeaderLoadsNothing = true;
    RunLoad(stream, frame, [&](TBoundedReader& r) {
        const TPlan plan = PlanImage();
        const std::vector<uint32_t> offsets = ReadOffsets(r, plan);
        StartImage(plan.Image);
        ReadRows(r, plan, offsets);
    });
}

}  // namespace lx
