// The TIFF reader of the extended family: the first image of a classic TIFF file (either
// byte order), organised in strips, uncompressed or compressed with modified Huffman,
// Group 3 fax, LZW, deflate, word-aligned modified Huffman, PackBits or ThunderScan; grey,
// palette, RGB(A), CMYK, CIE L*a*b* and YCbCr samples through the colour manager, with the
// horizontal predictor and either bit fill order. A tiled image loads no pixels and raises
// nothing. Every offset, count and size the file gives is checked against the bytes the
// stream holds before anything is allocated or sought for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/boundedreader.h"
#include "base/streams.h"
#include "formats/vantix.h"

namespace lx {

// The 8 bytes at the start of a TIFF file.
struct TTIFFHeader {
    uint16_t ByteOrder = 0;  // "II" or "MM"
    uint16_t Version = 0;    // 42
    uint32_t FirstIFD = 0;   // offset of the first image file directory
};

// One entry of an image file directory, in host order.
struct TIFDEntry {
    uint16_t Tag = 0;
    uint16_t DataType = 0;
    uint32_t DataLength = 0;  // the number of values
    // The values themselves when they fit in four bytes (taken from the low end: the first
    // value in the lowest bits, 16-bit values each in host order), else their file offset.
    uint32_t Offset = 0;
};

class TTIFFGraphic : public TVantixGraphic {
public:
    const char* ClassName() const override { return "TTIFFGraphic"; }

    // More than 8 bytes from the position, "II" or "MM", version 42 in that order and a first
    // directory inside the bytes that follow. Never raises; the position is put back.
    static bool CanLoad(TStream& stream);
    static bool CanLoad(const std::string& fileName) { return CanLoadFile<TTIFFGraphic>(fileName); }

    // Reads the header at BasePosition and the directory of image imageIndex (0: the first)
    // into IFD and ImageProperties; True when that image has a width and a height.
    bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;
    // Reads the first image.
    void LoadFromStream(TStream& stream) override;
    // Writing TIFF files is not supported: does nothing.
    void SaveToStream(TStream& stream) override;

    // The directory of the last ReadImageProperties, sorted by tag.
    std::vector<TIFDEntry> IFD;
    // The colour map of the last load, its 16-bit words in host order (the red, green and
    // blue planes one after another). It hides the bitmap's own palette, which stays
    // TLxBitmap::Palette (or GetPalette()).
    std::vector<uint16_t> Palette;
    uint32_t YCbCrPositioning = 0;
    vantix::TFloatArray YCbCrCoefficients;

protected:
    // The load with the label of the messages ("TIF/TIFF", or "EPS" for a preview).
    void LoadImage(TStream& stream, const char* label);

    // Tag access on the sorted IFD. The value forms need no stream; the list and float forms
    // read values stored elsewhere through reader, which starts at BasePosition.
    bool FindTag(uint16_t tag, size_t& index) const;
    uint32_t GetValue(uint16_t tag, uint32_t defaultValue) const;
    uint32_t GetValue(uint16_t tag, uint32_t defaultValue, uint32_t& count) const;
    float GetFloatValue(TBoundedReader& reader, uint16_t tag, float defaultValue) const;
    // Empty when the tag is missing, its count is 0 or its type has no size; false when the
    // values lie outside the stream.
    bool GetValueList(TBoundedReader& reader, uint16_t tag, vantix::TCardinalArray& values) const;
    bool GetValueList(TBoundedReader& reader, uint16_t tag, vantix::TByteArray& values) const;
    bool GetValueList(TBoundedReader& reader, uint16_t tag, vantix::TFloatArray& values) const;

private:
    struct TPlan;
    void Prepare(TBoundedReader& reader, TPlan& plan);
    void LoadPalette(const TPlan& plan);
    void Transfer(TBoundedReader& reader, TPlan& plan);

    TByteOrder FOrder = TByteOrder::LittleEndian;
    std::string FReadError;  // "Stream read error in <label> file."
};

}  // namespace lx
