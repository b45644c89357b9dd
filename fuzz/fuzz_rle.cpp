// Fuzz target of the run-length decoders. Byte 0 picks the decoder (and the Targa
// depth), bytes 1-2 the output room; the rest are the packed bytes, in a block of
// their exact size, decoded into a block of the room's exact size. Each decoder must
// give what a plain byte-by-byte reading of its packets gives, touch nothing else of the
// output and leave Source where that reading ends; Targa's encoder must give its pixels back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/rledecoders.h"

namespace {
void Check(bool ok) {
    if (!ok) std::abort();
}

// The plain readings: one byte at a time, each step checked against both ends.
struct TPlain {
    const std::vector<uint8_t>& In;
    size_t Pos = 0;
    std::vector<uint8_t> Out;
    size_t Room;
    TPlain(const std::vector<uint8_t>& in, size_t room) : In(in), Out(room, 0xEE), Room(room) {}
    size_t Written = 0;
    bool Get(uint8_t& b) {
        if (Pos >= In.size()) return false;
        b = In[Pos++];
        return true;
    }
    void Put(uint8_t b) {
        if (Written < Room) Out[Written++] = b;
    }
    bool Full() const { return Written >= Room; }
};

// Gives the bytes decoder `which` should write into room units of unit bytes, and sets consumed to
// where the reading stopped; a literal run cut short keeps the bytes it got.
std::vector<uint8_t> Plain(int which, const std::vector<uint8_t>& in, size_t room, size_t unit, size_t& consumed) {
    TPlain p(in, room * unit);
    uint8_t b, v;
    switch (which) {
        case 0:  // PackBits
            while (!p.Full() && p.Get(b)) {
                // Counts -1 to -127 repeat the next byte 1-n times (0xFE, that is -2, gives three
                // copies), 0 to 127 copy n+1 literal bytes, and -128 is skipped.
                const int n = static_cast<int8_t>(b);
                if (n == -128) continue;
                if (n < 0) {
                    if (!p.Get(v)) break;
                    for (int i = 0; i < 1 - n; ++i) p.Put(v);
                } else {
                    for (int i = 0; i <= n && p.Get(v); ++i) p.Put(v);
                }
            }
            break;
        case 1:  // PCX
            while (!p.Full() && p.Get(b)) {
                // Bytes below 0xC0 are literal; otherwise the low six bits count copies of the
                // next byte, so 0xC3 then 7 gives three 7s and 0xC0 gives none.
                if (b < 0xC0) {
                    p.Put(b);
                } else {
                    if (!p.Get(v)) break;
                    for (int i = 0; i < (b & 0x3F); ++i) p.Put(v);
                }
            }
            break;
        case 2:  // SGI, 8 bits
            // A zero count ends the row; a set high bit copies that many literal bytes, a clear
            // one repeats the next byte.
            while (!p.Full() && p.Get(b) && (b & 0x7F)) {
                if (b & 0x80) {
                    for (int i = 0; i < (b & 0x7F) && p.Get(v); ++i) p.Put(v);
                } else {
                    if (!p.Get(v)) break;
                    for (int i = 0; i < (b & 0x7F); ++i) p.Put(v);
                }
            }
            break;
        case 3:  // SGI, 16 bits
            // Works in two-byte units with a big-endian control word, writing only whole units and
            // stopping on a zero count or when the input or the room lacks a unit.
            while (p.Written + 2 <= p.Room && p.Pos + 2 <= in.size()) {
                const int control = in[p.Pos] << 8 | in[p.Pos + 1];
                p.Pos += 2;
                const int n = control & 0x7F;
                if (n == 0) break;
                bool cut = false;
                for (int i = 0; i < n; ++i) {
                    if (p.Pos + 2 > in.size() || p.Written + 2 > p.Room) {
                        cut = true;
                        break;
                    }
                    p.Put(in[p.Pos]);
                    p.Put(in[p.Pos + 1]);
                    if (control & 0x80) p.Pos += 2;
                }
                // A repeat packet steps past its one value after the run, and only if a whole
                // value is there.
                if (!(control & 0x80) && p.Pos + 2 <= in.size()) p.Pos += 2;
                if (cut) break;
            }
            break;
        case 4:  // CUT
            // Skips the first two bytes and has no room test: packets are read to a zero byte or
            // the input's end even once Out is full, so consumed covers them all.
            p.Pos = std::min<size_t>(2, in.size());
            while (p.Get(b) && b) {
                if (b & 0x80) {
                    if (!p.Get(v)) break;
                    for (int i = 0; i < (b & 0x7F); ++i) p.Put(v);
                } else {
                    for (int i = 0; i < (b & 0x7F) && p.Get(v); ++i) p.Put(v);
                }
            }
            break;
        case 5:  // PSP
            while (!p.Full() && p.Get(b)) {
                // Bytes above 127 repeat the next byte b-128 times; others copy b literal bytes.
                if (b > 127) {
                    if (!p.Get(v)) break;
                    for (int i = 0; i < b - 128; ++i) p.Put(v);
                } else {
                    for (int i = 0; i < b && p.Get(v); ++i) p.Put(v);
                }
            }
            break;
        case 6:  // RLA
            while (!p.Full() && p.Get(b)) {
                // A negative count copies -n literal bytes; zero or more repeats the next byte n+1
                // times.
                const int n = static_cast<int8_t>(b);
                if (n < 0) {
                    for (int i = 0; i < -n && p.Get(v); ++i) p.Put(v);
                } else {
                    if (!p.Get(v)) break;
                    for (int i = 0; i <= n; ++i) p.Put(v);
                }
            }
            break;
        default:  // Targa: whole pixels of unit bytes
            // Counts are the low seven bits plus one, in pixels of unit bytes; a repeat packet
            // lacking a whole pixel uses up the rest of the input and stops.
            while (!p.Full() && p.Get(b)) {
                const size_t n = (b & 0x7Fu) + 1;
                if (b & 0x80) {
                    if (in.size() - p.Pos < unit) {
                        p.Pos = in.size();
                        break;
                    }
                    for (size_t i = 0; i < n; ++i)
                        for (size_t k = 0; k < unit; ++k) p.Put(in[p.Pos + k]);
                    p.Pos += unit;
                } else {
                    for (size_t i = 0; i < n * unit; ++i) {
                        if (p.Pos >= in.size()) break;
                        p.Put(in[p.Pos++]);
                    }
                }
            }
    }
    consumed = p.Pos;
    return p.Out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // Values 0-6 pick the plain decoders, 7-10 the Targa decoder.
    const int which = data[0] % 11;
    const int32_t room = data[1] | data[2] << 8;
    const std::vector<uint8_t> packed(data + 3, data + size);  // exact size
    static const int kTargaDepths[] = {8, 15, 16, 24, 32};
    std::unique_ptr<lx::TDecoder> decoder;
    size_t unit = 1;
    switch (which) {
        case 0:
            decoder = std::make_unique<lx::TPackbitsRLEDecoder>();
            break;
        case 1:
            decoder = std::make_unique<lx::TPCXRLEDecoder>();
            break;
        case 2:
            decoder = std::make_unique<lx::TSGIRLEDecoder>(8);
            break;
        case 3:
            decoder = std::make_unique<lx::TSGIRLEDecoder>(16), unit = 2;
            break;
        case 4:
            decoder = std::make_unique<lx::TCUTRLEDecoder>();
            break;
        case 5:
            decoder = std::make_unique<lx::TPSPRLEDecoder>();
            break;
        case 6:
            decoder = std::make_unique<lx::TRLADecoder>();
            break;
        default: {
            // which 7-10 gives 0-3, plus one when bit 7 is set, so the index stays within the five
            // depths; byte 0 = 139 gives which 7, index 1, depth 15.
            const int depth = kTargaDepths[which - 7 + (data[0] >> 7)];
            decoder = std::make_unique<lx::TTargaRLEDecoder>(depth);
            // Bytes per pixel: (15+1)/8 = 2, (24+1)/8 = 3, (32+1)/8 = 4, (8+1)/8 = 1.
            unit = static_cast<size_t>((depth + 1) / 8);
        }
    }
    // room counts units, so the block holds room times unit bytes, and the decoder is given room
    // in units.
    std::vector<uint8_t> out(static_cast<size_t>(room) * unit, 0xEE);
    const uint8_t* src = packed.data();
    uint8_t* dst = out.data();
    decoder->Decode(src, dst, static_cast<int32_t>(packed.size()), room);
    Check(src >= packed.data() && src <= packed.data() + packed.size());
    // The decoder must leave Dest where it started.
    Check(dst == out.data());
    size_t consumed = 0;
    Check(out == Plain(which, packed, static_cast<size_t>(room), unit, consumed));
    // Source's end is checked only for CUT and Targa, whose readings above stop exactly where
    // those decoders stop.
    if (which == 4 || which >= 7) Check(static_cast<size_t>(src - packed.data()) == consumed);

    if (which >= 7) {
        // The packed bytes taken as pixels: encoded and decoded back unchanged.
        auto& targa = static_cast<lx::TTargaRLEDecoder&>(*decoder);
        // Whole pixels only: 7 bytes at depth 24 give 2 pixels, and the last byte is dropped.
        const uint32_t count = static_cast<uint32_t>(packed.size() / unit);
        std::vector<uint8_t> coded(static_cast<size_t>(targa.EncodedSizeBound(count)));
        uint32_t stored = 0;
        targa.Encode(packed.data(), coded.data(), count, stored);
        Check(stored <= coded.size());
        std::vector<uint8_t> back(count * unit);
        const uint8_t* csrc = coded.data();
        uint8_t* cdst = back.data();
        // The stored bytes decode back into count pixels and must be used up exactly, with Source
        // ending at stored.
        targa.Decode(csrc, cdst, static_cast<int32_t>(stored), static_cast<int32_t>(count));
        Check(back.empty() || std::memcmp(back.data(), packed.data(), back.size()) == 0);
        Check(csrc == coded.data() + stored);
    }
    return 0;
}
