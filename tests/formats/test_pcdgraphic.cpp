// The Photo CD reader on files made by the test: its signature test and header facts, the
// quarter turns, the overview pack, a stream that does not start at its beginning, and
// files that end before their planes. (Every made file is also compared pixel for pixel in
// the decoder harness, test_pcdcorpus.cpp.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/streams.h"
#include "formats/pcdgraphic.h"
#include "tests/common/testutil.h"
#include "tests/formats/pcdsample.h"
#include "tests/formats/readertestutil.h"

namespace lx {
namespace {

using Bytes = std::vector<uint8_t>;
namespace pcd = test::pcd;

using TRecordingPCD = test::TPhaseRecorder<TPCDGraphic>;

TEST(PcdGraphic, SignatureTest) {
    const auto canLoad = test::CanLoadBytes<TPCDGraphic>;
    Bytes pack(6145, 0);
    std::memcpy(&pack[2048], "PCD", 3);
    EXPECT_TRUE(canLoad(pack));
    EXPECT_FALSE(canLoad(Bytes(pack.begin(), pack.begin() + 6144))) << "more than 6144 bytes must remain";
    Bytes overview(6145, 0);
    std::memcpy(overview.data(), "PCD_OPA", 7);
    EXPECT_TRUE(canLoad(overview));
    EXPECT_FALSE(canLoad(Bytes(6145, 0)));
    EXPECT_FALSE(canLoad(Bytes(2050, 0)));

    const std::string path = test::TempPath("sig.pcd");
    test::WriteBytes(path, pack);
    EXPECT_TRUE(TPCDGraphic::CanLoad(path));
}

TEST(PcdGraphic, HeaderFacts) {
    struct Case {
        uint32_t index;
        int rotation;
        bool overview;
        uint32_t width, height;
        TCompressionType coding;
    } cases[] = {
        {0, 0, false, 192, 128, ctNone},  {2, 0, false, 768, 512, ctNone},  {2, 1, false, 512, 768, ctNone},
        {2, 2, false, 768, 512, ctNone},  {3, 3, false, 1024, 1536, ctPCDHuffmann}, {5, 0, false, 6144, 4096, ctPCDHuffmann},
        {9, 0, false, 6144, 4096, ctPCDHuffmann}, {4, 0, true, 192, 128, ctNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Bytes b(6144, 0);
        if (c.overview)
            std::memcpy(b.data(), "PCD_OPA", 7);
        else
            std::memcpy(&b[2048], "PCD_IPI", 7);
        b[3586] = static_cast<uint8_t>(c.rotation | 0xFC);  // the rotation is in the low two bits
        b[10] = 0x01;
        b[11] = 0x02;
        TReadOnlyMemoryStream s(b.data(), b.size());
        TPCDGraphic g;
        ASSERT_TRUE(g.ReadImageProperties(s, c.index));
        const TImageProperties& ip = g.ImageProperties;
        EXPECT_EQ(ip.Overview, c.overview);
        EXPECT_EQ(ip.Rotate, c.rotation);
        EXPECT_EQ(ip.Width, c.width);
        EXPECT_EQ(ip.Height, c.height);
        EXPECT_EQ(ip.ColorScheme, csPhotoYCC);
        EXPECT_EQ(ip.BitsPerSample, 8);
        EXPECT_EQ(ip.SamplesPerPixel, 3);
        EXPECT_EQ(ip.BitsPerPixel, 24);
        EXPECT_EQ(ip.Compression, c.coding);
        EXPECT_EQ(ip.ImageCount, 0x0102);
    }
    // Fewer than 6144 bytes: the stream's read error; no signature: False.
    Bytes shortFile(6143, 0);
    TReadOnlyMemoryStream s(shortFile.data(), shortFile.size());
    TPCDGraphic g;
    EXPECT_THROW(g.ReadImageProperties(s, 2), EReadError);
    Bytes none(6144, 0);
    TReadOnlyMemoryStream n(none.data(), none.size());
    EXPECT_FALSE(g.ReadImageProperties(n, 2));
}

// A quarter turn to the left: the top row holds the right-most column, top to bottom; to
// the right: the top row holds the left-most column, bottom to top.
TEST(PcdGraphic, QuarterTurns) {
    TPCDGraphic upright, left, right;
    test::LoadInto(upright, pcd::Make(0));
    test::LoadInto(left, pcd::Make(1));
    test::LoadInto(right, pcd::Make(3));
    ASSERT_EQ(upright.GetWidth(), 768);
    ASSERT_EQ(left.GetWidth(), 512);
    ASSERT_EQ(left.GetHeight(), 768);
    ASSERT_EQ(right.GetWidth(), 512);
    for (int i = 0; i < 512; i += 37) {
        EXPECT_EQ(left.GetPixel(i, 0), upright.GetPixel(767, i));
        EXPECT_EQ(right.GetPixel(i, 0), upright.GetPixel(0, 511 - i));
    }
    EXPECT_EQ(upright.GetPixelFormat(), pf24bit);
    EXPECT_EQ(upright.GetPixel(5, 9), pcd::Expected(5, 9));
}

// The overview pack's image at sector 5, and a file that starts further on in its stream:
// the offsets count from where the load began.
TEST(PcdGraphic, OverviewAndStreamOffset) {
    TPCDGraphic overview;
    test::LoadInto(overview, pcd::Make(0, true));
    EXPECT_EQ(overview.ImageProperties.Width, 768u);
    EXPECT_TRUE(overview.ImageProperties.Overview);
    EXPECT_EQ(overview.GetPixel(700, 500), pcd::Expected(700, 500));

    Bytes shifted(1000, 0xEE);
    const Bytes file = pcd::Make(0);
    shifted.insert(shifted.end(), file.begin(), file.end());
    TPCDGraphic g;
    test::LoadInto(g, shifted, 1000);
    EXPECT_EQ(g.BasePosition, 1000);
    for (int y = 0; y < 512; y += 51)
        for (int x = 0; x < 768; x += 67) EXPECT_EQ(g.GetPixel(x, y), pcd::Expected(x, y));
}

// Without a signature the load ends at once, without a word; a file that ends before its
// planes raises the stream's read error before anything is sized.
TEST(PcdGraphic, ForeignAndShortFiles) {
    // Not a Photo CD file: nothing is loaded, nothing raised, and a reader that held a
    // picture ends as a new one does.
    TRecordingPCD g;
    g.SetPixelFormat(pf8bit);
    g.SetSize(3, 2);
    test::LoadInto(g, Bytes(8000, 1));
    EXPECT_TRUE(g.GetEmpty());
    EXPECT_EQ(g.GetPixelFormat(), TPCDGraphic().GetPixelFormat());
    EXPECT_EQ(g.PaletteCount, 0);
    EXPECT_TRUE(g.Phases.empty());
    EXPECT_EQ(g.Stream, nullptr);

    const Bytes whole = pcd::Make(1);
    for (size_t cut : {size_t{6144}, size_t{96 * 2048}, whole.size() - 1}) {
        SCOPED_TRACE(cut);
        TRecordingPCD s;
        try {
            test::LoadInto(s, Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut)));
            ADD_FAILURE() << "loaded";
        } catch (const EReadError& e) {
            EXPECT_STREQ(e.what(), "Stream read error");
        }
        EXPECT_TRUE(s.GetEmpty());
        EXPECT_EQ(s.Phases, (std::vector<std::string>{"Preparing..."}));
        EXPECT_EQ(s.Endings, 1);
    }
}

TEST(PcdGraphic, ProgressPhases) {
    TRecordingPCD g;
    test::LoadInto(g, pcd::Make(3));
    EXPECT_EQ(g.Phases, (std::vector<std::string>{"Preparing...", "Loading data...", "Upsampling...", "Transfering..."}));
    EXPECT_EQ(g.Endings, 4);
}

// The hostile files made by tests/data/pcd/hostile/make_hostile.py: each refused with the
// stream's read error, before the planes are allocated.
TEST(PcdGraphic, HostileFiles) {
    const std::vector<std::string> files = test::ListFiles(test::DataPath("pcd/hostile"), ".pcd");
    ASSERT_GE(files.size(), 2u);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        TRecordingPCD g;
        EXPECT_THROW(g.LoadFromFile(path), EReadError);
        EXPECT_TRUE(g.GetEmpty());
    }
}

}  // namespace
}  // namespace lx
