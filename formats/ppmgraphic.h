// The portable bitmap, grey map and pixel map reader (magic "P1" to "P6": plain-text and
// raw PBM, PGM and PPM). The text header and the plain rasters are parsed from the load's
// bounded reader; raw rows go from its window into the scan lines in one pass.
//
// Samples are scaled from the file's maximum value to 8 bits (rounded); a maximum value
// of 256 or more means two bytes per raw sample, most significant first, as netpbm writes
// them. At a maximum value of 255 plain samples are stored as they are, modulo 256.
#pragma once

#include <cstdint>
#include <string>

#include "core/rowkernels.h"
#include "formats/vantix.h"

namespace lx {

namespace ppm {
class TSampleScale;
}

class TPPMGraphic : public TVantixGraphic {
public:
    const char* ClassName() const override { return "TPPMGraphic"; }

    void LoadFromStream(TStream& stream) override;
    // True when more than 10 bytes remain and they begin with "P" and a digit 1 to 6.
    static bool CanLoad(TStream& stream);
    static bool CanLoad(const std::string& fileName) { return CanLoadFile<TPPMGraphic>(fileName); }
    // False when the file does not begin with "P"; a character after it that is not a
    // digit raises EConvertError. For "P1" to "P6" the header numbers are read.
    bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;

    // The file's maximum sample value as the last ReadImageProperties found it (1 for P1, P4).
    uint32_t MaxValue = 0;

private:
    struct TPlan;
    // The steps of a load: the plan from the header, then the rows, plain (text) or raw.
    TPlan PlanImage(TBoundedReader& r);
    void ReadRows(TBoundedReader& r, const TPlan& plan);
    void ReadPlainRow(TBoundedReader& r, const TPlan& plan, uint8_t* line);
    void ReadRawRow(TBoundedReader& r, const TPlan& plan, uint8_t* line);

    // The sample scale and the red-blue exchange of the current load's rows.
    const ppm::TSampleScale* FScale = nullptr;
    TRowKernel FRgbToBgr = nullptr;
};

}  // namespace lx
