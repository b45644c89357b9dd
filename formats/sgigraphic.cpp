#include "formats/sgigraphic.h"

#include <algorithm>
#include <string>

#include "base/bytes.h"
#include "base/format.h"
#include "base/zeroedbuffer.h"
#include "formats/graphicstrings.h"
#include "formats/rledecoders.h"

namespace lx {

namespace gs = graphicstrings;

namespace {

constexpr const char kLabel[] = "sgi, bw or rgb(a)";
constexpr uint16_t kMagic = 0x01DA;
constexpr size_t kHeaderSize = 512;

struct TSGIHeader {
    uint8_t Storage, BytesPerChannel;
    uint16_t Dimension, XSize, YSize, ZSize;
};

TSGIHeader ParseHeader(const uint8_t* h) {
    return TSGIHeader{h[2], h[3], LoadBE16(h + 4), LoadBE16(h + 6), LoadBE16(h + 8), LoadBE16(h + 10)};
}

}  // namespace

bool TSGIGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) {
        if (r.Remaining() <= static_cast<int64_t>(kHeaderSize)) return false;
        const uint8_t* p = r.TryTake(12);
        if (!p || LoadBE16(p) != kMagic) return false;
        const TSGIHeader h = ParseHeader(p);
        const uint8_t dimension = static_cast<uint8_t>(h.Dimension);
        return (h.BytesPerChannel == 1 || h.BytesPerChannel == 2) && dimension >= 1 && dimension <= 3;
    });
}

bool TSGIGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
    TVantixGraphic::ReadImageProperties(stream, imageIndex);
    uint8_t buffer[kHeaderSize];
    if (stream.Read(buffer, sizeof buffer) != static_cast<int64_t>(sizeof buffer)) return false;
    if (LoadBE16(buffer) != kMagic) return false;
    const TSGIHeader h = ParseHeader(buffer);
    TImageProperties& p = ImageProperties;
    p.Options = TImageOptions{ioBigEndian};
    p.Width = h.XSize;
    p.Height = h.YSize;
    p.ColorScheme = h.ZSize == 3 ? csRGB : h.ZSize == 4 ? csRGBA : csIndexed;
    p.BitsPerSample = static_cast<uint8_t>(8 * h.BytesPerChannel);
    p.SamplesPerPixel = static_cast<uint8_t>(h.ZSize);
    p.BitsPerPixel = static_cast<uint8_t>(p.BitsPerSample * p.SamplesPerPixel);
    p.Compression = h.Storage == 1 ? ctRLE : ctNone;
    return true;
}

void TSGIGraphic::ReadAndDecode(uint8_t* buffer, uint32_t c, uint32_t r, uint32_t b) {
    const uint64_t width = GetWidth(), height = GetHeight();
    const uint64_t rowBytes = width * b;
    if (!Decoder) {
        const uint64_t offset = kHeaderSize + ((uint64_t{c} * height + r) * width) * b;
        Stream->Seek(BasePosition + static_cast<int64_t>(offset), soFromBeginning);
        Stream->Read(buffer, static_cast<int64_t>(rowBytes));
        return;
    }
    // A row's packed bytes: as many as the table says, as far as the file holds them.
    const uint64_t index = uint64_t{c} * height + r;
    const int64_t start = BasePosition + static_cast<int64_t>(RowStart[index]);
    const int64_t held = Stream->Size() - start;
    if (held <= 0) return;
    const uint64_t wanted = std::min<uint64_t>(uint64_t{RowSize[index]} * b, static_cast<uint64_t>(held));
    if (Packed.size() < wanted) Packed.resize(wanted);
    Stream->Seek(start, soFromBeginning);
    const int64_t got = Stream->Read(Packed.data(), static_cast<int64_t>(wanted));
    if (got <= 0) return;
    const uint8_t* source = Packed.data();
    uint8_t* dest = buffer;
    Decoder->Decode(source, dest, static_cast<int32_t>(got), static_cast<int32_t>(width));
}

void TSGIGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    ReadHeader(stream, 0, kLabel);
    Stream = &stream;
    RowStart.clear();
    RowSize.clear();
    Framed([&] {
        ProgressStart(gs::vxspreparing);
        stream.Seek(BasePosition, soFromBeginning);
        uint8_t raw[kHeaderSize];
        stream.ReadBuffer(raw, sizeof raw);
        const TImageProperties& p = ImageProperties;
        const uint32_t width = p.Width, height = p.Height;
        const uint32_t b = p.BitsPerSample / 8;
        struct TRelease {
            TSGIGraphic& G;
            ~TRelease() {
                G.Decoder.reset();
                G.Packed = {};
            }
        } release{*this};
        if (p.Compression == ctRLE) {
            // The row start and row size tables, each channels × height entries, must be in the file.
            const uint64_t entries = uint64_t{std::max<uint8_t>(p.SamplesPerPixel, 1)} * height;
            const int64_t held = stream.Size() - stream.Position();
            if (held < 0 || entries * 8 > static_cast<uint64_t>(held)) RaiseInvalidImage();
            ChargeMemory(static_cast<int64_t>(entries * 8));
            RowStart.resize(entries);
            RowSize.resize(entries);
            stream.ReadBuffer(RowStart.data(), static_cast<int64_t>(entries * 4));
            stream.ReadBuffer(RowSize.data(), static_cast<int64_t>(entries * 4));
            vantix::SwapLongs(RowStart.data(), entries);
            vantix::SwapLongs(RowSize.data(), entries);
            // Every row (its size counts bytes) must lie after the tables and within the file:
            // a cut file, or rows inside the header, are refused.
            const uint64_t fileBytes = static_cast<uint64_t>(stream.Size() - BasePosition);
            const uint64_t dataStart = kHeaderSize + entries * 8;
            for (uint64_t i = 0; i < entries; ++i)
                if (RowStart[i] < dataStart || uint64_t{RowStart[i]} + RowSize[i] > fileBytes) RaiseInvalidImage();
            Decoder = std::make_unique<TSGIRLEDecoder>(p.BitsPerSample);
        }

        // Grey images (one or two channels) give their first channel; more than four channels
        // have no layout here.
        const bool grey = p.ColorScheme == csIndexed;
        if (grey && p.SamplesPerPixel > 2) throw EColorConversionError(gs::vxsinvalidpixeldepth);
        const uint32_t channels = grey ? 1 : p.SamplesPerPixel;
        TColorManager& cm = *ColorManager;
        cm.SourceOptions = TConvertOptions{coNeedByteSwap};
        cm.SetSourceBitsPerSample(p.BitsPerSample);
        cm.SetTargetBitsPerSample(8);
        cm.SetSourceSamplesPerPixel(static_cast<uint8_t>(channels));
        cm.SetTargetSamplesPerPixel(static_cast<uint8_t>(channels));
        cm.SetSourceColorScheme(grey ? csG : p.ColorScheme);
        cm.SetTargetColorScheme(grey ? csG : p.ColorScheme == csRGB ? csBGR : csBGRA);
        const TPixelFormat format = grey ? pf8bit : cm.GetPixelFormat(1);

        // Every channel read must be in the file: the rows of the channels before it too.
        const int64_t left = stream.Size() - stream.Position();
        if (!Decoder && !InputCanCover(uint64_t{channels} * width * height * b, left > 0 ? static_cast<uint64_t>(left) : 0, 1, 0))
            RaiseInvalidImage();
        StartImage(format, width, height);
        if (grey) {
            const TMaxLogPalette palette = cm.CreateGrayscalePalette(false);
            SetLogPalette(&palette);
        }
        ProgressEnd();
        ProgressStart(gs::vxstransfering);

        const uint64_t rowBytes = uint64_t{width} * b;
        ChargeMemory(static_cast<int64_t>(rowBytes * channels));
        TZeroedBuffer buffers[4];
        const void* planes[4] = {};
        for (uint32_t c = 0; c < channels; ++c) {
            buffers[c].Allocate(rowBytes);
            planes[c] = buffers[c].data();
        }
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t c = 0; c < channels; ++c) ReadAndDecode(buffers[c].data(), c, y, b);
            TransferRow(planes, channels, static_cast<int32_t>(height - 1 - y), width);
            ProgressRow(y + 1);
        }
    });
}

}  // namespace lx
