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

}  // namespace jpegdecoder
}  // namespace lx
