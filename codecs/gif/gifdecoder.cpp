#include "codecs/gif/gifdecoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "core/imagegeometry.h"

namespace lx {

namespace {
const char* const kAlreadyOpen = "GIF: Already have open input stream";
const char* const kNoImage = "GIF: No image in input stream.";
const char* const kCannotReadHeader = "GIF: Cannot read GIF header";
const char* const kNotGif = "Not a GIF stream";
const char* const kCannotReadScreen = "Cannot read GIF screen descriptor.";
const char* const kGlobalTableShort = "Error reading global color table in GIF file.";
const char* const kNoInputStream = "GIF: No input stream";
const char* const kNoMoreImages = "GIF: No more images in input stream.";
const char* const kDescriptorShort = "Error reading GIF image descriptor";
const char* const kLocalTableShort = "Error reading local color table in GIF file.";
const char* const kNoColorTable = "GIF image contains no color table";
const char* const kPlainTextShort = "GIF: Cannot read Plain Text Extension Block";
const char* const kPlainTextSize = "Corrupt GIF file - wrong size in GIF extension";
const char* const kPlainTextData = "GIF: Cannot read Plaint Text data";
const char* const kControlSize = "Corrupt GIF file - wrong size in Graphic Control Block";
const char* const kControlTerminator = "Corrupt GIF file - missing terminator";
const char* const kApplicationSize = "Corrupt GIF file - invalid Application Extension Length";
const char* const kApplicationData = "GIF: Cannot read Application Extension data";
const char* const kInvalidExtension = "GIF: Invalid GIF Extension";
const char* const kInvalidBlock = "Invalid GIF block";
const char* const kMissingTrailer = "Missing GIF Trailer marker";
const char* const kMultiImageActive = "GIF: Cannot change multi-image mode with active input stream.";
const char* const kInvalidCode = "Corrupt GIF file - invalid LZW code";
const char* const kInvalidCodeSize = "Corrupt GIF file - invalid LZW code size";
const char* const kTooLarge = "GIF image too large";
const char* const kBeyondData = "GIF: Attempt to read bits beyond compressed data";
const char* const kMissingTerminator = "GIF: Missing terminator after compressed data";
const char* const kProgressText = "GIF Decode";

// Interlace passes: first row, row step, rows filled by each pixel.
constexpr int kPassFirst[4] = {0, 4, 2, 1};
constexpr int kPassStep[4] = {8, 8, 4, 2};
constexpr int kPassFill[4] = {8, 4, 2, 1};

constexpr int kDictionarySize = 4096;
// Most pixels one data byte can stand for (4096 pixels for a 12-bit code), and the
// pixels a frame may have whatever its data.
constexpr int64_t kLzwPixelsPerByte = (kDictionarySize * 8 + 11) / 12;
constexpr int64_t kLzwSlackPixels = kDictionarySize;
// Data bytes gathered from the sub-blocks at a time.
constexpr int kGatherBytes = 16384;
}  // namespace

namespace {

constexpr uint32_t kNowhere = 0xFFFFFFFFu;

// The LZW dictionary of one image and the data it is decoded from. For each code:
// the first (up to) 8 characters of its string, its length, its last character,
// the code of its prefix, and where the string stands whole in the pixels
// (kNowhere when it was not written in one piece). A string of up to 8 characters
// is written from the dictionary with one store, a longer one is copied from where
// it stands with wide moves, and only a string that stands nowhere whole is spelt
// out through its prefixes.
struct TLzwTables {
    uint64_t Chunk[kDictionarySize];
    uint32_t Position[kDictionarySize];
    uint16_t Length[kDictionarySize];
    uint16_t Prefix[kDictionarySize];
    uint8_t Last[kDictionarySize];
    uint8_t String[kDictionarySize + 16];  // a string spelt out through its prefixes
    uint8_t Data[kGatherBytes + 8];        // data bytes gathered from the sub-blocks
};

inline void Copy16(uint8_t* dst, const uint8_t* src) {
    uint8_t t[16];
    std::memcpy(t, src, 16);
    std::memcpy(dst, t, 16);
}

// The characters of a chunk, first character in the lowest byte.
inline void StoreChunk(uint8_t* dst, uint64_t chunk) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    chunk = __builtin_bswap64(chunk);
#endif
    std::memcpy(dst, &chunk, 8);
}
inline void StoreChunk(uint8_t* dst, uint64_t chunk, size_t count) {
    for (size_t i = 0; i < count; ++i) dst[i] = static_cast<uint8_t>(chunk >> (8 * i));
}

// The chunk of a string one character longer than the one of length len in chunk.
inline uint64_t Extend(uint64_t chunk, uint32_t len, uint64_t character) { return len < 8 ? chunk | character << (8 * len) : chunk; }

// Spells code's string (len characters) out through its prefixes.
const uint8_t* Spell(TLzwTables& t, uint32_t code, uint32_t len) {
    uint8_t* str = t.String;
    for (uint32_t i = len; i-- > 0;) {
        str[i] = t.Last[code];
        code = t.Prefix[code];
    }
    return str;
}

// The data sub-blocks of one image, gathered a run at a time into one buffer so
// that codes are read with wide loads. The end of every sub-block is noted: after
// the end code the rest of its sub-block is skipped and the terminator must follow.
class TSubBlockData {
public:
    TSubBlockData(TGifInputFileStream& stream, uint8_t* buffer) : FStream(stream), FBuffer(buffer) {}

    // Moves the bytes from cur on to the front of the buffer and appends whole
    // sub-blocks behind them while they fit; cur and end are set to the buffer.
    void Gather(const uint8_t*& cur, const uint8_t*& end) {
        const size_t keep = static_cast<size_t>(end - cur);
        FBase += cur - FBuffer;
        std::memmove(FBuffer, cur, keep);
        uint8_t* fill = FBuffer + keep;
        // Sub-blocks wholly behind the bytes kept (and the few bits still to read before
        // them) are done with.
        while (FFirstEnd < FEnds.size() && FEnds[FFirstEnd].data <= FBase - 8) ++FFirstEnd;
        if (FFirstEnd > 4096) {
            FEnds.erase(FEnds.begin(), FEnds.begin() + static_cast<std::ptrdiff_t>(FFirstEnd));
            FFirstEnd = 0;
        }
        while (FChain == kOpen && FBuffer + kGatherBytes - fill >= 255) {
            const int size = FStream.ReadByteOrEnd();
            if (size <= 0) {
                FChain = size == 0 ? kTerminated : kCut;
                break;
            }
            const int32_t got = FStream.ReadBytes(fill, size);
            fill += got;
            FEnds.push_back(TEnd{FBase + (fill - FBuffer), FStream.Tell()});
            if (got < size) FChain = kCut;
        }
        cur = FBuffer;
        end = fill;
    }
    bool Exhausted() const { return FChain != kOpen; }

    // After the end code, whose last bit is data bit lastBit: the rest of its
    // sub-block is skipped and the chain must end right after it.
    // When it does not, the stream stands after the byte that came instead.
    bool TerminatorFollows(int64_t lastBit) {
        const int64_t lastByte = lastBit >> 3;
        auto it = std::upper_bound(FEnds.begin() + static_cast<std::ptrdiff_t>(FFirstEnd), FEnds.end(), lastByte,
                                   [](int64_t byte, const TEnd& end) { return byte < end.data; });
        if (it == FEnds.end()) return false;
        if (it + 1 != FEnds.end()) {
            // Another sub-block was read ahead: its size byte is what came.
            FStream.Seek(it->file + 1);
            return false;
        }
        if (FChain == kTerminated) return true;
        if (FChain == kCut) return false;
        return FStream.ReadByteOrEnd() == 0;
    }
    // The data offset of the first byte of the buffer.
    int64_t Base() const { return FBase; }

private:
    // Where a sub-block ends: the data offset after it, and its file position.
    struct TEnd {
        int64_t data, file;
    };
    enum { kOpen, kTerminated, kCut } FChain = kOpen;
    TGifInputFileStream& FStream;
    uint8_t* FBuffer;
    int64_t FBase = 0;
    std::vector<TEnd> FEnds;
    size_t FFirstEnd = 0;
};

// The code reader's state, kept in locals of the decoding loop.
struct TBits {
    uint64_t acc;
    int count;
    const uint8_t* cur;
    const uint8_t* end;
};

// At least n bits (n <= 12) in acc, gathering more sub-blocks when the buffer runs
// out; raises when the data ends first.
[[gnu::noinline]] TBits MoreBits(TBits b, int n, TSubBlockData& data) {
    for (;;) {
        if (b.end - b.cur >= 8) {
            b.acc |= LoadLE64(b.cur) << b.count;
            b.cur += (63 - b.count) >> 3;
            b.count |= 56;
            return b;
        }
        while (b.cur < b.end && b.count < n) {
            b.acc |= static_cast<uint64_t>(*b.cur++) << b.count;
            b.count += 8;
        }
        if (b.count >= n) return b;
        if (data.Exhausted()) throw EGifStreamError(kBeyondData);
        data.Gather(b.cur, b.end);
    }
}

// The row of the image that holds data row k (rows in the order the file sends them).
int32_t InterlacedRow(int64_t k, int32_t height, int& pass) {
    for (pass = 0; pass < 4; ++pass) {
        const int64_t rows = kPassFirst[pass] < height ? (height - kPassFirst[pass] + kPassStep[pass] - 1) / kPassStep[pass] : 0;
        if (k < rows) return static_cast<int32_t>(kPassFirst[pass] + k * kPassStep[pass]);
        k -= rows;
    }
    return height;
}

// The position of image row y among the data rows.
int64_t DataRowOf(int32_t y, int32_t height) {
    int64_t k = 0;
    for (int pass = 0; pass < 4; ++pass) {
        if ((y - kPassFirst[pass]) % kPassStep[pass] == 0 && y >= kPassFirst[pass]) return k + (y - kPassFirst[pass]) / kPassStep[pass];
        k += kPassFirst[pass] < height ? (height - kPassFirst[pass] + kPassStep[pass] - 1) / kPassStep[pass] : 0;
    }
    return k;
}


// The codes of an image without interlace and progress calls, whose rows form one
// run of width x height bytes. A string of up to 8 characters is kept whole in the
// dictionary (Chunk) and written with one store; a longer one starts with its
// chunk and goes on from where it was written before. Returns the reader's state
// after the end code; an error, or an end code before the image is full, leaves
// the pixels past the last string as the fresh store has them.
TBits DecodeLinear(TLzwTables& t, TSubBlockData& data, uint8_t* const bits, const size_t total, const int minimumCodeSize) {
    const int clearCode = 1 << minimumCodeSize;
    const int endCode = clearCode + 1;
    uint64_t* const chunk = t.Chunk;
    uint16_t* const length = t.Length;
    uint32_t* const position = t.Position;
    for (int i = 0; i < clearCode; ++i) {
        // Roots beyond 255 (minimum code sizes above 8) stand for their low byte.
        chunk[i] = static_cast<uint64_t>(i & 0xFF);
        length[i] = 1;
    }
    // Strings starting before this position fit the image with their 16-byte slack.
    const size_t roomy = total > kDictionarySize + 16 ? total - (kDictionarySize + 16) : 0;
    size_t out = 0;
    TBits b{0, 0, t.Data, t.Data};
    try {
        for (bool more = true; more;) {
            // A new dictionary: at the start and after each clear code.
            int codeSize = minimumCodeSize + 1;
            uint64_t mask = (uint64_t{1} << codeSize) - 1;
            int nextFree = clearCode + 2;
            int grow = 1 << codeSize;  // the code size grows when nextFree reaches this
            int code;
            do {
                if (b.count < codeSize) b = MoreBits(b, codeSize, data);
                code = static_cast<int>(b.acc & mask);
                b.acc >>= codeSize;
                b.count -= codeSize;
            } while (code == clearCode);
            if (code == endCode) break;
            if (code > endCode) throw EGifError(kInvalidCode);
            if (out < total) bits[out] = static_cast<uint8_t>(code);
            uint64_t lastChunk = chunk[code];
            uint32_t lastLength = 1;
            size_t lastStart = out++;
            for (;;) {
                if (nextFree >= grow && codeSize < 12) {
                    ++codeSize;
                    mask = (uint64_t{1} << codeSize) - 1;
                    grow = codeSize < 12 ? 1 << codeSize : kDictionarySize + 1;
                }
                if (b.count < codeSize) {
                    if (b.end - b.cur >= 8) {
                        b.acc |= LoadLE64(b.cur) << b.count;
                        b.cur += (63 - b.count) >> 3;
                        b.count |= 56;
                    } else {
                        b = MoreBits(b, codeSize, data);
                    }
                }
                code = static_cast<int>(b.acc & mask);
                b.acc >>= codeSize;
                b.count -= codeSize;
                uint64_t codeChunk;
                uint32_t len;
                if (code < nextFree && code != clearCode && code != endCode) {
                    codeChunk = chunk[code];
                    len = length[code];
                } else if (code == nextFree) {
                    // The code being defined: the last string and its own first character.
                    codeChunk = Extend(lastChunk, lastLength, lastChunk & 0xFF);
                    len = lastLength + 1;
                } else if (code == clearCode) {
                    break;
                } else if (code == endCode) {
                    more = false;
                    break;
                } else {
                    throw EGifError(kInvalidCode);
                }
                // The new entry: the last string and the first character of this one.
                if (nextFree < kDictionarySize) {
                    chunk[nextFree] = Extend(lastChunk, lastLength, codeChunk & 0xFF);
                    length[nextFree] = static_cast<uint16_t>(lastLength + 1);
                    position[nextFree] = static_cast<uint32_t>(lastStart);
                    ++nextFree;
                }
                if (out <= roomy) {
                    uint8_t* dst = bits + out;
                    StoreChunk(dst, codeChunk);
                    if (len > 8) {
                        // The rest of a long string from where it was written before. Its
                        // last character is the first of what followed it there; for the code
                        // being defined that is the first character just stored.
                        const uint8_t* src = bits + position[code];
                        for (uint32_t i = 8; i < len; i += 16) Copy16(dst + i, src + i);
                    }
                } else if (out < total) {
                    // Near the end: exactly the pixels that fit.
                    const size_t n = std::min<size_t>(len, total - out);
                    uint8_t* dst = bits + out;
                    if (len <= 8) {
                        StoreChunk(dst, codeChunk, n);
                    } else {
                        const uint8_t* src = bits + position[code];
                        for (size_t i = 0; i < n; ++i) dst[i] = src[i];
                    }
                }
                lastChunk = codeChunk;
                lastLength = len;
                lastStart = out;
                out += len;
            }
        }
    } catch (...) {
        if (out < total) std::memset(bits + out, 0, std::min<size_t>(16, total - out));
        throw;
    }
    if (out < total) std::memset(bits + out, 0, std::min<size_t>(16, total - out));
    return b;
}

// Pixels placed row by row: interlaced images, and images whose progress is
// reported at each row's end (report(pass, passCount, row reached)).
template <class TReport>
class TRowPlacement {
public:
    TRowPlacement(uint8_t* bits, int32_t width, int32_t height, bool interlaced, bool progress, TReport report)
        : FBits(bits), FWidth(width), FHeight(height), FTotal(static_cast<size_t>(width > 0 ? width : 0) * static_cast<size_t>(height > 0 ? height : 0)),
          FInterlaced(interlaced), FProgress(progress), FReport(report) {
        if (bits == nullptr || width <= 0 || height <= 0) FRow = height > 0 ? height : 0;
        FRowStart = bits;
    }

    // Places code's string (len characters, the first of them in chunk).
    void Put(TLzwTables& t, uint32_t code, uint64_t chunk, uint32_t len) {
        const uint32_t room = static_cast<uint32_t>(FWidth - FColumn);
        FLast = Here();
        if (FRow < FHeight && len < room) {
            // Whole within the row, which goes on after it. Wide stores may write past
            // the string within its row, where nothing of this row has come yet; with
            // progress calls the row may hold a preview there, so they are exact.
            uint8_t* dst = FRowStart + FColumn;
            const bool wide = !FProgress && len + 16 <= room;
            if (len <= 8) {
                if (wide)
                    StoreChunk(dst, chunk);
                else
                    StoreChunk(dst, chunk, len);
                FColumn += static_cast<int32_t>(len);
                return;
            }
            if (t.Position[code] != kNowhere) {
                const uint8_t* src = FBits + t.Position[code];
                // The wide copy also reads up to 15 bytes past the copy at src, which may
                // stand in a lower row of the image, near its end.
                if (wide && size_t{t.Position[code]} + len + 16 <= FTotal) {
                    // The last character is the first of what followed the copy at src;
                    // for the code being defined that is the first character just stored.
                    StoreChunk(dst, chunk);
                    for (uint32_t i = 8; i < len; i += 16) Copy16(dst + i, src + i);
                } else {
                    std::memcpy(dst, src, len - 1);
                    dst[len - 1] = t.Last[code];
                }
                FColumn += static_cast<int32_t>(len);
                return;
            }
        }
        if (!PlaceSpelt(Spell(t, code, len), len)) FLast = kNowhere;
    }
    // Where the string placed last stands whole, followed by the next one.
    uint32_t LastPosition() const { return FLast; }
    bool Complete() const { return FRow >= FHeight; }

    // When the codes end before the image does: the rows below each data row get its
    // pixels, as each pass's coarse preview has them.
    void FinishEarly() {
        if (!FInterlaced || FRow >= FHeight) return;
        if (FProgress) {
            // Whole rows were filled as they ended; the pixels of the last one are still to copy.
            FillBelow(FRow, FPass, FColumn);
            return;
        }
        // Bytes that wide stores wrote past the last string are cleared again.
        std::memset(FRowStart + FColumn, 0, static_cast<size_t>(std::min(16, FWidth - FColumn)));
        // Data rows before k are whole, row k has its first FColumn pixels. Each one's
        // pixels go into the rows below it that its pass fills, except where those
        // rows' own pixels have come (the rows a pass fills all belong to later passes).
        const int64_t k = DataRowOf(FRow, FHeight);
        for (int64_t r = 0; r <= k; ++r) {
            const int32_t n = r < k ? FWidth : FColumn;
            if (n == 0) continue;
            int p;
            const int32_t y = InterlacedRow(r, FHeight, p);
            const int32_t rows = std::min(kPassFill[p], FHeight - y);
            for (int32_t row = y + 1; row < y + rows; ++row) {
                const int64_t own = DataRowOf(row, FHeight);
                if (own < k) continue;
                const int32_t from = own == k ? FColumn : 0;
                if (n > from) std::memcpy(Line(row) + from, Line(y) + from, static_cast<size_t>(n - from));
            }
        }
    }

private:
    uint8_t* Line(int32_t y) const { return FBits + static_cast<size_t>(y) * static_cast<size_t>(FWidth); }
    uint32_t Here() const { return FRow < FHeight ? static_cast<uint32_t>(FRowStart - FBits) + static_cast<uint32_t>(FColumn) : kNowhere; }
    // Copies the first count pixels of row y into the rows below it that pass fills.
    void FillBelow(int32_t y, int pass, int32_t count) {
        const int32_t rows = std::min(kPassFill[pass], FHeight - y);
        for (int32_t k = 1; k < rows; ++k) std::memcpy(Line(y + k), Line(y), static_cast<size_t>(count));
    }
    void RowDone() {
        FColumn = 0;
        if (!FInterlaced) {
            ++FRow;
            FRowStart += FWidth;
            if (FProgress) FReport(1, 1, FRow);
            return;
        }
        // Rows are filled for the previews only when someone can look at them; a
        // complete image is the de-interlaced one without them.
        if (FProgress) FillBelow(FRow, FPass, FWidth);
        FRow += kPassStep[FPass];
        if (FProgress) FReport(FPass + 1, 4, FRow);
        if (FRow >= FHeight) {
            do {
                ++FPass;
            } while (FPass < 4 && kPassFirst[FPass] >= FHeight);
            FRow = FPass < 4 ? kPassFirst[FPass] : FHeight;
        }
        FRowStart = Line(FRow < FHeight ? FRow : 0);
    }
    // Places a string spelt out in full, cut at the row ends; true when it went
    // whole into one row and that row goes on after it.
    bool PlaceSpelt(const uint8_t* str, uint32_t len) {
        bool whole = true;
        while (len > 0 && FRow < FHeight) {
            const uint32_t n = std::min<uint32_t>(len, static_cast<uint32_t>(FWidth - FColumn));
            std::memcpy(FRowStart + FColumn, str, n);
            str += n;
            len -= n;
            FColumn += static_cast<int32_t>(n);
            if (FColumn == FWidth) {
                RowDone();
                whole = false;
            } else if (len > 0) {
                whole = false;
            }
        }
        return whole && FRow < FHeight;
    }

    uint8_t* FBits;
    int32_t FWidth, FHeight;
    size_t FTotal;
    bool FInterlaced, FProgress;
    TReport FReport;
    int32_t FRow = 0, FColumn = 0;
    int FPass = 0;
    uint8_t* FRowStart;
    uint32_t FLast = kNowhere;
};

// The codes of an image placed row by row. Returns the reader's state after the
// end code; an error, or an end code before the image is full, leaves the pixels
// that an early end leaves.
template <class TPlacement>
TBits DecodeRows(TLzwTables& t, TSubBlockData& data, TPlacement place, int minimumCodeSize) {
    const int clearCode = 1 << minimumCodeSize;
    const int endCode = clearCode + 1;
    for (int i = 0; i < clearCode; ++i) {
        // Roots beyond 255 (minimum code sizes above 8) stand for their low byte.
        t.Chunk[i] = static_cast<uint64_t>(i & 0xFF);
        t.Length[i] = 1;
        t.Last[i] = static_cast<uint8_t>(i);
        t.Prefix[i] = 0;
        t.Position[i] = kNowhere;
    }
    TBits b{0, 0, t.Data, t.Data};
    try {
        for (bool more = true; more;) {
            // A new dictionary: at the start and after each clear code.
            int codeSize = minimumCodeSize + 1;
            uint64_t mask = (uint64_t{1} << codeSize) - 1;
            int nextFree = clearCode + 2;
            int code;
            do {
                if (b.count < codeSize) b = MoreBits(b, codeSize, data);
                code = static_cast<int>(b.acc & mask);
                b.acc >>= codeSize;
                b.count -= codeSize;
            } while (code == clearCode);
            if (code == endCode) break;
            if (code > endCode) throw EGifError(kInvalidCode);
            place.Put(t, static_cast<uint32_t>(code), t.Chunk[code], 1);
            int last = code;
            uint64_t lastChunk = t.Chunk[code];
            uint32_t lastLength = 1;
            for (;;) {
                if ((1 << codeSize) <= nextFree && codeSize < 12) {
                    ++codeSize;
                    mask = (uint64_t{1} << codeSize) - 1;
                }
                if (b.count < codeSize) {
                    if (b.end - b.cur >= 8) {
                        b.acc |= LoadLE64(b.cur) << b.count;
                        b.cur += (63 - b.count) >> 3;
                        b.count |= 56;
                    } else {
                        b = MoreBits(b, codeSize, data);
                    }
                }
                code = static_cast<int>(b.acc & mask);
                b.acc >>= codeSize;
                b.count -= codeSize;
                uint64_t codeChunk;
                uint32_t len;
                if (code < nextFree && code != clearCode && code != endCode) {
                    codeChunk = t.Chunk[code];
                    len = t.Length[code];
                } else if (code == nextFree) {
                    // The code being defined: the last string and its own first character.
                    codeChunk = Extend(lastChunk, lastLength, lastChunk & 0xFF);
                    len = lastLength + 1;
                } else if (code == clearCode) {
                    break;
                } else if (code == endCode) {
                    more = false;
                    break;
                } else {
                    throw EGifError(kInvalidCode);
                }
                // The new entry: the last string and the first character of this one.
                if (nextFree < kDictionarySize) {
                    t.Chunk[nextFree] = Extend(lastChunk, lastLength, codeChunk & 0xFF);
                    t.Length[nextFree] = static_cast<uint16_t>(lastLength + 1);
                    t.Last[nextFree] = static_cast<uint8_t>(codeChunk);
                    t.Prefix[nextFree] = static_cast<uint16_t>(last);
                    t.Position[nextFree] = place.LastPosition();
                    ++nextFree;
                }
                place.Put(t, static_cast<uint32_t>(code), codeChunk, len);
                last = code;
                lastChunk = codeChunk;
                lastLength = len;
            }
        }
    } catch (...) {
        place.FinishEarly();
        throw;
    }
    if (!place.Complete()) place.FinishEarly();
    return b;
}

}  // namespace

TGifDecoder::TGifDecoder() { Reset(); }

TGifDecoder::~TGifDecoder() { InputStream.reset(); }

void TGifDecoder::Reset() {
    ImageAvailable = false;
    Transparent = false;
    InputStream.reset();
}

void TGifDecoder::SetMultiImage(bool value) {
    if (InputStream) throw EGifError(kMultiImageActive);
    MultiImage = value;
}

void TGifDecoder::ReadImageFile(const std::string& fileName, TLxBitmap* image) {
    if (InputStream) throw EGifError(kAlreadyOpen);
    auto stream = std::make_unique<TGifInputFileStream>();
    stream->Open(fileName);
    Reset();
    ReadHeader(*stream);
    InputStream = std::move(stream);
    try {
        ReadToNextImage();
        if (!ImageAvailable) throw EGifError(kNoImage);
        ReadNextImage(image);
    } catch (...) {
        if (!MultiImage) InputStream.reset();
        throw;
    }
    if (!MultiImage) InputStream.reset();
}

void TGifDecoder::ReadHeader(TGifInputFileStream& stream) {
    uint8_t b[kGifHeaderSize];
    if (stream.ReadBytes(b, kGifHeaderSize) < kGifHeaderSize) throw EGifError(kCannotReadHeader);
    if (Verbose) DumpHeader(ParseGifHeader(b));
    if (std::memcmp(b, "GIF8", 4) != 0 || (b[4] != '7' && b[4] != '9') || b[5] != 'a') throw EGifError(kNotGif);

    uint8_t s[kGifScreenDescriptorSize];
    if (stream.ReadBytes(s, kGifScreenDescriptorSize) < kGifScreenDescriptorSize) throw EGifError(kCannotReadScreen);
    GifScreenDescriptor sd = ParseGifScreenDescriptor(s);
    ScreenWidth = sd.screenwidth;
    ScreenHeight = sd.screenheight;
    if (Verbose) DumpScreenDescriptor(sd);

    std::memset(GlobalColorTable, 0, sizeof GlobalColorTable);
    if (!GlobalColorTableFlag(sd)) {
        GlobalColorCount = 0;
        return;
    }
    GlobalColorCount = GlobalColorTableSize(sd);
    for (int i = 0; i < GlobalColorCount; ++i) {
        uint8_t e[3];
        if (stream.ReadBytes(e, 3) < 3) throw EGifError(kGlobalTableShort);
        GlobalColorTable[i] = GifColorTableEntry{e[0], e[1], e[2]};
    }
}

void TGifDecoder::SkipSubBlocks(const char* errorText) {
    TGifInputFileStream& s = *InputStream;
    for (;;) {
        int n = s.ReadByteOrEnd();
        if (n < 0) throw EGifError(errorText);
        if (n == 0) return;
        uint8_t data[255];
        if (s.ReadBytes(data, n) < n) throw EGifError(errorText);
    }
}

void TGifDecoder::ReadToNextImage() {
    TGifInputFileStream& s = *InputStream;
    while (s.MoreData()) {
        int block = s.ReadByteOrEnd();
        if (block < 0) break;
        if (block == 0x21) {
            int label = s.ReadByteOrEnd();
            if (label < 0) break;
            switch (label) {
                case 0x01: {
                    uint8_t b[kGifPlainTextBlockSize];
                    if (s.ReadBytes(b, kGifPlainTextBlockSize) < kGifPlainTextBlockSize) throw EGifError(kPlainTextShort);
                    GifPlainTextBlock ptb = ParseGifPlainTextBlock(b);
                    if (ptb.blocksize != 12) throw EGifError(kPlainTextSize);
                    if (Verbose) DumpPlainTextBlock(ptb);
                    SkipSubBlocks(kPlainTextData);
                    break;
                }
                case 0xF9: {
                    uint8_t b[kGifGraphicControlBlockSize];
                    if (s.ReadBytes(b, kGifGraphicControlBlockSize) < kGifGraphicControlBlockSize) throw EGifError(kControlSize);
                    GifGraphicControlBlock gcb = ParseGifGraphicControlBlock(b);
                    if (gcb.blocksize != 4) throw EGifError(kControlSize);
                    if (Verbose) DumpGraphicControlBlock(gcb);
                    GraphicControlBlock = gcb;
                    if (s.ReadByteOrEnd() != 0) throw EGifError(kControlTerminator);
                    Transparent = TransparentColorFlag(gcb);
                    TransparentIndex = gcb.transparentcolor;
                    break;
                }
                case 0xFE: {
                    // The whole chain of sub-blocks; verbose mode shows the first one.
                    bool first = true;
                    for (;;) {
                        int n = s.ReadByteOrEnd();
                        if (n < 0) throw EGifError(kMissingTrailer);
                        if (n == 0) break;
                        char text[256];
                        if (s.ReadBytes(text, n) < n) throw EGifError(kMissingTrailer);
                        if (Verbose && first) {
                            Trace("{ Comment Extension");
                            Trace("%.*s", n, text);
                            Trace("}");
                        }
                        first = false;
                    }
                    if (Verbose && first) {
                        Trace("{ Comment Extension");
                        Trace("%s", "");
                        Trace("}");
                    }
                    break;
                }
                case 0xFF: {
                    uint8_t b[kGifApplicationBlockSize];
                    if (s.ReadBytes(b, kGifApplicationBlockSize) < kGifApplicationBlockSize) throw EGifError(kApplicationSize);
                    GifApplicationBlock ab = ParseGifApplicationBlock(b);
                    if (ab.blocksize != 11) throw EGifError(kApplicationSize);
                    if (Verbose) {
                        Trace("{ Application Extension");
                        Trace("    Application Name: %.8s", ab.applicationname);
                        Trace("    Application ID: %u %u %u", ab.applicationid[0], ab.applicationid[1], ab.applicationid[2]);
                        Trace("}");
                    }
                    SkipSubBlocks(kApplicationData);
                    break;
                }
                default:
                    throw EGifError(kInvalidExtension);
            }
            continue;
        }
        if (block == 0x2C) {
            ImageAvailable = true;
            return;
        }
        if (block == 0x3B) {
            ImageAvailable = false;
            return;
        }
        throw EGifError(kInvalidBlock);
    }
    throw EGifError(kMissingTrailer);
}

void TGifDecoder::ReadNextImage(TLxBitmap* image) {
    if (!InputStream) throw EGifError(kNoInputStream);
    if (!ImageAvailable) throw EGifError(kNoMoreImages);
    TGifInputFileStream& s = *InputStream;
    TDecodeScope decoding(image);

    // The frame's header: descriptor, colour table, LZW minimum code size.
    uint8_t d[kGifImageDescriptorSize];
    if (s.ReadBytes(d, kGifImageDescriptorSize) < kGifImageDescriptorSize) throw EGifError(kDescriptorShort);
    GifImageDescriptor id = ParseGifImageDescriptor(d);
    if (Verbose) DumpImageDescriptor(id);
    ImageDescriptor = id;
    bool interlaced = InterlaceFlag(id);

    // Entries beyond a short table stay black.
    GifColorTable table{};
    if (LocalColorTableFlag(id)) {
        int count = 1 << (LocalColorTableSize(id) + 1);
        for (int i = 0; i < count; ++i) {
            uint8_t e[3];
            if (s.ReadBytes(e, 3) < 3) throw EGifError(kLocalTableShort);
            table[i] = GifColorTableEntry{e[0], e[1], e[2]};
        }
    } else if (GlobalColorCount == 0) {
        throw EGifError(kNoColorTable);
    } else {
        std::memcpy(table, GlobalColorTable, sizeof(GifColorTableEntry) * static_cast<size_t>(GlobalColorCount));
    }

    const int64_t pixels = static_cast<int64_t>(id.width) * id.height;
    if (pixels > kMaxImageBytes) throw EGifError(kTooLarge);
    int minimumCodeSize = s.ReadByteOrEnd();
    if (minimumCodeSize < 0) throw EGifStreamError(kBeyondData);
    if (minimumCodeSize < 1 || minimumCodeSize > 11) throw EGifError(kInvalidCodeSize);

    // The pixel plan: the frame must fit a store and the decode limit, and the data
    // sub-blocks that follow must be able to fill it. A code of at most 12 bits
    // stands for at most 4096 pixels, so a data byte for at most 2731.
    TDecodeBudget budget;
    if (pixels > 0 && !CheckImageGeometry(id.width, id.height, 8)) throw EGifError(kTooLarge);
    if (!budget.Charge(pixels + static_cast<int64_t>(sizeof(TLzwTables)))) throw EGifError(kTooLarge);
    if (pixels > kLzwSlackPixels) {
        const int64_t enough = (pixels - kLzwSlackPixels + kLzwPixelsPerByte - 1) / kLzwPixelsPerByte;
        const int64_t data = s.SubBlockDataAhead(enough);
        if (!InputCanCover(static_cast<uint64_t>(pixels), static_cast<uint64_t>(data), kLzwPixelsPerByte, kLzwSlackPixels))
            throw EGifStreamError(kBeyondData);
    }

    image->BeginImage(pf8bit, id.width, id.height);
    TColor palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = MakeColor(table[i].red, table[i].green, table[i].blue);
    image->SetPalette(palette, 256, false, 256);

    DecodeImage(image, minimumCodeSize, interlaced);

    if (MultiImage) ReadToNextImage();
}

void TGifDecoder::DecodeImage(TLxBitmap* image, int minimumCodeSize, bool interlaced) {
    TGifInputFileStream& s = *InputStream;
    std::unique_ptr<TLzwTables> lzw(new TLzwTables);
    // A frame without pixels consumes its codes and places nothing.
    const int32_t width = image->GetWidth();
    const int32_t height = image->GetHeight();
    // The codes are decoded into the store as one block: its claim was weighed against the
    // data sub-blocks, so the store is made present at once.
    image->BitmapData->PrepareAllRows();
    uint8_t* const bits = image->BitmapData->Bits;
    const size_t total = bits && width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
    const bool progress = HasProgress();
    TSubBlockData data(s, lzw->Data);
    TBits b;
    // The stream stays out of bit mode while the decoder reads the sub-blocks
    // itself; an error in the codes leaves it in bit mode, as a bit reader would.
    try {
        if (!interlaced && !progress) {
            b = DecodeLinear(*lzw, data, bits, total, minimumCodeSize);
        } else {
            auto report = [this, height](int pass, int passCount, int32_t row) {
                CallProgress(pass, passCount, kProgressText, static_cast<uint32_t>(100 * static_cast<int64_t>(row) / height), true);
            };
            b = DecodeRows(*lzw, data, TRowPlacement<decltype(report)>(bits, width, height, interlaced, progress, report), minimumCodeSize);
        }
    } catch (...) {
        s.BitMode = true;
        throw;
    }
    // The data bit after the end code.
    const int64_t bitsRead = (data.Base() + (b.cur - lzw->Data)) * 8 - b.count;
    if (!data.TerminatorFollows(bitsRead - 1)) throw EGifStreamError(kMissingTerminator);
}

}  // namespace lx
