// libtiff as the reference for the decompressors: it writes strips with its own
// encoders and reads them back raw and decoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lx::test {

using TBytes = std::vector<uint8_t>;

struct TTiffStrips {
    uint32_t Width = 0, Height = 0, RowsPerStrip = 0;
    uint16_t BitsPerSample = 0, SamplesPerPixel = 0, Compression = 0, FillOrder = 1, Predictor = 1;
    uint32_t FaxOptions = 0;  // T4 or T6 options
    uint64_t ScanlineSize = 0;
    std::vector<TBytes> Raw;      // the coded strips as stored
    std::vector<TBytes> Decoded;  // libtiff's decoding of each strip
    std::vector<bool> DecodedOK;  // libtiff decoded the strip without an error or warning
};

struct TTiffWriteOptions {
    uint16_t Compression = 1;
    uint32_t RowsPerStrip = 0;  // 0: libtiff's default
    uint16_t FillOrder = 1;
    uint32_t FaxOptions = 0;
    uint16_t Photometric = 1;  // min-is-black; 0 min-is-white
};

// Writes width × height samples (rows of ScanlineSize bytes in pixels) with libtiff and
// reads the file back. False when libtiff refuses the file.
bool TiffRoundTrip(const std::string& path, uint32_t width, uint32_t height, uint16_t bitsPerSample,
                   uint16_t samplesPerPixel, const TBytes& pixels, const TTiffWriteOptions& options, TTiffStrips& out);
// A strip as the codec reads it: libtiff reverses the bits of fill order 2 strips
// before every codec but the fax codecs, which read both orders themselves.
TBytes CodecBytes(const TTiffStrips& strips, size_t strip);

// The TIFF files of the shared corpus (none without a corpus).
std::vector<std::string> CorpusTiffFiles();

// Reads the first image of a stripped TIFF. False for tiled or unreadable files.
bool TiffReadStrips(const std::string& path, TTiffStrips& out);

}  // namespace lx::test
