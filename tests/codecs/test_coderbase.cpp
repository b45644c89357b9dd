/*
 * Tests the buffered byte reader through a stream that hands out its bytes a few at a time, so
 * words, longs and blocks must be put together across refills. Further tests cover bit mode, which
 * blocks byte reads until it is left, and the byte-swap helpers. They also check how a decoder's
 * progress callback clamps the percentage and turns a cancel request into an EGraphicsAbort.
 */
#include <gtest/gtest.h>

#include <vector>

#include "codecs/bitmapimage.h"
#include "codecs/io/inputbytestream.h"

using namespace lx;

namespace {
// A byte stream over memory that refills in small pieces.
class PieceStream : public TInputByteStream {
public:
    // Each FillBuffer copies the next piece into FBuf and points Current and BufferLimit at it;
    // when nothing is left both become null and the end is flagged.
    PieceStream(std::vector<uint8_t> data, size_t piece) : FData(std::move(data)), FPiece(piece) {}
    void FillBuffer() override {
        size_t n = std::min(FPiece, FData.size() - FPos);
        if (n == 0) {
            Current = BufferLimit = nullptr;
            FEnd = true;
            return;
        }
        FBuf.assign(FData.begin() + static_cast<long>(FPos), FData.begin() + static_cast<long>(FPos + n));
        FPos += n;
        Current = FBuf.data();
        BufferLimit = FBuf.data() + n;
        // The end is flagged as soon as the last bytes are handed out. With 15 bytes in pieces of
        // 3, the fifth fill delivers bytes 13 to 15 and sets FEnd, while those bytes are still
        // unread.
        if (n < FPiece || FPos == FData.size()) FEnd = true;
    }
    bool EndReached() override { return FEnd; }
    void ExitBitMode() override { BitMode = false; }
    int fills = 0;

private:
    std::vector<uint8_t> FData, FBuf;
    size_t FPiece, FPos = 0;
    bool FEnd = false;
};
}  // namespace

TEST(InputByteStream, WordsLongsAndBlocksAcrossRefills) {
    // With pieces of 3 bytes, the big-endian long (bytes 5 to 8) spans two refills. After the 8
    // header bytes, 7 bytes (1 to 7) are left: 5 are read, then a request for 10 returns the last
    // 2.
    PieceStream s({0x12, 0x34, 0x34, 0x12, 0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 7}, 3);
    EXPECT_EQ(s.ReadBigEndianWord(), 0x1234);
    EXPECT_EQ(s.ReadLittleEndianWord(), 0x1234);
    EXPECT_EQ(s.ReadBigEndianLong(), 0xDEADBEEFu);
    uint8_t buf[16] = {};
    EXPECT_EQ(s.ReadBytes(buf, 5), 5);
    EXPECT_EQ(buf[4], 5);
    EXPECT_EQ(s.ReadBytes(buf, 10), 2);  // what was left
    EXPECT_EQ(buf[1], 7);
    EXPECT_FALSE(s.MoreData());
    EXPECT_EQ(s.ReadBytes(buf, 10), 0);
    EXPECT_THROW(s.ReadByte(), inputbytestream::EStreamError);
}

TEST(InputByteStream, BitModeRefusesByteReads) {
    PieceStream s({1, 2, 3}, 2);
    s.EnterBitMode(5);
    // The second EnterBitMode leaves the bit position at 5, as the check below shows.
    s.EnterBitMode(0);
    EXPECT_EQ(s.BitPosition, 5);
    try {
        s.ReadByte();
        FAIL();
    } catch (const inputbytestream::EStreamError& e) {
        EXPECT_STREQ(e.what(), "Attempt to read bytes while stream is in bit mode");
    }
    uint8_t b[2];
    EXPECT_THROW(s.ReadBytes(b, 1), inputbytestream::EStreamError);
    EXPECT_THROW(s.ReadBigEndianWord(), inputbytestream::EStreamError);
    // ExitBitMode here only clears the flag; the next byte read still returns the first byte, so
    // entering bit mode consumed nothing.
    s.ExitBitMode();
    EXPECT_EQ(s.ReadByte(), 1);
}

TEST(InputByteStream, NextByteNeverStepsOffTheBuffer) {
    // On an empty buffer it refills without skipping; at the end of the source it stays put.
    PieceStream s({1, 2}, 2);
    s.NextByte();
    ASSERT_NE(s.Current, nullptr);
    EXPECT_EQ(*s.Current, 1);
    s.NextByte();
    EXPECT_EQ(*s.Current, 2);
    s.NextByte();
    EXPECT_EQ(s.Current, nullptr);
    s.NextByte();
    EXPECT_EQ(s.Current, nullptr);
    EXPECT_FALSE(s.MoreData());
}

TEST(InputByteStream, ByteOrder) {
    EXPECT_EQ(SwapLong(0x11223344u), 0x44332211u);
    EXPECT_EQ(SwapWord(0xABCD), 0xCDAB);
}

namespace {
struct ProgressLog {
    std::vector<uint32_t> percents;
    bool cancelAt = false;
};
// Records each percentage and hands back the log's cancel flag, so one log can first watch and
// then cancel.
void Record(TBitmapImageCoder*, void* data, int32_t, int32_t, const std::string&, uint32_t percent, bool& cancel) {
    auto* log = static_cast<ProgressLog*>(data);
    log->percents.push_back(percent);
    cancel = log->cancelAt;
}
class TestCoder : public TBitmapImageDecoder {
public:
    // Reports pass 1 of 1 and passes clamp on, so the clamping behaviour can be tested from
    // outside.
    void Step(uint32_t percent, bool clamp) { CallProgress(1, 1, "Test", percent, clamp); }
};
}  // namespace

TEST(CoderBase, ProgressClampAndCancel) {
    TestCoder c;
    c.Step(50, true);  // no callback: nothing happens
    ProgressLog log;
    c.SetProgressFunction(Record, &log);
    // With clamping, 250 is reported as 100; without it, 250 passes through unchanged. That gives
    // the expected log {100, 250}.
    c.Step(250, true);
    c.Step(250, false);
    EXPECT_EQ(log.percents, (std::vector<uint32_t>{100, 250}));
    log.cancelAt = true;
    try {
        // Once the callback sets cancel, CallProgress raises EGraphicsAbort with an empty message.
        c.Step(10, true);
        FAIL();
    } catch (const EGraphicsAbort& e) {
        EXPECT_STREQ(e.what(), "");
    }
    TLxBitmap b;
    EXPECT_THROW(c.ReadImageFile("x", &b), Exception);
}
