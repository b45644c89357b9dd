#include "formats/cutgraphic.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "base/boundedreader.h"
#include "base/bytes.h"
#include "base/filenames.h"
#include "core/palette.h"
#include "formats/graphicstrings.h"
#include "formats/rledecoders.h"

namespace lx {

namespace gs = graphicstrings;

namespace cut {

constexpr const char kLabel[] = "CUT";
constexpr size_t kHeaderSize = 6;
constexpr size_t kBlockSize = 512;
constexpr size_t kPaletteHeaderSize = 40;
constexpr size_t kNoRowEnd = std::numeric_limits<size_t>::max();

// The width and height words at the reader's position (zero where the bytes end first).
void ParseHeader(TBoundedReader& r, uint16_t& width, uint16_t& height) {
    uint8_t bytes[4] = {};
    r.ReadSome(bytes, sizeof bytes);
    width = LoadLE16(bytes);
    height = LoadLE16(bytes + 2);
}

// The length of the row at p (its length word, its packets and the zero that ends them),
// or kNoRowEnd when the data end first.
size_t RowLength(const uint8_t* p, size_t size) {
    size_t i = 2;
    while (i < size) {
        const uint8_t b = p[i++];
        if (b == 0) return i;
        i += b & 0x80 ? 1 : (b & 0x7Fu);
    }
    return kNoRowEnd;
}

bool IsFile(const std::string& name) {
    struct stat st;
    return !name.empty() && stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace cut

bool TCUTGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
    // The bitmap is not touched here: the load sets its pixel format once the file has
    // proved it holds the rows, so a short file leaves the picture as it was.
    TVantixGraphic::ReadImageProperties(stream, imageIndex);
    uint16_t width, height;
    {
        TBoundedReader r(stream);
        cut::ParseHeader(r, width, height);
    }
    TImageProperties& p = ImageProperties;
    p.Width = width;
    p.Height = height;
    p.ColorScheme = csIndexed;
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 1;
    p.BitsPerPixel = 8;
    p.Compression = ctRLE;
    return true;
}

void TCUTGraphic::LoadFromFile(const std::string& fileName) {
    PaletteFile = ChangeFileExt(fileName, ".pal");
    struct TForget {
        std::string& Name;
        ~TForget() { Name.clear(); }
    } forget{PaletteFile};
    TVantixGraphic::LoadFromFile(fileName);
}

void TCUTGraphic::LoadPalette() {
    TMaxLogPalette palette{};
    palette.palVersion = 0x300;
    if (cut::IsFile(PaletteFile)) {
        TFileStream file(PaletteFile, fmOpenRead | fmShareDenyNone);
        uint8_t block[cut::kBlockSize];
        file.ReadBuffer(block, cut::kBlockSize);
        // A palette of more than 256 entries keeps its first 256.
        const uint32_t count = std::min<uint32_t>(uint32_t{LoadLE16(block + 12)} + 1, 256);
        size_t offset = cut::kPaletteHeaderSize;
        for (uint32_t i = 0; i < count; ++i) {
            // An entry never spans two blocks.
            if (offset > cut::kBlockSize - 6) {
                file.ReadBuffer(block, cut::kBlockSize);
                offset = 0;
            }
            // Three words, red, green, blue; their low bytes are the colour. The record holds
            // blue in its first byte.
            tagPALETTEENTRY& e = palette.palPalEntry[i];
            e.peBlue = block[offset];
            e.peGreen = block[offset + 2];
            e.peRed = block[offset + 4];
            offset += 6;
        }
        palette.palNumEntries = static_cast<uint16_t>(count);
    } else {
        for (int i = 0; i < 256; ++i) {
            const uint8_t v = static_cast<uint8_t>(i);
            palette.palPalEntry[i] = tagPALETTEENTRY{v, v, v, 0};
        }
        palette.palNumEntries = 256;
    }
    SetLogPalette(BuildLogPalette(palette));
}

void TCUTGraphic::ReadRows(TBoundedReader& r) {
    const uint32_t width = ImageProperties.Width, height = ImageProperties.Height;
    const int64_t dataSize = r.Remaining();
    ChargeMemory(dataSize);
    const uint8_t* data = r.Take(static_cast<size_t>(dataSize));
    const uint8_t* end = data + dataSize;
    TCUTRLEDecoder decoder;
    decoder.DecodeInit();
    for (uint32_t y = 0; y < height; ++y) {
        // The row's own bytes and the scan line's room are the decoder's bounds.
        const size_t length = cut::RowLength(data, static_cast<size_t>(end - data));
        if (length == cut::kNoRowEnd) r.Fail();
        uint8_t* line = GetScanLine(static_cast<int32_t>(y));
        decoder.Decode(data, line, static_cast<int32_t>(std::min<size_t>(length, 0x7FFFFFFF)), static_cast<int32_t>(width));
        ProgressRow(y + 1);
    }
    decoder.DecodeEnd();
}

void TCUTGraphic::LoadFromStream(TStream& stream) {
    TLoadFrame frame{cut::kLabel};
    frame.FirstPhase = nullptr;
    RunLoad(stream, frame, [&](TBoundedReader& r) {
        ProgressRect.Bottom = 0;
        Phase(gs::vxstransfering);
        const TImageProperties& ip = ImageProperties;
        r.TrySkip(cut::kHeaderSize);  // a header cut short leaves no data, and no size
        // Every row holds its length word, two bytes for each run of up to 127 pixels and its
        // closing zero: a size the data cannot hold is refused before anything is sized.
        const uint64_t rowMinimum = 3 + 2 * ((uint64_t{ip.Width} + 126) / 127);
        if (!InputCanCover(rowMinimum * ip.Height, static_cast<uint64_t>(r.Remaining()), 1)) r.Fail();
        StartImage(pf8bit, ip.Width, ip.Height);
        LoadPalette();
        ReadRows(r);
    });
}

}  // namespace lx
