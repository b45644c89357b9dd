// The Kodak Photo CD reader of the extended family: the base image (768 × 512 pixels) of
// an image pack, or the one at sector 5 of an overview pack, turned by a quarter when
// the file says so (512 × 768 then). Luminance is stored at full resolution, the two
// chroma planes at half width and height; they are doubled and the PhotoYCC samples
// converted to 24-bit rows through the colour manager. Higher resolutions are not read.
#pragma once

#include <cstdint>
#include <string>

#include "base/streams.h"
#include "formats/vantix.h"

namespace lx {

class TPCDGraphic : public TVantixGraphic {
public:
    const char* ClassName() const override { return "TPCDGraphic"; }

    // More than 6144 bytes from the position and "PCD_OPA" at its start (an overview pack)
    // or "PCD" 2048 bytes further (an image pack). Never raises; the position is put back.
    static bool CanLoad(TStream& stream);
    static bool CanLoad(const std::string& fileName) { return CanLoadFile<TPCDGraphic>(fileName); }

    // Reads the first 6144 bytes from the stream's position (a shorter stream raises the
    // stream's read error) and fills ImageProperties for the resolution imageIndex (0 for
    // 192 × 128 up to 5; an overview pack always 0); True when a signature is there.
    bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;
    // Loads the base image. A stream with neither signature loads nothing and raises nothing.
    void LoadFromStream(TStream& stream) override;

private:
    // The steps of a load: the three planes read and the chroma doubled, then the rows.
    void LoadPlanes(TBoundedReader& r, uint8_t* luma, uint8_t* chroma1, uint8_t* chroma2);
    void TransferPlanes(const uint8_t* luma, const uint8_t* chroma1, const uint8_t* chroma2);
    // A running report of the open phase; a row's report moves ProgressRect down one row.
    void ReportPhase(int32_t done, int32_t of, bool row);
};

}  // namespace lx
