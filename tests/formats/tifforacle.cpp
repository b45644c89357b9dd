/*
 * Uses libtiff as a reference reader and writer. TiffReadStrips reads a stripped file's tags and,
 * for each strip, keeps the raw coded bytes, libtiff's decoding, and whether that decoding ran
 * without error or warning. TiffRoundTrip writes pixels with libtiff's own encoders, closes the
 * file and reads it back through TiffReadStrips. CodecBytes undoes fill order 2 on a copy of a raw
 * strip. Quiet must run before libtiff is used: it silences errors and makes each warning set a
 * per-thread flag, which is cleared before every strip decode.
 */
#include "tests/formats/tifforacle.h"

#include "tests/common/testutil.h"

#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>

namespace lx::test {

namespace {
// Set by libtiff's warnings: a strip decoded with a warning ("line length mismatch")
// was damaged, and libtiff's repair is its own.
thread_local bool gWarned = false;
// Any warning marks the strip currently being decoded; the module and message text are ignored.
void NoteWarning(const char*, const char*, va_list) { gWarned = true; }
struct TQuietTiff {
    TQuietTiff() {
        // With no error handler libtiff prints nothing, and failures still show up as return
        // values.
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(NoteWarning);
    }
};
// The function-local static installs the handlers once per process, on first use.
void Quiet() { static TQuietTiff quiet; }
}  // namespace

// Files are listed directory by directory, in the order given here.
std::vector<std::string> CorpusTiffFiles() {
    std::vector<std::string> files;
    if (!HaveCorpus()) return files;
    for (const char* dir : {"tiff/libtiff-pics", "tiff/libtiff-test", "tiff/pillow", "tiff/image-rs",
                            "tiff/twelvemonkeys", "tiff/exiftool", "tiff/wuffs"})
        for (const std::string& path : ListFiles(CorpusPath(dir))) files.push_back(path);
    return files;
}

TBytes CodecBytes(const TTiffStrips& strips, size_t strip) {
    TBytes bytes = strips.Raw[strip];
    // The bits of each byte are reversed in the copy only; strips.Raw keeps the bytes as stored.
    if (strips.FillOrder == 2) TIFFReverseBits(bytes.data(), static_cast<tmsize_t>(bytes.size()));
    return bytes;
}

bool TiffReadStrips(const std::string& path, TTiffStrips& out) {
    Quiet();
    // Resetting first means a failed read leaves nothing from an earlier file in out.
    out = TTiffStrips{};
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    // Tiled files give false, but the code runs on so that TIFFClose is still reached.
    bool ok = !TIFFIsTiled(tif);
    uint16_t fillOrder = 1, predictor = 1;
    uint32_t options = 0;
    // Width and height have no defaults, so a file lacking either tag fails.
    ok = ok && TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &out.Width) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &out.Height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &out.RowsPerStrip);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &out.BitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &out.SamplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &out.Compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    out.FillOrder = fillOrder;
    // Predictor is read only for these compressions and otherwise stays 1.
    if (out.Compression == COMPRESSION_LZW || out.Compression == COMPRESSION_ADOBE_DEFLATE ||
        out.Compression == COMPRESSION_DEFLATE)
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
    out.Predictor = predictor;
    // FaxOptions stays 0 when the options tag is absent.
    if (out.Compression == COMPRESSION_CCITTFAX3 && TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &options))
        out.FaxOptions = options;
    if (out.Compression == COMPRESSION_CCITTFAX4 && TIFFGetField(tif, TIFFTAG_GROUP4OPTIONS, &options))
        out.FaxOptions = options;
    // Hostile files of the corpus claim strips larger than themselves.
    struct stat st {};
    // If stat fails, fileSize is 0, so any strip with raw bytes is refused.
    const uint64_t fileSize = ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    if (ok) {
        out.ScanlineSize = static_cast<uint64_t>(TIFFScanlineSize64(tif));
        const uint32_t strips = TIFFNumberOfStrips(tif);
        for (uint32_t s = 0; s < strips && ok; ++s) {
            const tmsize_t rawSize = static_cast<tmsize_t>(TIFFRawStripSize64(tif, s));
            // Rows in strip s: for example Height 10 and RowsPerStrip 4 give strip 2 min(4, 10 -
            // 8) = 2 rows. The inner min keeps the subtraction from wrapping for strips past the
            // last row.
            const uint64_t decodedSize = TIFFVStripSize64(
                tif, std::min(out.RowsPerStrip, out.Height - std::min(out.Height, s * out.RowsPerStrip)));
            // A negative raw size, a strip larger than the whole file, or a decoded strip above
            // 2^28 bytes ends the whole read with false.
            if (rawSize < 0 || static_cast<uint64_t>(rawSize) > fileSize || decodedSize > (uint64_t{1} << 28)) {
                ok = false;
                break;
            }
            TBytes raw(rawSize > 0 ? static_cast<size_t>(rawSize) : 0);
            // After a short raw read this strip's entries are still pushed, and the loop then
            // stops.
            if (rawSize > 0 && TIFFReadRawStrip(tif, s, raw.data(), rawSize) != rawSize) ok = false;
            TBytes decoded(static_cast<size_t>(decodedSize));
            // The flag is cleared before each decode so that it reflects only this strip.
            gWarned = false;
            const tmsize_t got =
                decoded.empty() ? 0
                                : TIFFReadEncodedStrip(tif, s, decoded.data(), static_cast<tmsize_t>(decoded.size()));
            // Every strip gets an entry. After a failed decode, Decoded holds the zero-initialised
            // buffer as libtiff left it.
            out.DecodedOK.push_back(got >= 0 && !gWarned);
            // libtiff hands out multi-byte samples of the other byte order swapped; the
            // decoders give them as stored.
            const size_t bytes = out.BitsPerSample % 8 == 0 ? out.BitsPerSample / 8u : 1;
            if (TIFFIsByteSwapped(tif) && bytes > 1)
                for (size_t i = 0; i + bytes <= decoded.size(); i += bytes)
                    std::reverse(decoded.begin() + static_cast<long>(i),
                                 decoded.begin() + static_cast<long>(i + bytes));
            out.Raw.push_back(std::move(raw));
            out.Decoded.push_back(std::move(decoded));
        }
    }
    // Every path after a successful open reaches the close.
    TIFFClose(tif);
    return ok;
}

bool TiffRoundTrip(const std::string& path, uint32_t width, uint32_t height, uint16_t bitsPerSample,
                   uint16_t samplesPerPixel, const TBytes& pixels, const TTiffWriteOptions& options, TTiffStrips& out) {
    Quiet();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Three or more samples are always written as RGB; otherwise options.Photometric is used.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : options.Photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, options.Compression);
    TIFFSetField(tif, TIFFTAG_FILLORDER, options.FillOrder);
    if (options.Compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, options.FaxOptions);
    if (options.Compression == COMPRESSION_CCITTFAX4) TIFFSetField(tif, TIFFTAG_GROUP4OPTIONS, options.FaxOptions);
    // A RowsPerStrip of 0 means libtiff picks the strip height.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, options.RowsPerStrip ? options.RowsPerStrip : TIFFDefaultStripSize(tif, 0));
    const tmsize_t line = TIFFScanlineSize(tif);
    // pixels must hold exactly one scanline per row. For width 10, 1 bit and 1 sample the line is
    // 2 bytes, so height 5 needs 10 bytes; any other size writes nothing.
    bool ok = static_cast<size_t>(line) * height == pixels.size();
    for (uint32_t y = 0; y < height && ok; ++y)
        ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(pixels.data() + static_cast<size_t>(y) * line), y, 0) >= 0;
    // Closing flushes the file before it is read back, and it happens even when writing failed.
    TIFFClose(tif);
    return ok && TiffReadStrips(path, out);
}

}  // namespace lx::test
