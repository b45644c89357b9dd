// The Dr. Halo CUT reader: 8-bit run-length coded rows whose colours lie in a companion
// palette file of the same name with the extension ".pal". CUT files carry no signature
// (CanLoad is always False); LoadFromFile learns the palette file's name from the image's.
// Without a readable palette file the image gets a 256-level grey ramp.
#pragma once

#include <cstdint>
#include <string>

#include "formats/vantix.h"

namespace lx {

class TCUTGraphic : public TVantixGraphic {
public:
    const char* ClassName() const override { return "TCUTGraphic"; }

    void LoadFromStream(TStream& stream) override;
    // PaletteFile := the name with the extension ".pal", then the bitmap's LoadFromFile; the
    // name is forgotten again afterwards, so a later LoadFromStream gets the grey ramp.
    void LoadFromFile(const std::string& fileName) override;
    static bool CanLoad(TStream&) { return false; }
    static bool CanLoad(const std::string& fileName) { return CanLoadFile<TCUTGraphic>(fileName); }
    // Width and height from the 6-byte header; always True. The bitmap is left alone.
    bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;
    // Sets the palette from PaletteFile, or the grey ramp when it names no existing file.
    void LoadPalette();

    // The companion palette file of the current load ("" outside LoadFromFile).
    std::string PaletteFile;

private:
    // Decodes every row from the reader's position to the end of the data.
    void ReadRows(TBoundedReader& r);
};

}  // namespace lx
