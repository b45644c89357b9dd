// The GIF reader of the extended family: the first image of a GIF87a or GIF89a file,
// always as an 8-bit bitmap with the image's colour table (the local one, else the
// global one) as its palette. Every extension block is skipped; the image's data
// sub-blocks are gathered into one buffer and decoded in one call. Later images are
// ignored, and so are the image's position and the logical screen, but for an image
// width or height of 0, which takes the screen's.
//
// Refused: a header other than "GIF" and an LZW minimum code size outside 2 to 11
// (the invalid-image message); an image the store cannot hold or the decode limit
// does not allow (the same); data that end before the image's last sub-block, or
// sub-blocks too short for the claimed size at LZW's best (EReadError "Stream read
// error"); version characters that are not two digits (EConvertError); a file with no
// image before its trailer (the invalid-image message, the bitmap left as it was).
#pragma once

#include <cstdint>
#include <string>

#include "base/boundedreader.h"
#include "formats/vantix.h"

namespace lx {

class TGIFGraphic : public TVantixGraphic {
public:
    const char* ClassName() const override { return "TGIFGraphic"; }

    void LoadFromStream(TStream& stream) override;
    // True when more than 22 bytes remain and the first three, upper-cased, are "GIF".
    static bool CanLoad(TStream& stream);
    static bool CanLoad(const std::string& fileName) { return CanLoadFile<TGIFGraphic>(fileName); }
    // Header, logical screen and the first image descriptor: False for another signature.
    bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;

protected:
    // Reads blocks up to an image separator or the trailer and returns it (',' or ';').
    // Every extension is skipped with its sub-blocks; any other byte is passed over.
    // Data that end first raise the reader's shortfall.
    static char SkipExtensions(TBoundedReader& reader);

private:
    struct TPlan {
        TImagePlan Image;
        bool Interlaced = false;
        uint8_t CodeSize = 0;
        int64_t DataStart = 0;  // the first data sub-block
        uint64_t DataBytes = 0; // of all data sub-blocks, their length bytes left out
    };
    // The steps of a load: the plan from the image descriptor and its data sub-blocks, the
    // palette, the decoded rows, then the rows in their places.
    TPlan PlanImage(TBoundedReader& r, uint32_t screenWidth, uint32_t screenHeight, TMaxLogPalette& palette);
    void SetGIFPalette(const TMaxLogPalette& palette);
    void DecodeImage(TBoundedReader& r, const TPlan& plan, uint8_t* target);
    void PlaceInterlacedRows(const uint8_t* rows, const TPlan& plan);
};

}  // namespace lx
