// The byte reader under the JPEG decoder, with the bit reader for the
// entropy-coded data of scans: bits are taken most significant first, a data
// byte 0xFF is followed by a stuffed 0x00, and 0xFF followed by anything else
// is a marker that the bit reader refuses to read into.
//
// Bits are served from a 64-bit accumulator that is topped up from the buffer.
// The observable behaviour is that of a reader stepping through the buffer one
// byte at a time: a marker's 0xFF reads as eight 1-bits, and an error is raised
// only when a bit beyond the data is actually taken. ExitBitMode leaves the
// stream on the byte after the partly read one, as if no byte had been read
// ahead.
#pragma once

#include <cstdint>
#include <cstring>

#include "codecs/io/inputbytestream.h"

namespace lx {

class TJpegInputStream : public TInputByteStream {
public:
    // The next bit of the entropy-coded data.
    uint32_t ReadBit() {
        if (AccBits == 0) LoadForBit();
        --AccBits;
        Consumed = true;
        return static_cast<uint32_t>(Acc >> AccBits) & 1u;
    }
    // The next count bits, the first bit read being the most significant.
    uint32_t ReadBits(uint32_t count) {
        if (count == 0) return 0;
        if (static_cast<uint32_t>(AccBits) < count) Fill();
        if (count <= 32 && static_cast<uint32_t>(AccBits) >= count) {
            AccBits -= static_cast<int32_t>(count);
            Consumed = true;
            return static_cast<uint32_t>(Acc >> AccBits) & static_cast<uint32_t>((uint64_t{1} << count) - 1);
        }
        return ReadBitsSlow(count);
    }
    // Leaves bit mode and puts the stream on the byte after the partly read one.
    void ExitBitMode() override;

    // Logical read position in the source, and continuing at a position.
    virtual int32_t Tell() = 0;
    virtual void Seek(int32_t position) = 0;
    // Bytes the source holds from the next unread byte on (outside bit mode).
    virtual int64_t Remaining() = 0;

    // Accumulator access for the Huffman decoder's lookahead.
    // Top up the accumulator from the buffer (never refills the buffer).
    void Fill() {
        // Far from the end of the buffer and with no 0xFF among the next 8 bytes,
        // as many whole bytes as fit are loaded in one step.
        if (AccBits < 56 && !Stop && BufferLimit - Current >= 8) {
            uint64_t w;
            std::memcpy(&w, Current, 8);
            w = __builtin_bswap64(w);
            const uint64_t inv = ~w;
            if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {
                const int32_t n = (63 - AccBits) >> 3;  // 1 .. 7 bytes
                Acc = (Acc << (8 * n)) | (w >> (64 - 8 * n));
                Current += n;
                AccBits += 8 * n;
                return;
            }
        }
        while (AccBits <= 56 && !Stop && Current < BufferLimit) {
            uint8_t b = *Current;
            if (b == 0xFF) {
                if (Current + 1 >= BufferLimit) return;  // the stuffing byte is in the next fill
                if (Current[1] == 0) {
                    Current += 2;
                } else {
                    ++Current;
                    Stop = StopMarker;
                }
            } else {
                ++Current;
            }
            Acc = (Acc << 8) | b;
            AccBits += 8;
        }
    }
    // Fill's one-step load (eight bytes ahead without a 0xFF, no stop) on a
    // caller's copy of the accumulator; false, with nothing changed, where that
    // step does not apply. bits must be below 56.
    bool FillFast(uint64_t& acc, int32_t& bits) {
        if (Stop || BufferLimit - Current < 8) return false;
        uint64_t w;
        std::memcpy(&w, Current, 8);
        w = __builtin_bswap64(w);
        const uint64_t inv = ~w;
        if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) != 0) return false;
        const int32_t n = (63 - bits) >> 3;
        acc = (acc << (8 * n)) | (w >> (64 - 8 * n));
        Current += n;
        bits += 8 * n;
        return true;
    }
    uint32_t Peek(int32_t count) const { return static_cast<uint32_t>(Acc >> (AccBits - count)) & ((1u << count) - 1); }
    void Skip(int32_t count) {
        AccBits -= count;
        Consumed = true;
    }
    // Marks bits as taken (for callers that take them straight from Acc).
    void MarkConsumed() { Consumed = true; }

    uint64_t Acc = 0;      // valid bits are the AccBits low bits
    int32_t AccBits = 0;

private:
    enum : uint8_t { StopNone = 0, StopMarker = 1, StopEnd = 2 };
    // Loads one byte when the accumulator is empty, refilling the buffer and
    // raising the errors of the bit reader (texts differ between ReadBit and ReadBits).
    void LoadByteSlow(bool readBit);
    // Tops up an empty accumulator for ReadBit: from the buffer, else byte by byte.
    void LoadForBit();
    uint32_t ReadBitsSlow(uint32_t count);
    [[noreturn]] static void Fail(const char* message);

    uint8_t Stop = StopNone;  // why loading stopped: the last loaded byte was a 0xFF before a marker or the end
    bool Consumed = false;    // a bit was taken since entering bit mode
};

}  // namespace lx
