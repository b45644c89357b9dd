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
#include "base/zeroedbuffer.h"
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
    // Writing TIFF files is not supported: raises Exception naming the file, which is neither
    // created nor opened, so an existing file (and every other name it has) keeps its bytes.
    void SaveToFile(const std::string& fileName) override;

    // The directory of the last ReadImageProperties, sorted by tag.
    std::vector<TIFDEntry> IFD;
    // The colour map of the last load, its 16-bit words in host order (the red, green and
    // blue planes one after another). It hides the bitmap's own palette, which stays
    // TLxBitmap::Palette (or GetPalette()).
    std::vector<uint16_t> Palette;
    uint32_t YCbCrPositioning = 0;
    vantix::TFloatArray YCbCrCoefficients;

protected:
    // Raises the refusal of SaveToFile for the format label.
    [[noreturn]] static void RefuseSave(const std::string& fileName, const char* label);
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
    // The steps of ReadImageProperties after the file header: the directory of the image
    // asked for, the properties from its tags, the YCbCr tags.
    bool ReadImageDirectory(TBoundedReader& reader, uint32_t imageIndex);
    bool FillProperties(TBoundedReader& reader);
    bool ReadYCbCrTags(TBoundedReader& reader);

    // The steps of a load: the plan (strips, decoder, sample layouts, row sizes, the claim
    // against the file's bytes, the palette) and the bitmap, then the rows strip by strip.
    struct TPlan;
    void Prepare(TBoundedReader& reader, TPlan& plan);
    void ChooseDecoder(TPlan& plan);
    void PlanLayout(TPlan& plan);
    void PlanRows(TPlan& plan);
    void CheckClaim(TBoundedReader& reader, const TPlan& plan);
    void PlanPalette(TBoundedReader& reader, TPlan& plan);
    void Transfer(TBoundedReader& reader, TPlan& plan);
    void TransferStrips(TBoundedReader& reader, TPlan& plan);
    void TransferFax(TBoundedReader& reader, TPlan& plan);
    void TransferPlanes(TBoundedReader& reader, TPlan& plan);
    void TransferUnits(TBoundedReader& reader, TPlan& plan);
    void SpreadUnits(const TPlan& plan, const uint8_t* units, uint8_t* rows) const;
    // Rows of strip s still to come; rows read at a time from an uncompressed strip.
    uint64_t StripRows(const TPlan& plan, size_t s) const;
    uint64_t PieceRows(const TPlan& plan) const;
    // The packed bytes of strip s: their count in the file, then read into the plan's buffer.
    uint64_t PackedExtent(const TPlan& plan, size_t s, uint64_t fileBytes) const;
    void CheckFaxStrips(TBoundedReader& reader, const TPlan& plan);
    uint64_t ReadPacked(TBoundedReader& reader, TPlan& plan, size_t s);
    uint8_t* ReadStrip(TBoundedReader& reader, TPlan& plan, size_t s, uint64_t skip, uint64_t bytes, TZeroedBuffer& buffer);
    void Depredict(const TPlan& plan, uint8_t* row, uint64_t rowBytes) const;
    void Deliver(const TPlan& plan, const void* const* rows, size_t count);

    TByteOrder FOrder = TByteOrder::LittleEndian;
    std::string FReadError;  // "Stream read error in <label> file."
};

}  // namespace lx
