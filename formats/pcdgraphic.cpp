#include "formats/pcdgraphic.h"

#include <algorithm>
#include <cstring>

#include "base/boundedreader.h"
#include "base/bytes.h"
#include "base/zeroedbuffer.h"
#include "formats/graphicstrings.h"

namespace lx {

namespace gs = graphicstrings;

namespace {

constexpr const char* kLabel = "PCD";
// The reads of the planes are complete reads: a file that ends early gives the stream's error.
constexpr const char* kReadError = "Stream read error";
constexpr size_t kHeaderBytes = 6144;
constexpr int64_t kSector = 2048;
constexpr int64_t kImagePackSector = 96;  // the base image of an image pack
constexpr int64_t kOverviewSector = 5;    // the image data of an overview pack
constexpr uint32_t kBaseWidth = 768;
constexpr uint32_t kBaseHeight = 512;
// Luminance at full resolution, both chroma planes at half width and height.
constexpr int64_t kBaseBytes = kBaseWidth * kBaseHeight * 3 / 2;
constexpr uint32_t kHighestResolution = 5;

}  // namespace

bool TPCDGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) {
        if (r.Remaining() <= static_cast<int64_t>(kHeaderBytes)) return false;
        const uint8_t* p = r.Peek(2051);
        return p && (std::memcmp(p, "PCD_OPA", 7) == 0 || std::memcmp(p + 2048, "PCD", 3) == 0);
    });
}

bool TPCDGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
    TVantixGraphic::ReadImageProperties(stream, imageIndex);
    TBoundedReader r(stream);
    r.SetShortfall<EReadError>(kReadError);
    const uint8_t* h = r.Take(kHeaderBytes);
    const bool overview = std::memcmp(h, "PCD_OPA", 7) == 0;
    if (!overview && std::memcmp(h + 2048, "PCD", 3) != 0) return false;

    TImageProperties& ip = ImageProperties;
    const uint32_t index = overview ? 0 : std::min(imageIndex, kHighestResolution);
    ip.Overview = overview;
    ip.Rotate = h[3586] & 3;
    ip.Width = 192u << index;
    ip.Height = 128u << index;
    if (ip.Rotate == 1 || ip.Rotate == 3) std::swap(ip.Width, ip.Height);
    ip.ColorScheme = csPhotoYCC;
    ip.BitsPerSample = 8;
    ip.SamplesPerPixel = 3;
    ip.BitsPerPixel = 24;
    ip.Compression = index <= 2 ? ctNone : ctPCDHuffmann;
    ip.ImageCount = LoadBE16(h + 10);
    return true;
}

void TPCDGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    Label = kLabel;
    bool found;
    try {
        found = ReadImageProperties(stream, 2);
    } catch (...) {
        Stream = nullptr;
        throw;
    }
    if (!found) {
        // Not a Photo CD file: nothing is loaded, nothing raised.
        Stream = nullptr;
        return;
    }
    ProgressRect = TRect{0, 0, static_cast<int32_t>(ImageProperties.Width), 1};

    Framed([&] {
        stream.Seek(BasePosition, soFromBeginning);
        ProgressStart(gs::vxspreparing);
        TImageProperties& ip = ImageProperties;
        ip.Width = kBaseWidth;
        ip.Height = kBaseHeight;
        TBoundedReader r(stream);
        r.SetShortfall<EReadError>(kReadError);
        // The planes must lie inside the stream before anything is allocated or read for them.
        const int64_t offset = (ip.Overview ? kOverviewSector : kImagePackSector) * kSector;
        if (r.Remaining() < offset + kBaseBytes) r.Fail();

        const size_t planeBytes = size_t{kBaseWidth} * kBaseHeight;
        ChargeMemory(static_cast<int64_t>(3 * planeBytes + 3 * kBaseWidth));
        TZeroedBuffer planes(3 * planeBytes);
        uint8_t* luma = planes.data();
        uint8_t* chroma1 = luma + planeBytes;
        uint8_t* chroma2 = chroma1 + planeBytes;

        TColorManager& cm = *ColorManager;
        cm.SourceOptions = TConvertOptions{};
        cm.SetSourceColorScheme(csPhotoYCC);
        cm.SetSourceBitsPerSample(8);
        cm.SetSourceSamplesPerPixel(3);
        cm.SetTargetColorScheme(csBGR);
        cm.SetTargetBitsPerSample(8);
        cm.SetTargetSamplesPerPixel(3);
        cm.SetYCbCrParameters({0.2125f, 0.7154f, 0.0721f}, 2, 2);
        ProgressEnd();

        auto report = [this](int32_t done, int32_t of, bool row) {
            Progress(this, psRunning, static_cast<uint8_t>(MulDiv(done, 100, of)), row, ProgressRect, "");
            if (row) {
                ++ProgressRect.Top;
                ++ProgressRect.Bottom;
            }
        };

        // 256 groups: two luminance rows, then one half row of each chroma component. The
        // chroma rows go to a stride of 768, so each chroma plane is 384 × 256 samples there.
        ProgressStart(gs::vxsloadingdata);
        r.Skip(offset);
        const size_t half = kBaseWidth / 2;
        for (uint32_t y = 0; y < kBaseHeight; y += 2) {
            r.Read(luma + y * size_t{kBaseWidth}, kBaseWidth);
            r.Read(luma + (y + 1) * size_t{kBaseWidth}, kBaseWidth);
            r.Read(chroma1 + y / 2 * size_t{kBaseWidth}, half);
            r.Read(chroma2 + y / 2 * size_t{kBaseWidth}, half);
            report(static_cast<int32_t>(y), kBaseHeight, false);
        }
        ProgressEnd();

        ProgressStart(gs::vxsupsampling);
        vantix::UpsamplePlane(kBaseWidth / 2, kBaseHeight / 2, kBaseWidth, chroma1);
        report(80, 100, false);
        vantix::UpsamplePlane(kBaseWidth / 2, kBaseHeight / 2, kBaseWidth, chroma2);
        report(100, 100, false);
        ProgressEnd();

        ProgressStart(gs::vxstransfering);
        const uint8_t rotate = ip.Rotate;
        const bool turned = rotate == 1 || rotate == 3;
        StartImage(pf24bit, turned ? kBaseHeight : kBaseWidth, turned ? kBaseWidth : kBaseHeight);
        TZeroedBuffer rowBuffer(3 * size_t{kBaseWidth});
        for (uint32_t y = 0; y < kBaseHeight; ++y) {
            const size_t at = y * size_t{kBaseWidth};
            const int32_t row = static_cast<int32_t>(y);
            if (!turned) {
                TransferRow({luma + at, chroma1 + at, chroma2 + at}, row, kBaseWidth);
            } else {
                cm.ConvertRow({luma + at, chroma1 + at, chroma2 + at}, rowBuffer.data(), kBaseWidth, 0xFF);
                // A quarter turn: source pixel x of row y goes to row 767 - x, column y (rotation
                // 1), or to row x, column 511 - y (rotation 3).
                const uint8_t* source = rowBuffer.data();
                for (uint32_t x = 0; x < kBaseWidth; ++x, source += 3) {
                    uint8_t* target = rotate == 1
                                          ? GetScanLine(static_cast<int32_t>(kBaseWidth - 1 - x)) + 3 * size_t{y}
                                          : GetScanLine(static_cast<int32_t>(x)) + 3 * size_t{kBaseHeight - 1 - y};
                    target[0] = source[0];
                    target[1] = source[1];
                    target[2] = source[2];
                }
            }
            report(row, kBaseHeight, true);
        }
    });
}

}  // namespace lx
