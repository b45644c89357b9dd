// Fuzz target of the SGI reader, loading from memory.
#include <cstddef>
#include <cstdint>

#include "core/imagegeometry.h"
#include "formats/sgigraphic.h"
#include "fuzz/readerfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lx::TDecodeMemoryLimit limit(int64_t{64} << 20);
    lx::fuzz::LoadAnyway<lx::TSGIGraphic>(data, size);
    return 0;
}
