/*
 * Reads SGI images. ReadImageProperties fills ImageProperties from the 512-byte big-endian header,
 * and PlanImage builds on those properties, so they must belong to the stream being loaded. A load
 * plans first: it reads and checks the row tables of a run-length file (kept in RowStart and
 * RowSize for ReadAndDecode), sets the sample layouts and refuses uncompressed data the file
 * cannot hold, all before StartImage sizes the bitmap. ReadRows then decodes, for each file row,
 * the same row of every channel into its own buffer and hands them to TransferRow, filling the
 * bitmap from the bottom up.
 */
#include "formats/sgigraphic.h"

#include <algorithm>
#include <string>

#include "base/bytes.h"
#include "base/zeroedbuffer.h"
#include "formats/graphicstrings.h"
#include "formats/rledecoders.h"

namespace lx {

namespace gs = graphicstrings;

namespace sgi {

constexpr const char kLabel[] = "sgi, bw or rgb(a)";
constexpr uint16_t kMagic = 0x01DA;
constexpr size_t kHeaderSize = 512;

// Fields at header byte offsets 2 (storage, 1 for run-length), 3, 4, 6, 8 and 10, after the 2-byte
// magic.
struct THeader {
    uint8_t Storage, BytesPerChannel;
    uint16_t Dimension, XSize, YSize, ZSize;
};

// The 512-byte header at the reader's position, consumed; false when the bytes are too few or
// the magic is another.
bool ParseHeader(TBoundedReader& r, THeader& h) {
    const uint8_t* p = r.TryTake(kHeaderSize);
    if (!p || LoadBE16(p) != kMagic) return false;
    h = THeader{p[2], p[3], LoadBE16(p + 4), LoadBE16(p + 6), LoadBE16(p + 8), LoadBE16(p + 10)};
    return true;
}

}  // namespace sgi

bool TSGIGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) {
        sgi::THeader h;
        // The remaining bytes must exceed the header, so a file holding only a header is refused.
        if (r.Remaining() <= static_cast<int64_t>(sgi::kHeaderSize) || !sgi::ParseHeader(r, h)) return false;
        const uint8_t dimension = static_cast<uint8_t>(h.Dimension);
        return (h.BytesPerChannel == 1 || h.BytesPerChannel == 2) && dimension >= 1 && dimension <= 3;
    });
}

bool TSGIGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
    TVantixGraphic::ReadImageProperties(stream, imageIndex);
    sgi::THeader h;
    TBoundedReader r(stream);
    if (!sgi::ParseHeader(r, h)) return false;
    TImageProperties& p = ImageProperties;
    p.Options = TImageOptions{ioBigEndian};
    p.Width = h.XSize;
    p.Height = h.YSize;
    // ZSize 3 and 4 are colour; 1, 2 or any other count is classed as grey, which PlanImage then
    // narrows.
    p.ColorScheme = h.ZSize == 3 ? csRGB : h.ZSize == 4 ? csRGBA : csIndexed;
    p.BitsPerSample = static_cast<uint8_t>(8 * h.BytesPerChannel);
    p.SamplesPerPixel = static_cast<uint8_t>(h.ZSize);
    p.BitsPerPixel = static_cast<uint8_t>(p.BitsPerSample * p.SamplesPerPixel);
    // Only storage 1 is run-length; any other value is read as uncompressed.
    p.Compression = h.Storage == 1 ? ctRLE : ctNone;
    return true;
}

void TSGIGraphic::ReadRowTables(TBoundedReader& r, uint64_t entries) {
    // The row start and row size tables, each channels × height entries, must be in the file.
    if (entries * 8 > static_cast<uint64_t>(r.Remaining())) RaiseInvalidImage();
    // The tables are weighed against the remaining bytes before memory is charged or sized, so a
    // huge channel × row count is refused before any allocation.
    ChargeMemory(static_cast<int64_t>(entries * 8));
    RowStart.resize(entries);
    RowSize.resize(entries);
    r.Read(RowStart.data(), entries * 4);
    r.Read(RowSize.data(), entries * 4);
    vantix::SwapLongs(RowStart.data(), entries);
    vantix::SwapLongs(RowSize.data(), entries);
    // Every row (its size counts bytes) must lie after the tables and within the file: a cut
    // file, or rows inside the header, are refused.
    const uint64_t fileBytes = static_cast<uint64_t>(r.Size());
    // Example: RGB with 100 rows gives 300 entries and 2400 bytes of tables, so rows may start
    // from byte 2912.
    const uint64_t dataStart = sgi::kHeaderSize + entries * 8;
    // Start plus size is summed in 64 bits, so a start near the 32-bit limit cannot wrap below the
    // file size.
    for (uint64_t i = 0; i < entries; ++i)
        if (RowStart[i] < dataStart || uint64_t{RowStart[i]} + RowSize[i] > fileBytes) RaiseInvalidImage();
}

TSGIGraphic::TPlan TSGIGraphic::PlanImage(TBoundedReader& r) {
    const TImageProperties& p = ImageProperties;
    TPlan plan;
    plan.BytesPerSample = p.BitsPerSample / 8;
    // The row tables directly follow the header.
    r.Seek(sgi::kHeaderSize);
    // Tables from an earlier load are dropped, so an uncompressed file keeps none.
    RowStart.clear();
    RowSize.clear();
    if (p.Compression == ctRLE) {
        // There is at least one table entry per row, even for a ZSize of 0, which reads as one
        // grey channel.
        ReadRowTables(r, uint64_t{std::max<uint8_t>(p.SamplesPerPixel, 1)} * p.Height);
        // The decoder takes BitsPerSample as its sample size and decodes only 8 or 16.
        Decoder = std::make_unique<TSGIRLEDecoder>(p.BitsPerSample);
    }

    // Grey images (one or two channels) give their first channel; more than four channels have
    // no layout here.
    const bool grey = p.ColorScheme == csIndexed;
    // Example: ZSize 5 is classed as grey with 5 samples and raises here; ZSize 2 reads only its
    // first channel.
    if (grey && p.SamplesPerPixel > 2) throw EColorConversionError(gs::vxsinvalidpixeldepth);
    plan.Channels = grey ? 1 : p.SamplesPerPixel;
    TImagePlan& image = plan.Image;
    // Source samples are big-endian, hence the byte swap; the target is 8-bit grey, BGR or BGRA.
    image.Source = TSampleLayout{grey ? csG : p.ColorScheme, p.BitsPerSample, static_cast<uint8_t>(plan.Channels),
                                 TConvertOptions{coNeedByteSwap}};
    image.Target = TSampleLayout{grey ? csG : p.ColorScheme == csRGB ? csBGR : csBGRA, 8,
                                 static_cast<uint8_t>(plan.Channels)};
    ColorManager->SetLayout(image.Source, image.Target);
    image.Format = grey ? pf8bit : ColorManager->GetPixelFormat(1);
    image.Width = p.Width;
    image.Height = p.Height;
    if (grey) image.Palette = TImagePlan::plGrey;

    // Every channel read must be in the file: the rows of the channels before it too.
    if (!Decoder && !InputCanCover(uint64_t{plan.Channels} * p.Width * p.Height * plan.BytesPerSample,
                                   static_cast<uint64_t>(r.Remaining()), 1, 0))
        RaiseInvalidImage();
    // Uncompressed data has been weighed as channels × width × height × bytes per sample;
    // run-length rows were checked together with their tables.
    return plan;
}

void TSGIGraphic::ReadAndDecode(TBoundedReader& r, uint8_t* buffer, uint32_t c, uint32_t y, uint32_t b) {
    const uint64_t width = GetWidth(), height = GetHeight();
    // Channels are stored one after another, so row y of channel c is entry c × height + y.
    // Example: 10 × 4 RGB at one byte, channel 1, row 2 is entry 6, at offset 512 + 60 = 572.
    const uint64_t index = uint64_t{c} * height + y;
    if (!Decoder) {
        // A failed seek or a short read leaves the rest of the buffer as it was.
        if (r.TrySeek(static_cast<int64_t>(sgi::kHeaderSize + index * width * b))) r.ReadSome(buffer, width * b);
        return;
    }
    // A row's packed bytes: as many as the table says, as far as the file holds them.
    if (!r.TrySeek(RowStart[index]) || r.AtEnd()) return;
    // The table's size is multiplied by b and cut to what the file still holds, so a cut file
    // decodes as much as is there.
    const uint64_t wanted = std::min<uint64_t>(uint64_t{RowSize[index]} * b, static_cast<uint64_t>(r.Remaining()));
    const uint8_t* source = r.Take(wanted);
    uint8_t* dest = buffer;
    Decoder->Decode(source, dest, static_cast<int32_t>(wanted), static_cast<int32_t>(width));
}

void TSGIGraphic::ReadRows(TBoundedReader& r, const TPlan& plan) {
    const uint32_t width = static_cast<uint32_t>(plan.Image.Width), height = static_cast<uint32_t>(plan.Image.Height);
    const uint64_t rowBytes = uint64_t{width} * plan.BytesPerSample;
    // There is one buffer per channel read, at most four, and memory is charged before they are
    // allocated.
    ChargeMemory(static_cast<int64_t>(rowBytes * plan.Channels));
    TZeroedBuffer buffers[4];
    const void* planes[4] = {};
    for (uint32_t c = 0; c < plan.Channels; ++c) {
        buffers[c].Allocate(rowBytes);
        planes[c] = buffers[c].data();
    }
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t c = 0; c < plan.Channels; ++c) ReadAndDecode(r, buffers[c].data(), c, y, plan.BytesPerSample);
        // File rows run bottom first: row y goes to bitmap row height - 1 - y once every channel
        // of it is decoded.
        TransferRow(planes, plan.Channels, static_cast<int32_t>(height - 1 - y), width);
        ProgressRow(y + 1);
    }
}

void TSGIGraphic::LoadFromStream(TStream& stream) {
    // The guard releases the decoder on every exit, including an exception from RunLoad, so no
    // decoder outlives its load.
    struct TRelease {
        TSGIGraphic& G;
        ~TRelease() { G.Decoder.reset(); }
    } release{*this};
    RunLoad(stream, TLoadFrame{sgi::kLabel}, [&](TBoundedReader& r) {
        // Planning, with all its checks, runs before StartImage sizes the bitmap.
        const TPlan plan = PlanImage(r);
        StartImage(plan.Image);
        Phase(gs::vxstransfering);
        ReadRows(r, plan);
    });
}

}  // namespace lx
