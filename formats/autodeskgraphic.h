// The Autodesk Animator cel and picture reader: magic $9119, a 30-byte little-endian
// header, a palette of 256 six-bit RGB entries and the pixels, one byte each, rows top-down.
#pragma once

#include <cstdint>
#include <string>

#include "formats/vantix.h"

namespace lx {

class TAutodeskGraphic : public TVantixGraphic {
public:
    const char* ClassName() const override { return "TAutodeskGraphic"; }

    // Reads the image as 8-bit indices whatever the header's depth and compression say.
    // A file whose rest cannot hold its rows is refused with the invalid-image message.
    void LoadFromStream(TStream& stream) override;
    // True when more than 32 bytes remain, the magic is $9119 and the header says 8 bits
    // per pixel and no compression.
    static bool CanLoad(TStream& stream);
    static bool CanLoad(const std::string& fileName) { return CanLoadFile<TAutodeskGraphic>(fileName); }
    // False for another magic; the depth and compression are not looked at.
    bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;
};

}  // namespace lx
