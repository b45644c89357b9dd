// Row filters of the PNG writer and the enumerations of its choices.
#pragma once

#include <cstdint>

namespace lx {

// fiNone..fiPaeth are the PNG filter types 0 to 4; fiBest chooses per row.
enum TFilter { fiNone, fiDiffH, fiDiffV, fiAverage, fiPaeth, fiBest };
// trNo: every alpha is 255; trSingle: alphas only 0 or 255, at least one 0;
// trAlpha: some alpha between 1 and 254.
enum TTransparency { trNo, trSingle, trAlpha };

// Filters one row of width x bytesPerPixel bytes and stores the type byte and the
// filtered bytes at offset y x (width x bytesPerPixel + 1) of data. priorRow is
// the previous raw row (zeros for the first). fiBest takes the type with the
// smallest sum of filtered bytes as signed magnitudes (|-1| = 1, not 255), the
// lower type on ties.
void FilterPngRow(const uint8_t* row, const uint8_t* priorRow, uint8_t* data, uint32_t y, uint32_t width, TFilter filter,
                  uint32_t bytesPerPixel);

}  // namespace lx
