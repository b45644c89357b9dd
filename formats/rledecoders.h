// The run-length decoders of the extended readers: Targa (with its encoder),
// PackBits, PCX, SGI, CUT, PSP and RLA. None raises; each stops at the end of
// its packed bytes or of its output room, whichever comes first, and cuts a
// packet at either end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/decoderbase.h"

namespace lx {

// Targa packets of whole pixels. UnpackedSize counts pixels, PackedSize the bytes
// actually held from Source on; Decode moves Source past the packets it read. Encode
// writes Targa packets for Count pixels.
class TTargaRLEDecoder : public TDecoder {
public:
    // Bits per pixel: 8, 15, 16, 24 or 32.
    explicit TTargaRLEDecoder(int32_t colorDepth) : ColorDepth(colorDepth) {}

    void Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) override;
    // Dest needs room for EncodedSizeBound(Count) bytes.
    void Encode(const uint8_t* Source, uint8_t* Dest, uint32_t Count, uint32_t& BytesStored) override;
    // The most bytes Encode writes for count pixels: one packet byte per pixel at worst.
    uint64_t EncodedSizeBound(uint32_t count) const;

    int32_t ColorDepth;
};

// PackBits (TIFF, PSD): a signed count byte; -128 is skipped, a negative count
// repeats the next byte 1 - count times, a positive one copies count + 1 bytes.
class TPackbitsRLEDecoder : public TDecoder {
public:
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) override;
};

// PCX: a byte below $C0 is itself; otherwise the next byte repeated (b and $3F) times.
class TPCXRLEDecoder : public TDecoder {
public:
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) override;
};

// SGI rows of 8- or 16-bit samples, ended by a zero count. UnpackedSize counts samples.
class TSGIRLEDecoder : public TDecoder {
public:
    explicit TSGIRLEDecoder(uint8_t sampleSize) : SampleSize(sampleSize) {}
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) override;

    uint8_t SampleSize;  // 8 or 16
};

// CUT rows: a 16-bit length, packets, a zero byte. Decode moves Source past the
// zero (or to the end of the packed bytes when there is none). PackedSize is what is
// left of the data from Source on, so that a row without its zero ends there; a packed
// size of 0 reads nothing.
class TCUTRLEDecoder : public TDecoder {
public:
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) override;
};

// Paint Shop Pro channels: b > 127 repeats the next byte b - 128 times, else b bytes follow.
class TPSPRLEDecoder : public TDecoder {
public:
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) override;
};

// Wavefront RLA channel records: a signed count; negative copies -count bytes,
// otherwise the next byte is repeated count + 1 times.
class TRLADecoder : public TDecoder {
public:
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int32_t PackedSize, int32_t UnpackedSize) override;
};

}  // namespace lx
