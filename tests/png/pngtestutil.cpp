/*
 * Helpers for PNG decoder tests. FilterRows builds filtered scanline data for hand-made images.
 * DecodePng and DecodeError run TPngDecoder on an in-memory file. LibpngDecode and
 * LibpngDecodeRgba decode the same bytes through libpng as a reference. CompareWithReference
 * checks a decoded bitmap against that reference by size, pixel format, raw bytes and, for 8-bit
 * images, palette. It returns an empty string on a match or a message naming the first difference.
 */
#include "tests/png/pngtestutil.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <stdexcept>

#include "base/format.h"
#include "codecs/png/pnginputfilestream.h"

namespace lx::pngtest {

// Each output row is the filter-type byte followed by r[i] minus the predictor, with row y using
// filters[y % filters.size()]. prior starts as zeros, so row 0 sees zero up-neighbours. Rows
// should all share rows[0]'s length, since prior is indexed by r's positions. Example: with bpp 1,
// row {10,12} and filter 1 it emits {1,10,2}.
Bytes FilterRows(const std::vector<Bytes>& rows, int bpp, const std::vector<int>& filters) {
    Bytes out;
    Bytes prior(rows.empty() ? 0 : rows[0].size(), 0);
    for (size_t y = 0; y < rows.size(); ++y) {
        const Bytes& r = rows[y];
        int f = filters[y % filters.size()];
        out.push_back(static_cast<uint8_t>(f));
        for (size_t i = 0; i < r.size(); ++i) {
            int a = i >= size_t(bpp) ? r[i - bpp] : 0, b = prior[i], c = i >= size_t(bpp) ? prior[i - bpp] : 0;
            int pred = 0;
            if (f == 1) pred = a;
            if (f == 2) pred = b;
            // Integer division rounds down, e.g. a=5, b=8 predicts 6.
            if (f == 3) pred = (a + b) / 2;
            if (f == 4) pred = PaethPredictor(uint8_t(a), uint8_t(b), uint8_t(c));
            // The cast wraps the difference modulo 256, matching PNG's byte arithmetic.
            out.push_back(static_cast<uint8_t>(r[i] - pred));
        }
        prior = r;
    }
    return out;
}

// When decoder is non-null it does the reading and keeps its state; otherwise a temporary decoder
// is used.
void DecodePng(const Bytes& file, TLxBitmap& image, TPngDecoder* decoder) {
    TPngDecoder local;
    TPngInputMemoryStream stream(file.data(), file.size());
    (decoder ? *decoder : local).ReadImage(stream, &image);
}

// The "(empty message)" substitute keeps a failure with a blank message distinct from the empty
// string that means success.
std::string DecodeError(const Bytes& file) {
    TLxBitmap image;
    try {
        DecodePng(file, image);
    } catch (const Exception& e) {
        return e.Message().empty() ? "(empty message)" : e.Message();
    }
    return "";
}

namespace {
struct MemReader {
    const Bytes* data;
    size_t pos;
};
// png_error does not return, so a read past the buffer end never reaches the memcpy.
void ReadFn(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<MemReader*>(png_get_io_ptr(png));
    if (r->pos + n > r->data->size()) png_error(png, "read past end");
    std::memcpy(out, r->data->data() + r->pos, n);
    r->pos += n;
}
// Stores libpng's message in the string registered as the error pointer (err in RunLibpng), then
// jumps back to RunLibpng's setjmp.
void ErrorFn(png_structp png, png_const_charp msg) {
    auto* err = static_cast<std::string*>(png_get_error_ptr(png));
    *err = msg;
    png_longjmp(png, 1);
}
void WarnFn(png_structp, png_const_charp) {}

// Kept apart from C++ objects with destructors because of longjmp. With rgba the
// output is 8-bit RGBA with transparency applied; otherwise our own layout.
bool RunLibpng(const Bytes& file, bool rgba, Reference& ref, std::string& err, std::vector<png_bytep>& rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, ErrorFn, WarnFn);
    png_infop info = png_create_info_struct(png);
    MemReader reader{&file, 0};
    // Nonzero only after ErrorFn's longjmp. The structs are freed and err already holds the
    // message.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, ReadFn);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    ref.width = png_get_image_width(png, info);
    ref.height = png_get_image_height(png, info);
    int depth = png_get_bit_depth(png, info), ct = png_get_color_type(png, info);
    int bpp;
    png_set_strip_16(png);
    if (rgba) {
        bpp = 4;
        png_set_expand(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    } else {
        // Palette and gray images up to 8 bits become one byte per pixel, with packing unpacking
        // sub-byte samples. 16-bit gray gets RGB plus a 0xFF filler, and gray+alpha gets RGB plus
        // its own alpha, both ending as 4 bytes.
        if ((ct == 0 || ct == 3) && depth <= 8) {
            ref.format = pf8bit;
            bpp = 1;
            png_set_packing(png);
        } else if (ct == 2) {
            ref.format = pf24bit;
            bpp = 3;
        } else {
            ref.format = pf32bit;
            bpp = 4;
        }
        if (ct == 0 && depth == 16) {
            png_set_gray_to_rgb(png);
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        }
        if (ct == 4) png_set_gray_to_rgb(png);
        // Output channels are in blue-green-red order.
        png_set_bgr(png);
        if (ct == 3) {
            png_colorp pal;
            int n = 0;
            // Entries are packed with red in the low byte and blue in bits 16–23.
            if (png_get_PLTE(png, info, &pal, &n))
                for (int i = 0; i < n; ++i) ref.palette.push_back(static_cast<TColor>(pal[i].red | pal[i].green << 8 | pal[i].blue << 16));
        } else if (ct == 0 && depth <= 8) {
            int max = (1 << depth) - 1;
            for (int i = 0; i <= max; ++i) {
                // Levels are spread over 0..255, e.g. depth 2 gives max 3 and entries 0, 85, 170,
                // 255.
                uint32_t v = static_cast<uint32_t>(i * 255 / max);
                ref.palette.push_back(v | v << 8 | v << 16);
            }
        }
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Rows are packed with no padding. Each pointer in rows aims into ref.pixels, so ref must
    // outlive png_read_image.
    size_t rowBytes = static_cast<size_t>(ref.width) * bpp;
    ref.pixels.assign(rowBytes * ref.height, 0);
    rows.resize(ref.height);
    for (uint32_t y = 0; y < ref.height; ++y) rows[y] = ref.pixels.data() + y * rowBytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}
}  // namespace

Bytes LibpngDecodeRgba(const Bytes& file, uint32_t* width, uint32_t* height) {
    Reference ref;
    std::string err;
    std::vector<png_bytep> rows;
    // Width and height may already be set when decoding fails; only the pixels are dropped.
    if (!RunLibpng(file, true, ref, err, rows)) ref.pixels.clear();
    if (width) *width = ref.width;
    if (height) *height = ref.height;
    return ref.pixels;
}

Reference LibpngDecode(const Bytes& file) {
    Reference ref;
    std::string err;
    std::vector<png_bytep> rows;
    ref.ok = RunLibpng(file, false, ref, err, rows);
    ref.error = err;
    return ref;
}

std::string CompareWithReference(TLxBitmap& image, const Reference& ref) {
    if (!ref.ok) return "reference failed: " + ref.error;
    if (uint32_t(image.GetWidth()) != ref.width || uint32_t(image.GetHeight()) != ref.height)
        return Format("size %dx%d, expected %ux%u", image.GetWidth(), image.GetHeight(), ref.width, ref.height);
    if (image.GetPixelFormat() != ref.format) return Format("pixel format %d, expected %d", image.GetPixelFormat(), ref.format);
    const uint8_t* bits = image.GetScanLine(0);
    if (std::memcmp(bits, ref.pixels.data(), ref.pixels.size()) != 0) {
        for (size_t i = 0; i < ref.pixels.size(); ++i)
            if (bits[i] != ref.pixels[i]) return Format("byte %zu is %d, expected %d", i, bits[i], ref.pixels[i]);
    }
    // Palettes are compared only for 8-bit references.
    if (ref.format == pf8bit) {
        if (image.PaletteCount != static_cast<int32_t>(ref.palette.size()))
            return Format("palette count %d, expected %zu", image.PaletteCount, ref.palette.size());
        for (size_t i = 0; i < ref.palette.size(); ++i)
            if (image.Palette[i] != ref.palette[i]) return Format("palette entry %zu is %06X, expected %06X", i, image.Palette[i], ref.palette[i]);
    }
    return "";
}

}  // namespace lx::pngtest
