// The SGI image reader: a 512-byte big-endian header, then the channels (grey, RGB or RGBA,
// 1 or 2 bytes per sample) stored one after the other, rows bottom first, each row either
// as it is or run-length encoded through the tables of row starts and sizes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/rledecoders.h"
#include "formats/vantix.h"

namespace lx {

class TSGIGraphic : public TVantixGraphic {
public:
    const char* ClassName() const override { return "TSGIGraphic"; }

    // Grey (1 or 2 channels: the first is read), RGB and RGBA at 8 or 16 bits per sample;
    // 16-bit samples are reduced to 8 bits. Files whose rest cannot hold their rows or row
    // tables, or whose run-length rows lie outside the data, are refused before the bitmap
    // is sized.
    void LoadFromStream(TStream& stream) override;
    // True when more than 512 bytes remain, the magic is $01DA, the bytes per channel are 1
    // or 2 and the dimension's low byte is 1, 2 or 3.
    static bool CanLoad(TStream& stream);
    static bool CanLoad(const std::string& fileName) { return CanLoadFile<TSGIGraphic>(fileName); }
    // False for another magic.
    bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;

    // The row start and row size tables of a run-length encoded file (channel × height + row).
    vantix::TCardinalArray RowStart, RowSize;

private:
    struct TPlan {
        TImagePlan Image;
        uint32_t Channels = 1;        // the channels read: 1 for grey, else all
        uint32_t BytesPerSample = 1;  // 1 or 2
    };
    // The steps of a load: the plan from the header (and the row tables of a run-length
    // encoded file), then the rows.
    TPlan PlanImage(TBoundedReader& r);
    void ReadRowTables(TBoundedReader& r, uint64_t entries);
    void ReadRows(TBoundedReader& r, const TPlan& plan);
    // Reads row y of channel c (bytes per sample b) into buffer (Width × b bytes).
    void ReadAndDecode(TBoundedReader& r, uint8_t* buffer, uint32_t c, uint32_t y, uint32_t b);

    // The run-length decoder of the current load (none for uncompressed files).
    std::unique_ptr<TSGIRLEDecoder> Decoder;
};

}  // namespace lx
