/*
 * Predicts what the PNG reader should show for a file and checks a bitmap against it.
 * ExpectedImage renames image-data chunks of other letter case to IDAT and decodes the result with
 * libpng through read and error callbacks that share a TReadState. It then scans the chunks itself
 * to learn which gamma was in force at the palette and at the image data. Each sample becomes the
 * reader's 8-bit level and passes through a colour-manager gamma table; CompareExpected reports
 * the first difference, and LibpngReference wraps both for the harness.
 */
#include "tests/formats/pnggraphicoracle.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <sstream>

#include "base/bytes.h"
#include "formats/graphiccolor.h"

namespace lx::test::pngx {

namespace {

// What the reader's chunk loop has set when the image data begins: the gamma in force when
// the palette was read and at the image data, and the palette.
struct TChunkFacts {
    // Whether a gamma chunk came before the palette and before the image data, and its value each
    // time; a later gamma chunk replaces an earlier one.
    bool GammaAtPalette = false, GammaAtData = false;
    uint32_t PaletteGamma = 0, DataGamma = 0;
    std::vector<uint8_t> Palette;  // RGB triples
};

// Walks the chunks from the end of the 8-byte signature until the image data, a chunk running past
// the end, or the end of the file.
TChunkFacts ScanChunks(const std::vector<uint8_t>& f) {
    TChunkFacts facts;
    bool gamma = false;
    uint32_t gammaValue = 0;
    size_t pos = 8;
    while (pos + 8 <= f.size()) {
        const uint32_t length = LoadBE32(&f[pos]);
        // Clearing bit 5 of each byte makes the type comparisons blind to letter case.
        const uint32_t type = LoadBE32(&f[pos + 4]) & 0xDFDFDFDF;
        const size_t data = pos + 8;
        if (length > f.size() || data + length > f.size()) break;
        if (type == 0x49444154) break;  // IDAT
        if (type == (0x67414D41 & 0xDFDFDFDF) && length >= 4) {
            gamma = true;
            gammaValue = LoadBE32(&f[data]);
        }
        if (type == 0x504C5445) {  // PLTE
            facts.Palette.assign(f.begin() + data, f.begin() + data + length);
            facts.GammaAtPalette = gamma;
            facts.PaletteGamma = gammaValue;
        }
        // Skips the length and type, the data and the 4-byte CRC.
        pos = data + length + 4;
    }
    facts.GammaAtData = gamma;
    facts.DataGamma = gammaValue;
    return facts;
}

// The colour manager's gamma table for a gAMA value, or identity.
std::vector<uint8_t> GammaTable(bool applied, uint32_t value) {
    std::vector<uint8_t> table(256);
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
    if (!applied) return table;
    TColorManager cm;
    cm.SetSourceBitsPerSample(8);
    cm.SetTargetBitsPerSample(8);
    // gAMA stores the gamma times 100000, so 45455 becomes 0.45455.
    cm.SetGamma(static_cast<float>(value) / 100000.0f, 2.2f);
    std::memcpy(table.data(), cm.GetGammaTable(), 256);
    return table;
}

// Given to libpng as both the I/O and the error pointer, so ReadData and OnError reach the same
// file, position and message.
struct TReadState {
    const std::vector<uint8_t>* File;
    size_t Pos;
    std::string Error;
};

void ReadData(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<TReadState*>(png_get_io_ptr(png));
    // Running short raises a libpng error, which goes through OnError back to the setjmp in
    // ExpectedImage.
    if (s->Pos + n > s->File->size()) png_error(png, "read past the end");
    std::memcpy(out, s->File->data() + s->Pos, n);
    s->Pos += n;
}

void OnError(png_structp png, png_const_charp message) {
    auto* s = static_cast<TReadState*>(png_get_io_ptr(png));
    s->Error = message;
    // Jumps back to the setjmp in ExpectedImage; libpng does not allow an error callback to return
    // normally.
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// The reader takes image data chunks whatever the case of their type's letters: such chunks
// are handed to libpng as IDAT (the CRC made anew when it was right).
std::vector<uint8_t> UpperCaseIdat(const std::vector<uint8_t>& f) {
    std::vector<uint8_t> out = f;
    size_t pos = 8;
    while (pos + 12 <= out.size()) {
        const uint32_t length = LoadBE32(&out[pos]);
        // The loop condition keeps this subtraction from wrapping; the chunk's 12 framing bytes
        // and its data must all fit.
        if (length > out.size() - pos - 12) break;
        uint8_t* type = &out[pos + 4];
        if ((LoadBE32(type) & 0xDFDFDFDF) == 0x49444154 && LoadBE32(type) != 0x49444154) {
            // The CRC covers the type and data; only a correct one is recomputed, so a bad CRC
            // stays bad for libpng too.
            const bool right = crc32(0, type, length + 4) == LoadBE32(type + 4 + length);
            std::memcpy(type, "IDAT", 4);
            if (right) {
                const uint32_t crc = static_cast<uint32_t>(crc32(0, type, length + 4));
                for (int i = 0; i < 4; ++i) type[4 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
            }
        }
        pos += 12 + length;
    }
    return out;
}

}  // namespace

TExpectedImage ExpectedImage(const std::vector<uint8_t>& original) {
    TExpectedImage result;
    const std::vector<uint8_t> file = UpperCaseIdat(original);
    TReadState state{&file, 0, ""};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_error_fn(png, &state, OnError, OnWarning);
    png_set_read_fn(png, &state, ReadData);
    std::vector<std::vector<uint8_t>> rows;
    std::vector<png_bytep> pointers;
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0;
    // A longjmp from OnError lands here with the message in state; libpng's structures are freed
    // before the error is returned.
    if (setjmp(png_jmpbuf(png))) {
        result.Error = state.Error.empty() ? "libpng error" : state.Error;
        png_destroy_read_struct(&png, &info, nullptr);
        return result;
    }
    // Lifts libpng's own width and height limits so the file alone decides the size.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, nullptr, nullptr, nullptr);
    // Packing gives depths below 8 one byte per sample, so an index or grey level is read as s[0].
    if (depth < 8) png_set_packing(png);
    // With interlace handling, png_read_image returns the full de-interlaced rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    rows.assign(height, std::vector<uint8_t>(rowBytes));
    for (auto& r : rows) pointers.push_back(r.data());
    png_read_image(png, pointers.data());
    png_destroy_read_struct(&png, &info, nullptr);

    // Scans the renamed file, so an image-data chunk of any case ends the scan.
    const TChunkFacts facts = ScanChunks(file);
    const std::vector<uint8_t> dataGamma = GammaTable(facts.GammaAtData, facts.DataGamma);
    const std::vector<uint8_t> paletteGamma = GammaTable(facts.GammaAtPalette, facts.PaletteGamma);
    // Colour type 2 has three samples, 4 two, 6 four; grey (0) and palette (3) one.
    const int samples = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    const int bytes = depth == 16 ? 2 : 1;
    auto sample = [&](const uint8_t* p) -> uint32_t { return depth == 16 ? (uint32_t(p[0]) << 8 | p[1]) : p[0]; };
    // A sample as the 8-bit level the reader shows for it.
    auto level = [&](uint32_t v) -> uint8_t {
        // Truncated: 65535 gives 255 and 65534 gives 254.
        if (depth == 16) return static_cast<uint8_t>(v / 257);
        // Low depths spread over 0..255: at depth 2, 1 gives 85 and 2 gives 170; at depth 8 the
        // value stays.
        return static_cast<uint8_t>(v * 255 / ((1u << depth) - 1));
    };
    switch (colorType) {
        case 0:
        // Grey and palette files share formats by depth: 1 bit pf1bit, 2 or 4 bits pf4bit, 8 or 16
        // bits pf8bit.
        case 3: result.Format = depth == 1 ? pf1bit : depth <= 4 ? pf4bit : pf8bit; break;
        case 2: result.Format = pf24bit; break;
        case 4: result.Format = pf8bit; break;
        default: result.Format = pf32bit; break;
    }
    TRgbaImage& out = result.Pixels;
    out.Width = static_cast<int>(width);
    out.Height = static_cast<int>(height);
    // Alpha stays 255 except for colour type 6, whose alpha is scaled but gets no gamma.
    out.Rgba.assign(static_cast<size_t>(width) * height * 4, 255);
    for (png_uint_32 y = 0; y < height; ++y)
        for (png_uint_32 x = 0; x < width; ++x) {
            const uint8_t* s = rows[y].data() + static_cast<size_t>(x) * samples * bytes;
            uint8_t* d = &out.Rgba[(static_cast<size_t>(y) * width + x) * 4];
            switch (colorType) {
                case 0:
                // For grey with alpha only the grey sample counts; its alpha is dropped.
                case 4: d[0] = d[1] = d[2] = dataGamma[level(sample(s))]; break;
                case 2:
                case 6:
                    for (int c = 0; c < 3; ++c) d[c] = dataGamma[level(sample(s + c * bytes))];
                    if (colorType == 6) d[3] = level(sample(s + 3 * bytes));
                    break;
                default: {
                    const size_t index = s[0];
                    // An index whose triple lies past the palette gives black; palette entries
                    // pass through the gamma in force when the palette was read.
                    if (3 * index + 2 < facts.Palette.size())
                        for (int c = 0; c < 3; ++c) d[c] = paletteGamma[facts.Palette[3 * index + c]];
                    else
                        d[0] = d[1] = d[2] = 0;
                    break;
                }
            }
        }
    result.Ok = true;
    return result;
}

std::string CompareExpected(const TExpectedImage& expected, TLxBitmap& image) {
    std::ostringstream s;
    // Format, then size, then pixels are checked; the first mismatch is the message.
    if (image.GetPixelFormat() != expected.Format) {
        s << "pixel format " << image.GetPixelFormat() << ", expected " << expected.Format;
        return s.str();
    }
    const TRgbaImage actual = ToRgba(image, expected.Format == pf32bit);
    if (actual.Width != expected.Pixels.Width || actual.Height != expected.Pixels.Height) {
        s << "size " << actual.Width << "x" << actual.Height << ", expected " << expected.Pixels.Width << "x"
          << expected.Pixels.Height;
        return s.str();
    }
    // At width 5, i = 9 is pixel 2, reported as (2, 0) channel 1.
    for (size_t i = 0; i < actual.Rgba.size(); ++i)
        if (actual.Rgba[i] != expected.Pixels.Rgba[i]) {
            const size_t pixel = i / 4;
            s << "pixel (" << pixel % actual.Width << ", " << pixel / actual.Width << ") channel " << i % 4 << ": "
              << int(actual.Rgba[i]) << ", expected " << int(expected.Pixels.Rgba[i]);
            return s.str();
        }
    return "";
}

TReference LibpngReference(const std::string& tools) {
    TReference r;
    r.Name = "libpng";
    r.Tools = tools;
    // The tolerance is ignored, so the match must be exact; the file is decoded anew for each
    // comparison.
    r.Compare = [](TDecodeJob& file, TLxBitmap& image, const TTolerance&) {
        TReferenceResult result;
        const TExpectedImage expected = ExpectedImage(file.Bytes());
        if (!expected.Ok) {
            result.Verdict = TVerdict::Unreadable;
            result.Note = expected.Error;
        } else {
            result.Difference = CompareExpected(expected, image);
        }
        return result;
    };
    return r;
}

}  // namespace lx::test::pngx
