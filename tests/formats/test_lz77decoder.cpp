// The deflate decoder over zlib: strips that each begin a stream, one stream fed in
// pieces, the end of a stream and damaged data ending the decoding quietly, a decoder
// that never raises from its end, and libtiff's deflate strips.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "formats/lz77decoder.h"
#include "tests/common/testutil.h"
#include "tests/formats/tifforacle.h"

using namespace lx;
using namespace lx::test;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Compress(const Bytes& data, int level = 6) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level), Z_OK);
    out.resize(size);
    return out;
}

Bytes Pattern(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(rng() % 5 ? i / 7 : rng());
    return b;
}

// One Decode call; returns how far Source and Dest moved.
std::pair<size_t, size_t> Feed(TLZ77Decoder& d, const Bytes& in, size_t inOffset, size_t inCount, Bytes& out,
                               size_t outOffset, size_t outCount) {
    const uint8_t* src = in.data() + inOffset;
    uint8_t* dst = out.data() + outOffset;
    d.Decode(src, dst, static_cast<int32_t>(inCount), static_cast<int32_t>(outCount));
    return {static_cast<size_t>(src - (in.data() + inOffset)), static_cast<size_t>(dst - (out.data() + outOffset))};
}

}  // namespace

static_assert(!std::is_copy_constructible_v<TLZ77Decoder> && !std::is_move_constructible_v<TLZ77Decoder>,
              "zlib keeps a pointer to the decoder's stream record");

// With automatic reset every Decode is a stream of its own (TIFF strips).
TEST(LZ77Decoder, AutoResetDecodesEachStrip) {
    const Bytes a = Pattern(5000, 1), b = Pattern(3000, 2);
    const Bytes za = Compress(a), zb = Compress(b);
    TLZ77Decoder d(Z_PARTIAL_FLUSH, true);
    d.DecodeInit();
    Bytes out(a.size());
    auto moved = Feed(d, za, 0, za.size(), out, 0, out.size());
    EXPECT_EQ(out, a);
    EXPECT_EQ(moved, std::make_pair(za.size(), a.size()));
    EXPECT_EQ(d.ZLibResult, Z_STREAM_END);
    out.assign(b.size(), 0);
    Feed(d, zb, 0, zb.size(), out, 0, out.size());
    EXPECT_EQ(out, b);
    d.DecodeEnd();
}

// Without it, successive calls continue one stream (the PNG reader's way: input in
// pieces, output in rows), and the counts of what is left tell the caller where it is.
TEST(LZ77Decoder, OneStreamInPieces) {
    const Bytes data = Pattern(20000, 3);
    const Bytes z = Compress(data);
    TLZ77Decoder d(Z_PARTIAL_FLUSH, false);
    d.DecodeInit();
    Bytes out(data.size());
    size_t in = 0, done = 0;
    const size_t piece = 100, row = 333;
    while (done < data.size() && d.ZLibResult == Z_OK) {
        if (d.AvailableInput() == 0) {
            const size_t n = std::min(piece, z.size() - in);
            auto moved = Feed(d, z, in, n, out, done, std::min(row, data.size() - done));
            in += moved.first;
            done += moved.second;
        } else {
            const size_t pending = d.AvailableInput();
            auto moved = Feed(d, z, in, pending, out, done, std::min(row, data.size() - done));
            in += moved.first;
            done += moved.second;
        }
    }
    EXPECT_EQ(done, data.size());
    EXPECT_EQ(out, data);
    d.DecodeEnd();
}

// After the end of the stream or an error, a decoder without reset decodes nothing
// more and leaves the pointers; nothing raises.
TEST(LZ77Decoder, EndedOrDamagedStreamsDecodeNothingMore) {
    const Bytes data = Pattern(1000, 4);
    const Bytes z = Compress(data);
    {
        TLZ77Decoder d(Z_FINISH, false);
        d.DecodeInit();
        Bytes out(data.size() + 10, 0xEE);
        Feed(d, z, 0, z.size(), out, 0, data.size());
        EXPECT_EQ(d.ZLibResult, Z_STREAM_END);
        EXPECT_EQ(Feed(d, z, 0, z.size(), out, data.size(), 10), std::make_pair(size_t{0}, size_t{0}));
        EXPECT_EQ(out[data.size()], 0xEE);
    }
    {
        Bytes bad = z;
        bad[0] = 0x77;  // not a zlib header
        TLZ77Decoder d(Z_PARTIAL_FLUSH, false);
        d.DecodeInit();
        Bytes out(data.size());
        Feed(d, bad, 0, bad.size(), out, 0, out.size());
        EXPECT_LT(d.ZLibResult, 0);
        const int failed = d.ZLibResult;
        EXPECT_EQ(Feed(d, z, 0, z.size(), out, 0, out.size()), std::make_pair(size_t{0}, size_t{0}));
        EXPECT_EQ(d.ZLibResult, failed);
    }
    {
        // A truncated stream: what is there decodes, the rest of the room stays.
        TLZ77Decoder d(Z_PARTIAL_FLUSH, true);
        d.DecodeInit();
        Bytes out(data.size(), 0xEE);
        const auto moved = Feed(d, z, 0, z.size() / 2, out, 0, out.size());
        EXPECT_GT(moved.second, 0u);
        EXPECT_LT(moved.second, data.size());
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(moved.second), data.begin()));
    }
}

// A stream whose Adler-32 check is wrong gives the same bytes either way; it ends in an
// error only when the decoder checks the data, and a decoder that does not check keeps not
// checking across its resets.
TEST(LZ77Decoder, CheckOfTheDataCanBeLeftOut) {
    const Bytes data = Pattern(4000, 6);
    Bytes z = Compress(data);
    z.back() ^= 1;
    for (bool check : {true, false}) {
        TLZ77Decoder d(Z_PARTIAL_FLUSH, true);
        d.CheckData = check;
        d.DecodeInit();
        for (int strip = 0; strip < 3; ++strip) {
            Bytes out(data.size());
            EXPECT_EQ(Feed(d, z, 0, z.size(), out, 0, out.size()).second, data.size());
            EXPECT_EQ(out, data);
            EXPECT_EQ(d.ZLibResult, check ? Z_DATA_ERROR : Z_STREAM_END) << check << " strip " << strip;
        }
    }
}

// The end of the decoder releases zlib's state once, whatever came before, and never
// raises; a decoder used without a start decodes nothing.
TEST(LZ77Decoder, EndsOnceAndNeverRaises) {
    const Bytes z = Compress(Pattern(100, 5));
    Bytes out(100);
    {
        TLZ77Decoder d(Z_PARTIAL_FLUSH, true);
        EXPECT_NO_THROW(d.DecodeEnd());
        EXPECT_EQ(Feed(d, z, 0, z.size(), out, 0, out.size()), std::make_pair(size_t{0}, size_t{0}));
        EXPECT_NE(d.ZLibResult, Z_OK);
    }
    {
        TLZ77Decoder d(Z_PARTIAL_FLUSH, true);
        d.DecodeInit();
        d.DecodeInit();  // a second start releases the first
        Feed(d, z, 0, z.size(), out, 0, out.size());
        EXPECT_NO_THROW(d.DecodeEnd());
        EXPECT_NO_THROW(d.DecodeEnd());
    }
    {
        // Left to the destructor, also while an exception unwinds.
        try {
            TLZ77Decoder d(Z_FINISH, false);
            d.DecodeInit();
            throw std::runtime_error("reader failed");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_STREQ(graphiccompression::vxslz77error, "LZ77 decompression error.");
}

// libtiff's deflate strips (generated and from the corpus) through one decoder with
// automatic reset, as the TIFF reader uses it.
TEST(LZ77Decoder, LibtiffStrips) {
    std::vector<std::string> files;
    for (int n = 0; n < 3; ++n) {
        const uint32_t w = 300 + 77 * n, h = 200, spp = n == 1 ? 3 : 1;
        Bytes px = Pattern(static_cast<size_t>(w) * h * spp, 10 + n);
        TTiffWriteOptions options;
        options.Compression = n == 2 ? 32946 : 8;
        options.RowsPerStrip = n == 0 ? 0 : 16;
        TTiffStrips strips;
        const std::string path = TempPath("zip" + std::to_string(n) + ".tif");
        ASSERT_TRUE(TiffRoundTrip(path, w, h, 8, static_cast<uint16_t>(spp), px, options, strips));
        files.push_back(path);
    }
    if (HaveCorpus())
        for (const std::string& path : CorpusTiffFiles()) files.push_back(path);
    int checked = 0;
    for (const std::string& path : files) {
        TTiffStrips strips;
        if (!TiffReadStrips(path, strips) || (strips.Compression != 8 && strips.Compression != 32946) ||
            strips.Predictor != 1)
            continue;
        ++checked;
        TLZ77Decoder d(Z_PARTIAL_FLUSH, true);
        d.DecodeInit();
        for (size_t s = 0; s < strips.Raw.size(); ++s) {
            if (!strips.DecodedOK[s]) continue;
            Bytes out(strips.Decoded[s].size(), 0);
            const Bytes raw = CodecBytes(strips, s);
            Feed(d, raw, 0, raw.size(), out, 0, out.size());
            EXPECT_EQ(out, strips.Decoded[s]) << path << " strip " << s;
        }
        d.DecodeEnd();
    }
    EXPECT_GE(checked, 5);
}
