/*
 * Decodes a JPEG to BGR pixels in two ways through libjpeg: OracleDecode takes only libjpeg's
 * quantised coefficients and rebuilds each component with the project's dequantisation, inverse
 * DCT and colour functions, while LibjpegDecode lets libjpeg decode the whole image. Both install
 * OnError, which formats libjpeg's message and longjmps back to the setjmp in the caller. That
 * branch destroys the decompressor and returns the image with only Error set.
 */
#include "jpegoracle.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "codecs/jpeg/jpegcolor.h"
#include "codecs/jpeg/jpegdecoderdataunit.h"
#include "codecs/jpeg/jpegtypes.h"

namespace lx::test {

namespace {

// Pub must stay the first member: OnError casts cinfo->err, which points at Pub, back to the whole
// struct.
struct TErrorManager {
    jpeg_error_mgr Pub;
    jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's exit on fatal errors; the message is stored before jumping, because the
// caller reads it after setjmp returns 1.
void OnError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<TErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->Message);
    longjmp(err->Jump, 1);
}

// Drops libjpeg's warnings and trace messages, so a readable file gives no output.
void Silent(j_common_ptr, int) {}

}  // namespace

TOracleImage OracleDecode(const std::vector<uint8_t>& file) {
    TOracleImage out;
    jpeg_decompress_struct cinfo;
    TErrorManager err;
    cinfo.err = jpeg_std_error(&err.Pub);
    err.Pub.error_exit = OnError;
    err.Pub.emit_message = Silent;
    if (setjmp(err.Jump)) {
        out.Error = err.Message;
        jpeg_destroy_decompress(&cinfo);
        return out;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* coefs = jpeg_read_coefficients(&cinfo);
    const int n = cinfo.num_components;
    const int maxH = cinfo.max_h_samp_factor, maxV = cinfo.max_v_samp_factor;
    const int w = static_cast<int>(cinfo.image_width), h = static_cast<int>(cinfo.image_height);
    // MCUs per row and column, rounded up; e.g. width 17 with maxH 2 gives (17 + 15) / 16 = 2
    // columns, 32 samples wide at the largest factor.
    const int mcuCols = (w + 8 * maxH - 1) / (8 * maxH), mcuRows = (h + 8 * maxV - 1) / (8 * maxV);
    // Per component: a sample raster of the MCU-padded area, one byte per sample.
    std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(n));
    std::vector<int> planeWidth(static_cast<size_t>(n)), hu(static_cast<size_t>(n)), vu(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
        jpeg_component_info& ci = cinfo.comp_info[c];
        // Blocks per row and rows of blocks in the MCU-padded area, which can exceed the blocks
        // libjpeg stores for the component.
        int bpr = mcuCols * ci.h_samp_factor, brows = mcuRows * ci.v_samp_factor;
        planeWidth[c] = bpr * 8;
        // Replication factors: with maxH 2 and h_samp_factor 1, each sample of this component
        // covers 2 pixels.
        hu[c] = maxH / ci.h_samp_factor;
        vu[c] = maxV / ci.v_samp_factor;
        planes[c].assign(static_cast<size_t>(bpr) * 8 * brows * 8, 0);
        uint16_t zz[64];
        // Reorders the component's table through ZigZag into the order SetValues takes.
        for (int k = 0; k < 64; ++k) zz[k] = ci.quant_table->quantval[ZigZag[k]];
        TJpegDecoderQuantizationTable table;
        table.SetValues(zz);
        int16_t zero[64] = {};
        for (int br = 0; br < brows; ++br) {
            JBLOCKARRAY rows = nullptr;
            // Block rows past height_in_blocks, and columns past width_in_blocks below, are
            // decoded from the all-zero block.
            if (br < static_cast<int>(ci.height_in_blocks))
                rows = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), coefs[c],
                                                        static_cast<JDIMENSION>(br), 1, FALSE);
            for (int bc = 0; bc < bpr; ++bc) {
                const int16_t* block = zero;
                int16_t copy[64];
                if (rows && bc < static_cast<int>(ci.width_in_blocks)) {
                    for (int k = 0; k < 64; ++k) copy[k] = rows[0][bc][k];
                    block = copy;
                }
                // Writes the block's 8x8 samples at block row br, column bc, with a stride of
                // planeWidth.
                jpegdecoderdataunit::InverseDctScalar(block, table, planes[c].data() + static_cast<size_t>(br) * 8 * planeWidth[c] + bc * 8,
                           planeWidth[c]);
            }
        }
    }
    out.Width = w;
    out.Height = h;
    out.Bgr.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t s[4] = {};
            for (int c = 0; c < n; ++c)
                s[c] = planes[c][static_cast<size_t>(y / vu[c]) * planeWidth[c] + x / hu[c]];
            uint8_t* p = &out.Bgr[(static_cast<size_t>(y) * w + x) * 3];
            if (n == 1) {
                p[0] = p[1] = p[2] = s[0];
            } else if (n == 3) {
                p[2] = YCbCrToRed(s[0], s[1], s[2]);
                p[1] = YCbCrToGreen(s[0], s[1], s[2]);
                p[0] = YCbCrToBlue(s[0], s[1], s[2]);
            } else {
                // Any count other than 1 or 3: k is the inverted fourth sample, subtracted from
                // each of the first three and clamped; e.g. s[3] = 200 gives k = 55, and s[0] =
                // 100 gives 45.
                int k = 255 - s[3];
                p[2] = ClampSample(s[0] - k);
                p[1] = ClampSample(s[1] - k);
                p[0] = ClampSample(s[2] - k);
            }
        }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

TOracleImage LibjpegDecode(const std::vector<uint8_t>& file) {
    TOracleImage out;
    jpeg_decompress_struct cinfo;
    TErrorManager err;
    cinfo.err = jpeg_std_error(&err.Pub);
    err.Pub.error_exit = OnError;
    err.Pub.emit_message = Silent;
    if (setjmp(err.Jump)) {
        out.Error = err.Message;
        jpeg_destroy_decompress(&cinfo);
        return out;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Settings for libjpeg's decode: integer inverse DCT, sample replication and no block
    // smoothing.
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
    // Read from the header before decompression starts; the caller uses it to decide whether
    // libjpeg's colours can be compared.
    out.YCbCrOrGrey = cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_GRAYSCALE;
    // CMYK and YCCK stay four components (libjpeg converts them to no RGB).
    const bool four = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = four ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out.Width = static_cast<int32_t>(cinfo.output_width);
    out.Height = static_cast<int32_t>(cinfo.output_height);
    const int n = cinfo.output_components;
    out.Bgr.resize(static_cast<size_t>(out.Width) * out.Height * 3);
    std::vector<uint8_t> row(static_cast<size_t>(out.Width) * n);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW r = row.data();
        // Taken before jpeg_read_scanlines, which advances output_scanline.
        int y = static_cast<int>(cinfo.output_scanline);
        jpeg_read_scanlines(&cinfo, &r, 1);
        for (int x = 0; x < out.Width; ++x) {
            uint8_t* p = &out.Bgr[(static_cast<size_t>(y) * out.Width + x) * 3];
            // Reverses the first three channels into BGR; for CMYK output the fourth channel is
            // ignored.
            p[0] = row[x * n + 2];
            p[1] = row[x * n + 1];
            p[2] = row[x * n];
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

}  // namespace lx::test
