// The JPEG decoder: Huffman-coded baseline, extended sequential and
// progressive frames with 8-bit samples and 1, 3 or 4 components, read into
// a 24-bit bitmap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/streams.h"
#include "base/zeroedbuffer.h"
#include "codecs/bitmapimage.h"
#include "codecs/jpeg/jpegdecoderdataunit.h"
#include "codecs/jpeg/jpeghuffmandecoder.h"
#include "codecs/jpeg/jpeginputstream.h"
#include "codecs/jpeg/jpegtypes.h"
#include "core/imagegeometry.h"

namespace lx {

class TJpegDecoder;

namespace jpegdecoder {

// The 16 bytes that follow an APP0 marker code, in file order.
struct JFifHeader {
    static constexpr int32_t Size = 16;
    uint16_t Length = 0;        // big-endian in the file
    char Identifier[5] = {};    // "JFIF" and a terminating byte
    uint8_t Version[2] = {};    // major, minor
    uint8_t Units = 0;          // density unit
    uint16_t XDensity = 0;      // big-endian in the file
    uint16_t YDensity = 0;      // big-endian in the file
    uint8_t ThumbnailWidth = 0;
    uint8_t ThumbnailHeight = 0;

    static JFifHeader FromBytes(const uint8_t bytes[Size]);
    bool IsJfif() const { return Identifier[0] == 'J' && Identifier[1] == 'F' && Identifier[2] == 'I' && Identifier[3] == 'F'; }
};

}  // namespace jpegdecoder

// One frame component: sampling, tables of the current scan and the block buffers.
class TJpegDecoderComponent {
public:
    void SetQuantizationTable(TJpegDecoderQuantizationTable* table) { QuantizationTable = table; }
    void SetHuffmanTables(TJpegHuffmanDecoder* dcTable, TJpegHuffmanDecoder* acTable) {
        DcTable = dcTable;
        AcTable = acTable;
    }
    void CheckQuantizationTable() const;
    void CheckDcTable() const;
    void CheckAcTable() const;
    // Sizes the buffers at the component's first scan of a read, each charged to the
    // budget first: false (nothing allocated) when the budget refuses one.
    // With bandBlockRows > 0 the samples hold only that many block rows (a band
    // of the image decoded and converted at a time), not the whole component.
    bool AllocateComponentBuffers(uint32_t width, uint32_t height, uint8_t maxHorizontal, uint8_t maxVertical,
                                  bool progressive, TDecodeBudget& budget, uint32_t bandBlockRows = 0);
    void ResetDcPredictor() { DcPredictor = 0; }

    void DecodeSequential(TJpegInputStream& stream, uint32_t row, uint32_t col);
    void DecodeDcFirst(TJpegInputStream& stream, uint32_t row, uint32_t col, uint32_t al);
    void DecodeDcRefine(TJpegInputStream& stream, uint32_t row, uint32_t col, uint32_t al);
    void DecodeAcFirst(TJpegInputStream& stream, uint32_t row, uint32_t col, uint32_t ss, uint32_t se, uint32_t al);
    void DecodeAcRefine(TJpegInputStream& stream, uint32_t row, uint32_t col, uint32_t ss, uint32_t se, uint32_t al);
    // Transforms the coefficient blocks of a progressive frame into samples:
    // the block rows of MCU row `band` into the band of samples it holds.
    // Blocks that lie wholly outside the picture (rows >= height) are left.
    void ProgressiveInverseDct(uint32_t band, uint32_t height);
    bool HasSamples() const { return Samples != nullptr; }

    jpegdecoder::JPEGSAMPLINGFREQUENCY HorizontalFrequency = 1;
    jpegdecoder::JPEGSAMPLINGFREQUENCY VerticalFrequency = 1;
    int32_t VerticalUpsample = 0;
    int32_t HorizontalUpsample = 0;
    int32_t DcPredictor = 0;
    TJpegHuffmanDecoder* AcTable = nullptr;
    TJpegHuffmanDecoder* DcTable = nullptr;
    TJpegDecoderQuantizationTable* QuantizationTable = nullptr;
    uint32_t EobRun = 0;
    uint32_t NoninterleavedRows = 0;
    uint32_t NoninterleavedCols = 0;
    uint32_t BlockRows = 0;
    uint32_t BlocksPerRow = 0;
    // BlockRows x BlocksPerRow blocks of 64 samples as a raster of RowStride()
    // samples per row: block (row, col) starts at BlockSamples(row, col);
    // progressive frames also keep the coefficients, natural order, and for each
    // block the set of its nonzero AC coefficients (bit k for zig-zag position k),
    // so that refining a band walks the nonzero coefficients alone.
    jpegdecoder::JPEG8BITSAMPLE* Samples = nullptr;
    int16_t* Coefficients = nullptr;
    uint64_t* NonZero = nullptr;
    uint32_t ImageHeight = 0;
    uint32_t ImageWidth = 0;
    // The component's sample row (block row x 8 + row in the block) that the first
    // row of Samples holds: 0 for a whole component, the band's first row otherwise.
    uint32_t SampleRowOrigin = 0;

    // Storage lent by the decoder, kept between reads so that a second decode of
    // the same size clears pages it has already touched instead of faulting in new ones.
    TZeroedBuffer* SampleStore = nullptr;
    TZeroedBuffer* CoefficientStore = nullptr;
    TZeroedBuffer* NonZeroStore = nullptr;

    size_t RowStride() const { return static_cast<size_t>(BlocksPerRow) * 8; }
    uint8_t* BlockSamples(uint32_t row, uint32_t col) const { return Samples + static_cast<size_t>(row) * 8 * RowStride() + col * 8; }

private:
    size_t BlockIndex(uint32_t row, uint32_t col) const { return static_cast<size_t>(row) * BlocksPerRow + col; }
    int16_t* CoefficientBlock(uint32_t row, uint32_t col) { return Coefficients + BlockIndex(row, col) * 64; }
};

class TJpegDecoder : public TBitmapImageDecoder {
public:
    TJpegDecoder() = default;
    ~TJpegDecoder() override { FreeAllocatedData(); }

    // Reads the named file; byte-stream errors come back as EJpegError.
    void ReadImageFile(const std::string& fileName, TLxBitmap* image) override;
    // Reads the stream from position 0; the stream stays the caller's.
    void ReadImageStream(TStream& stream, TLxBitmap* image);
    virtual void ReadImage(TJpegInputStream& stream, TLxBitmap* image);
    void UpdateImage() override;
    void CallProgressFunction(const std::string& description, uint32_t percent);
    void FreeAllocatedData();
    // The sample and coefficient storage is kept from read to read so that a
    // decoder reading many files does not touch fresh pages each time; this
    // gives it back.
    void ReleaseBuffers();

    bool GetVerbose() const { return Verbose; }
    void SetVerbose(bool value) { Verbose = value; }
    bool GetProgressive() const { return Progressive; }
    const std::string& GetComment() const { return Comment; }

    std::string Comment;
    uint32_t FrameHeight = 0;
    uint32_t FrameWidth = 0;
    uint32_t McuRows = 0;
    uint32_t McuCols = 0;
    bool Progressive = false;
    bool EoiFound = false;
    bool FrameRead = false;
    uint32_t RestartInterval = 0;
    jpegdecoder::JPEGSAMPLINGFREQUENCY MaxHorizontalFrequency = 1;
    jpegdecoder::JPEGSAMPLINGFREQUENCY MaxVerticalFrequency = 1;
    uint32_t ComponentCount = 0;
    std::unique_ptr<TJpegDecoderComponent> Components[256];
    uint32_t ComponentIds[4] = {};
    std::unique_ptr<TJpegDecoderQuantizationTable> QuantizationTables[4];
    std::unique_ptr<TJpegHuffmanDecoder> AcTables[4];
    std::unique_ptr<TJpegHuffmanDecoder> DcTables[4];
    TLxBitmap* Image = nullptr;
    uint32_t CurrentPass = 0;
    uint32_t PassCount = 0;
    bool InProgressCall = false;
    int32_t McuHeight = 0;
    int32_t McuWidth = 0;
    uint32_t ScanComponentCount = 0;
    TJpegDecoderComponent* ScanComponents[4] = {};
    int32_t ExpectedRestart = 0;
    // What this read has charged against the thread's decode memory limit: the
    // bitmap and the component stores.
    TDecodeBudget Budget;

    // Decode a sequential frame of one scan a band of blocks at a time (the
    // default); false keeps whole components as for any other frame. The pixels,
    // messages and progress reports are the same either way.
    bool BandDecoding = true;

    // Scans one read decodes at most, as libjpeg-turbo limits them: every scan of a
    // progressive frame visits all blocks of its component, for a few bytes of file.
    static constexpr uint32_t MaxScans = 500;

private:
    // Byte reading of the marker layer: at the end of the data a read yields
    // 0 and does not advance; More() refills an empty buffer to tell.
    uint8_t GetByte();
    bool NextByte(uint8_t& b);
    uint16_t GetWord();
    void SkipBytes(int64_t count);
    bool More();

    void CountScans();
    void ReadStreamHeader();
    void ReadMarker();
    void HandleMarker(uint8_t code);
    void ReadStartOfFrame(uint8_t code);
    void ReadHuffmanTable();
    void ReadQuantizationTable();
    void ReadRestartInterval();
    void ReadApplication(uint8_t code);
    void ReadStartOfScan();

    void ReadSequentialScanData();
    // A sequential frame whose one scan holds every component is decoded a band
    // of blocks at a time (an MCU row, or a block row of a one-component scan),
    // each band converted into the bitmap as soon as it is complete.
    bool CanDecodeInBands() const;
    bool ScanMarkerFollows();
    void ReadBandedScan();
    void ConvertBand(uint32_t band);
    void FinishBands();
    void ClearBandBlocksFrom(uint32_t decoded);
    void ReadProgressiveScanData(jpegdecoder::COEFFICIENTINDEX ss, jpegdecoder::COEFFICIENTINDEX se,
                                 jpegdecoder::SUCCESSIVEAPPROXIMATION ah, jpegdecoder::SUCCESSIVEAPPROXIMATION al);
    template <typename F>
    void ReadNoninterleaved(TJpegDecoderComponent& c, const char* description, F decode);
    template <typename F>
    void ReadInterleaved(const char* description, F decode);
    void ProcessRestartMarker();
    void ResetDcPredictors();
    bool ScanIsInterleaved() const { return ScanComponentCount != 1; }

    // The conversions write the bitmap rows y0 .. y1 - 1. ConvertRows calls the others only
    // when every component has samples.
    void ConvertRows(int32_t y0, int32_t y1);
    void ConvertGrayscale(TJpegDecoderComponent& c, int32_t y0, int32_t y1);
    void ConvertYCbCr(TJpegDecoderComponent& c1, TJpegDecoderComponent& c2, TJpegDecoderComponent& c3, int32_t y0, int32_t y1);
    void ConvertFourComponents(TJpegDecoderComponent& c1, TJpegDecoderComponent& c2, TJpegDecoderComponent& c3,
                               TJpegDecoderComponent& c4, int32_t y0, int32_t y1);

    // Band decoding state: whether this read decodes in bands, the bands of the
    // image, the next band to convert and the blocks of it decoded so far.
    bool Banded = false;
    uint32_t BandCount = 0;
    uint32_t BandIndex = 0;
    uint32_t BandBlocksDecoded = 0;
    // Bitmap rows 0 .. RowsShown - 1 hold decoded pixels; the read clears the rest
    // when it ends, since a reused store is not cleared when the image begins.
    int32_t RowsShown = 0;

    TJpegInputStream* Input = nullptr;
    uint32_t ComponentsCreated = 0;
    TZeroedBuffer SamplePool[4];
    TZeroedBuffer CoefficientPool[4];
    TZeroedBuffer NonZeroPool[4];
};

}  // namespace lx
