#include "formats/pspgraphic.h"

#include <zlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "base/boundedreader.h"
#include "base/bytes.h"
#include "base/zeroedbuffer.h"
#include "formats/graphicstrings.h"
#include "formats/lz77decoder.h"
#include "formats/rledecoders.h"

namespace lx {

namespace gs = graphicstrings;

namespace {

constexpr const char* kLabel = "PSP";
// A file that ends inside a block it needs: the message of the stream's own complete reads.
constexpr const char* kReadError = "Stream read error";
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
// times; deflate makes at most 1032 bytes of one.
constexpr uint64_t kRLEExpansion = 64;
constexpr uint64_t kDeflateExpansion = 1032;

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

}  // namespace

bool TPSPGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) {
        if (r.Remaining() <= static_cast<int64_t>(kFileHeader)) return false;
        const uint8_t* p = r.TryTake(kFileHeader);
        return p && std::memcmp(p, kSignature, kSignatureLength) == 0 && LoadLE16(p + 32) >= 3;
    });
}

bool TPSPGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
    TVantixGraphic::ReadImageProperties(stream, imageIndex);
    TBoundedReader r(stream);
    r.SetShortfall<EReadError>(kReadError);
    const uint8_t* h = r.Take(kFileHeader);
    const uint16_t major = LoadLE16(h + 32);
    if (std::memcmp(h, kSignature, kSignatureLength) != 0 || major < 3) return false;

    TImageProperties& ip = ImageProperties;
    ip.Version = major;
    // The general image attributes come first.
    TBlockHeader block;
    ReadBlockHeader(r, major, block);
    const int64_t start = r.Position();
    if (major >= 4) r.Skip(4);  // the chunk size
    const uint8_t* a = r.Take(kAttributes);
    ip.Width = LoadLE32(a);
    ip.Height = LoadLE32(a + 4);
    uint64_t bits = uint64_t{LoadLE32(a + 8)} | uint64_t{LoadLE32(a + 12)} << 32;
    double resolution;
    std::memcpy(&resolution, &bits, sizeof resolution);
    ip.XResolution = Resolution(resolution, a[16] == 2);
    ip.YResolution = ip.XResolution;
    const uint16_t compression = LoadLE16(a + 17);
    const uint16_t depth = LoadLE16(a + 19);
    if (depth == 24) {
        ip.BitsPerSample = 8;
        ip.SamplesPerPixel = 3;
        ip.ColorScheme = csRGB;
    } else {
        // A depth beyond a byte stays 0, which no conversion takes.
        ip.BitsPerSample = static_cast<uint8_t>(depth <= 255 ? depth : 0);
        ip.SamplesPerPixel = 1;
        ip.ColorScheme = a[27] != 0 ? csG : csIndexed;
    }
    ip.BitsPerPixel = static_cast<uint8_t>(ip.BitsPerSample * ip.SamplesPerPixel);
    switch (compression) {
        case pcNone: ip.Compression = ctNone; break;
        case pcRLE: ip.Compression = ctRLE; break;
        case pcLZ77: ip.Compression = ctLZ77; break;
        case pcJPEG: ip.Compression = ctJPEG; break;
        default: ip.Compression = ctUnknown; break;
    }
    // On to the next block (or the end of a stream that stops inside this one).
    r.Seek(std::min<int64_t>(start + block.Length, r.Size()));
    return true;
}

void TPSPGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    ReadHeader(stream, 0, kLabel);
    Framed([&] {
        stream.Seek(BasePosition, soFromBeginning);
        ProgressStart(gs::vxspreparing);
        const TImageProperties& ip = ImageProperties;
        const uint32_t version = ip.Version;
        TBoundedReader r(stream);
        r.SetShortfall<EReadError>(kReadError);
        r.Skip(kFileHeader);
        TBlockHeader block;
        ReadBlockHeader(r, version, block);
        const int64_t attributesEnd = r.Position() + block.Length;
        if (attributesEnd > r.Size()) r.Fail();
        r.Seek(attributesEnd);

        TColorManager& cm = *ColorManager;
        cm.SourceOptions = TConvertOptions{};
        cm.SetSourceBitsPerSample(ip.BitsPerSample);
        cm.SetTargetBitsPerSample(ip.BitsPerSample);
        cm.SetSourceSamplesPerPixel(ip.SamplesPerPixel);
        cm.SetTargetSamplesPerPixel(ip.SamplesPerPixel);
        cm.SetSourceColorScheme(ip.ColorScheme);
        cm.SetTargetColorScheme(ip.ColorScheme == csRGB ? csBGR : ip.ColorScheme);
        const bool colour = ip.ColorScheme == csRGB;

        uint64_t rowLength;
        switch (ip.BitsPerSample) {
            case 1: rowLength = (uint64_t{ip.Width} + 7) / 8; break;
            case 4: rowLength = (uint64_t{ip.Width} + 1) / 2; break;
            case 8: rowLength = ip.Width; break;
            default: vantix::RaiseInvalidGraphicFmt(gs::vxsinvalidcolorformat, kLabel);
        }
        uint64_t expansion;
        switch (ip.Compression) {
            case ctNone: expansion = 1; break;
            case ctRLE: expansion = kRLEExpansion; break;
            case ctLZ77: expansion = kDeflateExpansion; break;
            default:
                // JPEG-coded channels (and codings the format does not define) have no decoder.
                vantix::RaiseInvalidGraphicFmt(gs::vxsunsupportedfeature, gs::vxscompressionscheme, kLabel);
        }
        // Sizes no bitmap can take are refused before the claim is weighed against the file.
        if (!CheckImageGeometry(ip.Width, ip.Height, 8)) RaiseInvalidImage();
        // Every channel of the layer covers the image: the bytes left must be able to hold one.
        const uint64_t channelBytes = rowLength * ip.Height;
        if (!InputCanCover(channelBytes, static_cast<uint64_t>(r.Remaining()), expansion)) r.Fail();
        cm.TargetRowBytes(ip.Width);
        StartImage(cm.GetPixelFormat(1), ip.Width, ip.Height);
        if (ip.ColorScheme == csG) {
            // A palette block, where there is one, takes its place.
            const TMaxLogPalette palette = cm.CreateGrayscalePalette(false);
            SetLogPalette(&palette);
        }
        ProgressEnd();

        // The channels of the layer, by type; a later channel of a type already read (a user
        // mask after the transparency mask) is passed over.
        TZeroedBuffer channels[4];

        auto readPalette = [&](int64_t end) {
            if (version >= 4) {
                const int64_t chunk = r.Position();
                const uint32_t size = r.LE32();
                if (size < 8 || chunk + size > end) RaiseInvalidImage();
                const uint32_t count = r.LE32();
                if (count > kMaxPaletteEntries) vantix::RaiseInvalidGraphicFmt(gs::vxsinvalidpalette, kLabel);
                r.Seek(chunk + size);
                if (r.Position() + int64_t{count} * 4 > end) RaiseInvalidImage();
                const TMaxLogPalette palette = cm.CreateColorPalette({r.Take(count * 4)}, pfInterlaced8Quad, count, true);
                SetLogPalette(&palette);
                return;
            }
            const uint32_t count = r.LE32();
            if (count > kMaxPaletteEntries) vantix::RaiseInvalidGraphicFmt(gs::vxsinvalidpalette, kLabel);
            if (r.Position() + int64_t{count} * 4 > end) RaiseInvalidImage();
            const TMaxLogPalette palette = cm.CreateColorPalette({r.Take(count * 4)}, pfInterlaced8Quad, count, true);
            SetLogPalette(&palette);
        };

        auto readChannel = [&](int64_t layerEnd) {
            // The channel's block lies inside its layer.
            if (layerEnd - r.Position() < (version == 3 ? 14 : 10)) RaiseInvalidImage();
            TBlockHeader header;
            ReadBlockHeader(r, version, header);
            const int64_t channelEnd = r.Position() + header.Length;
            if (channelEnd > layerEnd) RaiseInvalidImage();
            int64_t dataStart = -1;
            if (version >= 4) {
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
            if (!channel.empty()) {
                r.Seek(channelEnd);
                return;
            }
            // Rows of the image's width and height are read from it.
            if (length < channelBytes) RaiseInvalidImage();
            if (ip.Compression == ctNone && packedLength > length) RaiseInvalidImage();
            if (r.Position() + int64_t{packedLength} > channelEnd) RaiseInvalidImage();
            ChargeMemory(static_cast<int64_t>(channelBytes));
            channel.Allocate(channelBytes);
            if (ip.Compression == ctNone) {
                r.Read(channel.data(), std::min<uint64_t>(packedLength, channelBytes));
            } else {
                if (packedLength > INT32_MAX || channelBytes > INT32_MAX) RaiseInvalidImage();
                ChargeMemory(packedLength);
                TZeroedBuffer packed(packedLength);
                r.Read(packed.data(), packedLength);
                const uint8_t* source = packed.data();
                uint8_t* target = channel.data();
                if (ip.Compression == ctRLE) {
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
        };

        // The first layer the reader takes: of type 0 in version 3, 0 or 1 later (a raster layer).
        auto readLayerBank = [&](int64_t bankEnd) {
            ProgressStart(gs::vxsloadingdata);
            while (r.Position() < bankEnd) {
                TBlockHeader layer;
                ReadBlockHeader(r, version, layer);
                const int64_t layerEnd = r.Position() + layer.Length;
                if (layerEnd > bankEnd) RaiseInvalidImage();
                if (layer.Id != pbLayer) return;
                uint16_t channelCount;
                if (version == 3) {
                    r.Skip(kLayerName3);
                    const uint8_t type = r.Take(kLayerInfo)[0];
                    if (type != 0) {
                        r.Seek(layerEnd);
                        continue;
                    }
                    r.Skip(2);  // bitmap count
                    channelCount = r.LE16();
                } else {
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
                    // Newer files put blocks of their own (layer extensions) before the
                    // bitmap information; they are passed over.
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
                }

                // A colour layer with more than three channels carries transparency.
                const bool alpha = colour && channelCount > 3;
                if (alpha) {
                    cm.SetSourceColorScheme(csRGBA);
                    cm.SetTargetColorScheme(csBGRA);
                    cm.SetSourceSamplesPerPixel(4);
                    cm.SetTargetSamplesPerPixel(4);
                    Budget.Release(StoreRowBytes(ip.Width, 24) * ip.Height);
                    StartImage(pf32bit, ip.Width, ip.Height);
                }
                for (uint16_t c = 0; c < channelCount; ++c) readChannel(layerEnd);
                const bool complete = colour ? !channels[chRed].empty() && !channels[chGreen].empty() &&
                                                   !channels[chBlue].empty() && (!alpha || !channels[chComposite].empty())
                                             : !channels[chComposite].empty();
                if (!complete) RaiseInvalidImage();

                ProgressEnd();
                ProgressStart(gs::vxstransfering);
                const void* source[4];
                size_t sourceCount;
                if (colour) {
                    source[0] = channels[chRed].data();
                    source[1] = channels[chGreen].data();
                    source[2] = channels[chBlue].data();
                    source[3] = channels[chComposite].data();
                    sourceCount = alpha ? 4 : 3;
                } else {
                    source[0] = channels[chComposite].data();
                    sourceCount = 1;
                }
                const int32_t rows = static_cast<int32_t>(ip.Height);
                for (int32_t y = 0; y < rows; ++y) {
                    TransferRow(source, sourceCount, y, ip.Width);
                    for (size_t i = 0; i < sourceCount; ++i) source[i] = static_cast<const uint8_t*>(source[i]) + rowLength;
                    ProgressRow(static_cast<uint32_t>(y));
                }
                for (TZeroedBuffer& channel : channels) channel.Release();
                return;
            }
        };

        // The blocks: a block whose first byte is not "~" ends the image silently; a stream that
        // ends before the layer bank was read ends it with the stream's error.
        bool bankRead = false;
        while (!r.AtEnd()) {
            ReadBlockHeader(r, version, block);
            if (block.Mark != '~') return;
            const int64_t end = r.Position() + block.Length;
            if (end > r.Size()) {
                if (block.Id == pbPalette || block.Id == pbLayerBank || !bankRead) r.Fail();
                return;
            }
            if (block.Id == pbPalette) readPalette(end);
            if (block.Id == pbLayerBank && !bankRead) {
                readLayerBank(end);
                bankRead = true;
            }
            r.Seek(end);
        }
        if (!bankRead) r.Fail();
    });
}

}  // namespace lx
