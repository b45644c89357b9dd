#include "codecs/io/inflatedecoder.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/trace.h"
#include "codecs/io/adler32.h"

namespace lx {

namespace {
using namespace deflatetables;
// Order in which the code-length code lengths are stored (RFC 1951).
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

[[noreturn]] void Fail(const char* message) { throw inflatedecoder::EStreamError(message); }

inline uint64_t LowMask(int32_t n) { return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1; }

const char* TrueFalse(bool b) { return b ? "TRUE" : "FALSE"; }
}  // namespace

TInflateDecoder::TInflateDecoder() : FWindow(kHistory + kRun + kSlack, 0) {}

void TInflateDecoder::ReadZlibHeader(TInflateInputStream& stream) {
    EndOfStream = false;
    std::memset(FWindow.data(), 0, kHistory);
    FWritePos = FReadPos = FAdlerPos = kHistory;
    Adler = 1;
    StoredCount = 0;
    FInStored = false;
    FBitBuf = 0;
    FBitCount = 0;

    uint8_t cmf = stream.ReadByte();
    uint8_t flg = stream.ReadByte();
    uint32_t method = cmf & 0x0F;
    uint64_t windowSize = uint64_t(1) << ((cmf >> 4) + 8);
    bool dictionary = (flg >> 5) & 1;
    if (Verbose) {
        TraceFormat(" Compression Method: %u", method);
        TraceFormat(" WindowSize: %llu", static_cast<unsigned long long>(windowSize));
        TraceFormat(" Preset Dictionary: %s", TrueFalse(dictionary));
        TraceFormat(" Compression Level: %d", flg >> 6);
    }
    if (method != 8) Fail("Invalid Compression Method - Not (8) Deflate");
    if ((cmf * 256u + flg) % 31 != 0) Fail("Corrupt Compression Header flags");
    if (windowSize > 32768) Fail("Invalid Compression Window");
    if (dictionary) Fail("Preset dictionary flag set");
    StartBlock(stream);
}

void TInflateDecoder::PullByte(TInflateInputStream& stream, const char* endMessage) {
    while (stream.Current >= stream.BufferLimit) {
        if (!stream.MoreData()) throw inputbytestream::EStreamError(endMessage);
        stream.FillBuffer();
        if (stream.Current >= stream.BufferLimit && !stream.MoreData()) throw inputbytestream::EStreamError(endMessage);
    }
    FBitBuf |= static_cast<uint64_t>(*stream.Current++) << FBitCount;
    FBitCount += 8;
}

uint32_t TInflateDecoder::GetBits(TInflateInputStream& stream, int32_t n) {
    while (FBitCount < n) PullByte(stream, "Premature end of file");
    uint32_t v = static_cast<uint32_t>(FBitBuf & LowMask(n));
    FBitBuf >>= n;
    FBitCount -= n;
    return v;
}

uint32_t TInflateDecoder::DecodeSymbol(TInflateInputStream& stream, const TInflateHuffmanDecoder& code) {
    for (;;) {
        // Gather ahead only from the buffer at hand; a later buffer is touched only
        // when the code really needs its bits.
        while (FBitCount <= 56 && stream.Current < stream.BufferLimit) {
            FBitBuf |= static_cast<uint64_t>(*stream.Current++) << FBitCount;
            FBitCount += 8;
        }
        uint16_t e = code.Lookup(FBitBuf);
        if (e) {
            int32_t len = e & 15;
            if (len <= FBitCount) {
                FBitBuf >>= len;
                FBitCount -= len;
                return e >> 4;
            }
        } else {
            int32_t len = 0;
            int32_t sym = code.Search(FBitBuf, FBitCount, len);
            if (sym >= 0) {
                FBitBuf >>= len;
                FBitCount -= len;
                return static_cast<uint32_t>(sym);
            }
            if (sym == -2) Fail("Invalid Huffman Code");
        }
        PullByte(stream, "Premature end of stream");
    }
}

void TInflateDecoder::LeaveBitMode(TInflateInputStream& stream) {
    if (!stream.BitMode) return;
    // Whole bytes gathered ahead go back to the buffer they came from; the bits
    // of a partly read byte are dropped.
    stream.Current -= FBitCount >> 3;
    FBitBuf = 0;
    FBitCount = 0;
    stream.BitMode = false;
    stream.BitPosition = -1;
}

void TInflateDecoder::StartBlock(TInflateInputStream& stream) {
    for (;;) {
        if (!stream.BitMode) {
            stream.BitMode = true;
            stream.BitPosition = 0;
        }
        FinalBlock = GetBits(stream, 1) == 1;
        uint32_t type = GetBits(stream, 2);
        if (Verbose) {
            static const char* const kNames[4] = {"none", "Fixed Huffman Codes", "Dynamic Huffman Codes", ""};
            TraceFormat(" Final: %s", TrueFalse(FinalBlock));
            TraceFormat(" Type:  %u %s", type, kNames[type]);
            TraceLine("");
        }
        if (type == 0) {
            LeaveBitMode(stream);
            uint16_t len = stream.ReadLittleEndianWord();
            uint16_t nlen = stream.ReadLittleEndianWord();
            if (static_cast<uint16_t>(~nlen) != len) Fail("Invalid Literal Count");
            StoredCount = len;
            FInStored = true;
            if (len > 0) return;
            // An empty stored block ends at once.
            FInStored = false;
            if (FinalBlock) {
                EndOfStream = true;
                ReadAdlerChecksum(stream);
                return;
            }
            continue;
        }
        FInStored = false;
        StoredCount = 0;
        if (type == 1) {
            uint8_t lengths[288];
            std::memset(lengths, 8, 144);
            std::memset(lengths + 144, 9, 112);
            std::memset(lengths + 256, 7, 24);
            std::memset(lengths + 280, 8, 8);
            LiteralDecoder.MakeTable(15, 288, lengths, TInflateHuffmanDecoder::LiteralLength);
            std::memset(lengths, 5, 32);
            DistanceDecoder.MakeTable(15, 32, lengths, TInflateHuffmanDecoder::Distance);
            return;
        }
        if (type == 2) {
            ReadDynamicTables(stream);
            return;
        }
        Fail("Invalid Compression Type");
    }
}

void TInflateDecoder::ReadDynamicTables(TInflateInputStream& stream) {
    uint32_t hlit = GetBits(stream, 5);
    uint32_t hdist = GetBits(stream, 5);
    uint32_t hclen = GetBits(stream, 4);
    if (Verbose) {
        TraceFormat(" Literal Code Count: %u (%u)", hlit + 257, hlit);
        TraceFormat(" Distance Codes: %u (%u) ", hdist + 1, hdist);
        TraceFormat(" Code Length Codes: %u (%u)", hclen + 4, hclen);
    }
    uint8_t clLengths[19] = {};
    for (uint32_t i = 0; i < hclen + 4; ++i) clLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(GetBits(stream, 3));
    TInflateHuffmanDecoder clCode;
    clCode.MakeTable(7, 19, clLengths);

    // The literal/length and distance lengths form one sequence: a run may carry
    // on from the first set into the second.
    const uint32_t total = hlit + 257 + hdist + 1;
    uint8_t lengths[288 + 32] = {};
    uint32_t i = 0;
    while (i < total) {
        uint32_t sym = DecodeSymbol(stream, clCode);
        if (sym < 16) {
            lengths[i++] = static_cast<uint8_t>(sym);
            continue;
        }
        uint32_t repeat;
        uint8_t value = 0;
        if (sym == 16) {
            if (i == 0) Fail("Bad Length Code");
            value = lengths[i - 1];
            repeat = 3 + GetBits(stream, 2);
        } else if (sym == 17) {
            repeat = 3 + GetBits(stream, 3);
        } else if (sym == 18) {
            repeat = 11 + GetBits(stream, 7);
        } else {
            Fail("Bad Length Code");
        }
        if (i + repeat > total) Fail("Length Command Out of Range");
        std::memset(lengths + i, value, repeat);
        i += repeat;
    }
    LiteralDecoder.MakeTable(15, static_cast<int32_t>(hlit + 257), lengths, TInflateHuffmanDecoder::LiteralLength);
    DistanceDecoder.MakeTable(15, static_cast<int32_t>(hdist + 1), lengths + hlit + 257, TInflateHuffmanDecoder::Distance);
}

void TInflateDecoder::ReadAdlerChecksum(TInflateInputStream& stream) {
    Adler = Adler32UpdateBlock(Adler, FWindow.data() + FAdlerPos, FWritePos - FAdlerPos);
    FAdlerPos = FWritePos;
    LeaveBitMode(stream);
    uint32_t expected = stream.ReadBigEndianLong();
    if (Verbose) {
        // Printed the way the stream stores them: their four bytes reversed.
        TraceFormat("  Stream Adler Checksum: %u", Swap32(expected));
        TraceFormat("  Calculated Checksum: %u", Swap32(Adler));
    }
    if (expected != Adler) Fail("Stream Adler 32 Checksum error");
}

void TInflateDecoder::EndBlock(TInflateInputStream& stream) {
    if (FinalBlock) {
        EndOfStream = true;
        ReadAdlerChecksum(stream);
    } else {
        StartBlock(stream);
    }
}

void TInflateDecoder::Slide() {
    // What stays: the history in front of the next byte, and the bytes produced but
    // not yet handed out.
    const size_t keepFrom = std::min(FReadPos, FWritePos - kHistory);
    Adler = Adler32UpdateBlock(Adler, FWindow.data() + FAdlerPos, FWritePos - FAdlerPos);
    std::memmove(FWindow.data(), FWindow.data() + keepFrom, FWritePos - keepFrom);
    FWritePos -= keepFrom;
    FReadPos -= keepFrom;
    FAdlerPos = FWritePos;
}

uint32_t TInflateDecoder::Decode(TInflateInputStream& stream, uint32_t count, uint8_t* buffer) {
    uint32_t produced = 0;
    for (;;) {
        size_t pending = FWritePos - FReadPos;
        if (pending > 0) {
            size_t n = pending < count - produced ? pending : count - produced;
            std::memcpy(buffer + produced, FWindow.data() + FReadPos, n);
            FReadPos += n;
            produced += static_cast<uint32_t>(n);
        }
        if (produced == count || EndOfStream) return produced;
        if (FWritePos >= kHistory + kRun) Slide();
        Produce(stream, count - produced);
    }
}

uint32_t TInflateDecoder::DecodeInPlace(TInflateInputStream& stream, uint32_t count, const uint8_t*& data) {
    count = std::min(count, kInPlaceLimit);
    for (;;) {
        const size_t pending = FWritePos - FReadPos;
        if (pending >= count || EndOfStream) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(pending, count));
            data = FWindow.data() + FReadPos;
            FReadPos += n;
            return n;
        }
        // The bytes must end within the run: the ones still pending move down with
        // the history.
        if (FReadPos + count > kHistory + kRun) Slide();
        Produce(stream, count);
    }
}

void TInflateDecoder::Produce(TInflateInputStream& stream, size_t want) {
    size_t target = FReadPos + want;
    if (target > kHistory + kRun) target = kHistory + kRun;
    while (FWritePos < target && !EndOfStream) {
        if (FInStored)
            ProduceStored(stream, target);
        else
            ProduceHuffman(stream, target);
    }
}

void TInflateDecoder::ProduceStored(TInflateInputStream& stream, size_t target) {
    while (StoredCount > 0 && FWritePos < target) {
        while (stream.Current >= stream.BufferLimit) {
            if (!stream.MoreData()) throw inputbytestream::EStreamError("Premature end of file");
            stream.FillBuffer();
        }
        size_t n = static_cast<size_t>(stream.BufferLimit - stream.Current);
        if (n > StoredCount) n = StoredCount;
        if (n > target - FWritePos) n = target - FWritePos;
        std::memcpy(FWindow.data() + FWritePos, stream.Current, n);
        stream.Current += n;
        FWritePos += n;
        StoredCount -= static_cast<uint32_t>(n);
    }
    if (StoredCount == 0) {
        FInStored = false;
        EndBlock(stream);
    }
}

namespace {
inline void Copy8(uint8_t* dst, const uint8_t* src) {
    uint64_t t;
    std::memcpy(&t, src, 8);
    std::memcpy(dst, &t, 8);
}
inline void Copy16(uint8_t* dst, const uint8_t* src) {
    uint8_t t[16];
    std::memcpy(t, src, 16);
    std::memcpy(dst, t, 16);
}

// Repeats length bytes from distance bytes back (1 to 32768, the history in front
// makes every distance valid), in 8- or 16-byte steps that may write up to 15
// bytes past the end.
inline void CopyMatch(uint8_t* out, uint32_t distance, uint32_t length) {
    const uint8_t* src = out - distance;
    if (distance >= 16) {
        for (uint32_t k = 0; k < length; k += 16) Copy16(out + k, src + k);
    } else if (distance >= 8) {
        for (uint32_t k = 0; k < length; k += 8) Copy8(out + k, src + k);
    } else if (distance == 1) {
        const uint64_t v = *src * 0x0101010101010101ull;
        for (uint32_t k = 0; k < length; k += 8) std::memcpy(out + k, &v, 8);
    } else {
        // Each step makes distance more bytes right; the rest of its 8 are made again
        // by the next step.
        for (uint32_t k = 0; k < length; k += distance) Copy8(out + k, src + k);
    }
}
}  // namespace

namespace {
// The state of a Huffman-coded block's fast loop, moved in and out of registers.
struct THuffmanRun {
    uint64_t bits;
    uint32_t count;
    const uint8_t* cur;
    uint8_t* out;
};
// The low n bits, for the extra bits of a length or distance.
constexpr uint32_t kLowBits[16] = {0, 1, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767};
enum THuffmanStop { kTargetReached, kInputShort, kCarefulStep, kEndOfBlock };

// Decodes while the target is not reached and 8 or more input bytes remain. Each
// step has 56 or more bits at hand, enough for three literals, or a literal and a
// length with its distance (at most 12 + 12 + 5 + 10 + 13 bits); codes longer than
// the tables and symbols that stand for nothing (they have no table entry) stop it
// for the careful step. Bits of the next bytes may stand above the count: they are
// the same bits a later refill brings.
[[gnu::noinline]] THuffmanStop RunHuffman(THuffmanRun& run, uint8_t* const outEnd, const uint8_t* const lim, const uint32_t* const litTable,
                                          const uint32_t* const distTable) {
    constexpr uint64_t litMask = (1u << TInflateHuffmanDecoder::kLiteralLengthRootBits) - 1;
    constexpr uint64_t distMask = (1u << TInflateHuffmanDecoder::kDistanceRootBits) - 1;
    uint64_t bb = run.bits;
    uint32_t bc = run.count;
    const uint8_t* cur = run.cur;
    const uint8_t* const inEnd = lim - 8;  // a refill needs 8 bytes
    uint8_t* out = run.out;
    THuffmanStop stop = kTargetReached;
    while (out < outEnd) {
        if (cur > inEnd) {
            stop = kInputShort;
            break;
        }
        bb |= LoadLE64(cur) << bc;
        cur += (63 - bc) >> 3;
        bc |= 56;
        uint32_t e = litTable[bb & litMask];
        if (!(e & 0x1000)) {
            // Literals, up to three.
            bb >>= e & 15;
            bc -= e & 15;
            *out++ = static_cast<uint8_t>(e >> 17);
            e = litTable[bb & litMask];
            if (!(e & 0x1000)) {
                bb >>= e & 15;
                bc -= e & 15;
                *out++ = static_cast<uint8_t>(e >> 17);
                e = litTable[bb & litMask];
                if (!(e & 0x1000)) {
                    bb >>= e & 15;
                    bc -= e & 15;
                    *out++ = static_cast<uint8_t>(e >> 17);
                }
                continue;
            }
            // A symbol other than a literal is decoded only while the target is not
            // reached, so that an error in it comes with the call that needs it.
            if (out >= outEnd) break;
        }
        // Not a literal: a length (symbols 257 to 285, whose low 8 bits are not all 0),
        // the end of the block (256), or no entry.
        const uint32_t len = e & 15;
        if (len == 0) {
            stop = kCarefulStep;
            break;
        }
        if (!(e & 0xFF0)) {
            bb >>= len;
            bc -= len;
            stop = kEndOfBlock;
            break;
        }
        const uint32_t extra = (e >> 13) & 15;
        uint64_t t = bb >> len;
        const uint32_t length = (e >> 17) + (static_cast<uint32_t>(t) & kLowBits[extra]);
        t >>= extra;
        const uint32_t d = distTable[t & distMask];
        const uint32_t dlen = d & 15;
        if (dlen == 0) {
            stop = kCarefulStep;
            break;
        }
        const uint32_t dextra = (d >> 13) & 15;
        t >>= dlen;
        const uint32_t distance = (d >> 17) + (static_cast<uint32_t>(t) & kLowBits[dextra]);
        const uint32_t used = len + extra + dlen + dextra;
        bb >>= used;
        bc -= used;
        CopyMatch(out, distance, length);
        out += length;
    }
    run = THuffmanRun{bb, bc, cur, out};
    return stop;
}
}  // namespace

void TInflateDecoder::ProduceHuffman(TInflateInputStream& stream, size_t target) {
    uint8_t* const w = FWindow.data();
    const TInflateHuffmanDecoder& lit = LiteralDecoder;
    const TInflateHuffmanDecoder& dist = DistanceDecoder;
    while (FWritePos < target) {
        if (stream.Current != nullptr && stream.BufferLimit - stream.Current >= 8) {
            THuffmanRun run{FBitBuf, static_cast<uint32_t>(FBitCount), stream.Current, w + FWritePos};
            const THuffmanStop stop = RunHuffman(run, w + target, stream.BufferLimit, lit.Table(), dist.Table());
            FBitBuf = run.bits;
            FBitCount = static_cast<int32_t>(run.count);
            stream.Current = run.cur;
            FWritePos = static_cast<size_t>(run.out - w);
            if (stop == kEndOfBlock) {
                EndBlock(stream);
                return;
            }
            if (stop == kTargetReached) return;
        }
        // The careful step, for a code longer than the tables, a symbol that is no
        // literal or length, and near the end of the buffer: it moves on to the next
        // buffer only for bits it needs.
        const uint32_t sym = DecodeSymbol(stream, lit);
        if (sym < 256) {
            w[FWritePos++] = static_cast<uint8_t>(sym);
        } else if (sym == 256) {
            EndBlock(stream);
            return;
        } else if (sym > 285) {
            Fail("Invalid Huffman Literal Value");
        } else {
            const uint32_t li = sym - 257;
            const uint32_t length = kLengthBase[li] + GetBits(stream, kLengthExtra[li]);
            const uint32_t d = DecodeSymbol(stream, dist);
            if (d > 29) Fail("Invalid Huffman Distance Value");
            const uint32_t distance = kDistanceBase[d] + GetBits(stream, kDistanceExtra[d]);
            CopyMatch(w + FWritePos, distance, length);
            FWritePos += length;
        }
    }
}

}  // namespace lx
