// Test oracle: reads the quantised coefficients of a JPEG file with libjpeg
// (jpeg_read_coefficients) and rebuilds the pixels with our own
// dequantisation, inverse DCT, replication and colour functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lx::test {

struct TOracleImage {
    int32_t Width = 0, Height = 0;
    std::vector<uint8_t> Bgr;  // 3 bytes per pixel, blue first
    bool YCbCrOrGrey = true;   // libjpeg took the file for YCbCr or grey
    std::string Error;         // libjpeg's message when it could not read the file
};

TOracleImage OracleDecode(const std::vector<uint8_t>& file);

// Pixels from djpeg-like decoding with libjpeg (islow, no fancy upsampling), BGR;
// CMYK and YCCK files give their first three CMYK channels.
TOracleImage LibjpegDecode(const std::vector<uint8_t>& file);

}  // namespace lx::test
