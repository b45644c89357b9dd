/*
 * Runs outside decoders as child processes (a Python script using Pillow, ImageMagick's convert,
 * netpbm pipelines) and turns their 8-bit RGB output into a TRgbaImage. Each decoder first checks
 * that its programs exist, then reads the size from the output's header or from a separate call.
 * It returns false when a program is missing, a command fails or the header does not parse.
 * TakeRgb is the last step of every decoder: it fills the pixels from the offset where that
 * decoder's raster begins. DecodeReference wraps one decoder into a TReference whose Compare goes
 * through CompareFirstReading.
 */
#include "tests/formats/readertestutil.h"

#include <sstream>

namespace lx::test {
namespace {

// Fills out (its Width and Height already set) from the 8-bit RGB triples at start in data,
// which must end with them.
bool TakeRgb(const std::string& data, size_t start, TRgbaImage& out) {
    // Width is widened to size_t before the multiply, so the pixel count is not computed in int.
    const size_t n = static_cast<size_t>(out.Width) * out.Height;
    // The raster must end the data exactly: a 2 x 1 image after a 4-byte header needs 4 + 6 = 10
    // bytes, and a short or longer output both give false.
    if (data.size() != start + 3 * n) return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data()) + start;
    // Every byte starts at 255, so alpha stays opaque while the loop writes only the three colour
    // bytes of each pixel.
    out.Rgba.assign(4 * n, 255);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) out.Rgba[4 * i + c] = p[3 * i + c];
    return true;
}

}  // namespace

bool HavePillow() {
    // The probe runs once per process; the function-local static keeps its answer for later calls.
    static const bool have = Run("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0;
    return have;
}

bool PillowDecode(const std::string& path, TRgbaImage& out) {
    if (!HavePillow()) return false;
    std::string text;
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]).convert('RGB')\n"
        "sys.stdout.buffer.write(b'%d %d\\n' % im.size + im.tobytes())\n";
    if (Run("/usr/bin/python3 -c \"" + script + "\" '" + path + "' 2>/dev/null", &text) != 0) return false;
    const size_t nl = text.find('\n');
    // The script prints "width height" and a newline before the raw bytes, so the raster starts
    // just after the first newline.
    if (nl == std::string::npos || sscanf(text.c_str(), "%d %d", &out.Width, &out.Height) != 2) return false;
    return TakeRgb(text, nl + 1, out);
}

TReference PillowReference() { return DecodeReference("Pillow", "P", PillowDecode); }

bool ImageMagickOrientedDecode(const std::string& path, TRgbaImage& out) {
    if (!HaveImageMagick()) return false;
    std::string rgb, size;
    // The size is asked with -auto-orient as well, so it matches the turned raster fetched next;
    // "[0]" selects the first image.
    if (Run("/usr/bin/convert '" + path + "[0]' -auto-orient -format '%w %h' info:- 2>/dev/null", &size) != 0 ||
        sscanf(size.c_str(), "%d %d", &out.Width, &out.Height) != 2)
        return false;
    if (Run("/usr/bin/convert '" + path + "[0]' -auto-orient -depth 8 rgb:- 2>/dev/null", &rgb) != 0) return false;
    return TakeRgb(rgb, 0, out);
}

TReferenceResult CompareFirstReading(const std::vector<TFileDecode>& order, TDecodeJob& file, TLxBitmap& decoded,
                                     const TTolerance& tolerance) {
    TReferenceResult result;
    TRgbaImage reference;
    // The first decoder that reads the file decides; later ones are not run.
    for (TFileDecode decode : order)
        if (decode(file.Path(), reference)) {
            result.Difference = CompareRgb(reference, ToRgba(decoded), tolerance);
            return result;
        }
    // Reached when no decoder read the file, which includes an empty order.
    result.Verdict = TVerdict::Unreadable;
    return result;
}

TReference DecodeReference(std::string name, std::string tools, TFileDecode decode,
                           std::function<TTolerance(TLxBitmap&, const TTolerance&)> toleranceFor) {
    TReference r;
    r.Name = std::move(name);
    r.Tools = std::move(tools);
    r.Compare = [decode, toleranceFor](TDecodeJob& file, TLxBitmap& decoded, const TTolerance& tolerance) {
        return CompareFirstReading({decode}, file, decoded, toleranceFor ? toleranceFor(decoded, tolerance) : tolerance);
    };
    return r;
}

bool ImageMagickRgb(const std::string& path, TRgbaImage& out) {
    if (!HaveImageMagick()) return false;
    std::string ppm;
    if (Run("/usr/bin/convert '" + path + "[0]' -colorspace sRGB -type TrueColor -depth 8 ppm:- 2>/dev/null", &ppm) != 0)
        return false;
    std::istringstream header(ppm);
    std::string magic;
    int maxval = 0;
    // Only "P6" with a maximum of 255, one byte per sample, is accepted.
    if (!(header >> magic >> out.Width >> out.Height >> maxval) || magic != "P6" || maxval != 255) return false;
    // tellg stands just after the maximum value; the + 1 skips the one white-space byte before the
    // raster.
    return TakeRgb(ppm, static_cast<size_t>(header.tellg()) + 1, out);
}

bool NetpbmDecode(const std::string& path, TRgbaImage& out) { return NetpbmToolDecode("cat", path, out); }

bool NetpbmToolDecode(const std::string& tool, const std::string& path, TRgbaImage& out) {
    if (!HaveProgram("ppmtoppm") || !HaveProgram("pamdepth") || !HaveProgram(tool)) return false;
    std::string ppm;
    if (Run(tool + " '" + path + "' 2>/dev/null | ppmtoppm 2>/dev/null | pamdepth 255 2>/dev/null", &ppm) != 0) return false;
    // "P6", width, height, 255, one white-space byte, the raster.
    int maxValue = 0, consumed = 0;
    // %n stores how many characters were read up to the maximum value without adding to the count
    // that sscanf returns, hence the test for 3.
    if (sscanf(ppm.c_str(), "P6 %d %d %d%n", &out.Width, &out.Height, &maxValue, &consumed) != 3 || maxValue != 255)
        return false;
    return TakeRgb(ppm, static_cast<size_t>(consumed) + 1, out);
}

TReference NetpbmReference() { return DecodeReference("netpbm", "N", NetpbmDecode); }

}  // namespace lx::test
