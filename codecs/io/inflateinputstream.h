// The bit reader in deflate order (least significant bit first) on top of the
// byte input stream. The source and its refilling come from a subclass.
#pragma once

#include "codecs/io/inputbytestream.h"

namespace lx {

class TInflateInputStream : public TInputByteStream {
public:
    // One bit; BitPosition 8 means the byte at Current is used up.
    uint32_t ReadBit();
    // Count bits (1 to 13), the first bit read the least significant.
    uint32_t ReadBits(int32_t count);
    // Counts a partly read byte as consumed and returns to byte reading; does
    // nothing when the stream is not in bit mode.
    void ExitBitMode() override;

    // Moves to the next byte of the source for a bit reader that needs one,
    // refilling across buffers; raises "Premature end of stream" or "Premature
    // end of file" (endMessage) when the source has no more.
    void StepToNextByte(const char* endMessage);
};

}  // namespace lx
