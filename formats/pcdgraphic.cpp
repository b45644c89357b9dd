#include "formats/pcdgraphic.h"

#include <algorithm>
#include <cstring>

#include "base/boundedreader.h"
#include "base/bytes.h"
#include "base/zeroedbuffer.h"
#include "formats/graphicstrings.h"

namespace lx {

namespace gs = graphicstrings;

namespace pcd {

constexpr const char* kLabel = "PCD";
constexpr size_t kHeaderBytes = 6144;
constexpr int64_t kSector = 2048;
constexpr int64_t kImagePackSector = 96;  // the base image of an image pack
constexpr int64_t kOverviewSector = 5;    // the image data of an overview pack
constexpr uint32_t kBaseWidth = 768;
constexpr uint32_t kBaseHeight = 512;
// Luminance at full resolution, both chroma planes at half width and height.
constexpr int64_t kBaseBytes = kBaseWidth * kBaseHeight * 3 / 2;
constexpr size_t kPlaneBytes = size_t{kBaseWidth} * kBaseHeight;
constexpr uint32_t kHighestResolution = 5;

struct THeader {
    bool Overview = false;  // an overview pack ("PCD_OPA" at the start)
    uint8_t Rotate = 0;     // quarter turns, 0 to 3
    uint16_t ImageCount = 0;
};

// The 6144 header bytes at the reader's position, consumed: false when they are too few or
// hold neither signature.
bool ParseHeader(TBoundedReader& r, THeader& header, bool& complete) {
    const uint8_t* h = r.TryTake(kHeaderBytes);
    complete = h != nullptr;
    if (!h) return false;
    header.Overview = std::memcmp(h, "PCD_OPA", 7) == 0;
    if (!header.Overview && std::memcmp(h + 2048, "PCD", 3) != 0) return false;
    header.Rotate = h[3586] & 3;
    header.ImageCount = LoadBE16(h + 10);
    return true;
}

TLoadFrame Frame() {
    TLoadFrame frame{kLabel};
    frame.ImageIndex = 2;
    // Not a Photo CD file: nothing is loaded, nothing raised.
    frame.ForeignHeaderLoadsNothing = true;
    return frame;
}

}  // namespace pcd

bool TPCDGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) {
        pcd::THeader h;
        bool complete;
        return r.Remaining() > static_cast<int64_t>(pcd::kHeaderBytes) && pcd::ParseHeader(r, h, complete);
    });
}

bool TPCDGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
    TVantixGraphic::ReadImageProperties(stream, imageIndex);
    pcd::THeader h;
    bool complete;
    {
        TBoundedReader r(stream);
        const bool found = pcd::ParseHeader(r, h, complete);
        if (!complete) throw EReadError(SReadError);
        if (!found) return false;
    }
    TImageProperties& ip = ImageProperties;
    const uint32_t index = h.Overview ? 0 : std::min(imageIndex, pcd::kHighestResolution);
    ip.Overview = h.Overview;
    ip.Rotate = h.Rotate;
    ip.Width = 192u << index;
    ip.Height = 128u << index;
    if (ip.Rotate == 1 || ip.Rotate == 3) std::swap(ip.Width, ip.Height);
    ip.ColorScheme = csPhotoYCC;
    ip.BitsPerSample = 8;
    ip.SamplesPerPixel = 3;
    ip.BitsPerPixel = 24;
    ip.Compression = index <= 2 ? ctNone : ctPCDHuffmann;
    ip.ImageCount = h.ImageCount;
    return true;
}

void TPCDGraphic::ReportPhase(int32_t done, int32_t of, bool row) {
    Progress(this, psRunning, static_cast<uint8_t>(MulDiv(done, 100, of)), row, ProgressRect, "");
    if (row) {
        ++ProgressRect.Top;
        ++ProgressRect.Bottom;
    }
}

// 256 groups: two luminance rows, then one half row of each chroma component. The chroma
// rows go to a stride of 768, so each chroma plane is 384 × 256 samples there; both are
// doubled afterwards.
void TPCDGraphic::LoadPlanes(TBoundedReader& r, uint8_t* luma, uint8_t* chroma1, uint8_t* chroma2) {
    const TImageProperties& ip = ImageProperties;
    const int64_t offset = (ip.Overview ? pcd::kOverviewSector : pcd::kImagePackSector) * pcd::kSector;
    Phase(gs::vxsloadingdata);
    r.Skip(offset);
    const size_t width = pcd::kBaseWidth, half = width / 2;
    for (uint32_t y = 0; y < pcd::kBaseHeight; y += 2) {
        r.Read(luma + y * width, width);
        r.Read(luma + (y + 1) * width, width);
        r.Read(chroma1 + y / 2 * width, half);
        r.Read(chroma2 + y / 2 * width, half);
        ReportPhase(static_cast<int32_t>(y), pcd::kBaseHeight, false);
    }
    Phase(gs::vxsupsampling);
    vantix::UpsamplePlane(pcd::kBaseWidth / 2, pcd::kBaseHeight / 2, width, chroma1);
    ReportPhase(80, 100, false);
    vantix::UpsamplePlane(pcd::kBaseWidth / 2, pcd::kBaseHeight / 2, width, chroma2);
    ReportPhase(100, 100, false);
}

void TPCDGraphic::TransferPlanes(const uint8_t* luma, const uint8_t* chroma1, const uint8_t* chroma2) {
    Phase(gs::vxstransfering);
    const uint8_t rotate = ImageProperties.Rotate;
    const bool turned = rotate == 1 || rotate == 3;
    const uint32_t width = pcd::kBaseWidth, height = pcd::kBaseHeight;
    StartImage(pf24bit, turned ? height : width, turned ? width : height);
    TZeroedBuffer rowBuffer(3 * size_t{width});
    for (uint32_t y = 0; y < height; ++y) {
        const size_t at = y * size_t{width};
        const int32_t row = static_cast<int32_t>(y);
        if (!turned) {
            TransferRow({luma + at, chroma1 + at, chroma2 + at}, row, width);
        } else {
            ColorManager->ConvertRow({luma + at, chroma1 + at, chroma2 + at}, rowBuffer.data(), width, 0xFF);
            // A quarter turn: source pixel x of row y goes to row 767 - x, column y (rotation
            // 1), or to row x, column 511 - y (rotation 3).
            const uint8_t* source = rowBuffer.data();
            for (uint32_t x = 0; x < width; ++x, source += 3) {
                uint8_t* target = rotate == 1 ? GetScanLine(static_cast<int32_t>(width - 1 - x)) + 3 * size_t{y}
                                              : GetScanLine(static_cast<int32_t>(x)) + 3 * size_t{height - 1 - y};
                target[0] = source[0];
                target[1] = source[1];
                target[2] = source[2];
            }
        }
        ReportPhase(row, height, true);
    }
}

void TPCDGraphic::LoadFromStream(TStream& stream) {
    RunLoad(stream, pcd::Frame(), [&](TBoundedReader& r) {
        TImageProperties& ip = ImageProperties;
        ip.Width = pcd::kBaseWidth;
        ip.Height = pcd::kBaseHeight;
        // The planes must lie inside the stream before anything is allocated or read for them.
        const int64_t offset = (ip.Overview ? pcd::kOverviewSector : pcd::kImagePackSector) * pcd::kSector;
        if (r.Remaining() < offset + pcd::kBaseBytes) r.Fail();
        ChargeMemory(static_cast<int64_t>(3 * pcd::kPlaneBytes + 3 * pcd::kBaseWidth));
        TZeroedBuffer planes(3 * pcd::kPlaneBytes);
        uint8_t* luma = planes.data();
        uint8_t* chroma1 = luma + pcd::kPlaneBytes;
        uint8_t* chroma2 = chroma1 + pcd::kPlaneBytes;
        ColorManager->SetLayout(TSampleLayout(csPhotoYCC, 8, 3, {}, true), TSampleLayout(csBGR, 8, 3));
        ColorManager->SetYCbCrParameters({0.2125f, 0.7154f, 0.0721f}, 2, 2);
        LoadPlanes(r, luma, chroma1, chroma2);
        TransferPlanes(luma, chroma1, chroma2);
    });
}

}  // namespace lx
