// The GIF decoder against frames its file cannot fill: a frame is sized only when
// the data sub-blocks that follow its descriptor could fill it at LZW's best (a
// 12-bit code for at most 4096 pixels) and when it fits the thread's decode limit.
#include <gtest/gtest.h>

#include <algorithm>

#include "codecs/gif/gifdecoder.h"
#include "core/imagegeometry.h"
#include "picture/lxpicture.h"
#include "tests/common/testutil.h"
#include "tests/gif/giftestutil.h"

namespace lx {
namespace {

using test::GifBuilder;

const char* const kBeyondData = "GIF: Attempt to read bits beyond compressed data";
const char* const kTooLarge = "GIF image too large";

// The message of the exception one load raises; "" when the file loads.
template <class Load>
std::string Refusal(Load load) {
    try {
        load();
    } catch (const EGraphicsException& e) {
        return e.what();
    }
    return "";
}

std::string DecodeAllFrames(const std::string& path) {
    return Refusal([&] { test::OurFrames(path); });
}

std::string LoadPicture(const std::string& path) {
    return Refusal([&] {
        TLxPicture picture;
        picture.LoadFromFile(path);
    });
}

// Files of tests/data/gif/hostile (made by make_hostile.py): each claims a frame of
// hundreds of megabytes to 2 GB from a few bytes of codes. Refused before the
// bitmap is sized, whole-file, frame by frame and through the picture; under a
// lowered decode limit by their size alone.
TEST(GifLimits, HostileFilesAreRefused) {
    const std::vector<std::string> files = test::ListFiles(test::DataPath("gif/hostile"), ".gif");
    ASSERT_EQ(files.size(), 5u);
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        EXPECT_LT(test::ReadBytes(path).size(), 4096u);
        EXPECT_EQ(DecodeAllFrames(path), kBeyondData);
        EXPECT_EQ(LoadPicture(path), kBeyondData);
        TGifDecoder decoder;
        TLxBitmap bitmap;
        bitmap.BeginImage(pf8bit, 3, 2);
        EXPECT_THROW(decoder.ReadImageFile(path, &bitmap), EGifStreamError);
        EXPECT_FALSE(decoder.HasInputStream());
        EXPECT_EQ(bitmap.GetWidth(), 3);  // never sized for the claim
        {
            TDecodeMemoryLimit limit(int64_t{8} << 20);
            EXPECT_EQ(DecodeAllFrames(path), kTooLarge);
            EXPECT_EQ(LoadPicture(path), kTooLarge);
        }
    }
}

// The densest code stream there is: one colour, every code the entry being defined
// (one pixel longer than the last), then the longest entry over and over.
struct DenseStream {
    std::vector<uint8_t> blocks;
    int64_t pixels = 0;
    size_t dataBytes = 0;
};

DenseStream Densest(int minCodeSize, int repeats, int colour) {
    const int clear = 1 << minCodeSize;
    std::vector<std::pair<int, int>> codes;
    int size = minCodeSize + 1, next = clear + 2;
    codes.push_back({clear, size});
    codes.push_back({colour, size});
    DenseStream s;
    int64_t length = 1;
    s.pixels = 1;
    for (; next < 4096; ++next) {
        if ((1 << size) <= next && size < 12) ++size;
        codes.push_back({next, size});
        s.pixels += ++length;
    }
    for (int i = 0; i < repeats; ++i) {
        codes.push_back({4095, 12});
        s.pixels += length;
    }
    codes.push_back({clear + 1, 12});
    auto data = test::PackCodes(codes);
    s.dataBytes = data.size();
    s.blocks = test::SubBlocks(data);
    return s;
}

// The bound is one the densest stream keeps to: its frame decodes whole, while a
// frame just past what its bytes could hold is refused.
TEST(GifLimits, DensestStreamDecodesAndNothingBeyondIt) {
    for (int minCodeSize : {1, 2, 8}) {
        SCOPED_TRACE(minCodeSize);
        const DenseStream s = Densest(minCodeSize, 3000, 1);
        const double perByte = static_cast<double>(s.pixels) / static_cast<double>(s.dataBytes);
        EXPECT_GT(perByte, 1900.0);
        EXPECT_LT(perByte, 2731.0);

        const int width = 4000;
        const int height = static_cast<int>(s.pixels / width);
        auto fits = GifBuilder().Header("89a", width, height, 4).ImageRaw(0, 0, width, height, 0, 0, minCodeSize, s.blocks).Trailer().Data;
        TGifDecoder decoder;
        TLxBitmap bitmap;
        decoder.ReadImageFile(test::WriteTemp("densest.gif", fits), &bitmap);
        ASSERT_EQ(bitmap.GetHeight(), height);
        const uint8_t* bits = bitmap.BitmapData->Bits;
        EXPECT_EQ(std::count(bits, bits + static_cast<size_t>(width) * height, 1), static_cast<int64_t>(width) * height);

        const int64_t beyond = static_cast<int64_t>(s.dataBytes) * 2731 + 4096 + 1;
        const int wide = 65535;
        const int tall = static_cast<int>((beyond + wide - 1) / wide);
        auto claims = GifBuilder().Header("89a", 1, 1, 4).ImageRaw(0, 0, wide, tall, 0, 0, minCodeSize, s.blocks).Trailer().Data;
        EXPECT_EQ(DecodeAllFrames(test::WriteTemp("beyond.gif", claims)), kBeyondData);
    }
}

// Small frames decode whatever their data (an end code alone leaves them blank);
// a frame of 4097 pixels or more needs at least one data byte.
TEST(GifLimits, SmallFramesNeedNoData) {
    auto endOnly = test::SubBlocks(test::PackCodes({{256, 9}, {257, 9}}));
    auto frame = [&](int w, int h, const std::vector<uint8_t>& blocks) {
        return test::WriteTemp("small.gif", GifBuilder().Header("89a", w, h, 4).ImageRaw(0, 0, w, h, 0, 0, 8, blocks).Trailer().Data);
    };
    EXPECT_EQ(DecodeAllFrames(frame(64, 64, endOnly)), "");
    EXPECT_EQ(DecodeAllFrames(frame(64, 64, {0})), kBeyondData);  // no codes at all: as before
    EXPECT_EQ(DecodeAllFrames(frame(4097, 1, {0})), kBeyondData);
    EXPECT_EQ(DecodeAllFrames(frame(4097, 1, endOnly)), "");
}

// A frame lies anywhere on or off its logical screen: the bitmap is the frame's own
// size, so its position costs nothing and is kept as giflib keeps it.
TEST(GifLimits, FramesOutsideTheScreenKeepTheirPlace) {
    std::vector<uint8_t> px(20);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i % 4);
    auto data = GifBuilder().Header("89a", 16, 16, 4).Image(4, 5, px).Image(4, 5, px, 0, false, 60000, 65000).Trailer().Data;
    const std::string path = test::WriteTemp("outside.gif", data);
    auto ours = test::OurFrames(path);
    std::vector<test::GifFrame> ref;
    ASSERT_TRUE(test::GiflibFrames(path, ref));
    ASSERT_EQ(ours.size(), 2u);
    ASSERT_EQ(ref.size(), 2u);
    EXPECT_EQ(ours[1].left, 60000);
    EXPECT_EQ(ours[1].top, 65000);
    EXPECT_EQ(ours[1].left, ref[1].left);
    EXPECT_EQ(ours[1].top, ref[1].top);
    EXPECT_EQ(ours[1].indices, ref[1].indices);
}

// An honest 12-megapixel image made by ImageMagick decodes within a 64 MB limit,
// as giflib reads it; a limit below its size refuses it.
TEST(GifLimits, LargeImageWithinLimit) {
    if (!test::HaveProgram("convert")) GTEST_SKIP() << "no ImageMagick";
    const std::string path = test::TempPath("large.gif");
    ASSERT_EQ(test::Run("convert -size 4000x3000 gradient:red-blue +dither -colors 256 '" + path + "'"), 0);
    {
        TDecodeMemoryLimit limit(int64_t{64} << 20);
        TLxPicture picture;
        ASSERT_NO_THROW(picture.LoadFromFile(path));
        ASSERT_EQ(picture.Bitmap->GetWidth(), 4000);
        ASSERT_EQ(picture.Bitmap->GetHeight(), 3000);
        std::vector<test::GifFrame> ref;
        ASSERT_TRUE(test::GiflibFrames(path, ref));
        EXPECT_TRUE(test::FrameFromBitmap(*picture.Bitmap, 0, 0).indices == ref[0].indices);
    }
    TDecodeMemoryLimit small(int64_t{8} << 20);
    EXPECT_EQ(LoadPicture(path), kTooLarge);
}

// The count of data ahead walks the chain of sub-blocks without moving the stream,
// whatever the fill size, across fills and over a chain the file cuts short.
TEST(GifInputFileStream, SubBlockDataAheadLeavesTheStreamInPlace) {
    const std::string whole = test::WriteTemp("chain.bin", {9, 3, 'a', 'b', 'c', 2, 'd', 'e', 0, 'X'});
    const std::string cut = test::WriteTemp("cut.bin", {9, 3, 'a', 'b', 'c', 200, 'd', 'e'});
    for (int bufferSize : {1, 2, 3, 4, 5, 16, 0}) {
        SCOPED_TRACE(bufferSize);
        TGifInputFileStream s(bufferSize);
        s.Open(whole);
        EXPECT_EQ(s.ReadByte(), 9);
        EXPECT_EQ(s.BytesLeft(), 9);
        EXPECT_EQ(s.SubBlockDataAhead(100), 5);
        EXPECT_EQ(s.SubBlockDataAhead(3), 3);
        EXPECT_EQ(s.SubBlockDataAhead(4), 5);
        EXPECT_EQ(s.Tell(), 1);
        EXPECT_EQ(s.BytesLeft(), 9);
        uint8_t rest[9];
        ASSERT_EQ(s.ReadBytes(rest, 9), 9);
        EXPECT_EQ(std::vector<uint8_t>(rest, rest + 9), (std::vector<uint8_t>{3, 'a', 'b', 'c', 2, 'd', 'e', 0, 'X'}));
        EXPECT_FALSE(s.MoreData());

        s.Open(cut);
        EXPECT_EQ(s.ReadByte(), 9);
        EXPECT_EQ(s.SubBlockDataAhead(100), 5);  // "abc" and the two bytes there are of the second block
        EXPECT_EQ(s.ReadByte(), 3);
    }
}

}  // namespace
}  // namespace lx
