// The colour manager of the extended readers: turns one row of raw samples, as a reader
// finds them in a file (any colour scheme, 1 to 16 bits per sample, interleaved or one
// buffer per plane, either byte order at 16 bits), into one row of a bitmap store, and
// builds the logical palettes that go with it.
//
// A reader sets the source and target layout, asks GetPixelFormat(1) for the bitmap's
// pixel format and CreateColorPalette / CreateGrayscalePalette for its palette, then
// calls ConvertRow once per row. The row converter is chosen at the first ConvertRow
// after a change of layout.
//
// Mask contract of every row converter: a selector starts at $80 for the first pixel and
// is rotated right by one after every pixel; pixel k is converted when bit 7 - (k mod 8)
// of the mask is set. A pixel that is not selected is not written and consumes no source
// sample; the target always advances by one pixel. Mask $FF converts every pixel; an
// interlaced reader passes the columns of its pass, and the source then holds only those
// pixels, packed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "base/exceptions.h"
#include "core/lxbitmap.h"
#include "formats/enumset.h"

namespace lx {

enum TColorScheme : uint8_t {
    csUnknown,   // not set; nothing converts from or to it
    csIndexed,   // palette indices
    csG,         // grey levels
    csGA,        // grey levels with alpha
    csRGB,
    csRGBA,
    csBGR,
    csBGRA,
    csCMY,       // no converter exists
    csCMYK,
    csCIELab,
    csYCbCr,
    csPhotoYCC,  // Photo CD luma and chroma (Y, C1, C2)
};

enum TConvertOption {
    coAlpha,            // the pixel carries an alpha sample (recomputed from the schemes)
    coApplyGamma,       // target: RGB/BGR copies and palettes pass 8-bit results through the gamma table
    coNeedByteSwap,     // source: 16-bit samples are stored big-endian
    coLabByteRange,     // source: L* spans 0..255 instead of 0..100
    coLabChromaOffset,  // source: a* and b* are stored unsigned with an offset of 128
};
using TConvertOptions = TEnumSet<TConvertOption>;

// Layout of raw palette data handed to CreateColorPalette.
enum TRawPaletteFormat : uint8_t {
    pfInterlaced8Triple,   // three bytes per entry
    pfInterlaced8Quad,     // four bytes per entry, the fourth ignored
    pfPlane8Triple,        // three planes of bytes: red, green, blue
    pfPlane8Quad,          // as pfPlane8Triple; a fourth plane is ignored
    pfInterlaced16Triple,  // three 16-bit words per entry
    pfInterlaced16Quad,    // four words per entry, the fourth ignored
    pfPlane16Triple,       // three planes of words: red, green, blue
    pfPlane16Quad,         // as pfPlane16Triple
};

class EColorConversionError : public Exception {
public:
    using Exception::Exception;
};

// Sample records, the samples in the order their names spell.
namespace graphiccolor {
#pragma pack(push, 1)
struct TRGB { uint8_t R, G, B; };
struct TBGR { uint8_t B, G, R; };
struct TCMY { uint8_t C, M, Y; };
struct TRGBA { uint8_t R, G, B, A; };
struct TBGRA { uint8_t B, G, R, A; };
struct TCMYK { uint8_t C, M, Y, K; };
struct TRGB16 { uint16_t R, G, B; };
struct TBGR16 { uint16_t B, G, R; };
struct TCMY16 { uint16_t C, M, Y; };
struct TRGBA16 { uint16_t R, G, B, A; };
struct TBGRA16 { uint16_t B, G, R, A; };
struct TCMYK16 { uint16_t C, M, Y, K; };
#pragma pack(pop)
using PRGB = TRGB*;
using PBGR = TBGR*;
using PCMY = TCMY*;
using PRGBA = TRGBA*;
using PBGRA = TBGRA*;
using PCMYK = TCMYK*;
using PRGB16 = TRGB16*;
using PBGR16 = TBGR16*;
using PCMY16 = TCMY16*;
using PRGBA16 = TRGBA16*;
using PBGRA16 = TBGRA16*;
using PCMYK16 = TCMYK16*;
}  // namespace graphiccolor

// 0 below 0, 255 above 255, else the value.
inline uint8_t ClipToByte(int32_t value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }
// (a × b) div c with a 32-bit product; callers keep c non-zero and the quotient within 16 bits.
inline uint16_t WordMulDiv(uint16_t a, uint16_t b, uint16_t c) { return static_cast<uint16_t>(uint32_t{a} * b / c); }

// One side of a row conversion, stated once by a reader: the colour scheme, the bits of a
// sample, the samples of a pixel, the options of that side (source: coNeedByteSwap for
// big-endian 16-bit samples, coLabByteRange, coLabChromaOffset; target: coApplyGamma) and,
// for the source, whether each sample comes in a buffer (plane) of its own.
struct TSampleLayout {
    TSampleLayout() = default;
    TSampleLayout(TColorScheme scheme, uint8_t bitsPerSample, uint8_t samplesPerPixel, TConvertOptions options = {},
                  bool planar = false)
        : Scheme(scheme), BitsPerSample(bitsPerSample), SamplesPerPixel(samplesPerPixel), Options(options), Planar(planar) {}
    TColorScheme Scheme = csUnknown;
    uint8_t BitsPerSample = 8;
    uint8_t SamplesPerPixel = 1;
    TConvertOptions Options;
    bool Planar = false;
};

class TColorManager;
// A row converter: source holds sourceCount pointers (one for interleaved samples, one per
// plane otherwise), target the first pixel of the target row.
using TConversionMethod = void (TColorManager::*)(const void* const* source, size_t sourceCount, void* target,
                                                  uint32_t count, uint8_t mask);

class TColorManager {
public:
    TColorManager();

    // Layout. A bits-per-sample value outside 1..16 and a samples-per-pixel value outside
    // 1..4 raise EColorConversionError and leave the field unchanged; a changed value makes
    // the next ConvertRow choose the converter again.
    uint8_t GetSourceBitsPerSample() const { return FSourceBitsPerSample; }
    uint8_t GetTargetBitsPerSample() const { return FTargetBitsPerSample; }
    uint8_t GetSourceSamplesPerPixel() const { return FSourceSamplesPerPixel; }
    uint8_t GetTargetSamplesPerPixel() const { return FTargetSamplesPerPixel; }
    TColorScheme GetSourceColorScheme() const { return FSourceColorScheme; }
    TColorScheme GetTargetColorScheme() const { return FTargetColorScheme; }
    void SetSourceBitsPerSample(uint8_t value);
    void SetTargetBitsPerSample(uint8_t value);
    void SetSourceSamplesPerPixel(uint8_t value);
    void SetTargetSamplesPerPixel(uint8_t value);
    void SetSourceColorScheme(TColorScheme value);
    void SetTargetColorScheme(TColorScheme value);
    // Both layouts at once, with their options. The values are checked as the setters check
    // them (source bits, source samples, target bits, target samples) before any changes, so
    // a refused layout leaves the manager as it was.
    void SetLayout(const TSampleLayout& source, const TSampleLayout& target);
    TSampleLayout GetSourceLayout() const;
    TSampleLayout GetTargetLayout() const;

    // Options the reader sets before converting (read by the converters at every call).
    TConvertOptions SourceOptions;
    TConvertOptions TargetOptions;

    // Gamma: the table maps 8-bit values (or the source's levels below 8 bits) through
    // (v / max)^(1 / (display × main)). Values not above 0 fall back to 1.0 and 2.2.
    void SetGamma(float mainGamma, float displayGamma = 2.2f);
    float GetMainGamma() const { return FMainGamma; }
    float GetDisplayGamma() const { return FDisplayGamma; }
    const uint8_t* GetGammaTable() const { return FGammaTable; }

    // One to three luma weights (red, green, blue; further values ignored, values that are
    // not finite skipped), then the chroma subsampling: 1, 2 or 4 each, vertical at most
    // horizontal, else EColorConversionError (the weights are taken before the check). New
    // weights mark the settings changed: the lookup tables follow at the next preparation.
    void SetYCbCrParameters(std::initializer_list<float> values, uint8_t horzSubSampling, uint8_t vertSubSampling);
    void SetYCbCrParameters(const float* values, size_t valueCount, uint8_t horzSubSampling, uint8_t vertSubSampling);
    const float* GetYCbCrCoefficients() const { return FYCbCrCoefficients; }
    const uint8_t* GetYCbCrSubsampling() const { return FYCbCrSubsampling; }
    const std::vector<int32_t>& GetCrToRedTable() const { return FCrToRedTable; }
    const std::vector<int32_t>& GetCbToBlueTable() const { return FCbToBlueTable; }
    const std::vector<int32_t>& GetCrToGreenTable() const { return FCrToGreenTable; }
    const std::vector<int32_t>& GetCbToGreenTable() const { return FCbToGreenTable; }

    // The pixel format of the source layout (index 0) or of the target layout (any other index).
    TPixelFormat GetPixelFormat(int index) const;

    // Converts count pixels (mask: see the contract above). Chooses the converter first when
    // the layout changed; raises EColorConversionError when there is none, or when source
    // holds fewer plane pointers than the layout reads, before anything is written.
    void ConvertRow(std::initializer_list<const void*> source, void* target, uint32_t count, uint8_t mask);
    void ConvertRow(const void* const* source, size_t sourceCount, void* target, uint32_t count, uint8_t mask);
    // Bytes of the target row that count pixels span (at most; the converter chosen as for
    // ConvertRow, with its errors), so a caller can check a row buffer before converting.
    uint64_t TargetRowBytes(uint32_t count);
    // Bytes of source that count converted pixels consume: from the one interleaved buffer,
    // or from each plane when planar.
    uint64_t SourceRowBytes(uint32_t count, bool planar);
    // The same for the source layout's own Planar (false unless SetLayout made it true).
    uint64_t SourceRowBytes(uint32_t count) { return SourceRowBytes(count, FSourcePlanar); }

    // A logical palette from a file's raw palette data (see CreateColorPalette in the module
    // for the byte order). rgb: interlaced entries come blue, green, red (as Targa and Paint
    // Shop Pro store them); otherwise red, green, blue. Planes are always red, green, blue.
    TMaxLogPalette CreateColorPalette(std::initializer_list<const void*> data, TRawPaletteFormat dataFormat,
                                      uint32_t colorCount, bool rgb);
    TMaxLogPalette CreateColorPalette(const void* const* data, size_t dataCount, TRawPaletteFormat dataFormat,
                                      uint32_t colorCount, bool rgb);
    // A grey ramp for the target layout (2^(bits × samples) entries, at most 256); with
    // minimumIsWhite entry 0 is white.
    TMaxLogPalette CreateGrayscalePalette(bool minimumIsWhite);

    // The sample functions, the building blocks of the converters and of CreateColorPalette:
    // one sample in, one out. 16-bit samples are words in the machine's order; the Swap forms
    // read a word stored big-endian. Scaling to 8 bits is WordMulDiv(word, 255, 65535).
    static uint8_t SampleCopy8(uint8_t value) { return value; }
    static uint16_t SampleCopy16(uint16_t value) { return value; }
    uint8_t SampleGamma8(uint8_t value) const { return FGammaTable[value]; }
    static uint8_t SampleScale16(uint16_t value) { return static_cast<uint8_t>(WordMulDiv(value, 255, 65535)); }
    uint8_t SampleScaleGamma16(uint16_t value) const { return FGammaTable[SampleScale16(value)]; }
    uint8_t SampleSwapScaleGamma16(uint16_t value) const { return FGammaTable[SampleSwapScale16(value)]; }
    static uint8_t SampleSwapScale16(uint16_t value) { return SampleScale16(SampleSwap16(value)); }
    static uint16_t SampleSwap16(uint16_t value) { return static_cast<uint16_t>(value << 8 | value >> 8); }

    bool GetSettingsChanged() const { return FSettingsChanged; }
    TConversionMethod GetRowConverter() const { return FRowConverter; }

    // The row converters (chosen by the preparation; callers use ConvertRow).
    void ConvertBGRToBGR(const void* const* source, size_t sourceCount, void* target, uint32_t count, uint8_t mask);
    void ConvertBGRToRGB(const void* const* source, size_t sourceCount, void* target, uint32_t count, uint8_t mask);
    void ConvertRGBToBGR(const void* const* source, size_t sourceCount, void* target, uint32_t count, uint8_t mask);
    void ConvertRGBToRGB(const void* const* source, size_t sourceCount, void* target, uint32_t count, uint8_t mask);
    void ConvertGrey(const void* const* source, size_t sourceCount, void* target, uint32_t count, uint8_t mask);
    void ConvertPacked(const void* const* source, size_t sourceCount, void* target, uint32_t count, uint8_t mask);
    void ConvertIndex16(const void* const* source, size_t sourceCount, void* target, uint32_t count, uint8_t mask);
    void ConvertIndex16ToPacked(const void* const* source, size_t sourceCount, void* target, uint32_t count, uint8_t mask);
    void ConvertPackedToIndex16(const void* const* source, size_t sourceCount, void* target, uint32_t count, uint8_t mask);
    void ConvertCMYKToBGR(const void* const* source, size_t sourceCount, void* target, uint32_t count, uint8_t mask);
    void ConvertCMYKToRGB(const void* const* source, size_t sourceCount, void* target, uint32_t count, uint8_t mask);
    void ConvertLabToBGR(const void* const* source, size_t sourceCount, void* target, uint32_t count, uint8_t mask);
    void ConvertLabToRGB(const void* const* source, size_t sourceCount, void* target, uint32_t count, uint8_t mask);
    void ConvertYCbCrToBGR(const void* const* source, size_t sourceCount, void* target, uint32_t count, uint8_t mask);
    void ConvertYCbCrToRGB(const void* const* source, size_t sourceCount, void* target, uint32_t count, uint8_t mask);

private:
    void PrepareConversion();
    void SyncAlphaOptions();
    void CreateYCbCrLookup();
    void CopyFamily(bool sourceRGB, bool targetRGB, const void* const* source, size_t sourceCount, uint8_t* target,
                    uint32_t count, uint8_t mask);
    void CMYKFamily(bool targetRGB, const void* const* source, size_t sourceCount, uint8_t* target, uint32_t count,
                    uint8_t mask);
    void LabFamily(bool targetRGB, const void* const* source, size_t sourceCount, uint8_t* target, uint32_t count,
                   uint8_t mask);
    void YCbCrFamily(bool targetRGB, const void* const* source, size_t sourceCount, uint8_t* target, uint32_t count,
                     uint8_t mask);

    bool FSettingsChanged = true;
    uint8_t FSourceBitsPerSample = 8;
    uint8_t FTargetBitsPerSample = 8;
    uint8_t FSourceSamplesPerPixel = 3;
    uint8_t FTargetSamplesPerPixel = 3;
    float FMainGamma = 1.0f;
    float FDisplayGamma = 2.2f;
    uint8_t FGammaTable[256] = {};
    float FYCbCrCoefficients[3] = {0.299f, 0.587f, 0.114f};
    uint8_t FYCbCrSubsampling[2] = {1, 1};
    std::vector<int32_t> FCrToRedTable, FCbToBlueTable, FCrToGreenTable, FCbToGreenTable;
    // The factors the tables were built from (F1 .. F4), for the 16-bit YCbCr path.
    float FYCbCrFactors[4] = {};
    TColorScheme FSourceColorScheme = csRGB;
    TColorScheme FTargetColorScheme = csBGR;
    bool FSourcePlanar = false;
    TConversionMethod FRowConverter = nullptr;
};

}  // namespace lx
