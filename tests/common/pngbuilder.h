// Small PNG files built chunk by chunk for the tests of both PNG readers: chunks with
// their CRC, headers of any length, image data packed from sample values (Adam7 passes
// too) and compressed with zlib at chosen settings.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <stdexcept>
#include <vector>

#include "tests/common/bytewriter.h"

namespace lx::test::pngx {

using Bytes = std::vector<uint8_t>;

// A chunk: length, type, data and the CRC of type and data (spoiled when badCrc).
inline Bytes Chunk(const std::string& type, const Bytes& data, bool badCrc = false) {
    Bytes b;
    PutBE32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), type.begin(), type.end());
    b.insert(b.end(), data.begin(), data.end());
    uint32_t crc = static_cast<uint32_t>(crc32(0, b.data() + 4, static_cast<uInt>(4 + data.size())));
    PutBE32(b, badCrc ? crc ^ 1 : crc);
    return b;
}

inline Bytes IhdrData(uint32_t w, uint32_t h, int depth, int colorType, int interlace = 0, int compression = 0) {
    Bytes b;
    PutBE32(b, w);
    PutBE32(b, h);
    b.push_back(static_cast<uint8_t>(depth));
    b.push_back(static_cast<uint8_t>(colorType));
    b.push_back(static_cast<uint8_t>(compression));
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(interlace));
    return b;
}

inline Bytes Ihdr(uint32_t w, uint32_t h, int depth, int colorType, int interlace = 0) {
    return Chunk("IHDR", IhdrData(w, h, depth, colorType, interlace));
}

// zlib's deflate with explicit settings (the defaults are compress2's at level 9).
inline Bytes Zlib(const Bytes& raw, int level = 9, int windowBits = 15, int strategy = 0, int memLevel = 8) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, windowBits, memLevel, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
    Bytes out(deflateBound(&z, static_cast<uLong>(raw.size())) + 64);
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    return out;
}

inline Bytes Signature() { return Bytes{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}; }

// Signature, then the chunks.
inline Bytes Png(std::initializer_list<Bytes> chunks) {
    Bytes b = Signature();
    for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
    return b;
}

inline Bytes Iend() { return Chunk("IEND", {}); }

// The compressed data in IDAT chunks of at most split bytes (0: one chunk).
inline Bytes Idats(const Bytes& z, size_t split = 0, const std::string& type = "IDAT") {
    Bytes b;
    if (split == 0) split = z.size() ? z.size() : 1;
    for (size_t at = 0; at < z.size(); at += split) {
        const Bytes part(z.begin() + static_cast<ptrdiff_t>(at), z.begin() + static_cast<ptrdiff_t>(std::min(z.size(), at + split)));
        const Bytes c = Chunk(type, part);
        b.insert(b.end(), c.begin(), c.end());
    }
    return b;
}

// Samples of pixel (x, y) (as many as the colour type has).
using TSampleFunction = std::function<std::vector<uint32_t>(uint32_t x, uint32_t y)>;

// One row of pixels packed at the depth (sub-byte samples first pixel in the high bits,
// 16-bit samples big-endian), after a filter byte of 0.
inline Bytes PackRow(const std::vector<std::vector<uint32_t>>& pixels, int depth) {
    Bytes row{0};
    uint32_t acc = 0;
    int bits = 0;
    for (const auto& px : pixels)
        for (uint32_t v : px) {
            if (depth == 16) {
                row.push_back(static_cast<uint8_t>(v >> 8));
                row.push_back(static_cast<uint8_t>(v));
            } else if (depth == 8) {
                row.push_back(static_cast<uint8_t>(v));
            } else {
                acc = acc << depth | (v & ((1u << depth) - 1));
                bits += depth;
                if (bits == 8) {
                    row.push_back(static_cast<uint8_t>(acc));
                    acc = 0;
                    bits = 0;
                }
            }
        }
    if (bits > 0) row.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    return row;
}

// The unfiltered image data of a w x h image, in Adam7 passes when interlaced.
inline Bytes RawImage(uint32_t w, uint32_t h, int depth, const TSampleFunction& sample, bool interlaced = false) {
    static const uint32_t rs[7] = {0, 0, 4, 0, 2, 0, 1}, cs[7] = {0, 4, 0, 2, 0, 1, 0};
    static const uint32_t ry[7] = {8, 8, 8, 4, 4, 2, 2}, cx[7] = {8, 8, 4, 4, 2, 2, 1};
    Bytes raw;
    for (int pass = interlaced ? 0 : 6; pass < 7; ++pass) {
        const uint32_t r0 = interlaced ? rs[pass] : 0, c0 = interlaced ? cs[pass] : 0;
        const uint32_t dy = interlaced ? ry[pass] : 1, dx = interlaced ? cx[pass] : 1;
        if (c0 >= w) continue;
        for (uint32_t y = r0; y < h; y += dy) {
            std::vector<std::vector<uint32_t>> pixels;
            for (uint32_t x = c0; x < w; x += dx) pixels.push_back(sample(x, y));
            const Bytes row = PackRow(pixels, depth);
            raw.insert(raw.end(), row.begin(), row.end());
        }
    }
    return raw;
}

// A whole file: header, the extra chunks before the image data, the image data in chunks of
// at most split bytes, IEND.
inline Bytes MakePng(uint32_t w, uint32_t h, int depth, int colorType, const TSampleFunction& sample,
                     const Bytes& extra = {}, bool interlaced = false, size_t split = 0) {
    return Png({Ihdr(w, h, depth, colorType, interlaced ? 1 : 0), extra,
                Idats(Zlib(RawImage(w, h, depth, sample, interlaced)), split), Iend()});
}

// A whole file from a header chunk and compressed data: signature, the header, the extra
// chunks, the data in IDAT chunks of at most split bytes (0: one chunk), IEND.
inline Bytes MakePng(const Bytes& ihdr, const Bytes& zdata, size_t split = 0, const Bytes& extra = {}) {
    return Png({ihdr, extra, Idats(zdata, split), Iend()});
}

}  // namespace lx::test::pngx
