// The Alias/Wavefront RLA reader: a 740-byte big-endian header, a table of scan-line
// offsets and, per scan line, one run-length coded record per channel (red, green, blue and,
// with one matte channel, the matte). 8-bit channels load as 24-bit BGR, or 32-bit BGRA
// with the matte as alpha; the file's gamma is applied when it is not 1.0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/vantix.h"

namespace lx {

namespace rla {

// The header fields the reader uses, as stored (big-endian, the window corners signed).
struct TRLAHeader {
    int16_t ActiveLeft = 0, ActiveRight = 0, ActiveBottom = 0, ActiveTop = 0;
    uint16_t ColorChannels = 0;
    uint16_t MatteChannels = 0;
    uint16_t Revision = 0;
    std::string Gamma;        // the gamma text up to its first zero byte
    std::string ChannelType;  // "rgb", "xyz", ... up to its first zero byte
    uint16_t ChannelBits = 0;
};

constexpr size_t kHeaderSize = 740;

// The header at the reader's position, consumed; false when fewer than 740 bytes are left.
bool ReadHeader(TBoundedReader& r, TRLAHeader& header);

// The number a gamma text stands for, independent of the locale: blanks around it, an
// optional sign, digits with an optional '.' fraction and an optional exponent. False
// for anything else (an empty text, "nan", "inf", hexadecimal, trailing letters).
bool ParseGamma(const std::string& text, float& value);

}  // namespace rla

class TRLAGraphic : public TVantixGraphic {
public:
    const char* ClassName() const override { return "TRLAGraphic"; }

    // Reads the image; a file whose channel type is neither "rgb" nor "xyz" loads nothing
    // and raises nothing. Refused (EInvalidGraphic "Cannot load image. Invalid or unexpected
    // RLA image format.") before the bitmap is sized: an active window whose width is zero
    // or negative, or too large for the size gate. Three colour channels and at most one
    // matte channel are read; other counts raise EColorConversionError "Sample count per
    // pixel does not correspond to the given color scheme."; channels above 8 bits raise
    // EInvalidGraphic "Invalid color format in RLA file.". An offset table, a scan-line
    // offset or a record outside the file, or a size the rest of the file cannot encode,
    // raise EReadError "Stream read error". "xyz" files, and channels of fewer than 8 bits,
    // raise the colour manager's "Color conversion failed. Could not find a proper method.".
    void LoadFromStream(TStream& stream) override;
    // True when more than 740 bytes remain, the revision word is $FFFE and the channel type
    // text is "rgb" or "xyz" (case-sensitive).
    static bool CanLoad(TStream& stream);
    static bool CanLoad(const std::string& fileName) { return CanLoadFile<TRLAGraphic>(fileName); }
    // Reads the header (a short one raises the stream's read error) and fills the
    // properties; False when the channel type is neither "rgb" nor "xyz". The stream is
    // left after the header. A gamma text that is not a positive number leaves FileGamma 1.0.
    bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;

    // The header of the last ReadImageProperties, with its counts as stored.
    rla::TRLAHeader Header;

    using THeader = rla::TRLAHeader;
    // The header's fields from its 740 bytes, its numbers turned from big-endian.
    static THeader SwapHeader(const uint8_t* bytes);

private:
    struct TPlan;
    // The steps of a load: the plan from the header, the scan-line offsets, the rows.
    TPlan PlanImage();
    std::vector<uint32_t> ReadOffsets(TBoundedReader& r, const TPlan& plan);
    void ReadRows(TBoundedReader& r, const TPlan& plan, const std::vector<uint32_t>& offsets);
};

}  // namespace lx
