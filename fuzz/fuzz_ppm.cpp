// Fuzz target of the PBM, PGM and PPM reader: any input either loads or raises the
// library's exception, and the signature test never raises.
#include <cstdint>
#include <cstdlib>

#include "core/imagegeometry.h"
#include "formats/ppmgraphic.h"
#include "fuzz/readerfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lx::TDecodeMemoryLimit limit(int64_t{64} << 20);
    lx::TPPMGraphic image;
    bool signature = false;
    if (!lx::fuzz::LoadReader(image, data, size, &signature)) return 0;
    // A file that loads carries the reader's signature (given its 11 bytes).
    if (size > 10 && !signature) std::abort();
    return 0;
}
