#include "codecs/io/inflatedecoder.h"

#include <cstring>

#include "base/bytes.h"
#include "base/trace.h"
#include "codecs/io/adler32.h"

namespace lx {

namespace {
const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which the code-length code lengths are stored (RFC 1951).
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

[[noreturn]] void Fail(const char* message) { throw inflatedecoder::EStreamError(message); }

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline uint64_t LowMask(int32_t n) { return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1; }

// The symbol at the front of the bits by table lookup, or by canonical search
// for a code longer than the table; negative when no code matches.
inline int32_t PeekSymbol(const TInflateHuffmanDecoder& code, uint64_t bits, int32_t available, int32_t& length) {
    uint16_t e = code.Lookup(bits);
    if (e) {
        length = e & 15;
        return e >> 4;
    }
    return code.Search(bits, available, length);
}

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
            LiteralDecoder.MakeTable(15, 288, lengths);
            std::memset(lengths, 5, 32);
            DistanceDecoder.MakeTable(15, 32, lengths);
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
    LiteralDecoder.MakeTable(15, static_cast<int32_t>(hlit + 257), lengths);
    DistanceDecoder.MakeTable(15, static_cast<int32_t>(hdist + 1), lengths + hlit + 257);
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
    Adler = Adler32UpdateBlock(Adler, FWindow.data() + FAdlerPos, FWritePos - FAdlerPos);
    std::memmove(FWindow.data(), FWindow.data() + FWritePos - kHistory, kHistory);
    FWritePos = FReadPos = FAdlerPos = kHistory;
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

void TInflateDecoder::ProduceHuffman(TInflateInputStream& stream, size_t target) {
    uint8_t* const w = FWindow.data();
    size_t wp = FWritePos;
    uint64_t bb = FBitBuf;
    int32_t bc = FBitCount;
    const uint8_t* cur = stream.Current;
    const uint8_t* lim = stream.BufferLimit;
    const TInflateHuffmanDecoder& lit = LiteralDecoder;
    const TInflateHuffmanDecoder& dist = DistanceDecoder;

    auto sync = [&] {
        FWritePos = wp;
        FBitBuf = bb;
        FBitCount = bc;
        stream.Current = cur;
    };

    while (wp < target) {
        if (cur != nullptr && lim - cur >= 8) {
            bb |= Load64(cur) << bc;
            int32_t n = (63 - bc) >> 3;
            cur += n;
            bc += n * 8;
            bb &= LowMask(bc);
        } else {
            while (bc <= 56 && cur < lim) {
                bb |= static_cast<uint64_t>(*cur++) << bc;
                bc += 8;
            }
        }
        uint32_t sym, length = 0, distance = 1;
        if (bc >= 48) {
            // Enough bits for the longest literal/length code, its extra bits, the
            // longest distance code and its extra bits.
            int32_t len = 0;
            int32_t s = PeekSymbol(lit, bb, bc, len);
            if (s < 0) {
                sync();
                Fail("Invalid Huffman Code");
            }
            sym = static_cast<uint32_t>(s);
            bb >>= len;
            bc -= len;
            if (sym < 256) {
                w[wp++] = static_cast<uint8_t>(sym);
                // At least 41 bits remain: enough for one more literal from the table.
                uint16_t e = lit.Lookup(bb);
                if ((e >> 4) < 256 && e != 0) {
                    w[wp++] = static_cast<uint8_t>(e >> 4);
                    bb >>= e & 15;
                    bc -= e & 15;
                }
                continue;
            }
            if (sym == 256) {
                sync();
                EndBlock(stream);
                return;
            }
            if (sym > 285) {
                sync();
                Fail("Invalid Huffman Literal Value");
            }
            uint32_t li = sym - 257;
            length = kLengthBase[li] + static_cast<uint32_t>(bb & LowMask(kLengthExtra[li]));
            bb >>= kLengthExtra[li];
            bc -= kLengthExtra[li];
            s = PeekSymbol(dist, bb, bc, len);
            if (s < 0) {
                sync();
                Fail("Invalid Huffman Code");
            }
            sym = static_cast<uint32_t>(s);
            bb >>= len;
            bc -= len;
            if (sym > 29) {
                sync();
                Fail("Invalid Huffman Distance Value");
            }
            distance = kDistanceBase[sym] + static_cast<uint32_t>(bb & LowMask(kDistanceExtra[sym]));
            bb >>= kDistanceExtra[sym];
            bc -= kDistanceExtra[sym];
        } else {
            // Near the end of the buffer: the careful path, which moves on to the
            // next buffer only for bits it needs.
            sync();
            sym = DecodeSymbol(stream, lit);
            if (sym < 256) {
                w[FWritePos++] = static_cast<uint8_t>(sym);
            } else if (sym == 256) {
                EndBlock(stream);
                return;
            } else if (sym > 285) {
                Fail("Invalid Huffman Literal Value");
            }
            if (sym > 256) {
                uint32_t li = sym - 257;
                length = kLengthBase[li] + GetBits(stream, kLengthExtra[li]);
                uint32_t d = DecodeSymbol(stream, dist);
                if (d > 29) Fail("Invalid Huffman Distance Value");
                distance = kDistanceBase[d] + GetBits(stream, kDistanceExtra[d]);
            }
            wp = FWritePos;
            bb = FBitBuf;
            bc = FBitCount;
            cur = stream.Current;
            lim = stream.BufferLimit;
            if (sym < 256) continue;
        }
        // The copy: the history in front of the output makes every distance valid.
        uint8_t* dst = w + wp;
        const uint8_t* src = dst - distance;
        if (distance >= 8) {
            for (uint32_t k = 0; k < length; k += 8) std::memcpy(dst + k, src + k, 8);
        } else if (distance == 1) {
            std::memset(dst, *src, length);
        } else {
            for (uint32_t k = 0; k < length; ++k) dst[k] = src[k];
        }
        wp += length;
    }
    sync();
}

}  // namespace lx
