/*
 * Test helpers for TIFF decoding. TTiffBuilder collects IFD entries and strip payloads, and Build
 * lays them out as a classic TIFF, and MakeEps wraps such bytes in a DOS EPS container.
 * LibtiffExpected opens the bytes with libtiff through in-memory callbacks and turns its decoded
 * samples into an RGBA image, or a skip or unreadable verdict. LibtiffReference packages that as a
 * comparison job: it first slices the EPS preview when asked, then compares the libtiff result
 * against the bitmap the reader produced.
 */
#include "tests/tiff/tifftestutil.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "base/bytes.h"
#include "base/streams.h"
#include "tests/common/bytewriter.h"

namespace lx::tifftest {

// ---------------------------------------------------------------- builder

namespace {

// Gives the size in bytes of one element of a TIFF field type. Unknown types give 0, which makes
// Add produce an empty value.
uint32_t TypeBytes(uint16_t type) {
    switch (type) {
        case BYTE:
        case ASCII:
        case SBYTE:
        case UNDEFINED: return 1;
        case SHORT:
        case SSHORT: return 2;
        case LONG:
        case SLONG:
        case FLOAT: return 4;
        case RATIONAL:
        case SRATIONAL:
        case DOUBLE: return 8;
        default: return 0;
    }
}

using test::Store16At;
using test::Store32At;

}  // namespace

// Encodes values as elements of the type's width, in the byte order in the BigEndian member. Add
// replaces any earlier entry for the same tag, since AddRaw removes it first.
TTiffBuilder& TTiffBuilder::Add(uint16_t tag, uint16_t type, std::vector<uint32_t> values) {
    const uint32_t size = TypeBytes(type);
    // Rational types take two values per element, numerator then denominator, each stored as a
    // 4-byte word. So {1, 2} becomes count 1 and 8 raw bytes.
    const bool pairs = type == RATIONAL || type == SRATIONAL;
    const uint32_t count = static_cast<uint32_t>(pairs ? values.size() / 2 : values.size());
    Bytes raw(size_t{size} * count);
    const size_t element = pairs ? 4 : size;
    // A zero element size (unknown type) skips the loop, leaving raw empty while count still
    // equals values.size().
    for (size_t i = 0; i < values.size() && element; ++i) {
        switch (element) {
            case 1: raw[i] = static_cast<uint8_t>(values[i]); break;
            case 2: Store16At(raw, 2 * i, static_cast<uint16_t>(values[i]), BigEndian); break;
            default: Store32At(raw, 4 * i, values[i], BigEndian); break;
        }
    }
    return AddRaw(tag, type, count, std::move(raw));
}

// Stores raw bytes as given; Build decides whether they fit inline (4 bytes or fewer) or move out
// of line.
TTiffBuilder& TTiffBuilder::AddRaw(uint16_t tag, uint16_t type, uint32_t count, Bytes raw) {
    Remove(tag);
    Entries.push_back({tag, type, count, std::move(raw)});
    return *this;
}

// Marks the entry Fixed, so Build writes offset into the value field as is and never relocates it;
// tests can use this to point a field at any position.
TTiffBuilder& TTiffBuilder::AddAt(uint16_t tag, uint16_t type, uint32_t count, uint32_t offset) {
    Remove(tag);
    Bytes field(4);
    Store32At(field, 0, offset, BigEndian);
    Entries.push_back({tag, type, count, field, true});
    return *this;
}

// Drops every entry with this tag, so each tag appears at most once after Add, AddRaw or AddAt.
TTiffBuilder& TTiffBuilder::Remove(uint16_t tag) {
    Entries.erase(std::remove_if(Entries.begin(), Entries.end(), [tag](const TEntry& e) { return e.Tag == tag; }),
                  Entries.end());
    return *this;
}

TTiffBuilder& TTiffBuilder::Strip(Bytes data) {
    Strips.push_back(std::move(data));
    return *this;
}

// Sets the baseline fields for an uncompressed single-strip image: compression 1, and rows per
// strip equal to height. Bits per sample repeats bits once per sample.
TTiffBuilder& TTiffBuilder::Image(uint32_t width, uint32_t height, uint16_t bits, uint16_t photometric, uint16_t samples) {
    Add(256, LONG, {width});
    Add(257, LONG, {height});
    Add(258, SHORT, std::vector<uint32_t>(samples, bits));
    Add(259, SHORT, {1});
    Add(262, SHORT, {photometric});
    Add(277, SHORT, {samples});
    Add(278, LONG, {height});
    return *this;
}

// Writes the header, then the strips, then out-of-line values, then the single IFD last. Example:
// one 3-byte strip with Image(…, samples 3) puts the strip at 8 and pads it to 12. The 6-byte
// bits-per-sample array goes to 12 and is padded to 18, and the IFD starts at 18.
Bytes TTiffBuilder::Build() const {
    const bool be = BigEndian;
    Bytes out(8);
    out[0] = out[1] = be ? 'M' : 'I';
    Store16At(out, 2, 42, be);
    std::vector<uint32_t> offsets, counts;
    for (const Bytes& s : Strips) {
        offsets.push_back(static_cast<uint32_t>(out.size()));
        counts.push_back(static_cast<uint32_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
        // Keeps every following block at an even offset by padding with one zero byte.
        if (out.size() % 2) out.push_back(0);
    }
    // Works on a copy so Build stays const and calling it twice gives the same bytes; strip offset
    // and count tags are only added to the copy.
    TTiffBuilder copy = *this;
    if (StripTags && !Strips.empty()) {
        copy.Add(273, LONG, offsets);
        copy.Add(279, LONG, counts);
    }
    std::vector<TEntry> entries = copy.Entries;
    // IFD entries must be in ascending tag order; stable_sort keeps insertion order among equal
    // tags.
    std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
    for (TEntry& e : entries) {
        // Values of 4 bytes or fewer stay inline; longer ones are appended and replaced by their
        // offset.
        if (e.Fixed || e.Raw.size() <= 4) continue;
        const uint32_t at = static_cast<uint32_t>(out.size());
        out.insert(out.end(), e.Raw.begin(), e.Raw.end());
        if (out.size() % 2) out.push_back(0);
        e.Raw.assign(4, 0);
        Store32At(e.Raw, 0, at, be);
        e.Fixed = true;
    }
    const size_t ifd = out.size();
    Store32At(out, 4, static_cast<uint32_t>(ifd), be);
    // The resize zero-fills, which leaves the next-IFD offset 0 (no further IFD) and zero-pads
    // short inline values.
    out.resize(ifd + 2 + 12 * entries.size() + 4);
    Store16At(out, ifd, static_cast<uint16_t>(entries.size()), be);
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = ifd + 2 + 12 * i;
        Store16At(out, at, entries[i].Tag, be);
        Store16At(out, at + 2, entries[i].Type, be);
        Store32At(out, at + 4, entries[i].Count, be);
        // Inline values are left-justified in the 4-byte field; an empty raw leaves the field
        // zero.
        if (!entries[i].Raw.empty()) std::memcpy(&out[at + 8], entries[i].Raw.data(), std::min<size_t>(4, entries[i].Raw.size()));
    }
    return out;
}

// Builds a DOS EPS file: a 30-byte binary header, a small PostScript body and the TIFF preview at
// tiffStart. The PostScript is 62 bytes, so it goes at 30 when tiffStart is at least 92, or else
// right after the TIFF.
Bytes MakeEps(const Bytes& tiff, uint32_t tiffStart) {
    const std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 8\nshowpage\n%%EOF\n";
    Bytes out(std::max<size_t>(tiffStart, 30 + ps.size()) + tiff.size(), 0);
    // Example: tiffStart 40 with a 100-byte TIFF puts PostScript at 140 and grows the buffer to
    // 202.
    const uint32_t psStart = tiffStart >= 30 + ps.size() ? 30 : static_cast<uint32_t>(tiffStart + tiff.size());
    if (out.size() < psStart + ps.size()) out.resize(psStart + ps.size());
    StoreLE32(&out[0], 0xC6D3D0C5u);
    StoreLE32(&out[4], psStart);
    StoreLE32(&out[8], static_cast<uint32_t>(ps.size()));
    // Header words at 20 and 24 give the preview's position and length; LibtiffReference reads the
    // same two fields.
    StoreLE32(&out[20], tiffStart);
    StoreLE32(&out[24], static_cast<uint32_t>(tiff.size()));
    StoreLE16(&out[28], 0xFFFF);
    std::memcpy(&out[psStart], ps.data(), ps.size());
    // Copied last, so a tiffStart below 30 lets TIFF bytes overwrite header fields.
    std::memcpy(&out[tiffStart], tiff.data(), tiff.size());
    return out;
}

void LoadTiff(TTIFFGraphic& image, const Bytes& bytes) {
    TMemoryStream stream(bytes.data(), bytes.size());
    image.LoadFromStream(stream);
}

// Packs each pixel as 0xRRGGBB, rows top to bottom and left to right within a row.
std::vector<uint32_t> Colours(TLxBitmap& image) {
    std::vector<uint32_t> out;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            const TColor c = image.GetPixel(x, y);
            out.push_back(static_cast<uint32_t>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c));
        }
    return out;
}

// ---------------------------------------------------------------- libtiff

namespace {

// A read cursor over a byte buffer that libtiff uses as its file handle; the buffer must outlive
// the TIFF handle.
struct TMemoryFile {
    const Bytes* Data;
    toff_t Position = 0;
};

// Copies up to size bytes from the cursor and returns 0 once at or past the end, so short reads
// signal end of data.
tmsize_t MemRead(thandle_t h, void* buf, tmsize_t size) {
    auto* f = static_cast<TMemoryFile*>(h);
    if (f->Position >= f->Data->size()) return 0;
    const tmsize_t n = std::min<tmsize_t>(size, static_cast<tmsize_t>(f->Data->size() - f->Position));
    std::memcpy(buf, f->Data->data() + f->Position, static_cast<size_t>(n));
    f->Position += static_cast<toff_t>(n);
    return n;
}
// The buffer is read-only; any write reports failure.
tmsize_t MemWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<TMemoryFile*>(h);
    toff_t base = whence == SEEK_CUR ? f->Position : whence == SEEK_END ? f->Data->size() : 0;
    f->Position = base + off;
    return f->Position;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<TMemoryFile*>(h)->Data->size(); }
// Returning 0 tells libtiff mapping is unavailable, so it reads through MemRead instead.
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

// Only the first error per thread is kept, and messages are cut to 511 characters; LibtiffExpected
// clears it before opening.
thread_local std::string tErrors;
int Errors(TIFF*, void*, const char* module, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    // Returning 1 reports the message as handled by this per-open handler.
    if (tErrors.empty()) tErrors = std::string(module ? module : "") + ": " + text;
    return 1;
}
thread_local std::string tWarnings;
int Warnings(TIFF*, void*, const char* module, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (tWarnings.empty()) tWarnings = std::string(module ? module : "") + ": " + text;
    return 1;
}

// Closes the TIFF handle on every return path of LibtiffExpected.
struct TTiffCloser {
    TIFF* T;
    ~TTiffCloser() {
        if (T) TIFFClose(T);
    }
};

// Clamps to 0..255 and truncates; ClipRound rounds to nearest first.
uint8_t Clip(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
uint8_t ClipRound(double v) { return Clip(std::nearbyint(v)); }

// The reader's L*a*b* conversion: L* and a*, b* scaled as the file stores them.
void LabToRgb(double l, double a, double b, uint8_t* rgb) {
    const double fy = (l + 16.0) / 116.0;
    double x, y, z;
    // Dark values use a linear segment instead of the cube; then a fixed matrix maps XYZ to RGB
    // scaled by 255, with each channel clamped.
    if (l < 7.9996) {
        y = l / 903.3;
        x = a / 3893.5 + y;
        z = y - b / 1557.4;
    } else {
        x = std::pow(a / 500.0 + fy, 3);
        y = std::pow(fy, 3);
        z = std::pow(fy - b / 200.0, 3);
    }
    rgb[0] = ClipRound(255.0 * (2.998 * x - 1.458 * y - 0.541 * z));
    rgb[1] = ClipRound(255.0 * (-0.952 * x + 1.893 * y + 0.059 * z));
    rgb[2] = ClipRound(255.0 * (0.099 * x - 0.198 * y + 1.099 * z));
}

}  // namespace

// Decodes bytes with libtiff into an RGBA image for comparison, or returns a skip for layouts
// where the reference cannot be trusted, or an unreadable verdict. MaxDiff carries the per-channel
// slack for the comparison.
TExpected LibtiffExpected(const Bytes& bytes) {
    TExpected r;
    tErrors.clear();
    // The global handlers are cleared during the open so messages reach only the per-open handlers
    // below; they are restored right after.
    TIFFErrorHandlerExt oldError = TIFFSetErrorHandlerExt(nullptr);
    TIFFErrorHandler oldPlainError = TIFFSetErrorHandler(nullptr);
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, Errors, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Warnings, nullptr);
    TMemoryFile file{&bytes};
    TTiffCloser tif{TIFFClientOpenExt("memory", "rm", &file, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                                      MemUnmap, options)};
    TIFFOpenOptionsFree(options);
    TIFFSetErrorHandlerExt(oldError);
    TIFFSetErrorHandler(oldPlainError);
    TIFFSetWarningHandler(oldWarning);
    auto unreadable = [&](const std::string& what) {
        r.Verdict = test::TVerdict::Unreadable;
        r.Note = what + (tErrors.empty() ? "" : " (" + tErrors + ")");
        return r;
    };
    auto skipped = [&](const std::string& why) {
        r.Verdict = test::TVerdict::Skipped;
        r.Note = why;
        return r;
    };
    // Unreadable notes append the first libtiff error in parentheses when there is one.
    if (!tif.T) return unreadable("libtiff cannot open the file");

    uint32_t width = 0, height = 0;
    uint16_t bits = 1, spp = 1, photometric = 0, planar = 1, compression = 1;
    TIFFGetField(tif.T, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.T, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif.T, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.T, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.T, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif.T, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tif.T, TIFFTAG_PHOTOMETRIC, &photometric)) return skipped("no photometric interpretation");
    if (TIFFIsTiled(tif.T)) return skipped("tiled");
    if (compression == COMPRESSION_THUNDERSCAN) return skipped("libtiff drops a run that ends a row");
    if (compression == 32771) return skipped("libtiff cannot decode word-aligned rows");
    // Caps the image at 2^28 pixels so the RGBA and sample buffers stay bounded.
    if (width == 0 || height == 0 || uint64_t{width} * height > (uint64_t{1} << 28)) return skipped("size");
    r.Image.Width = static_cast<int>(width);
    r.Image.Height = static_cast<int>(height);
    // Filled with 255 so alpha stays opaque; only RGB is written below.
    r.Image.Rgba.assign(size_t{width} * height * 4, 255);

    // YCbCr goes through libtiff's RGBA interface instead of the manual sample path.
    if (photometric == PHOTOMETRIC_YCBCR) {
        std::vector<uint32_t> raster(size_t{width} * height);
        if (!TIFFReadRGBAImageOriented(tif.T, width, height, raster.data(), ORIENTATION_TOPLEFT, 0))
            return unreadable("TIFFReadRGBAImage failed");
        for (size_t i = 0; i < raster.size(); ++i) {
            r.Image.Rgba[4 * i] = static_cast<uint8_t>(TIFFGetR(raster[i]));
            r.Image.Rgba[4 * i + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
            r.Image.Rgba[4 * i + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
        }
        r.MaxDiff = 2;  // fixed-point rounding and the reference black and white
        return r;
    }
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return skipped("a depth the reader refuses");

    // The samples of every row (one plane after another when planar), as libtiff decodes them.
    // Planar data: the planes of the colour samples (the reader drops alpha).
    uint32_t planes = 1;
    // For separate planes, only colour planes are decoded: 4 for CMYK, 3 for RGB or Lab, 1
    // otherwise.
    if (planar == PLANARCONFIG_SEPARATE && spp > 1)
        planes = photometric == PHOTOMETRIC_SEPARATED ? 4 : photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_CIELAB ? 3 : 1;
    const bool separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
    // Bytes per row of one plane, rounded up. Example: width 5, 4 bits, 3 contiguous samples gives
    // (60+7)/8 = 8.
    const uint64_t rowBytes = (uint64_t{width} * bits * (separate ? 1 : spp) + 7) / 8;
    std::vector<uint8_t> samples(rowBytes * height * planes, 0);
    uint32_t rps = height;
    TIFFGetFieldDefaulted(tif.T, TIFFTAG_ROWSPERSTRIP, &rps);
    if (rps == 0 || rps > height) rps = height;
    // Separate planes number their strips plane after plane, so strip p*stripsPerPlane+s is strip
    // s of plane p.
    const uint32_t stripsPerPlane = (height + rps - 1) / rps;
    // The extra 16 bytes give the decoder slack beyond the nominal strip size.
    std::vector<uint8_t> buffer(static_cast<size_t>(TIFFStripSize(tif.T)) + 16);
    const bool fax = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3;
    for (uint32_t p = 0; p < planes; ++p)
        for (uint32_t s = 0; s < stripsPerPlane; ++s) {
            tWarnings.clear();
            const tmsize_t n = TIFFReadEncodedStrip(tif.T, p * stripsPerPlane + s, buffer.data(), -1);
            if (n < 0) return unreadable("strip " + std::to_string(p * stripsPerPlane + s));
            // Damaged fax rows: each decoder recovers in its own way.
            if (fax && !tWarnings.empty()) return skipped("libtiff reports damaged data: " + tWarnings);
            // The last strip may be short: height 10 with 4 rows per strip gives strips of 4, 4
            // and 2 rows.
            const uint64_t rows = std::min<uint64_t>(rps, height - uint64_t{s} * rps);
            // Copies no more than libtiff decoded, so a short strip leaves the remaining rows
            // zero.
            std::memcpy(&samples[(uint64_t{p} * height + uint64_t{s} * rps) * rowBytes], buffer.data(),
                        static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(n), rows * rowBytes)));
        }
    // Sample c of pixel x in row y.
    auto sample = [&](uint32_t x, uint32_t y, uint32_t c) -> uint32_t {
        // Contiguous rows interleave samples per pixel; separate rows hold one sample per pixel in
        // plane c.
        const uint8_t* row = !separate ? &samples[y * rowBytes] : &samples[(uint64_t{c} * height + y) * rowBytes];
        const uint64_t index = !separate ? uint64_t{x} * spp + c : x;
        // libtiff returns 16-bit samples in host byte order, hence the plain memcpy.
        if (bits == 16) {
            uint16_t v;
            std::memcpy(&v, row + 2 * index, 2);
            return v;
        }
        if (bits == 8) return row[index];
        // Sub-byte samples are packed MSB first: with 4 bits, index 3 is bit 12, the low nibble of
        // byte 1.
        const uint64_t bit = index * bits;
        return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    };
    const uint32_t max = bits == 16 ? 65535 : (1u << bits) - 1;
    // Scales to 0..255 with truncation; 4-bit 7 gives 7*255/15 = 119.
    auto level = [&](uint32_t v) { return static_cast<uint8_t>(uint64_t{v} * 255 / max); };

    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (photometric == PHOTOMETRIC_PALETTE) {
        // At most 8 bits keeps indices inside the colour map of 2^bits entries.
        if (bits > 8) return skipped("a palette of 16-bit indices");
        if (!TIFFGetField(tif.T, TIFFTAG_COLORMAP, &red, &green, &blue)) return unreadable("no colour map");
    }
    if (photometric == PHOTOMETRIC_SEPARATED && spp != 4) return skipped("CMYK without four samples");
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* out = &r.Image.Rgba[(uint64_t{y} * width + x) * 4];
            switch (photometric) {
                case PHOTOMETRIC_MINISWHITE:
                case PHOTOMETRIC_MINISBLACK: {
                    const uint8_t g = level(sample(x, y, 0));
                    out[0] = out[1] = out[2] = photometric == PHOTOMETRIC_MINISWHITE ? 255 - g : g;
                    break;
                }
                case PHOTOMETRIC_RGB:
                    for (uint32_t c = 0; c < 3; ++c) out[c] = level(sample(x, y, c));
                    break;
                case PHOTOMETRIC_PALETTE: {
                    const uint32_t i = sample(x, y, 0);
                    out[0] = static_cast<uint8_t>(uint32_t{red[i]} * 255 / 65535);
                    out[1] = static_cast<uint8_t>(uint32_t{green[i]} * 255 / 65535);
                    out[2] = static_cast<uint8_t>(uint32_t{blue[i]} * 255 / 65535);
                    break;
                }
                case PHOTOMETRIC_SEPARATED: {
                    // Example 8-bit: s 100, k 51 gives 100 - 20 + 51 = 131, so the channel is 124.
                    const uint32_t k = sample(x, y, 3);
                    for (uint32_t c = 0; c < 3; ++c) {
                        const uint32_t s = sample(x, y, c);
                        if (bits == 8)
                            out[c] = Clip(255.0 - (s - s * k / 255 + k));
                        else
                            out[c] = Clip(255.0 - (s - s * k / 65535 + k) * 255 / 65535);
                    }
                    break;
                }
                case PHOTOMETRIC_CIELAB: {
                    const uint32_t l = sample(x, y, 0), a = sample(x, y, 1), b = sample(x, y, 2);
                    // 8-bit L* is stored 0..255 with a* and b* as signed bytes; 16-bit L* spans
                    // 0..65535 with a* and b* in 1/256 units.
                    if (bits == 8)
                        LabToRgb(l / 2.55, static_cast<int8_t>(a), static_cast<int8_t>(b), out);
                    else
                        LabToRgb(l * 100.0 / 65535.0, static_cast<int16_t>(a) / 256.0, static_cast<int16_t>(b) / 256.0, out);
                    r.MaxDiff = 1;  // the same formula in another precision
                    break;
                }
                // Any other photometric skips the whole image at the first pixel.
                default: return skipped("photometric " + std::to_string(photometric));
            }
        }
    return r;
}

// With eps set, the job bytes are treated as a DOS EPS file and only its TIFF preview goes to
// libtiff.
test::TReference LibtiffReference(bool eps) {
    test::TReference ref;
    ref.Name = "libtiff";
    ref.Tools = "T";
    ref.Compare = [eps](test::TDecodeJob& job, TLxBitmap& image, const test::TTolerance&) {
        test::TReferenceResult result;
        Bytes bytes = job.Bytes();
        if (eps) {
            // The preview of a DOS EPS file.
            if (bytes.size() < 30) {
                result.Verdict = test::TVerdict::Unreadable;
                return result;
            }
            const uint32_t start = LoadLE32(&bytes[20]), length = LoadLE32(&bytes[24]);
            // Written as length > size - start so the check cannot overflow.
            if (start > bytes.size() || length > bytes.size() - start) {
                result.Verdict = test::TVerdict::Unreadable;
                result.Note = "no preview";
                return result;
            }
            bytes = Bytes(bytes.begin() + start, bytes.begin() + start + length);
        }
        const TExpected expected = LibtiffExpected(bytes);
        result.Verdict = expected.Verdict;
        result.Note = expected.Note;
        // Only a compared verdict produces a difference; skipped and unreadable results pass
        // through with their note.
        if (expected.Verdict == test::TVerdict::Compared)
            result.Difference = test::CompareRgb(expected.Image, test::ToRgba(image), expected.MaxDiff);
        return result;
    };
    return ref;
}

}  // namespace lx::tifftest
