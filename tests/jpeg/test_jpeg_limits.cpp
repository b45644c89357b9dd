// JPEG decoder limits: frames the rest of the file cannot hold, the decode memory
// budget of the bitmap and the component stores, and the number of scans; and the
// shape of the verbose dump.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/streams.h"
#include "codecs/jpeg/jpegdecoder.h"
#include "core/imagegeometry.h"
#include "picture/lxpicture.h"
#include "tests/common/testutil.h"
#include "jpegoracle.h"

namespace lx {
namespace {

using jpegdecoder::EJpegBadStream;

std::vector<uint8_t> Hostile(const std::string& name) { return test::ReadBytes(test::DataPath("jpeg/hostile/" + name)); }

struct TOutcome {
    std::string Message;  // "" when the read succeeded
    int32_t Width = 0, Height = 0;
    std::vector<uint8_t> Pixels;
};

TOutcome Decode(const std::vector<uint8_t>& data, TJpegDecoder* reused = nullptr) {
    TJpegDecoder local;
    TJpegDecoder& decoder = reused ? *reused : local;
    TLxBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    TReadOnlyMemoryStream stream(data.data(), data.size());
    TOutcome out;
    try {
        decoder.ReadImageStream(stream, &bitmap);
    } catch (const Exception& e) {
        out.Message = e.Message();
    }
    out.Width = bitmap.GetWidth();
    out.Height = bitmap.GetHeight();
    for (int32_t y = 0; y < out.Height; ++y) {
        const uint8_t* row = bitmap.GetScanLine(y);
        out.Pixels.insert(out.Pixels.end(), row, row + out.Width * 3);
    }
    return out;
}

// The hostile files of tests/data/jpeg/hostile (see make_hostile.py there), read the way
// the program reads them, with the default decode limit and a lowered one. Files that
// claim a frame are refused before the bitmap is sized for it.
TEST(JpegLimits, HostileFilesAreRefused) {
    struct TCase {
        const char* Name;
        const char* Message;         // with the default limit
        const char* LimitedMessage;  // with the limit lowered to 16 MB
        bool Sized;                  // the bitmap has the frame's size afterwards
    };
    const TCase cases[] = {
        {"progressive_header.jpg", "Premature end of file", "Image too large", false},
        {"baseline_header.jpg", "Premature end of file", "Image too large", false},
        {"too_many_scans.jpg", "Image has more than 500 scans", "Image has more than 500 scans", true},
        {"scans_under_4k.jpg", "Premature end of file", "Premature end of file", true},
    };
    for (const TCase& c : cases) {
        const std::string path = test::DataPath(std::string("jpeg/hostile/") + c.Name);
        ASSERT_LT(Hostile(c.Name).size(), 6000u) << c.Name;
        for (bool limited : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (limited ? " (16 MB limit)" : ""));
            TDecodeMemoryLimit limit(limited ? int64_t{16} << 20 : 0);
            TLxPicture picture;
            std::string message;
            try {
                picture.LoadFromFile(path);
            } catch (const EJpegBadStream& e) {
                message = e.Message();
            }
            EXPECT_EQ(message, limited ? c.LimitedMessage : c.Message);
            ASSERT_TRUE(picture.Bitmap);
            EXPECT_EQ(picture.Bitmap->GetWidth() > 0, c.Sized);
        }
    }
}

// A frame is held to one bit per block of every component: a file that codes each
// block in exactly one bit decodes (as libjpeg reads it), and with one byte fewer after
// the frame header it is refused before anything is sized.
TEST(JpegLimits, OneBitPerBlockIsTheBound) {
    const std::vector<uint8_t> file = Hostile("one_bit_per_block.jpg");
    TOutcome whole = Decode(file);
    ASSERT_EQ(whole.Message, "");
    ASSERT_EQ(whole.Width, 1024);
    ASSERT_EQ(whole.Height, 16);
    test::TOracleImage ref = test::LibjpegDecode(file);
    ASSERT_EQ(ref.Error, "");
    EXPECT_EQ(whole.Pixels, ref.Bgr);

    // The frame header ends 19 bytes after its marker; 1024 x 16 is 256 blocks, 32 bytes.
    size_t sofEnd = 0;
    for (size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC2) sofEnd = i + 2 + (file[i + 2] << 8 | file[i + 3]);
    ASSERT_GT(sofEnd, 0u);
    TOutcome cut = Decode(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<ptrdiff_t>(sofEnd + 31)));
    EXPECT_EQ(cut.Message, "Premature end of file");
    EXPECT_EQ(cut.Width, 0);
    TOutcome enough = Decode(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<ptrdiff_t>(sofEnd + 32)));
    EXPECT_NE(enough.Message, "");
    EXPECT_EQ(enough.Width, 1024);
}

// The bitmap and the component stores are charged to the thread's decode limit: a read
// needs exactly what it charged, one byte less refuses it, and a limit below the bitmap
// refuses the frame before the bitmap is sized.
TEST(JpegLimits, BitmapAndStoresAreChargedToTheDecodeLimit) {
    for (const char* name : {"progressive.jpg", "s420.jpg", "grey.jpg"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = test::ReadBytes(test::DataPath(std::string("jpeg/") + name));
        TJpegDecoder decoder;
        TOutcome free = Decode(file, &decoder);
        ASSERT_EQ(free.Message, "");
        const int64_t used = decoder.Budget.Used();
        const int64_t bitmap = int64_t{free.Width} * free.Height * 3;
        // Every block of the stores is charged: at least 64 samples per block of the
        // picture in a progressive frame; a sequential frame of one scan keeps only a
        // band of blocks (an MCU row), far less than a whole component.
        if (std::string(name) == "progressive.jpg") {
            EXPECT_GE(used, bitmap + int64_t{free.Width} * free.Height);
        } else {
            EXPECT_GT(used, bitmap);
            EXPECT_LT(used, bitmap + int64_t{free.Width} * free.Height);
        }
        {
            TDecodeMemoryLimit limit(used);
            TOutcome exact = Decode(file, &decoder);
            EXPECT_EQ(exact.Message, "");
            EXPECT_EQ(exact.Pixels, free.Pixels);
        }
        {
            TDecodeMemoryLimit limit(used - 1);
            TOutcome tight = Decode(file, &decoder);
            EXPECT_EQ(tight.Message, "Image too large");
            EXPECT_EQ(tight.Width, free.Width);
        }
        {
            TDecodeMemoryLimit limit(bitmap - 1);
            TOutcome small = Decode(file, &decoder);
            EXPECT_EQ(small.Message, "Image too large");
            EXPECT_EQ(small.Width, 0);
        }
    }
}

// 500 scans are read, the 501st is refused (libjpeg-turbo's limit).
TEST(JpegLimits, AtMost500Scans) {
    std::vector<uint8_t> file = Hostile("too_many_scans.jpg");
    EXPECT_EQ(Decode(file).Message, "Image has more than 500 scans");
    // Drop the last scan (its 10-byte header and 1 byte of data) before the end of image.
    ASSERT_EQ(file[file.size() - 13], 0xFF);
    ASSERT_EQ(file[file.size() - 12], 0xDA);
    file.erase(file.end() - 13, file.end() - 2);
    TOutcome ok = Decode(file);
    EXPECT_EQ(ok.Message, "");
    EXPECT_EQ(ok.Width, 8);
    EXPECT_EQ(ok.Pixels, std::vector<uint8_t>(8 * 8 * 3, 128));
}

// The verbose dump goes through the trace lines: every description opens with "{" and
// closes with a line "}" (a scan header of three components is one description).
TEST(JpegTrace, EveryDescriptionIsClosed) {
    TJpegDecoder decoder;
    decoder.Verbose = true;
    testing::internal::CaptureStdout();
    Decode(test::ReadBytes(test::DataPath("jpeg/progressive.jpg")), &decoder);
    const std::string out = testing::internal::GetCapturedStdout();
    std::istringstream lines(out);
    std::string line;
    int open = 0, closed = 0, scans = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("{", 0) == 0 && line.back() != '}') ++open;
        if (line == "}") ++closed;
        if (line == "{ Start Of Scan") ++scans;
    }
    EXPECT_GT(open, 10);
    EXPECT_EQ(open, closed);
    EXPECT_EQ(scans, 10);
}

}  // namespace
}  // namespace lx
