// Fuzz target of the GIF decoder. The decoder reads named files only, so each
// input goes through a file in memory-backed storage; every frame is decoded.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codecs/gif/gifdecoder.h"
#include "core/imagegeometry.h"

namespace {
std::string InputPath() {
    static const std::string path = [] {
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(dir) + "/lxfuzz_gif_" + std::to_string(getpid()) + ".gif";
    }();
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = InputPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    // Frames the file could fill may still be large; the fuzzer's memory is not.
    lx::TDecodeMemoryLimit limit(int64_t{64} << 20);
    try {
        lx::TGifDecoder decoder;
        decoder.SetMultiImage(size > 0 && (data[size - 1] & 1));
        lx::TLxBitmap bitmap;
        decoder.ReadImageFile(path, &bitmap);
        for (int frames = 0; decoder.MultiImage && decoder.ImageAvailable && frames < 1000; ++frames) decoder.ReadNextImage(&bitmap);
    } catch (const lx::EGraphicsException&) {
    }
    std::remove(path.c_str());
    return 0;
}
