// Fuzz target of the CUT reader: the input is a palette file and an image, [length of the
// palette, 16 bits little-endian][palette][image]; both are written to files and the image
// loaded by name, so the palette beside it is read too (the files are removed again after
// each input). Any input either loads or raises the library's exception.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/imagegeometry.h"
#include "formats/cutgraphic.h"

namespace {
void Save(const std::string& name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

// The image and palette files of one input, removed when the input is done, however it ends.
struct TInputFiles {
    std::string Image, Palette;
    ~TInputFiles() {
        std::remove(Image.c_str());
        std::remove(Palette.c_str());
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lx::TDecodeMemoryLimit limit(int64_t{64} << 20);
    static const std::string base = "/tmp/lxfuzz_cut_" + std::to_string(getpid());
    const TInputFiles files{base + ".cut", base + ".pal"};
    size_t paletteSize = size >= 2 ? (data[0] | data[1] << 8) : 0;
    const uint8_t* p = data + (size >= 2 ? 2 : size);
    size_t left = size - (p - data);
    if (paletteSize > left) paletteSize = left;
    if (paletteSize) Save(files.Palette, p, paletteSize);
    Save(files.Image, p + paletteSize, left - paletteSize);
    lx::TCUTGraphic image;
    try {
        image.LoadFromFile(files.Image);
    } catch (const lx::Exception&) {
    }
    // The same image from memory: the grey ramp.
    lx::TReadOnlyMemoryStream stream(p + paletteSize, left - paletteSize);
    lx::TCUTGraphic fromStream;
    try {
        fromStream.LoadFromStream(stream);
    } catch (const lx::Exception&) {
    }
    return 0;
}
