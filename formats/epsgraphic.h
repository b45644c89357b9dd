// The EPS reader of the extended family: the TIFF preview of a DOS EPS binary file, read as
// a TIFF file whose offsets count from the preview's first byte.
#pragma once

#include <cstdint>
#include <string>

#include "formats/tiffgraphic.h"

namespace lx {

// The 30 bytes at the start of a DOS EPS binary file, little-endian.
struct TEPSHeader {
    uint32_t Magic = 0;  // $C6D3D0C5, stored as C5 D0 D3 C6
    int32_t PostScriptStart = 0;
    int32_t PostScriptLength = 0;
    int32_t MetafileStart = 0;
    int32_t MetafileLength = 0;
    int32_t TIFFStart = 0;
    int32_t TIFFLength = 0;
    uint16_t Checksum = 0;
};

class TEPSGraphic : public TTIFFGraphic {
public:
    const char* ClassName() const override { return "TEPSGraphic"; }

    // More than 30 bytes from the position, the magic, and a TIFF preview that begins after
    // the header and has bytes. Never raises; the position is put back.
    static bool CanLoad(TStream& stream);
    static bool CanLoad(const std::string& fileName) { return CanLoadFile<TEPSGraphic>(fileName); }

    // Loads the preview from the start the header gives (its length is not looked at); a
    // wrong magic, or a start inside the header or past the end of the stream, raises
    // EInvalidGraphic with the invalid-image message for "EPS", and so do the preview's own
    // header faults.
    void LoadFromStream(TStream& stream) override;
    // Writing EPS files is not supported: raises as TTIFFGraphic's does, with "EPS".
    void SaveToFile(const std::string& fileName) override;
};

}  // namespace lx
