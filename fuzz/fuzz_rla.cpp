// Fuzz target of the RLA reader, loading from memory.
#include <cstddef>
#include <cstdint>

#include "core/imagegeometry.h"
#include "formats/rlagraphic.h"
#include "fuzz/readerfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lx::TDecodeMemoryLimit limit(int64_t{64} << 20);
    lx::fuzz::LoadAnyway<lx::TRLAGraphic>(data, size);
    return 0;
}
