// The JPEG encoder: a 24-bit bitmap written as a JFIF file, baseline
// sequential or progressive, colour or greyscale, with Huffman tables
// computed for every scan.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/streams.h"
#include "base/zeroedbuffer.h"
#include "codecs/bitmapimage.h"
#include "codecs/jpeg/jpegencoderdataunit.h"
#include "codecs/jpeg/jpeghuffmanencoder.h"
#include "codecs/jpeg/jpegoutputstream.h"

namespace lx {

namespace jpegencoder {
class EJpegError : public EGraphicsException {
public:
    using EGraphicsException::EGraphicsException;
};

// One row of pixels (blue, green, red) to rows of Y, Cb and Cr samples, each
// exactly RgbToY, RgbToCb and RgbToCr of the pixel; eight pixels at a time
// where the processor has AVX2.
void ConvertRgbRow(const uint8_t* bgr, uint8_t* y, uint8_t* cb, uint8_t* cr, uint32_t count);
// The same one pixel at a time.
void ConvertRgbRowPortable(const uint8_t* bgr, uint8_t* y, uint8_t* cb, uint8_t* cr, uint32_t count);
}  // namespace jpegencoder

using QUALITYVALUE = int32_t;
using COMPONENTID = int32_t;                      // 1..4: 1 = Y, 2 = Cb, 3 = Cr
using SCANID = int32_t;                           // 1..256
namespace jpegencoder {
using COEFFICIENTINDEX = uint8_t;                 // 0..63, a zig-zag position
}  // namespace jpegencoder
using JPEGSUCCESSIVAPPROXIMATIONVALUE = uint8_t;  // 0..13
// A set of COMPONENTs as bits: Y = 2, Cb = 4, Cr = 8.
using COMPONENTSET = uint32_t;
enum COMPONENT : int32_t { YCOMPONENT = 1, CBCOMPONENT = 2, CRCOMPONENT = 3 };
constexpr COMPONENTSET ComponentBit(COMPONENTID component) { return 1u << component; }
constexpr COMPONENTSET AllComponents = (1u << 1) | (1u << 2) | (1u << 3);

struct TScan {
    COMPONENTSET ComponentSet = 0;
    jpegencoder::COEFFICIENTINDEX SpectralStart = 0;
    jpegencoder::COEFFICIENTINDEX SpectralEnd = 0;
    JPEGSUCCESSIVAPPROXIMATIONVALUE SuccessiveApproximation = 0;
    int32_t ApproximationHigh = 0;
    int32_t ApproximationLow = 0;
};

class TJpegEncoder;
class TJpegEncoderComponent;

// The symbol functions through which the block coders emit: counting symbols
// in a scan's gathering pass, writing codes and bits in its output pass.
// DC: (category, the difference's bits); AC: (symbol or -1 for raw bits only,
// bits, number of bits).
using DCOUTPUTFUNCTION = void (TJpegEncoderComponent::*)(int32_t value, int32_t refine);
using ACOUTPUTFUNCTION = void (TJpegEncoderComponent::*)(int32_t huffman, int32_t value, int32_t size);
// A block coder of the sequential and DC scans: block (row, col) with the
// pass's symbol functions, spectral selection and point transform.
using COMPONENTPASSFUNCTION = void (TJpegEncoderComponent::*)(uint32_t row, uint32_t col, DCOUTPUTFUNCTION dcfunction,
                                                              ACOUTPUTFUNCTION acfunction, int32_t sss, int32_t sse, int32_t ssa);

class TJpegEncoderComponent {
public:
    void AttachTables(TJpegHuffmanEncoder* dc, TJpegHuffmanEncoder* ac) {
        DcTable = dc;
        AcTable = ac;
    }
    void ResetDcDifference() { LastDcValue = 0; }
    void FreeBuffers();
    void ResetEobRun();

    // Symbol functions (DCOUTPUTFUNCTION, ACOUTPUTFUNCTION).
    void GatherDcData(int32_t category, int32_t bits);
    void GatherAcData(int32_t symbol, int32_t bits, int32_t size);
    void PrintDcData(int32_t category, int32_t bits);
    void PrintAcData(int32_t symbol, int32_t bits, int32_t size);
    // Block coders (the first three are COMPONENTPASSFUNCTIONs).
    void EncodeSequential(uint32_t row, uint32_t col, DCOUTPUTFUNCTION dcfunction, ACOUTPUTFUNCTION acfunction, int32_t ss,
                          int32_t se, int32_t al);
    void EncodeDcFirst(uint32_t row, uint32_t col, DCOUTPUTFUNCTION dcfunction, ACOUTPUTFUNCTION acfunction, int32_t ss, int32_t se,
                       int32_t al);
    void EncodeDcRefine(uint32_t row, uint32_t col, DCOUTPUTFUNCTION dcfunction, ACOUTPUTFUNCTION acfunction, int32_t ss,
                        int32_t se, int32_t al);
    void EncodeAcFirst(uint32_t row, uint32_t col, ACOUTPUTFUNCTION acfunction, int32_t ss, int32_t se, int32_t al);
    void EncodeAcRefine(uint32_t row, uint32_t col, ACOUTPUTFUNCTION acfunction, int32_t ss, int32_t se, int32_t al);
    // Write a pending end-of-band run (and, refining, its correction bits).
    void PrintEobRun(ACOUTPUTFUNCTION acfunction);
    void PrintRefineEobRun(ACOUTPUTFUNCTION acfunction, int32_t ss, int32_t se, int32_t al);

    uint32_t BlockRows = 0;
    uint32_t BlockColumns = 0;
    // 64 coefficients per block, natural order. Like Samples, taken from the
    // allocator without a clearing pass: every value is written.
    TZeroedBuffer Blocks;
    uint32_t EobRun = 0;
    uint32_t EobStartRow = 0;
    uint32_t EobStartColumn = 0;
    uint32_t EobStartPosition = 64;
    uint8_t VerticalFrequency = 1;
    uint8_t HorizontalFrequency = 1;
    TJpegHuffmanEncoder* AcTable = nullptr;
    TJpegHuffmanEncoder* DcTable = nullptr;
    TJpegEncoderQuantizationTable* QuantizationTable = nullptr;
    TJpegOutputStream* OutputStream = nullptr;
    int32_t LastDcValue = 0;
    TZeroedBuffer Samples;
    uint32_t SampleRows = 0;
    uint32_t SampleColumns = 0;
    uint32_t NoninterleavedRows = 0;
    uint32_t NoninterleavedColumns = 0;

    // The whole component's blocks, written throughout: prepared for writing.
    void AllocateBlocks() {
        Blocks.Allocate(static_cast<size_t>(BlockRows) * BlockColumns * 64 * sizeof(int16_t));
        PrepareForWriting(Blocks.data(), Blocks.size());
    }
    size_t BlockCount() const { return Blocks.size() / (64 * sizeof(int16_t)); }
    int16_t* Block(uint32_t row, uint32_t col) {
        return reinterpret_cast<int16_t*>(Blocks.data()) + (static_cast<size_t>(row) * BlockColumns + col) * 64;
    }
};

class TJpegEncoder : public TBitmapImageEncoder {
public:
    TJpegEncoder();
    ~TJpegEncoder() override;

    void SetQuality(QUALITYVALUE level);
    void SetProgressive(bool value);
    void SetSamplingFrequency(COMPONENTID component, int32_t horizontal, int32_t vertical);
    void GetSamplingFrequency(COMPONENTID component, int32_t& horizontal, int32_t& vertical) const;
    void SetScanAttributes(SCANID scan, COMPONENTSET components, jpegencoder::COEFFICIENTINDEX spectralEnd,
                           JPEGSUCCESSIVAPPROXIMATIONVALUE successiveApproximation);
    void GetScanAttributes(SCANID scan, COMPONENTSET& components, int32_t& spectralEnd, int32_t& successiveApproximation) const;

    // Writes the image into the file through SaveFileReplacing; a refused image or a
    // failed write leaves an existing file as it was and no new one.
    void WriteImageFile(const std::string& fileName, TLxBitmap* image) override;
    // Writes from position 0 of the stream and leaves it at 0.
    void WriteImageStream(TStream& stream, TLxBitmap* image);
    void WriteImage(TJpegOutputStream& output, TLxBitmap* image);

    std::unique_ptr<TJpegEncoderQuantizationTable> QuantizationTables[4];
    std::unique_ptr<TJpegHuffmanEncoder> AcTables[2];
    std::unique_ptr<TJpegHuffmanEncoder> DcTables[2];
    bool Grayscale = false;
    uint32_t RestartInterval = 0;
    uint32_t WrittenRestartInterval = 0;
    QUALITYVALUE Quality = 3;
    std::string Comment;
    bool Progressive = false;
    uint32_t PassCount = 0;
    uint32_t CurrentPass = 0;
    bool InProgressCall = false;
    uint32_t ImageWidth = 0;
    uint32_t ImageHeight = 0;
    uint32_t MaxHorizontalFrequency = 1;
    uint32_t MaxVerticalFrequency = 1;
    uint32_t McuRows = 0;
    uint32_t McuColumns = 0;
    uint32_t ScanCount = 0;
    TScan Scans[257];  // 1..256
    std::unique_ptr<TJpegEncoderComponent> Components[5];  // 1..4
    // The quantisation table of each component ([1..3]): Y table 0, Cb and Cr table 1.
    static constexpr uint8_t ComponentQuantizationTable[4] = {0, 0, 1, 1};
    uint32_t ScanComponentCount = 0;
    TJpegEncoderComponent* ScanComponents[3] = {};
    COMPONENTID ScanComponentIds[3] = {};

private:
    // Refuses what cannot be written before anything is.
    void CheckImage(TLxBitmap* image) const;
    void CallProgressFunction(const char* description, uint32_t percent);
    void ValidateSequential();
    void ValidateProgressive();
    void ValidateMcuSize();
    void ConvertComponents(TLxBitmap* image);
    void RgbConvert(TLxBitmap* image);
    void GrayscaleConvert(TLxBitmap* image);
    void SampleComponent(TJpegEncoderComponent& c);
    void WriteFrameHeader(TJpegOutputStream& out, uint8_t code);
    void WriteQuantizationTables(TJpegOutputStream& out);
    void WriteHuffmanTables(TJpegOutputStream& out, bool dc, bool ac);
    void WriteScanHeader(TJpegOutputStream& out, uint8_t ss, uint8_t se, uint8_t ah, uint8_t al, bool dcRefine);
    void SetScanComponents(COMPONENTSET set);
    void WriteSequentialScan(TJpegOutputStream& out);
    void WriteProgressiveScan(TJpegOutputStream& out, const TScan& scan);
    // One pass over the scan's blocks; finish runs before the pass ends (the
    // pending end-of-band run of AC scans).
    template <typename F, typename G>
    void BlockLoop(bool output, const char* description, F coder, G finish);
    template <typename F>
    void BlockLoop(bool output, const char* description, F coder) {
        BlockLoop(output, description, coder, [] {});
    }
    // One pass of a sequential or DC scan: the block coder Pass on every block
    // with the pass's symbol functions.
    template <COMPONENTPASSFUNCTION Pass, DCOUTPUTFUNCTION Dc, ACOUTPUTFUNCTION Ac>
    void ComponentPass(bool output, const char* description, int32_t ss, int32_t se, int32_t al);

public:
    // The output of the write in progress.
    TJpegOutputStream* Output = nullptr;
};

}  // namespace lx
