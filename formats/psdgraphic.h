// The Photoshop reader of the extended family: the merged image at the end of a PSD file
// (layers, masks and image resources are skipped), in every colour mode Photoshop stores
// it in: bitmap, greyscale, duotone, indexed, RGB (with alpha), multichannel, CMYK and
// CIE L*a*b*, at 1, 8 or 16 bits per channel, uncompressed or PackBits-coded (image data
// compressed with zlib, with or without prediction, is refused, and so is a compression
// word above 3, which names no coding: the invalid-image message). Every
// count and size the file gives is checked against the bytes the stream holds before
// anything is allocated for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/streams.h"
#include "base/zeroedbuffer.h"
#include "formats/vantix.h"

namespace lx {

class TPSDGraphic : public TVantixGraphic {
public:
    const char* ClassName() const override { return "TPSDGraphic"; }

    // More than 26 bytes from the position, "8BPS" in any letter case and version 1. Never
    // raises; the position is put back.
    static bool CanLoad(TStream& stream);
    static bool CanLoad(const std::string& fileName) { return CanLoadFile<TPSDGraphic>(fileName); }

    // Reads the header at the stream's position, skips the three sections after it and
    // reads the compression word; True when the signature is "8BPS" (the version is not
    // looked at). The stream is left after the compression word.
    bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;
    // Reads the merged image into the bitmap.
    void LoadFromStream(TStream& stream) override;

private:
    struct TPlan {
        TImagePlan Image;
        unsigned Planes = 1;          // the channels read: those the colour mode converts from
        uint64_t RowBytes = 0;        // of one row of one channel as stored
        bool PackBits = false;
        bool HighBytes = false;       // 16-bit samples cut to their high bytes (L*a*b*)
        std::vector<uint16_t> Counts; // PackBits: packed bytes of each row of the planes read
        uint64_t PackedSize = 0;      // their sum
    };
    // The steps of a load: the plan from the header and its sections (the colour manager's
    // layout, the palette, the row counts), then the rows of grey and indexed images or the
    // planes of colour images.
    TPlan PlanImage(TBoundedReader& r);
    void PlanLayout(TPlan& plan);
    void ReadPalette(TBoundedReader& r, uint32_t length, TPlan& plan);
    void ReadRowCounts(TBoundedReader& r, TPlan& plan);
    void ReadSingleRows(TBoundedReader& r, const TPlan& plan);
    TZeroedBuffer ReadPlanes(TBoundedReader& r, const TPlan& plan);
    void TransferPlanes(TZeroedBuffer& data, const TPlan& plan);

    // Header fields wider than ImageProperties keeps them.
    uint16_t FVersion = 0;
    uint16_t FChannels = 0;
    uint16_t FDepth = 0;
    uint16_t FMode = 0;
    uint16_t FCompression = 0;  // the compression word of the image data
};

}  // namespace lx
