// The Paint Shop Pro reader of the extended family: files of major version 3 and later,
// little-endian and made of blocks. The size and depth come from the general image
// attributes, the palette from the colour palette block, the pixels from the first
// raster layer of the layer bank, whose channels (red, green, blue and a composite one:
// the indices or grey levels of a palette or grey layer, the transparency of a colour
// layer) are uncompressed, run-length or deflate coded. Every length the file gives is
// checked against the block that holds it and the bytes the stream holds before
// anything is allocated or read for it.
#pragma once

#include <cstdint>
#include <string>

#include "base/streams.h"
#include "base/zeroedbuffer.h"
#include "formats/vantix.h"

namespace lx {

class TPSPGraphic : public TVantixGraphic {
public:
    const char* ClassName() const override { return "TPSPGraphic"; }

    // More than 36 bytes from the position, "Paint Shop Pro Image File" at its start and a
    // major version of 3 or more. Never raises; the position is put back.
    static bool CanLoad(TStream& stream);
    static bool CanLoad(const std::string& fileName) { return CanLoadFile<TPSPGraphic>(fileName); }

    // Reads the file header and the general image attributes from the stream's position;
    // True when the signature is there and the major version is 3 or more. The stream is
    // left at the end of the attributes block.
    bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;
    // Reads the first raster layer into the bitmap.
    void LoadFromStream(TStream& stream) override;

private:
    struct TPlan {
        TImagePlan Image;
        uint32_t Version = 0;
        bool Colour = false;        // red, green and blue channels (else the composite's indices)
        uint64_t RowLength = 0;     // of one row of a channel
        uint64_t ChannelBytes = 0;  // of a channel that covers the image
        uint64_t Expansion = 1;     // most bytes one packed byte makes
    };
    // The channels of a layer by type: composite, red, green, blue.
    using TChannels = TZeroedBuffer[4];
    // The steps of a load: the plan from the header and the attributes, then the main blocks
    // (the palette, the layer bank with its first raster layer and that layer's channels),
    // then the rows.
    TPlan PlanImage(TBoundedReader& r);
    void ReadBlocks(TBoundedReader& r, TPlan& plan);
    void ReadPalette(TBoundedReader& r, const TPlan& plan, int64_t end);
    void ReadLayerBank(TBoundedReader& r, TPlan& plan, int64_t bankEnd);
    bool FindRasterLayer(TBoundedReader& r, const TPlan& plan, int64_t bankEnd, int64_t& layerEnd,
                         uint16_t& channelCount);
    void ReadChannel(TBoundedReader& r, const TPlan& plan, int64_t layerEnd, TChannels& channels);
    void TransferLayer(const TPlan& plan, const TChannels& channels, bool alpha);
};

}  // namespace lx
