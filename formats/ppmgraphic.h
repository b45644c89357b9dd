// The portable bitmap, grey map and pixel map reader (magic "P1" to "P6": plain-text and
// raw PBM, PGM and PPM). It parses the text header and the plain rasters itself through a
// 4096-byte buffer; raw rasters go from the stream straight into the scan lines.
//
// Samples are scaled from the file's maximum value to 8 bits (rounded); a maximum value
// of 256 or more means two bytes per raw sample, most significant first, as netpbm writes
// them. At a maximum value of 255 plain samples are stored as they are, modulo 256.
#pragma once

#include <cstdint>
#include <string>

#include "formats/vantix.h"

namespace lx {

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
    // The magic's digit (1 to 6, or another digit) after "P"; False when the file does not
    // begin with "P".
    bool ReadMagic(uint32_t& kind);
    // Width, height and (except for P1 and P4) the maximum value.
    void ReadHeaderNumbers(uint32_t kind, uint32_t& width, uint32_t& height, uint32_t& maxValue);

    // The buffered character reader. GetChar raises "Stream read error in PPM file." at the
    // end of the data; CurrentChar gives #0 when the buffer is used up.
    uint8_t GetChar() {
        if (BufferIndex >= BufferCount) FillBuffer();
        return Buffer[BufferIndex++];
    }
    uint8_t CurrentChar() const { return BufferIndex < BufferCount ? Buffer[BufferIndex] : 0; }
    // False at the end of the data.
    bool TryGetChar(uint8_t& c) {
        if (BufferIndex >= BufferCount && !TryFillBuffer()) return false;
        c = Buffer[BufferIndex++];
        return true;
    }
    void FillBuffer();
    bool TryFillBuffer();
    void EmptyBuffer() { BufferIndex = BufferCount = 0; }
    // Reads up to CR or LF (a CR LF pair counts as one end) and returns the line without the
    // part from its first "#".
    std::string ReadLine();
    // Skips to the next digit (a "#" starts a comment that runs to the end of its line),
    // then reads decimal digits up to a non-digit, which is consumed, so a number needs a
    // character after it (a file cut inside its last number is not read as complete).
    // Values stop growing at 2^31 - 1.
    uint32_t GetNumber();
    // The next "0" or "1" of a plain bitmap: the digits may stand without anything between
    // them. Any digit gives its lowest bit.
    uint8_t GetBit();
    // count raw bytes: what is left in the buffer, then the stream.
    void ReadRaw(uint8_t* dest, size_t count);
    // Bytes of the data left from the reader's position: the buffer's rest and the stream's.
    uint64_t BytesLeft();
    [[noreturn]] void RaiseReadError() const;

    uint8_t Buffer[4096] = {};
    uint32_t BufferIndex = 0;
    uint32_t BufferCount = 0;
};

}  // namespace lx
