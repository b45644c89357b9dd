// The one build of wuffs that the benchmarks compare against (PNG, GIF and JPEG
// with what they need), and the decode calls they time.
#include "wuffspeer.h"

#include "sidebyside.h"

#if defined(LX_HAVE_WUFFS)

#include <cstdlib>
#include <memory>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wclass-memaccess"
#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__ADLER32
#define WUFFS_CONFIG__MODULE__CRC32
#define WUFFS_CONFIG__MODULE__DEFLATE
#define WUFFS_CONFIG__MODULE__ZLIB
#define WUFFS_CONFIG__MODULE__PNG
#define WUFFS_CONFIG__MODULE__LZW
#define WUFFS_CONFIG__MODULE__GIF
#define WUFFS_CONFIG__MODULE__JPEG
#include LX_WUFFS_SOURCE
#pragma GCC diagnostic pop

namespace wuffspeer {

namespace {
// Frees through the side-by-side allocator that made the block, so each Memory releases its pixel
// or work buffer on every early return.
struct FreeDeleter {
    void operator()(void* p) const { lxbench::PeerFree(p); }
};
using Memory = std::unique_ptr<uint8_t, FreeDeleter>;

// A pixel buffer for the configuration, zero-filled (an indexed one with its
// palette in front, as wuffs wants it).
bool MakePixelBuffer(wuffs_base__pixel_config& config, wuffs_base__pixel_buffer& buffer, Memory& memory) {
    // Computed in 64 bits so two 32-bit dimensions cannot wrap; for example, 100x50 BGR at 24 bits
    // is 3 bytes a pixel, 15000 bytes.
    uint64_t bytes = uint64_t(config.width()) * config.height() * (config.pixel_format().bits_per_pixel() / 8);
    // Indexed buffers grow by one fixed palette length on top of the one byte a pixel of indices.
    if (config.pixel_format().is_indexed()) bytes += WUFFS_BASE__PIXEL_FORMAT__INDEXED__PALETTE_BYTE_LENGTH;
    memory.reset(static_cast<uint8_t*>(lxbench::PeerCalloc(bytes)));
    // False when the allocator returns nothing or wuffs refuses the slice for this configuration.
    return memory && buffer.set_from_slice(&config, wuffs_base__make_slice_u8(memory.get(), bytes)).is_ok();
}
}  // namespace

bool Available() { return true; }

// Decodes the header, chooses the output format, sizes the buffers, then decodes only the first
// frame; each failure returns false.
bool DecodePng(const uint8_t* data, size_t size, bool verifyChecksums) {
    auto decoder = wuffs_png__decoder::alloc();
    if (!decoder) return false;
    // Set before any decode call, so it covers the whole file.
    if (!verifyChecksums) decoder->set_quirk(WUFFS_BASE__QUIRK_IGNORE_CHECKSUM, 1);
    // The reader is marked closed, so a truncated file ends in an error rather than a request for
    // more input.
    wuffs_base__io_buffer src = wuffs_base__ptr_u8__reader(const_cast<uint8_t*>(data), size, true);
    wuffs_base__image_config image;
    if (!decoder->decode_image_config(&image, &src).is_ok()) return false;
    wuffs_base__pixel_format format = image.pixcfg.pixel_format();
    // Any non-indexed PNG (grey, RGBA and so on) is converted to 3-byte BGR; indexed ones keep
    // their indices.
    if (!format.is_indexed()) format = wuffs_base__make_pixel_format(WUFFS_BASE__PIXEL_FORMAT__BGR);
    // Rebuilds the configuration with the chosen format and no subsampling, keeping the
    // dimensions.
    image.pixcfg.set(format.repr, WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, image.pixcfg.width(), image.pixcfg.height());
    wuffs_base__pixel_buffer pixels;
    Memory pixelMemory;
    if (!MakePixelBuffer(image.pixcfg, pixels, pixelMemory)) return false;
    // The upper bound of the decoder's work length, so one buffer serves the whole frame.
    const uint64_t workBytes = decoder->workbuf_len().max_incl;
    // Asks for one byte when no work memory is needed; the slice below still has length workBytes.
    Memory work(static_cast<uint8_t*>(lxbench::PeerMalloc(workBytes ? workBytes : 1)));
    if (!work) return false;
    // SRC blending overwrites the zero-filled destination instead of compositing onto it.
    return decoder->decode_frame(&pixels, &src, WUFFS_BASE__PIXEL_BLEND__SRC, wuffs_base__make_slice_u8(work.get(), workBytes), nullptr)
        .is_ok();
}

// The PNG steps without the checksum quirk; the output is always BGR.
bool DecodeJpeg(const uint8_t* data, size_t size) {
    auto decoder = wuffs_jpeg__decoder::alloc();
    if (!decoder) return false;
    wuffs_base__io_buffer src = wuffs_base__ptr_u8__reader(const_cast<uint8_t*>(data), size, true);
    wuffs_base__image_config image;
    if (!decoder->decode_image_config(&image, &src).is_ok()) return false;
    image.pixcfg.set(WUFFS_BASE__PIXEL_FORMAT__BGR, WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, image.pixcfg.width(), image.pixcfg.height());
    wuffs_base__pixel_buffer pixels;
    Memory pixelMemory;
    if (!MakePixelBuffer(image.pixcfg, pixels, pixelMemory)) return false;
    const uint64_t workBytes = decoder->workbuf_len().max_incl;
    Memory work(static_cast<uint8_t*>(lxbench::PeerMalloc(workBytes ? workBytes : 1)));
    if (!work) return false;
    return decoder->decode_frame(&pixels, &src, WUFFS_BASE__PIXEL_BLEND__SRC, wuffs_base__make_slice_u8(work.get(), workBytes), nullptr)
        .is_ok();
}

// The configuration is left as wuffs reports it, so the canvas holds palette indices.
bool DecodeGif(const uint8_t* data, size_t size) {
    auto decoder = wuffs_gif__decoder::alloc();
    if (!decoder) return false;
    wuffs_base__io_buffer src = wuffs_base__ptr_u8__reader(const_cast<uint8_t*>(data), size, true);
    wuffs_base__image_config image;
    if (!decoder->decode_image_config(&image, &src).is_ok()) return false;
    wuffs_base__pixel_buffer pixels;
    Memory pixelMemory;
    if (!MakePixelBuffer(image.pixcfg, pixels, pixelMemory)) return false;
    const uint64_t workBytes = decoder->workbuf_len().max_incl;
    Memory work(static_cast<uint8_t*>(lxbench::PeerMalloc(workBytes ? workBytes : 1)));
    if (!work) return false;
    for (;;) {
        wuffs_base__frame_config frame;
        wuffs_base__status status = decoder->decode_frame_config(&frame, &src);
        // The end-of-data note means every frame has been read. It must be tested before is_ok,
        // which is false for notes as well as errors.
        if (status.repr == wuffs_base__note__end_of_data) return true;
        if (!status.is_ok()) return false;
        // Every frame goes to the same buffer, so each later frame overwrites its own rectangle of
        // the canvas.
        if (!decoder->decode_frame(&pixels, &src, WUFFS_BASE__PIXEL_BLEND__SRC, wuffs_base__make_slice_u8(work.get(), workBytes), nullptr)
                 .is_ok())
            return false;
    }
}

}  // namespace wuffspeer

#else

#include <cstdio>

namespace wuffspeer {
bool Available() {
    // A function-local static is initialised once, so the notice is printed on the first call
    // only.
    static const bool told = std::fprintf(stderr, "wuffs peer left out: the build did not find wuffs-v0.4.c\n") > 0;
    (void)told;
    return false;
}
// Each decode answers false, just as a refused file would.
bool DecodePng(const uint8_t*, size_t, bool) { return false; }
bool DecodeGif(const uint8_t*, size_t) { return false; }
bool DecodeJpeg(const uint8_t*, size_t) { return false; }
}  // namespace wuffspeer

#endif
