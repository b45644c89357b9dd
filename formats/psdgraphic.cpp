#include "formats/psdgraphic.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "base/boundedreader.h"
#include "base/bytes.h"
#include "core/imagegeometry.h"
#include "formats/graphicstrings.h"
#include "formats/rledecoders.h"

namespace lx {

namespace gs = graphicstrings;

namespace psd {

constexpr const char kLabel[] = "PSD or PDD";
constexpr size_t kHeaderSize = 26;
// Indexed colour-mode data: three planes of at most 256 entries.
constexpr uint32_t kMaxPaletteData = 768;
// PackBits makes at most 128 bytes of 2.
constexpr uint64_t kPackBitsExpansion = 64;
// Output of one PackBits call (the decoder counts in 32 bits).
constexpr uint64_t kDecodeChunk = uint64_t{1} << 30;

// The compression words of the image data that are zlib streams.
constexpr uint16_t kZip = 2;
constexpr uint16_t kZipPrediction = 3;

enum TPSDMode : uint16_t {
    pmBitmap = 0,
    pmGrayscale = 1,
    pmIndexed = 2,
    pmRGB = 3,
    pmCMYK = 4,
    pmMultichannel = 7,
    pmDuotone = 8,
    pmLab = 9,
};

struct THeader {
    uint8_t Signature[4];
    uint16_t Version, Channels;
    uint32_t Height, Width;
    uint16_t Depth, Mode;
};

// The 26-byte header at the reader's position, consumed; false when the bytes are too few.
bool ParseHeader(TBoundedReader& r, THeader& h) {
    const uint8_t* p = r.TryTake(kHeaderSize);
    if (!p) return false;
    std::memcpy(h.Signature, p, 4);
    h.Version = LoadBE16(p + 4);
    h.Channels = LoadBE16(p + 12);
    h.Height = LoadBE32(p + 14);
    h.Width = LoadBE32(p + 18);
    h.Depth = LoadBE16(p + 22);
    h.Mode = LoadBE16(p + 24);
    return true;
}

// The three sections after the header (colour-mode data, image resources, layer and mask
// information) and the compression word, consumed; the colour-mode data's place is kept.
struct TSections {
    int64_t ModeData = 0;
    uint32_t ModeLength = 0;
    uint16_t Compression = 0;
};

TSections ParseSections(TBoundedReader& r) {
    TSections s;
    s.ModeLength = r.BE32();
    s.ModeData = r.Position();
    r.Skip(s.ModeLength);
    r.Skip(r.BE32());  // image resources
    r.Skip(r.BE32());  // layer and mask information
    s.Compression = r.BE16();
    return s;
}

TColorScheme SchemeOf(uint16_t mode, uint16_t channels) {
    switch (mode) {
        case pmBitmap:
        case pmGrayscale:
        case pmDuotone: return csG;
        case pmIndexed: return csIndexed;
        case pmRGB:
        case pmMultichannel: return channels == 3 ? csRGB : csRGBA;
        case pmCMYK: return csCMYK;
        case pmLab: return csCIELab;
        default: return csUnknown;
    }
}

// The planes a colour scheme converts from.
unsigned PlanesOf(TColorScheme scheme) {
    switch (scheme) {
        case csG:
        case csIndexed: return 1;
        case csRGB:
        case csCIELab: return 3;
        default: return 4;  // csRGBA, csCMYK
    }
}

// The planes and the packed data of a large image are written throughout.
void PrepareForWriting(TZeroedBuffer& b) { lx::PrepareForWriting(b.data(), b.size()); }

}  // namespace psd

bool TPSDGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) {
        psd::THeader h;
        if (r.Remaining() <= static_cast<int64_t>(psd::kHeaderSize) || !psd::ParseHeader(r, h)) return false;
        for (int i = 0; i < 4; ++i)
            if (std::toupper(h.Signature[i]) != "8BPS"[i]) return false;
        return h.Version == 1;
    });
}

bool TPSDGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
    TVantixGraphic::ReadImageProperties(stream, imageIndex);
    TBoundedReader r(stream);
    r.SetShortfall<EReadError>(SReadError);
    psd::THeader h;
    if (!psd::ParseHeader(r, h)) r.Fail();
    if (std::memcmp(h.Signature, "8BPS", 4) != 0) return false;
    FVersion = h.Version;
    FChannels = h.Channels;
    FDepth = h.Depth;
    FMode = h.Mode;

    TImageProperties& ip = ImageProperties;
    ip.Options = TImageOptions{ioBigEndian};
    if (FMode == psd::pmBitmap) ip.Options.Include(ioMinIsWhite);
    // A depth beyond a byte stays 0, which no conversion takes.
    ip.BitsPerSample = static_cast<uint8_t>(FDepth <= 255 ? FDepth : 0);
    ip.Channels = static_cast<uint8_t>(std::min<uint16_t>(FChannels, 255));
    ip.SamplesPerPixel = static_cast<uint8_t>(std::min<uint16_t>(FChannels, 4));
    ip.BitsPerPixel = static_cast<uint8_t>(ip.SamplesPerPixel * ip.BitsPerSample);
    ip.ColorScheme = psd::SchemeOf(FMode, FChannels);
    ip.Height = h.Height;
    ip.Width = h.Width;
    FCompression = psd::ParseSections(r).Compression;
    ip.Compression = FCompression == 1 ? ctPackedBits : ctNone;
    return true;
}

void TPSDGraphic::PlanLayout(TPlan& plan) {
    const TImageProperties& ip = ImageProperties;
    const TColorScheme scheme = ip.ColorScheme;
    // 16-bit L*a*b* planes are cut to their high bytes and converted as 8-bit; every other
    // 16-bit scheme is converted from its full samples.
    plan.HighBytes = ip.BitsPerSample == 16 && scheme == csCIELab;
    TConvertOptions options{coNeedByteSwap};
    TColorScheme target = scheme;
    switch (scheme) {
        case csRGB:
        case csCMYK: target = csBGR; break;
        case csRGBA: target = csBGRA; break;
        case csCIELab:
            target = csBGR;
            options.Include(coLabByteRange);
            options.Include(coLabChromaOffset);
            break;
        default: break;
    }
    TImagePlan& image = plan.Image;
    image.Source = TSampleLayout{scheme, static_cast<uint8_t>(plan.HighBytes ? 8 : ip.BitsPerSample),
                                 static_cast<uint8_t>(plan.Planes), options};
    image.Target = TSampleLayout{target, static_cast<uint8_t>(ip.BitsPerSample == 16 ? 8 : ip.BitsPerSample),
                                 static_cast<uint8_t>(scheme == csCMYK ? 3 : plan.Planes)};
    ColorManager->SetLayout(image.Source, image.Target);
    image.Format = ColorManager->GetPixelFormat(1);
    image.Width = ip.Width;
    image.Height = ip.Height;
    // Chooses the converter now: a layout without one is refused before the bitmap is sized.
    ColorManager->TargetRowBytes(ip.Width);
    if (scheme == csG)
        image.Palette = ip.Options.Contains(ioMinIsWhite) ? TImagePlan::plGreyMinIsWhite : TImagePlan::plGrey;
}

void TPSDGraphic::ReadPalette(TBoundedReader& r, uint32_t length, TPlan& plan) {
    if (length > psd::kMaxPaletteData) vantix::RaiseInvalidGraphicFmt(gs::vxsinvalidpalette, psd::kLabel);
    uint8_t data[psd::kMaxPaletteData] = {};
    r.Read(data, length);
    const uint32_t count = length / 3;
    plan.Image.Palette = TImagePlan::plGiven;
    plan.Image.LogPalette =
        ColorManager->CreateColorPalette({data, data + count, data + 2 * count}, pfPlane8Triple, count, false);
}

void TPSDGraphic::ReadRowCounts(TBoundedReader& r, TPlan& plan) {
    const uint64_t height = ImageProperties.Height;
    const uint64_t dataBytes = plan.Planes * plan.RowBytes * height;
    if (!plan.PackBits) {
        if (dataBytes > static_cast<uint64_t>(r.Remaining())) r.Fail();
        return;
    }
    // A row is decoded in one call at least.
    if (plan.RowBytes > psd::kDecodeChunk) RaiseInvalidImage();
    // One 16-bit count per row of every channel, channel after channel.
    const uint64_t tableBytes = uint64_t{FChannels} * height * 2;
    if (tableBytes > static_cast<uint64_t>(r.Remaining())) r.Fail();
    const uint64_t used = plan.Planes * height;
    ChargeMemory(static_cast<int64_t>(used * 2));
    plan.Counts.resize(used);
    for (uint64_t i = 0; i < used; ++i) {
        plan.Counts[i] = r.BE16();
        plan.PackedSize += plan.Counts[i];
    }
    r.Skip(static_cast<int64_t>(tableBytes - used * 2));
    if (plan.PackedSize > static_cast<uint64_t>(r.Remaining()) ||
        !InputCanCover(dataBytes, plan.PackedSize, psd::kPackBitsExpansion))
        r.Fail();
}

TPSDGraphic::TPlan TPSDGraphic::PlanImage(TBoundedReader& r) {
    const TImageProperties& ip = ImageProperties;
    // Version 2 (the large document format) lays out its sections otherwise.
    if (FVersion != 1) RaiseInvalidImage();
    // zlib-compressed data are not read: taken as raw samples they would make a garbage
    // picture or run out of bytes.
    if (FCompression == psd::kZip)
        vantix::RaiseInvalidGraphicFmt(gs::vxsunsupportedfeature, gs::vxspsdzip, psd::kLabel);
    if (FCompression == psd::kZipPrediction)
        vantix::RaiseInvalidGraphicFmt(gs::vxsunsupportedfeature, gs::vxspsdzipprediction, psd::kLabel);
    // The format has compressions 0 to 3: data marked otherwise are of no known coding, and
    // read as raw samples they would make a garbage picture.
    if (FCompression > psd::kZipPrediction) RaiseInvalidImage();
    const TColorScheme scheme = ip.ColorScheme;
    if (scheme == csUnknown) vantix::RaiseInvalidGraphicFmt(gs::vxsinvalidcolorformat, psd::kLabel);
    // No planes at all is a layout the colour manager refuses; fewer than the colour mode
    // converts from is a damaged file. Further channels (alpha, spot colours) are left out.
    if (FChannels == 0) throw EColorConversionError(gs::vxsinvalidpixeldepth);
    TPlan plan;
    plan.Planes = psd::PlanesOf(scheme);
    if (FChannels < plan.Planes) vantix::RaiseInvalidGraphicFmt(gs::vxsinvalidcolorformat, psd::kLabel);
    PlanLayout(plan);

    psd::THeader h;
    if (!psd::ParseHeader(r, h)) r.Fail();
    const psd::TSections sections = psd::ParseSections(r);
    if (scheme == csIndexed) {
        const int64_t data = r.Position();
        r.Seek(sections.ModeData);
        ReadPalette(r, sections.ModeLength, plan);
        r.Seek(data);
    }
    plan.RowBytes = PackedRowBytes(ip.Width, FDepth);
    plan.PackBits = ip.Compression == ctPackedBits;
    ReadRowCounts(r, plan);
    return plan;
}

void TPSDGraphic::ReadSingleRows(TBoundedReader& r, const TPlan& plan) {
    // Grey and indexed rows one by one; 1-bit rows come out in the store's bit order.
    const uint64_t rowBytes = plan.RowBytes;
    ChargeMemory(static_cast<int64_t>(rowBytes + plan.PackedSize));
    TZeroedBuffer row(rowBytes);
    TZeroedBuffer packed(plan.PackedSize);
    r.Read(packed.data(), plan.PackedSize);
    const uint8_t* source = packed.data();
    TPackbitsRLEDecoder decoder;
    const int32_t rows = static_cast<int32_t>(plan.Image.Height);
    for (int32_t y = 0; y < rows; ++y) {
        if (plan.PackBits) {
            const uint8_t* from = source;
            uint8_t* to = row.data();
            std::memset(row.data(), 0, rowBytes);
            decoder.Decode(from, to, plan.Counts[y], static_cast<int32_t>(rowBytes));
            source += plan.Counts[y];
        } else {
            r.Read(row.data(), rowBytes);
        }
        TransferRow({row.data()}, y, static_cast<uint32_t>(plan.Image.Width));
        ProgressRow(static_cast<uint32_t>(y));
    }
}

TZeroedBuffer TPSDGraphic::ReadPlanes(TBoundedReader& r, const TPlan& plan) {
    const uint64_t dataBytes = plan.Planes * plan.RowBytes * static_cast<uint64_t>(plan.Image.Height);
    ChargeMemory(static_cast<int64_t>(dataBytes));
    TZeroedBuffer data(dataBytes);
    psd::PrepareForWriting(data);
    if (!plan.PackBits) {
        r.Read(data.data(), dataBytes);
        return data;
    }
    ChargeMemory(static_cast<int64_t>(plan.PackedSize));
    TZeroedBuffer packed(plan.PackedSize);
    psd::PrepareForWriting(packed);
    r.Read(packed.data(), plan.PackedSize);
    // One stream of packets over all planes, in pieces of whole rows the decoder can count.
    TPackbitsRLEDecoder decoder;
    const uint8_t* source = packed.data();
    uint8_t* target = data.data();
    uint64_t pieceIn = 0, pieceOut = 0;
    const std::vector<uint16_t>& counts = plan.Counts;
    for (size_t i = 0; i < counts.size(); ++i) {
        pieceIn += counts[i];
        pieceOut += plan.RowBytes;
        if (i + 1 == counts.size() || pieceOut + plan.RowBytes > psd::kDecodeChunk) {
            const uint8_t* from = source;
            uint8_t* to = target;
            decoder.Decode(from, to, static_cast<int32_t>(pieceIn), static_cast<int32_t>(pieceOut));
            source += pieceIn;
            target += pieceOut;
            pieceIn = pieceOut = 0;
        }
    }
    return data;
}

void TPSDGraphic::TransferPlanes(TZeroedBuffer& data, const TPlan& plan) {
    const uint64_t width = static_cast<uint64_t>(plan.Image.Width), height = static_cast<uint64_t>(plan.Image.Height);
    uint64_t sampleRowBytes = plan.RowBytes;
    if (plan.HighBytes) {
        // Big-endian words: the high byte comes first.
        const uint64_t samples = width * height * plan.Planes;
        uint8_t* p = data.data();
        for (uint64_t i = 0; i < samples; ++i) p[i] = p[2 * i];
        sampleRowBytes = width;
    }
    const uint64_t planeStride = sampleRowBytes * height;
    // CMYK planes hold the complements of the ink values (at 16 bits every byte of a word).
    if (plan.Image.Source.Scheme == csCMYK) {
        uint8_t* p = data.data();
        const uint64_t n = planeStride * plan.Planes;
        for (uint64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
    }
    Phase(gs::vxstransfering);
    const void* plane[4] = {};
    for (unsigned i = 0; i < plan.Planes; ++i) plane[i] = data.data() + i * planeStride;
    for (uint64_t y = 0; y < height; ++y) {
        TransferRow(plane, plan.Planes, static_cast<int32_t>(y), static_cast<uint32_t>(width));
        for (unsigned i = 0; i < plan.Planes; ++i) plane[i] = static_cast<const uint8_t*>(plane[i]) + sampleRowBytes;
        ProgressRow(static_cast<uint32_t>(y));
    }
}

void TPSDGraphic::LoadFromStream(TStream& stream) {
    RunLoad(stream, TLoadFrame{psd::kLabel}, [&](TBoundedReader& r) {
        const TPlan plan = PlanImage(r);
        StartImage(plan.Image);
        if (plan.Planes == 1) {
            Phase(gs::vxstransfering);
            ReadSingleRows(r, plan);
            return;
        }
        // Colour: all planes first, then the rows across them.
        Phase(gs::vxsloadingdata);
        TZeroedBuffer data = ReadPlanes(r, plan);
        TransferPlanes(data, plan);
    });
}

}  // namespace lx
