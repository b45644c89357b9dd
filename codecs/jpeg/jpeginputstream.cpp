#include "codecs/jpeg/jpeginputstream.h"

namespace lx {

void TJpegInputStream::Fail(const char* message) { throw inputbytestream::EStreamError(message); }

void TJpegInputStream::LoadByteSlow(bool readBit) {
    if (Stop == StopMarker) Fail(readBit ? "Invalid Marker in Compressed Data" : "Invalid Marker in Compressed Stream");
    if (Stop == StopEnd) Fail("Premature end of file");
    if (Current >= BufferLimit) {
        if (!EndReached()) FillBuffer();
        if (Current >= BufferLimit) Fail(readBit ? "Premature end of stream" : "Premature end of file");
    }
    uint8_t b = *Current++;
    if (b == 0xFF) {
        if (Current >= BufferLimit && !EndReached()) FillBuffer();
        if (Current >= BufferLimit)
            Stop = StopEnd;
        else if (*Current == 0)
            ++Current;
        else
            Stop = StopMarker;
    }
    Acc = (Acc << 8) | b;
    AccBits += 8;
}

void TJpegInputStream::LoadForBit() {
    Fill();
    if (AccBits == 0) LoadByteSlow(true);
}

uint32_t TJpegInputStream::ReadBitsSlow(uint32_t count) {
    uint32_t result = 0;
    while (count > 0) {
        if (AccBits == 0) LoadByteSlow(false);
        uint32_t take = count < static_cast<uint32_t>(AccBits) ? count : static_cast<uint32_t>(AccBits);
        if (take > 16) take = 16;
        AccBits -= static_cast<int32_t>(take);
        Consumed = true;
        result = (result << take) | (static_cast<uint32_t>(Acc >> AccBits) & ((1u << take) - 1));
        count -= take;
    }
    return result;
}

void TJpegInputStream::ExitBitMode() {
    if (!BitMode) return;
    // Give back the whole bytes loaded ahead of the partly read one; a 0xFF
    // among them took its stuffed 0x00 along, except a last 0xFF before a marker.
    int32_t ahead = AccBits / 8;
    for (int32_t j = 0; j < ahead; ++j) {
        uint8_t b = static_cast<uint8_t>(Acc >> (8 * j));
        Current -= (b == 0xFF && !(j == 0 && Stop)) ? 2 : 1;
    }
    bool stopAtCurrent = Stop != StopNone && ahead == 0;
    bool consumed = Consumed;
    uint8_t stop = Stop;
    Acc = 0;
    AccBits = 0;
    Stop = StopNone;
    Consumed = false;
    BitMode = false;
    if (consumed) {
        // Current is already past the partly read byte and its stuffing.
        if (stopAtCurrent) {
            // The partly read byte is a 0xFF without its stuffed 0x00.
            if (stop == StopEnd) Fail("Premature end of file");
            Fail("Invalid Marker in Compressed Stream");
        }
        return;
    }
    // Nothing was read: the byte at Current still counts as the partly read one.
    if (Current >= BufferLimit) return;
    if (*Current == 0xFF) {
        ++Current;
        if (Current >= BufferLimit) {
            if (!EndReached()) FillBuffer();
            if (Current >= BufferLimit) Fail("Premature end of file");
        }
        if (*Current != 0) Fail("Invalid Marker in Compressed Stream");
    }
    ++Current;
}

}  // namespace lx
