#include "formats/epsgraphic.h"

#include "base/boundedreader.h"
#include "base/bytes.h"
#include "formats/graphicstrings.h"

namespace lx {

namespace {

constexpr uint32_t kEPSMagic = 0xC6D3D0C5u;
constexpr int64_t kEPSHeaderSize = 30;
constexpr const char* kEPSLabel = "EPS";

// The 30-byte header at the reader's position, consumed; false when the bytes are too few,
// the magic is another, or the preview does not begin after the header (its start counted
// from the header's first byte) and inside the bytes that follow.
bool ParseHeader(TBoundedReader& r, TEPSHeader& h) {
    const uint8_t* p = r.TryTake(kEPSHeaderSize);
    if (!p) return false;
    h.Magic = LoadLE32(p);
    h.PostScriptStart = static_cast<int32_t>(LoadLE32(p + 4));
    h.PostScriptLength = static_cast<int32_t>(LoadLE32(p + 8));
    h.MetafileStart = static_cast<int32_t>(LoadLE32(p + 12));
    h.MetafileLength = static_cast<int32_t>(LoadLE32(p + 16));
    h.TIFFStart = static_cast<int32_t>(LoadLE32(p + 20));
    h.TIFFLength = static_cast<int32_t>(LoadLE32(p + 24));
    h.Checksum = LoadLE16(p + 28);
    return h.Magic == kEPSMagic && h.TIFFStart >= kEPSHeaderSize && h.TIFFStart < r.Size();
}

}  // namespace

bool TEPSGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) {
        TEPSHeader h;
        return r.Remaining() > kEPSHeaderSize && ParseHeader(r, h) && h.TIFFLength > 0;
    });
}

void TEPSGraphic::LoadFromStream(TStream& stream) {
    // The preview is loaded from where the header puts it, whatever length the header gives.
    const int64_t start = stream.Position();
    TEPSHeader header;
    bool ok;
    {
        TBoundedReader r(stream);
        ok = ParseHeader(r, header);
    }
    if (!ok) vantix::RaiseInvalidGraphicFmt(graphicstrings::vxsinvalidimage, kEPSLabel);
    stream.Seek(start + header.TIFFStart, soFromBeginning);
    LoadImage(stream, kEPSLabel);
}

void TEPSGraphic::SaveToFile(const std::string& fileName) { RefuseSave(fileName, kEPSLabel); }

}  // namespace lx
