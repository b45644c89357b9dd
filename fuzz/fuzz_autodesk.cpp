// Fuzz target of the Autodesk cel/picture reader, loading from memory.
#include <cstddef>
#include <cstdint>

#include "core/imagegeometry.h"
#include "formats/autodeskgraphic.h"
#include "fuzz/readerfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lx::TDecodeMemoryLimit limit(int64_t{64} << 20);
    lx::fuzz::LoadAnyway<lx::TAutodeskGraphic>(data, size);
    return 0;
}
