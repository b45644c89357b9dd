// The ZSoft PCX reader, also for Word screen captures (manufacturer byte 205): monochrome,
// 4-colour, 16-colour (one 4-bit plane or four 1-bit planes), 256-colour and planar 24-bit
// images, uncompressed or run-length coded. Other plane and depth combinations, and rows
// shorter than the width, are refused with "Invalid color format in PCX file."; data that
// end before the image does, and a 256-colour file without its end palette (unless its
// header says grey levels), with the stream's read error.
#pragma once

#include <cstdint>
#include <string>

#include "base/zeroedbuffer.h"
#include "formats/vantix.h"

namespace lx {

class TPCXGraphic : public TVantixGraphic {
public:
    const char* ClassName() const override { return "TPCXGraphic"; }

    void LoadFromStream(TStream& stream) override;
    // True when more than 128 bytes remain and the header has manufacturer 10 or 12, version
    // 0, 2, 3 or 5 and encoding 0 or 1.
    static bool CanLoad(TStream& stream);
    static bool CanLoad(const std::string& fileName) { return CanLoadFile<TPCXGraphic>(fileName); }
    // False when the manufacturer is neither 10 nor 205 (or the header is cut short).
    bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;

private:
    struct TPlan;
    // The steps of a load: the plan from the header (with the palette), the rows' data, the rows.
    TPlan PlanImage(TBoundedReader& r);
    void PlanPalette(TBoundedReader& r, TPlan& plan);
    const uint8_t* ReadImageData(TBoundedReader& r, const TPlan& plan, TZeroedBuffer& unpacked);
    void ReadRows(const uint8_t* image, const TPlan& plan);
};

}  // namespace lx
