#include "formats/epsgraphic.h"

#include "base/boundedreader.h"
#include "base/bytes.h"
#include "formats/graphicstrings.h"

namespace lx {

namespace {

constexpr uint32_t kEPSMagic = 0xC6D3D0C5u;
constexpr int64_t kEPSHeaderSize = 30;
constexpr const char* kEPSLabel = "EPS";

bool ParseHeader(const uint8_t* p, TEPSHeader& h) {
    h.Magic = LoadLE32(p);
    h.PostScriptStart = static_cast<int32_t>(LoadLE32(p + 4));
    h.PostScriptLength = static_cast<int32_t>(LoadLE32(p + 8));
    h.MetafileStart = static_cast<int32_t>(LoadLE32(p + 12));
    h.MetafileLength = static_cast<int32_t>(LoadLE32(p + 16));
    h.TIFFStart = static_cast<int32_t>(LoadLE32(p + 20));
    h.TIFFLength = static_cast<int32_t>(LoadLE32(p + 24));
    h.Checksum = LoadLE16(p + 28);
    // The preview follows the header (its start counted from the header's first byte) and
    // begins inside the file.
    return h.Magic == kEPSMagic && h.TIFFStart >= kEPSHeaderSize && h.TIFFLength > 0;
}

}  // namespace

bool TEPSGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) {
        if (r.Remaining() <= kEPSHeaderSize) return false;
        const uint8_t* p = r.TryTake(kEPSHeaderSize);
        TEPSHeader h;
        return p && ParseHeader(p, h) && h.TIFFStart < r.Size();
    });
}

void TEPSGraphic::LoadFromStream(TStream& stream) {
    const int64_t start = stream.Position();
    TEPSHeader header;
    bool ok;
    {
        TBoundedReader r(stream);
        const uint8_t* p = r.TryTake(kEPSHeaderSize);
        ok = p && ParseHeader(p, header) && header.TIFFStart < r.Size();
    }
    if (!ok) vantix::RaiseInvalidGraphicFmt(graphicstrings::vxsinvalidimage, kEPSLabel);
    stream.Seek(start + header.TIFFStart, soFromBeginning);
    LoadImage(stream, kEPSLabel);
}

}  // namespace lx
