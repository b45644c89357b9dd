// The byte and bit readers under the decoders: one end-of-data rule, bounds that hold.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "base/bitreader.h"
#include "base/boundedreader.h"
#include "base/bytes.h"
#include "base/streams.h"
#include "tests/common/testutil.h"

using namespace lx;

namespace {
class ETestError : public Exception {
public:
    using Exception::Exception;
};

std::vector<uint8_t> Ramp(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
    return v;
}
}  // namespace

TEST(Bytes, BothOrdersAndRunTimeChoice) {
    const uint8_t b[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(LoadLE16(b), 0x3412);
    EXPECT_EQ(LoadBE16(b), 0x1234);
    EXPECT_EQ(LoadLE32(b), 0x78563412u);
    EXPECT_EQ(LoadBE32(b), 0x12345678u);
    EXPECT_EQ(Load32(b, TByteOrder::BigEndian), 0x12345678u);
    EXPECT_EQ(Load16(b, TByteOrder::LittleEndian), 0x3412);
    uint8_t o[4];
    StoreBE32(o, 0xA1B2C3D4u);
    EXPECT_EQ(LoadBE32(o), 0xA1B2C3D4u);
    StoreLE32(o, 0xA1B2C3D4u);
    EXPECT_EQ(LoadLE32(o), 0xA1B2C3D4u);
    EXPECT_EQ(Swap32(0x11223344u), 0x44332211u);
    EXPECT_EQ(Swap16(0x1122), 0x2211);
}

// The same reads over memory and over a stream, including reads that cross the
// stream reader's window and reads larger than it.
TEST(BoundedReader, MemoryAndStreamAgree) {
    const std::vector<uint8_t> data = Ramp(200000);
    TMemoryStream stream(data.data(), data.size());
    stream.Seek(10, soFromBeginning);
    TBoundedReader fromStream(stream);
    TBoundedReader fromMemory(data.data() + 10, data.size() - 10);
    for (TBoundedReader* r : {&fromStream, &fromMemory}) {
        EXPECT_EQ(r->Size(), 199990);
        EXPECT_EQ(r->U8(), data[10]);
        EXPECT_EQ(r->LE16(), LoadLE16(&data[11]));
        EXPECT_EQ(r->BE32(), LoadBE32(&data[13]));
        r->Order = TByteOrder::BigEndian;
        EXPECT_EQ(r->U16(), LoadBE16(&data[17]));
        r->Skip(65534 - 9);
        EXPECT_EQ(r->LE32(), LoadLE32(&data[10 + 65534]));  // across the window edge
        std::vector<uint8_t> big(100000);
        r->Read(big.data(), big.size());
        EXPECT_TRUE(std::equal(big.begin(), big.end(), data.begin() + 10 + 65538));
        EXPECT_EQ(r->Position(), 65538 + 100000);
        r->Seek(3);
        EXPECT_EQ(r->U8(), data[13]);
        r->Seek(r->Size());
        EXPECT_TRUE(r->AtEnd());
    }
}

// A shortfall raises the owner's exception with its message and nothing else; the
// Try variants only answer false.
TEST(BoundedReader, ShortfallRaisesTheOwnersError) {
    const std::vector<uint8_t> data = Ramp(5);
    TBoundedReader r(data.data(), data.size());
    r.SetShortfall<ETestError>("Premature end");
    r.Skip(3);
    uint8_t buf[8];
    EXPECT_FALSE(r.TryRead(buf, 3));
    EXPECT_EQ(r.Position(), 3);  // nothing consumed
    EXPECT_EQ(r.TryTake(4), nullptr);
    EXPECT_FALSE(r.TrySkip(3));
    EXPECT_FALSE(r.TrySeek(6));
    EXPECT_FALSE(r.TrySeek(-1));
    try {
        r.LE32();
        FAIL() << "no exception";
    } catch (const ETestError& e) {
        EXPECT_STREQ(e.what(), "Premature end");
    }
    EXPECT_THROW(r.Seek(6), ETestError);
    EXPECT_THROW(r.Skip(-1), ETestError);
    EXPECT_EQ(r.ReadSome(buf, 8), 2u);
    uint8_t b;
    EXPECT_FALSE(r.TryU8(b));
    EXPECT_THROW(r.U8(), ETestError);

    TBoundedReader plain(data.data(), 0);
    EXPECT_THROW(plain.U8(), EReadError);
}

// A limit bounds the reader inside a longer stream, and the stream is left at the first
// byte not consumed, whatever the reader had buffered.
TEST(BoundedReader, LimitAndStreamPositionAfterwards) {
    const std::vector<uint8_t> data = Ramp(1000);
    TMemoryStream stream(data.data(), data.size());
    stream.Seek(100, soFromBeginning);
    {
        TBoundedReader r(stream, 50);
        EXPECT_EQ(r.Size(), 50);
        r.Skip(20);
        EXPECT_EQ(r.U8(), data[120]);
        EXPECT_FALSE(r.TrySkip(30));
        EXPECT_EQ(r.Remaining(), 29);
    }
    EXPECT_EQ(stream.Position(), 121);
}

// A huge claimed read is refused before anything is allocated for it.
TEST(BoundedReader, HugeClaimsFailCheaply) {
    const std::vector<uint8_t> data = Ramp(16);
    TMemoryStream stream(data.data(), data.size());
    TBoundedReader r(stream);
    EXPECT_EQ(r.TryTake(size_t{1} << 40), nullptr);
    EXPECT_EQ(r.Peek(size_t{1} << 40), nullptr);
    EXPECT_THROW(r.Skip(int64_t{1} << 50), EReadError);
    EXPECT_EQ(r.Position(), 0);
}

TEST(Cursors, NeverPassTheirBounds) {
    const std::vector<uint8_t> in = Ramp(10);
    std::vector<uint8_t> out(8, 0xEE);
    TInCursor ic(in.data(), in.size());
    TOutCursor oc(out.data(), 6);
    EXPECT_EQ(oc.Fill(0xAA, 2), 2u);
    EXPECT_EQ(oc.CopyFrom(ic, 100), 4u);  // room for four
    EXPECT_TRUE(oc.Full());
    EXPECT_FALSE(oc.Put(1));
    EXPECT_EQ(oc.Fill(1, 5), 0u);
    EXPECT_EQ(out[6], 0xEE);
    EXPECT_EQ(out[7], 0xEE);
    EXPECT_EQ(ic.Left(), 6u);
    EXPECT_EQ(ic.Skip(100), 6u);
    uint8_t b;
    EXPECT_FALSE(ic.Get(b));

    // A back reference repeats bytes already written and never reaches before the start.
    std::vector<uint8_t> lz(10, 0);
    TOutCursor w(lz.data(), lz.size());
    w.Put('a');
    w.Put('b');
    EXPECT_EQ(w.CopyBack(lz.data(), 2, 5), 5u);
    EXPECT_EQ(std::string(lz.begin(), lz.begin() + 7), "abababa");
    EXPECT_EQ(w.CopyBack(lz.data(), 8, 1), 0u);
    EXPECT_EQ(w.CopyBack(lz.data(), 0, 1), 0u);
    EXPECT_EQ(w.CopyBack(lz.data(), 1, 50), 3u);
}

TEST(BitReaders, BothBitOrdersAndOverrun) {
    const uint8_t data[3] = {0xB4, 0x5C, 0xF1};  // 10110100 01011100 11110001
    TBitReaderMSB m(data, 3);
    EXPECT_EQ(m.Get(3), 0b101u);
    EXPECT_EQ(m.Peek(7), 0b1010001u);
    EXPECT_EQ(m.Get(9), 0b101000101u);
    m.AlignToByte();
    EXPECT_EQ(m.BitsLeft(), 8u);
    uint32_t v;
    EXPECT_TRUE(m.Read(8, v));
    EXPECT_EQ(v, 0xF1u);
    EXPECT_TRUE(m.Exhausted());
    EXPECT_FALSE(m.Overrun());
    EXPECT_FALSE(m.Read(4, v));  // zeros past the end
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(m.Overrun());

    TBitReaderLSB l(data, 3);
    EXPECT_EQ(l.Get(3), 0b100u);
    EXPECT_EQ(l.Get(9), (0xB4u >> 3) | ((0x5Cu & 0xF) << 5));
    EXPECT_EQ(l.Get(12), (0x5Cu >> 4) | (0xF1u << 4));
    EXPECT_FALSE(l.Overrun());
    EXPECT_EQ(l.Get(32), 0u);
    EXPECT_TRUE(l.Overrun());

    // Long reads across many refills give the bytes back in order.
    const std::vector<uint8_t> ramp = Ramp(1000);
    TBitReaderMSB mm(ramp.data(), ramp.size());
    TBitReaderLSB ll(ramp.data(), ramp.size());
    for (size_t i = 0; i < ramp.size(); i += 4) {
        EXPECT_EQ(mm.Get(32), LoadBE32(&ramp[i]));
        EXPECT_EQ(ll.Get(32), LoadLE32(&ramp[i]));
    }
    EXPECT_FALSE(mm.Overrun());
    EXPECT_FALSE(ll.Overrun());

    TBitReaderMSB empty(nullptr, 0);
    EXPECT_EQ(empty.Get(5), 0u);
    EXPECT_TRUE(empty.Overrun());
}
