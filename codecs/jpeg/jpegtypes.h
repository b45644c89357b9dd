// Tables and exceptions shared by the JPEG decoder modules.
#pragma once

#include <cstdint>

#include "base/exceptions.h"

namespace lx {

// Zig-zag position -> natural (row-major) position. Positions 64..79 repeat 63
// so that a run that overshoots the block on damaged data stays inside it.
extern const uint8_t ZigZag[80];
// Natural position -> zig-zag position.
extern const uint8_t InverseZigZag[64];

namespace jpegdecoder {

// The file is damaged or uses a feature the decoder does not read.
class EJpegBadStream : public Exception {
public:
    using Exception::Exception;
};

// Wrong use of the decoder, and byte-stream errors met while reading a file.
class EJpegError : public Exception {
public:
    using Exception::Exception;
};

// The value ranges of the decoder's data. They document what a value means;
// the decoder checks values read from a file only where it says so.
using JPEGSAMPLINGFREQUENCY = uint8_t;    // 1..4
using JPEGHUFFMANTABLEID = uint8_t;       // 0..3
using JPEGQUANTIZATIONTABLEID = uint8_t;  // 0..3
using COEFFICIENTINDEX = uint8_t;         // 0..63
using QUANTIZATIONPRECISION = uint8_t;    // 0..1
using JPEG8BITSAMPLE = uint8_t;           // 0..255
using JPEGHUFFMANFALUE = uint8_t;         // 0..255
using SUCCESSIVEAPPROXIMATION = uint8_t;  // 0..13

}  // namespace jpegdecoder
}  // namespace lx
