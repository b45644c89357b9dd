// The PNG reader of the extended family: every colour type and bit depth of the PNG
// standard, non-interlaced and Adam7-interlaced. Its own chunk reader (chunk types compared
// without regard to letter case, CRC-32 of every chunk it reads), the image data inflated
// across the IDAT chunks as one zlib stream, rows unfiltered here and converted into the
// bitmap's rows by the colour manager. gAMA is applied; bKGD and tRNS are read and kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/lz77decoder.h"
#include "formats/vantix.h"

namespace lx {

class TPNGGraphic : public TVantixGraphic {
public:
    const char* ClassName() const override { return "TPNGGraphic"; }

    // Reads the image. Grey 1, 2, 4, 8, 16 bits (pf1bit, pf4bit, pf4bit, pf8bit, pf8bit with a
    // grey ramp), RGB 8 and 16 bits (pf24bit), palette 1, 2, 4, 8 bits (pf1bit, pf4bit, pf4bit,
    // pf8bit), grey with alpha 8 and 16 bits (pf8bit grey, the alpha left out), RGBA 8 and 16
    // bits (pf32bit); 16-bit samples are scaled to 8 bits. A palette has an entry for every
    // index the pixel format holds: those past the file's palette are black. A file whose
    // IEND comes before any IDAT, or whose image data inflate to nothing at all (IDAT chunks
    // that are empty or hold a zlib header alone), raises EInvalidGraphic with the
    // invalid-image message and leaves the bitmap as it was.
    void LoadFromStream(TStream& stream) override;
    // True when more than 8 bytes remain and they begin with the PNG signature.
    static bool CanLoad(TStream& stream);
    static bool CanLoad(const std::string& fileName) { return CanLoadFile<TPNGGraphic>(fileName); }
    // False for another signature, a first chunk that is not a 13-byte IHDR, or a width or
    // height of 0 or above 2^31 - 1; an IHDR whose CRC fails raises. Walks the chunks after
    // it up to a gAMA chunk (FileGamma) or IEND.
    bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;

    // The 13-byte header chunk, width and height in machine order.
    struct TIHDRChunk {
        uint32_t Width = 0;
        uint32_t Height = 0;
        uint8_t BitDepth = 0;
        uint8_t ColorType = 0;
        uint8_t Compression = 0;
        uint8_t Filter = 0;
        uint8_t Interlace = 0;
    };

    // Alpha per palette entry from tRNS (256 entries, 255 past the chunk's); empty without one.
    std::vector<uint8_t> Transparency;
    // The transparent colour from tRNS of grey and RGB images; $1FFFFFFF without one. Kept
    // here only: the bitmap's own transparent colour is not set from it.
    TColor TransparentColor = 0x1FFFFFFF;
    // From bKGD: a TColor (RGB types), a grey level (grey types) or an index (palette).
    TColor BackgroundColor = 0xFFFFFF;

private:
    struct TChunkHeader {
        uint32_t Length = 0;
        uint32_t Type = 0;
    };

    bool IsChunk(uint32_t type) const;
    uint32_t ReadChunkHeader();
    void ReadChunkData();
    uint32_t SetupColorManager(uint8_t colorType, uint8_t bitDepth);
    void ApplyFilter(uint8_t filter, uint8_t* line, const uint8_t* prevLine, uint32_t bpp, uint64_t count) const;
    // Inflates up to count bytes of the image data into buffer and returns how many came:
    // fewer only where the image data end (the rest of buffer is left as it is).
    uint64_t DecodeIDAT(uint8_t* buffer, uint64_t count);
    // The steps of a load: the signature and the header chunk, then the chunks up to IEND
    // (the palette, gamma, background, transparency and the image data).
    TIHDRChunk ReadHeaderChunk();
    void ReadChunks(const TIHDRChunk& header);
    void ReadPaletteChunk(const TIHDRChunk& header);
    void ReadGammaChunk();
    void ReadImageData(const TIHDRChunk& header);
    void ReadBackground(const TIHDRChunk& header);
    void ReadTransparency(const TIHDRChunk& header);
    void SetPalette(uint8_t bitDepth);
    [[noreturn]] void RaiseMessage(const char* message) const;

    // The reader of the current load's stream while it runs.
    TBoundedReader* FReader = nullptr;
    std::unique_ptr<TLZ77Decoder> Decoder;
    uint32_t IDATSize = 0;
    const uint8_t* CurrentSource = nullptr;
    std::vector<uint8_t> RawBuffer;
    TChunkHeader CurrentChunk;
    uint32_t CRC = 0;
    uint32_t SourceBPP = 1;
    std::unique_ptr<TMaxLogPalette> Palette;
    // The palette chunk has set up the colour manager for the image data.
    bool FPaletteSetUp = false;
    // No IDAT chunk is left to feed the decoder.
    bool FInputEnded = false;
    TPixelFormat FPixelFormat = pf8bit;
};

}  // namespace lx
