#include "formats/pspgraphic.h"

#include <zlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "base/boundedreader.h"
#include "base/bytes.h"
#include "base/zeroedbuffer.h"
#include "core/imagegeometry.h"
#include "formats/graphicstrings.h"
#include "formats/lz77decoder.h"
#include "formats/rledecoders.h"

namespace lx {

namespace gs = graphicstrings;

namespace {

constexpr const char* kLabel = "PSP";
constexpr char kSignature[] = "Paint Shop Pro Image File";
constexpr size_t kSignatureLength = sizeof kSignature - 1;
constexpr size_t kFileHeader = 36;
constexpr size_t kAttributes = 42;
constexpr size_t kLayerName3 = 256;  // the fixed layer name of version 3
constexpr size_t kLayerInfo = 115;
constexpr size_t kChannelInfo = 12;
constexpr uint32_t kMaxPaletteEntries = 256;

enum TPSPBlock : uint16_t {
    pbAttributes = 0,
    pbPalette = 2,
    pbLayerBank = 3,
    pbLayer = 4,
};

enum TPSPCompression : uint16_t {
    pcNone = 0,
    pcRLE = 1,
    pcLZ77 = 2,
    pcJPEG = 3,
};

// The channels of a layer by their type, the composite one first.
enum TPSPChannel : uint16_t {
    chComposite = 0,
    chRed = 1,
    chGreen = 2,
    chBlue = 3,
};

// Most output units one packed byte makes: a 2-byte run packet repeats a byte at most 127
// times; deflate makes at most kDeflateMaxExpansion bytes of one.
constexpr uint64_t kRLEExpansion = 64;

struct TBlockHeader {
    uint8_t Mark = 0;  // "~" in a block header
    uint16_t Id = 0;
    uint32_t Length = 0;  // of the block after its header
};

// One block header at the reader's position: "~BK" and a zero, the block identifier, for
// version 3 the length of the first chunk, the length of the block.
void ReadBlockHeader(TBoundedReader& r, uint32_t version, TBlockHeader& h) {
    const uint8_t* p = r.Take(version == 3 ? 14 : 10);
    h.Mark = p[0];
    h.Id = LoadLE16(p + 4);
    h.Length = LoadLE32(p + (version == 3 ? 10 : 6));
}

float Resolution(double value, bool perCentimetre) {
    if (perCentimetre) value *= 2.54;
    return std::isfinite(value) && std::fabs(value) <= FLT_MAX ? static_cast<float>(value) : 0.0f;
}

// The file header: false when it is shorter than the header, or foreign (another signature,
// a major version below 3).
bool ParseFileHeader(TBoundedReader& r, uint16_t& major) {
    const uint8_t* p = r.TryTake(kFileHeader);
    if (!p) return false;
    major = LoadLE16(p + 32);
    return std::memcmp(p, kSignature, kSignatureLength) == 0 && major >= 3;
}

// The general image attributes, the first block after the file header.
struct TAttributes {
    uint32_t Width = 0, Height = 0;
    double Resolution = 0;
    bool PerCentimetre = false;
    uint16_t Compression = 0, Depth = 0;
    bool Greyscale = false;
    int64_t End = 0;  // where the block ends
};

TAttributes ParseAttributes(TBoundedReader& r, uint16_t version) {
    TBlockHeader block;
    ReadBlockHeader(r, version, block);
    TAttributes at;
    at.End = r.Position() + block.Length;
    if (version >= 4) r.Skip(4);  // the chunk size
    const uint8_t* a = r.Take(kAttributes);
    at.Width = LoadLE32(a);
    at.Height = LoadLE32(a + 4);
    const uint64_t bits = uint64_t{LoadLE32(a + 8)} | uint64_t{LoadLE32(a + 12)} << 32;
    std::memcpy(&at.Resolution, &bits, sizeof at.Resolution);
    at.PerCentimetre = a[16] == 2;
    at.Compression = LoadLE16(a + 17);
    at.Depth = LoadLE16(a + 19);
    at.Greyscale = a[27] != 0;
    return at;
}

}  // namespace

bool TPSPGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) {
        uint16_t major;
        return r.Remaining() > static_cast<int64_t>(kFileHeader) && ParseFileHeader(r, major);
    });
}

bool TPSPGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
    TVantixGraphic::ReadImageProperties(stream, imageIndex);
    TBoundedReader r(stream);
    r.SetShortfall<EReadError>(SReadError);
    if (r.Remaining() < static_cast<int64_t>(kFileHeader)) r.Fail();
    uint16_t major;
    if (!ParseFileHeader(r, major)) return false;

    TImageProperties& ip = ImageProperties;
    ip.Version = major;
    const TAttributes a = ParseAttributes(r, major);
    ip.Width = a.Width;
    ip.Height = a.Height;
    ip.XResolution = Resolution(a.Resolution, a.PerCentimetre);
    ip.YResolution = ip.XResolution;
    if (a.Depth == 24) {
        ip.BitsPerSample = 8;
        ip.SamplesPerPixel = 3;
        ip.ColorScheme = csRGB;
    } else {
        // A depth beyond a byte stays 0, which no conversion takes.
        ip.BitsPerSample = static_cast<uint8_t>(a.Depth <= 255 ? a.Depth : 0);
        ip.SamplesPerPixel = 1;
        ip.ColorScheme = a.Greyscale ? csG : csIndexed;
    }
    ip.BitsPerPixel = static_cast<uint8_t>(ip.BitsPerSample * ip.SamplesPerPixel);
    switch (a.Compression) {
        case pcNone: ip.Compression = ctNone; break;
        case pcRLE: ip.Compression = ctRLE; break;
        case pcLZ77: ip.Compression = ctLZ77; break;
        case pcJPEG: ip.Compression = ctJPEG; break;
        default: ip.Compression = ctUnknown; break;
    }
    // On to the next block (or the end of a stream that stops inside this one).
    r.Seek(std::min<int64_t>(a.End, r.Size()));
    return true;
}

TPSPGraphic::TPlan TPSPGraphic::PlanImage(TBoundedReader& r) {
    const TImageProperties& ip = ImageProperties;
    TPlan plan;
    plan.Version = ip.Version;
    uint16_t major;
    if (!ParseFileHeader(r, major)) r.Fail();
    const int64_t attributesEnd = ParseAttributes(r, major).End;
    if (attributesEnd > r.Size()) r.Fail();
    r.Seek(attributesEnd);

    TImagePlan& image = plan.Image;
    image.Source = TSampleLayout{ip.ColorScheme, ip.BitsPerSample, ip.SamplesPerPixel};
    image.Target = TSampleLayout{ip.ColorScheme == csRGB ? csBGR : ip.ColorScheme, ip.BitsPerSample, ip.SamplesPerPixel};
    ColorManager->SetLayout(image.Source, image.Target);
    plan.Colour = ip.ColorScheme == csRGB;
    switch (ip.BitsPerSample) {
        case 1:
        case 4:
        case 8: plan.RowLength = PackedRowBytes(ip.Width, ip.BitsPerSample); break;
        default: vantix::RaiseInvalidGraphicFmt(gs::vxsinvalidcolorformat, kLabel);
    }
    uint64_t expansion;
    switch (ip.Compression) {
        case ctNone: expansion = 1; break;
        case ctRLE: expansion = kRLEExpansion; break;
        case ctLZ77: expansion = kDeflateMaxExpansion; break;
        default:
            // JPEG-coded channels (and codings the format does not define) have no decoder.
            vantix::RaiseInvalidGraphicFmt(gs::vxsunsupportedfeature, gs::vxscompressionscheme, kLabel);
    }
    ColorManager->TargetRowBytes(ip.Width);
    image.Format = ColorManager->GetPixelFormat(1);
    image.Width = ip.Width;
    image.Height = ip.Height;
    // A palette block, where there is one, takes the grey ramp's place.
    if (ip.ColorScheme == csG) image.Palette = TImagePlan::plGrey;
    plan.ChannelBytes = plan.RowLength * ip.Height;
    plan.Expansion = expansion;
    return plan;
}

void TPSPGraphic::ReadPalette(TBoundedReader& r, const TPlan& plan, int64_t end) {
    uint32_t count;
    if (plan.Version >= 4) {
        const int64_t chunk = r.Position();
        const uint32_t size = r.LE32();
        if (size < 8 || chunk + size > end) RaiseInvalidImage();
        count = r.LE32();
        if (count > kMaxPaletteEntries) vantix::RaiseInvalidGraphicFmt(gs::vxsinvalidpalette, kLabel);
        r.Seek(chunk + size);
    } else {
        count = r.LE32();
        if (count > kMaxPaletteEntries) vantix::RaiseInvalidGraphicFmt(gs::vxsinvalidpalette, kLabel);
    }
    if (r.Position() + int64_t{count} * 4 > end) RaiseInvalidImage();
    const TMaxLogPalette palette =
        ColorManager->CreateColorPalette({r.Take(count * 4)}, pfInterlaced8Quad, count, true);
    SetLogPalette(&palette);
}

void TPSPGraphic::ReadChannel(TBoundedReader& r, const TPlan& plan, int64_t layerEnd, TChannels& channels) {
    const TCompressionType compression = ImageProperties.Compression;
    // The channel's block lies inside its layer.
    if (layerEnd - r.Position() < (plan.Version == 3 ? 14 : 10)) RaiseInvalidImage();
    TBlockHeader header;
    ReadBlockHeader(r, plan.Version, header);
    const int64_t channelEnd = r.Position() + header.Length;
    if (channelEnd > layerEnd) RaiseInvalidImage();
    int64_t dataStart = -1;
    if (plan.Version >= 4) {
        const int64_t chunk = r.Position();
        const uint32_t size = r.LE32();
        if (size < 4 + kChannelInfo || chunk + size > channelEnd) RaiseInvalidImage();
        dataStart = chunk + size;
    }
    const uint8_t* info = r.Take(kChannelInfo);
    const uint32_t packedLength = LoadLE32(info);
    const uint32_t length = LoadLE32(info + 4);
    const uint16_t type = LoadLE16(info + 10);
    if (type > chBlue) RaiseInvalidImage();
    if (dataStart >= 0) r.Seek(dataStart);
    TZeroedBuffer& channel = channels[type];
    // A later channel of a type already read (a user mask after the transparency mask) is
    // passed over.
    if (!channel.empty()) {
        r.Seek(channelEnd);
        return;
    }
    // Rows of the image's width and height are read from it.
    const uint64_t channelBytes = plan.ChannelBytes;
    if (length < channelBytes) RaiseInvalidImage();
    if (compression == ctNone && packedLength > length) RaiseInvalidImage();
    if (r.Position() + int64_t{packedLength} > channelEnd) RaiseInvalidImage();
    ChargeMemory(static_cast<int64_t>(channelBytes));
    channel.Allocate(channelBytes);
    if (compression == ctNone) {
        r.Read(channel.data(), std::min<uint64_t>(packedLength, channelBytes));
    } else {
        if (packedLength > INT32_MAX || channelBytes > INT32_MAX) RaiseInvalidImage();
        ChargeMemory(packedLength);
        TZeroedBuffer packed(packedLength);
        r.Read(packed.data(), packedLength);
        const uint8_t* source = packed.data();
        uint8_t* target = channel.data();
        if (compression == ctRLE) {
            TPSPRLEDecoder decoder;
            decoder.Decode(source, target, static_cast<int32_t>(packedLength), static_cast<int32_t>(channelBytes));
        } else {
            TLZ77Decoder decoder(Z_FINISH, false);
            decoder.DecodeInit();
            decoder.Decode(source, target, static_cast<int32_t>(packedLength), static_cast<int32_t>(channelBytes));
            decoder.DecodeEnd();
        }
        Budget.Release(packedLength);
    }
    r.Seek(channelEnd);
}

bool TPSPGraphic::FindRasterLayer(TBoundedReader& r, const TPlan& plan, int64_t bankEnd, int64_t& layerEnd,
                                  uint16_t& channelCount) {
    // The first layer the reader takes: of type 0 in version 3, 0 or 1 later (a raster layer).
    const uint32_t version = plan.Version;
    while (r.Position() < bankEnd) {
        TBlockHeader layer;
        ReadBlockHeader(r, version, layer);
        layerEnd = r.Position() + layer.Length;
        if (layerEnd > bankEnd) RaiseInvalidImage();
        if (layer.Id != pbLayer) return false;
        if (version == 3) {
            r.Skip(kLayerName3);
            if (r.Take(kLayerInfo)[0] != 0) {
                r.Seek(layerEnd);
                continue;
            }
            r.Skip(2);  // bitmap count
            channelCount = r.LE16();
            return true;
        }
        const int64_t chunk = r.Position();
        const uint32_t size = r.LE32();
        if (size < 4 || chunk + size > layerEnd) RaiseInvalidImage();
        r.Skip(r.LE16());  // the name
        const uint8_t type = r.Take(kLayerInfo)[0];
        r.Seek(chunk + size);
        if (type >= 2) {
            r.Seek(layerEnd);
            continue;
        }
        // Newer files put blocks of their own (layer extensions) before the bitmap
        // information; they are passed over.
        for (const uint8_t* p; (p = r.Peek(4)) != nullptr && std::memcmp(p, "~BK\0", 4) == 0;) {
            TBlockHeader extension;
            ReadBlockHeader(r, version, extension);
            const int64_t end = r.Position() + extension.Length;
            if (end > layerEnd) RaiseInvalidImage();
            r.Seek(end);
        }
        const int64_t bitmapInfo = r.Position();
        const uint32_t infoSize = r.LE32();
        if (infoSize < 8 || bitmapInfo + infoSize > layerEnd) RaiseInvalidImage();
        r.Skip(2);  // bitmap count
        channelCount = r.LE16();
        r.Seek(bitmapInfo + infoSize);
        return true;
    }
    return false;
}

void TPSPGraphic::ReadLayerBank(TBoundedReader& r, TPlan& plan, int64_t bankEnd) {
    Phase(gs::vxsloadingdata);
    int64_t layerEnd = 0;
    uint16_t channelCount = 0;
    if (!FindRasterLayer(r, plan, bankEnd, layerEnd, channelCount)) return;
    // A colour layer with more than three channels carries transparency.
    const bool alpha = plan.Colour && channelCount > 3;
    if (alpha) {
        TImagePlan& image = plan.Image;
        image.Source = TSampleLayout{csRGBA, 8, 4};
        image.Target = TSampleLayout{csBGRA, 8, 4};
        image.Format = pf32bit;
        Budget.Release(StoreRowBytes(image.Width, 24) * image.Height);
        StartImage(image);
    }
    TChannels channels;
    for (uint16_t c = 0; c < channelCount; ++c) ReadChannel(r, plan, layerEnd, channels);
    const bool complete = plan.Colour ? !channels[chRed].empty() && !channels[chGreen].empty() &&
                                            !channels[chBlue].empty() && (!alpha || !channels[chComposite].empty())
                                      : !channels[chComposite].empty();
    if (!complete) RaiseInvalidImage();
    Phase(gs::vxstransfering);
    TransferLayer(plan, channels, alpha);
}

void TPSPGraphic::TransferLayer(const TPlan& plan, const TChannels& channels, bool alpha) {
    const void* source[4];
    size_t sourceCount;
    if (plan.Colour) {
        source[0] = channels[chRed].data();
        source[1] = channels[chGreen].data();
        source[2] = channels[chBlue].data();
        source[3] = channels[chComposite].data();
        sourceCount = alpha ? 4 : 3;
    } else {
        source[0] = channels[chComposite].data();
        sourceCount = 1;
    }
    const int32_t rows = static_cast<int32_t>(plan.Image.Height);
    for (int32_t y = 0; y < rows; ++y) {
        TransferRow(source, sourceCount, y, static_cast<uint32_t>(plan.Image.Width));
        for (size_t i = 0; i < sourceCount; ++i) source[i] = static_cast<const uint8_t*>(source[i]) + plan.RowLength;
        ProgressRow(static_cast<uint32_t>(y));
    }
}

void TPSPGraphic::ReadBlocks(TBoundedReader& r, TPlan& plan) {
    // The blocks: a block whose first byte is not "~" ends the image silently; a stream that
    // ends before the layer bank was read ends it with the stream's error.
    bool bankRead = false;
    TBlockHeader block;
    while (!r.AtEnd()) {
        ReadBlockHeader(r, plan.Version, block);
        if (block.Mark != '~') return;
        const int64_t end = r.Position() + block.Length;
        if (end > r.Size()) {
            if (block.Id == pbPalette || block.Id == pbLayerBank || !bankRead) r.Fail();
            return;
        }
        if (block.Id == pbPalette) ReadPalette(r, plan, end);
        if (block.Id == pbLayerBank && !bankRead) {
            ReadLayerBank(r, plan, end);
            bankRead = true;
        }
        r.Seek(end);
    }
    if (!bankRead) r.Fail();
}

void TPSPGraphic::LoadFromStream(TStream& stream) {
    RunLoad(stream, TLoadFrame{kLabel}, [&](TBoundedReader& r) {
        TPlan plan = PlanImage(r);
        // Sizes no channel can take are refused before the claim is weighed against the file:
        // every channel of the layer covers the image, so the bytes left must hold one.
        if (!CheckImageGeometry(plan.Image.Width, plan.Image.Height, 8)) RaiseInvalidImage();
        if (!InputCanCover(plan.ChannelBytes, static_cast<uint64_t>(r.Remaining()), plan.Expansion)) r.Fail();
        StartImage(plan.Image);
        ProgressEnd();
        ReadBlocks(r, plan);
    });
}

}  // namespace lx
