// The Truevision Targa reader and writer: colour-mapped, true-colour and greyscale images,
// uncompressed and run-length coded. The one extended reader that also writes its format.
//
// Reading: run-length packets may run on from one row into the next (the image is one
// packet stream); rows go bottom-up or top-down (descriptor bit 5) and right to left when
// descriptor bit 4 says so; a colour map starts at its first entry index; 16-bit greyscale
// is grey with alpha (pf32bit). A file cut short raises the stream's read error.
//
// Writing: 8-bit images with a 256-entry colour map, 15- and 16-bit images as 5-5-5 words,
// 24 and 32 bits as they are stored, 48 and 64 bits cut to their samples' high bytes.
#pragma once

#include <cstdint>
#include <string>

#include "formats/vantix.h"

namespace lx {

namespace targa {
struct THeader;
}

class TTargaGraphic : public TVantixGraphic {
public:
    const char* ClassName() const override { return "TTargaGraphic"; }

    void LoadFromStream(TStream& stream) override;
    // SaveToStreamCompressed(stream, true).
    void SaveToStream(TStream& stream) override;
    // True when more than 18 bytes remain and the header has an image type below 4 or from
    // 9 to 11, a colour map type of 0 or 1, a colour map entry size of 15, 16, 24 or 32 (also
    // without a colour map) and a pixel size of 8, 15, 16, 24 or 32.
    static bool CanLoad(TStream& stream);
    static bool CanLoad(const std::string& fileName) { return CanLoadFile<TTargaGraphic>(fileName); }
    // Fills the properties from the 18-byte header; always True.
    bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;

    // Writes the bitmap as a Targa file, run-length coded when compressed. A 1- or 4-bit
    // bitmap is made 8 bits first; an empty bitmap writes nothing; a side above 65535 pixels
    // raises EInvalidGraphic.
    void SaveToStreamCompressed(TStream& stream, bool compressed);

private:
    // The 18-byte header and, for 8-bit pixels, the 256-entry colour map.
    void WriteHeader(TStream& stream, uint32_t bytesPerPixel, bool compressed);

    struct TPlan;
    // The steps of a load: the plan from the header (with the palette), then the rows, stored
    // as they are or run-length coded.
    TPlan PlanImage(TBoundedReader& r);
    void PlanPalette(TBoundedReader& r, TPlan& plan);
    TMaxLogPalette ReadColorMap(const uint8_t* map, const targa::THeader& header);
    void ReadRawRows(TBoundedReader& r, const TPlan& plan);
    void ReadPackedRows(TBoundedReader& r, const TPlan& plan);
    uint8_t* LineOf(const TPlan& plan, int32_t fileRow);
    void FinishRow(const TPlan& plan, uint8_t* line);
};

}  // namespace lx
