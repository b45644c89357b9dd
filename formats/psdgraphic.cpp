#include "formats/psdgraphic.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>


#include "base/boundedreader.h"
#include "base/bytes.h"
#include "base/zeroedbuffer.h"
#include "formats/graphicstrings.h"
#include "formats/rledecoders.h"

namespace lx {

namespace gs = graphicstrings;

namespace {

constexpr const char* kLabel = "PSD or PDD";
constexpr size_t kHeaderSize = 26;
// A file that ends before its data: the message of the stream's own complete reads.
constexpr const char* kReadError = "Stream read error";
// Indexed colour-mode data: three planes of at most 256 entries.
constexpr uint32_t kMaxPaletteData = 768;
// PackBits makes at most 128 bytes of 2.
constexpr uint64_t kPackBitsExpansion = 64;
// Output of one PackBits call (the decoder counts in 32 bits).
constexpr uint64_t kDecodeChunk = uint64_t{1} << 30;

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
void AdviseHugePages(TZeroedBuffer& b) { lx::AdviseHugePages(b.data(), b.size()); }

}  // namespace

bool TPSDGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) {
        if (r.Remaining() <= static_cast<int64_t>(kHeaderSize)) return false;
        const uint8_t* p = r.TryTake(kHeaderSize);
        if (!p) return false;
        for (int i = 0; i < 4; ++i)
            if (std::toupper(p[i]) != "8BPS"[i]) return false;
        return LoadBE16(p + 4) == 1;
    });
}

bool TPSDGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
    TVantixGraphic::ReadImageProperties(stream, imageIndex);
    TBoundedReader r(stream);
    r.SetShortfall<EReadError>(kReadError);
    uint8_t h[kHeaderSize];
    r.Read(h, kHeaderSize);
    if (std::memcmp(h, "8BPS", 4) != 0) return false;
    FVersion = LoadBE16(h + 4);
    FChannels = LoadBE16(h + 12);
    FDepth = LoadBE16(h + 22);
    FMode = LoadBE16(h + 24);

    TImageProperties& ip = ImageProperties;
    ip.Options = TImageOptions{ioBigEndian};
    if (FMode == pmBitmap) ip.Options.Include(ioMinIsWhite);
    // A depth beyond a byte stays 0, which no conversion takes.
    ip.BitsPerSample = static_cast<uint8_t>(FDepth <= 255 ? FDepth : 0);
    ip.Channels = static_cast<uint8_t>(std::min<uint16_t>(FChannels, 255));
    ip.SamplesPerPixel = static_cast<uint8_t>(std::min<uint16_t>(FChannels, 4));
    ip.BitsPerPixel = static_cast<uint8_t>(ip.SamplesPerPixel * ip.BitsPerSample);
    switch (FMode) {
        case pmBitmap:
        case pmGrayscale:
        case pmDuotone: ip.ColorScheme = csG; break;
        case pmIndexed: ip.ColorScheme = csIndexed; break;
        case pmRGB:
        case pmMultichannel: ip.ColorScheme = FChannels == 3 ? csRGB : csRGBA; break;
        case pmCMYK: ip.ColorScheme = csCMYK; break;
        case pmLab: ip.ColorScheme = csCIELab; break;
        default: ip.ColorScheme = csUnknown; break;
    }
    ip.Height = LoadBE32(h + 14);
    ip.Width = LoadBE32(h + 18);
    // Colour-mode data, image resources, layer and mask information.
    for (int section = 0; section < 3; ++section) r.Skip(r.BE32());
    ip.Compression = r.BE16() == 1 ? ctPackedBits : ctNone;
    return true;
}

void TPSDGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    ReadHeader(stream, 0, kLabel);
    Framed([&] {
        stream.Seek(BasePosition, soFromBeginning);
        ProgressStart(gs::vxspreparing);
        const TImageProperties& ip = ImageProperties;
        // Version 2 (the large document format) lays out its sections otherwise.
        if (FVersion != 1) RaiseInvalidImage();
        const TColorScheme scheme = ip.ColorScheme;
        if (scheme == csUnknown) vantix::RaiseInvalidGraphicFmt(gs::vxsinvalidcolorformat, kLabel);
        // No planes at all is a layout the colour manager refuses; fewer than the colour mode
        // converts from is a damaged file. Further channels (alpha, spot colours) are left out.
        if (FChannels == 0) throw EColorConversionError(gs::vxsinvalidpixeldepth);
        const unsigned planes = PlanesOf(scheme);
        if (FChannels < planes) vantix::RaiseInvalidGraphicFmt(gs::vxsinvalidcolorformat, kLabel);

        // 16-bit CMYK and L*a*b* planes are cut to their high bytes below and converted as 8-bit.
        const bool highBytes = ip.BitsPerSample == 16 && (scheme == csCMYK || scheme == csCIELab);
        TColorManager& cm = *ColorManager;
        cm.SourceOptions = TConvertOptions{coNeedByteSwap};
        cm.SetSourceBitsPerSample(highBytes ? 8 : ip.BitsPerSample);
        cm.SetTargetBitsPerSample(ip.BitsPerSample == 16 ? 8 : ip.BitsPerSample);
        cm.SetSourceSamplesPerPixel(static_cast<uint8_t>(planes));
        cm.SetTargetSamplesPerPixel(static_cast<uint8_t>(scheme == csCMYK ? 3 : planes));
        cm.SetSourceColorScheme(scheme);
        switch (scheme) {
            case csRGB: cm.SetTargetColorScheme(csBGR); break;
            case csRGBA: cm.SetTargetColorScheme(csBGRA); break;
            case csCMYK: cm.SetTargetColorScheme(csBGR); break;
            case csCIELab:
                cm.SetTargetColorScheme(csBGR);
                cm.SourceOptions.Include(coLabByteRange);
                cm.SourceOptions.Include(coLabChromaOffset);
                break;
            default: cm.SetTargetColorScheme(scheme); break;
        }
        const TPixelFormat format = cm.GetPixelFormat(1);
        // Chooses the converter now: a layout without one is refused before the bitmap is sized.
        cm.TargetRowBytes(ip.Width);

        TBoundedReader r(stream);
        r.SetShortfall<EReadError>(kReadError);
        r.Skip(kHeaderSize);
        uint8_t paletteData[kMaxPaletteData] = {};
        const uint32_t modeLength = r.BE32();
        uint32_t paletteCount = 0;
        if (scheme == csIndexed) {
            if (modeLength > kMaxPaletteData) vantix::RaiseInvalidGraphicFmt(gs::vxsinvalidpalette, kLabel);
            r.Read(paletteData, modeLength);
            paletteCount = modeLength / 3;
        } else {
            r.Skip(modeLength);
        }
        r.Skip(r.BE32());  // image resources
        r.Skip(r.BE32());  // layer and mask information
        r.Skip(2);         // the compression word

        // Each channel is a plane of rows as stored; only the planes the colour mode converts
        // from are read.
        const uint64_t width = ip.Width, height = ip.Height;
        const uint64_t rowBytes = (width * FDepth + 7) / 8;
        const uint64_t planeBytes = rowBytes * height;
        const uint64_t dataBytes = planes * planeBytes;
        const bool packBits = ip.Compression == ctPackedBits;
        std::vector<uint16_t> counts;  // packed bytes of each row of the planes read
        uint64_t packedSize = 0;
        if (packBits) {
            // A row is decoded in one call at least.
            if (rowBytes > kDecodeChunk) RaiseInvalidImage();
            // One 16-bit count per row of every channel, channel after channel.
            const uint64_t tableBytes = uint64_t{FChannels} * height * 2;
            if (tableBytes > static_cast<uint64_t>(r.Remaining())) r.Fail();
            const uint64_t used = planes * height;
            ChargeMemory(static_cast<int64_t>(used * 2));
            counts.resize(used);
            for (uint64_t i = 0; i < used; ++i) {
                counts[i] = r.BE16();
                packedSize += counts[i];
            }
            r.Skip(static_cast<int64_t>(tableBytes - used * 2));
            if (packedSize > static_cast<uint64_t>(r.Remaining()) ||
                !InputCanCover(dataBytes, packedSize, kPackBitsExpansion))
                r.Fail();
        } else if (dataBytes > static_cast<uint64_t>(r.Remaining())) {
            r.Fail();
        }

        StartImage(format, ip.Width, ip.Height);
        if (scheme == csIndexed) {
            const TMaxLogPalette palette = cm.CreateColorPalette(
                {paletteData, paletteData + paletteCount, paletteData + 2 * paletteCount}, pfPlane8Triple,
                paletteCount, false);
            SetLogPalette(&palette);
        } else if (scheme == csG) {
            const TMaxLogPalette palette = cm.CreateGrayscalePalette(ip.Options.Contains(ioMinIsWhite));
            SetLogPalette(&palette);
        }
        ProgressEnd();

        TPackbitsRLEDecoder decoder;
        const int32_t rows = static_cast<int32_t>(height);
        if (planes == 1) {
            // Grey and indexed rows one by one; 1-bit rows come out in the store's bit order.
            ProgressStart(gs::vxstransfering);
            ChargeMemory(static_cast<int64_t>(rowBytes + packedSize));
            TZeroedBuffer row(rowBytes);
            TZeroedBuffer packed(packedSize);
            r.Read(packed.data(), packedSize);
            const uint8_t* source = packed.data();
            for (int32_t y = 0; y < rows; ++y) {
                if (packBits) {
                    const uint8_t* from = source;
                    uint8_t* to = row.data();
                    std::memset(row.data(), 0, rowBytes);
                    decoder.Decode(from, to, counts[y], static_cast<int32_t>(rowBytes));
                    source += counts[y];
                } else {
                    r.Read(row.data(), rowBytes);
                }
                TransferRow({row.data()}, y, ip.Width);
                ProgressRow(static_cast<uint32_t>(y));
            }
            return;
        }

        // Colour: all planes first, then the rows across them.
        ProgressStart(gs::vxsloadingdata);
        ChargeMemory(static_cast<int64_t>(dataBytes));
        TZeroedBuffer data(dataBytes);
        AdviseHugePages(data);
        if (packBits) {
            ChargeMemory(static_cast<int64_t>(packedSize));
            TZeroedBuffer packed(packedSize);
            AdviseHugePages(packed);
            r.Read(packed.data(), packedSize);
            // One stream of packets over all planes, in pieces of whole rows the decoder can count.
            const uint8_t* source = packed.data();
            uint8_t* target = data.data();
            uint64_t pieceIn = 0, pieceOut = 0;
            for (size_t i = 0; i < counts.size(); ++i) {
                pieceIn += counts[i];
                pieceOut += rowBytes;
                if (i + 1 == counts.size() || pieceOut + rowBytes > kDecodeChunk) {
                    const uint8_t* from = source;
                    uint8_t* to = target;
                    decoder.Decode(from, to, static_cast<int32_t>(pieceIn), static_cast<int32_t>(pieceOut));
                    source += pieceIn;
                    target += pieceOut;
                    pieceIn = pieceOut = 0;
                }
            }
        } else {
            r.Read(data.data(), dataBytes);
        }
        uint64_t planeStride = planeBytes;
        uint64_t sampleRowBytes = rowBytes;
        if (highBytes) {
            // Big-endian words: the high byte comes first.
            const uint64_t samples = width * height * planes;
            uint8_t* p = data.data();
            for (uint64_t i = 0; i < samples; ++i) p[i] = p[2 * i];
            planeStride = width * height;
            sampleRowBytes = width;
        }
        // CMYK planes hold the complements of the ink values.
        if (scheme == csCMYK) {
            uint8_t* p = data.data();
            const uint64_t n = planeStride * planes;
            for (uint64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
        }
        ProgressEnd();
        ProgressStart(gs::vxstransfering);
        const void* plane[4] = {};
        for (unsigned i = 0; i < planes; ++i) plane[i] = data.data() + i * planeStride;
        for (int32_t y = 0; y < rows; ++y) {
            TransferRow(plane, planes, y, ip.Width);
            for (unsigned i = 0; i < planes; ++i) plane[i] = static_cast<const uint8_t*>(plane[i]) + sampleRowBytes;
            ProgressRow(static_cast<uint32_t>(y));
        }
    });
}

}  // namespace lx
