// The base of the extended readers (TIFF, EPS, PSD, PSP, Photo CD, Targa, PCX, SGI,
// Autodesk, PPM, CUT, RLA, GIF, PNG): each reader is itself the bitmap it fills. The base
// adds the colour manager, the header facts every reader fills, the signature tests on a
// stream or a file, the frame that runs a load with its progress reports, and the small
// routines the readers share.
//
// A reader's load is one call of the frame:
//   void TMyGraphic::LoadFromStream(TStream& stream) {
//       RunLoad(stream, TLoadFrame{kLabel}, [&](TBoundedReader& r) {
//           const TMyPlan plan = PlanImage(r);   // its header parsed again, checked, sized
//           StartImage(plan.Image);               // layout, size gate, bitmap, palette
//           Phase(graphicstrings::vxstransfering);
//           ReadRows(r, plan);                    // TransferRow / ProgressRow per row
//       });
//   }
// The frame resets the bitmap, reads the header through ReadImageProperties (a foreign
// header raises the invalid-image message, or loads nothing where the frame says so), puts
// the stream back where the load began, opens the first progress phase, hands the body a
// bounded reader over the rest of the stream whose shortfall raises the reader's error, and
// ends with psEnding, also when the body raises. A load that raises leaves the bitmap as
// far as it came (as it was, when it raised before StartImage); a load that ends without
// raising and without StartImage (a foreign header that loads nothing, a tiled TIFF) leaves
// it as a new bitmap is (ResetToNew), whatever picture it held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/boundedreader.h"
#include "base/streams.h"
#include "core/canvas.h"
#include "core/imagegeometry.h"
#include "core/lxbitmap.h"
#include "formats/enumset.h"
#include "formats/graphiccolor.h"
#include "formats/graphicstrings.h"

namespace lx {

enum TImageOption {
    ioTiled,       // the TIFF image is organised in tiles
    ioBigEndian,   // multi-byte numbers of the file are big-endian
    ioMinIsWhite,  // the lowest grey value is white
    ioReversed,    // the bits of each byte are stored least significant first
    ioUseGamma,    // the reader applies the file's gamma
};
using TImageOptions = TEnumSet<TImageOption>;

enum TCompressionType : uint8_t {
    ctUnknown,
    ctNone,
    ctRLE,
    ctPackedBits,
    ctLZW,
    ctFax3,
    ctFaxRLE,
    ctFax4,
    ctFaxRLEW,
    ctLZ77,
    ctJPEG,
    ctOJPEG,
    ctThunderscan,
    ctNext,
    ctIT8CTPAD,
    ctIT8LW,
    ctIT8MP,
    ctIT8BL,
    ctPixarFilm,
    ctPixarLog,
    ctDCS,
    ctJBIG,
    ctPCDHuffmann,
};

namespace vantix {
// Tag value lists of the readers.
using TCardinalArray = std::vector<uint32_t>;
using TByteArray = std::vector<uint8_t>;
using TFloatArray = std::vector<float>;
}  // namespace vantix

// What a reader found in the file header. A default-constructed record is the cleared one:
// everything zero or empty, FileGamma 1.0.
struct TImageProperties {
    uint32_t Version = 0;
    TImageOptions Options;
    uint32_t Width = 0;
    uint32_t Height = 0;
    TColorScheme ColorScheme = csUnknown;
    uint8_t BitsPerSample = 0;
    uint8_t SamplesPerPixel = 0;
    uint8_t BitsPerPixel = 0;
    TCompressionType Compression = ctUnknown;
    float FileGamma = 1.0f;
    float XResolution = 0.0f;
    float YResolution = 0.0f;
    bool Interlaced = false;
    bool HasAlpha = false;
    // TIFF
    uint32_t FirstIFD = 0;
    uint32_t PlanarConfig = 0;
    uint32_t CurrentRow = 0;
    uint32_t TileWidth = 0;
    uint32_t TileLength = 0;
    uint32_t BytesPerLine = 0;
    vantix::TCardinalArray RowsPerStrip;
    vantix::TByteArray YCbCrSubSampling;
    vantix::TByteArray JPEGTables;
    uint32_t JPEGColorMode = 0;
    uint32_t JPEGTablesMode = 0;
    int32_t CurrentStrip = 0;
    int32_t StripCount = 0;
    int32_t Predictor = 0;
    // Photo CD
    bool Overview = false;
    uint8_t Rotate = 0;
    uint16_t ImageCount = 0;
    // GIF, RLA, PSD, PNG
    bool LocalColorTable = false;
    bool BottomUp = false;
    uint8_t Channels = 0;
    uint8_t FilterMode = 0;
};

// How a file that ends early is reported by the bounded reader of a load.
enum TShortfall : uint8_t {
    sfStreamReadError,  // EReadError "Stream read error"
    sfInvalidImage,     // EInvalidGraphic with the invalid-image message of the label
    sfReadErrorInFile,  // EInvalidGraphic "Stream read error in <label> file."
};

// What a reader tells the frame about its load.
struct TLoadFrame {
    const char* Label = "";  // the format label of the messages ("TIF/TIFF", "PNG", ...)
    uint32_t ImageIndex = 0;  // the image (Photo CD: the resolution) whose header is read
    // The progress text of the first phase; null: the body opens its first phase itself.
    const char* FirstPhase = graphicstrings::vxspreparing;
    // A header that is not the reader's loads nothing and raises nothing, and the bitmap
    // ends as a new one is (else the invalid-image message).
    bool ForeignHeaderLoadsNothing = false;
    TShortfall Shortfall = sfStreamReadError;
    // The label of sfReadErrorInFile when it is not Label.
    const char* ShortfallLabel = nullptr;
};

// What a reader's plan fixes before the first pixel: the bitmap's format and size, how its
// rows are converted and its palette.
struct TImagePlan {
    TPixelFormat Format = pfCustom;
    int64_t Width = 0;
    int64_t Height = 0;
    bool Sparse = false;  // the reader writes only part of the rows (the store is zero-filled)
    // The reader writes every byte of every row, and clears the rows it has not reached when
    // its load fails: a reused store is then not cleared first.
    bool WritesEveryRow = false;
    // The file's samples and the bitmap's; a source scheme of csUnknown leaves the colour
    // manager alone (the reader writes its rows itself).
    TSampleLayout Source, Target;
    enum TPaletteKind : uint8_t { plNone, plGrey, plGreyMinIsWhite, plGiven } Palette = plNone;
    TMaxLogPalette LogPalette{};  // for plGiven
};

class TVantixGraphic : public TCanvasLxBitmap {
public:
    TVantixGraphic();
    ~TVantixGraphic() override;
    const char* ClassName() const override { return "TVantixGraphic"; }

    // From another reader: its image properties first (arrays included), then the bitmap.
    void Assign(const TGraphic* source) override;

    // Signature tests. The stream form looks at the bytes from the stream's position, never
    // raises and puts the position back; it is False in the base. The file form opens the
    // file read-only and runs the stream test; a file that cannot be opened or read is not
    // the reader's (False), nothing is raised, and the file is closed again. Every reader
    // declares both: its stream test (through ProbeStream) and
    //   static bool CanLoad(const std::string& f) { return CanLoadFile<TMyGraphic>(f); }
    static bool CanLoad(TStream& stream);
    static bool CanLoad(const std::string& fileName);
    template <class R>
    static bool CanLoadFile(const std::string& fileName) {
        return CanLoadFileWith(fileName, static_cast<bool (*)(TStream&)>(&R::CanLoad));
    }

    // Loads the raw-data resource (RT_RCDATA) of a module through LoadFromStream: the module
    // is given by its instance handle (nullptr: the program's own file), the resource by its
    // name or by its number. A resource the module lacks raises EResNotFound naming it. Module
    // resources exist on Windows only; elsewhere both raise EResNotFound saying so.
    void LoadFromResourceName(void* instance, const std::string& resName);
    void LoadFromResourceID(void* instance, int resID);

    // Fills ImageProperties from the header of image imageIndex and returns True when the
    // header is the reader's. The base clears the record and returns False without reading.
    virtual bool ReadImageProperties(TStream& stream, uint32_t imageIndex);

    std::unique_ptr<TColorManager> ColorManager;
    TImageProperties ImageProperties;
    // Stream position at which the current load began; file offsets are relative to it.
    int64_t BasePosition = 0;
    // The stream of the current load while it runs (not owned).
    TStream* Stream = nullptr;
    // Passed with every progress report: (0, 0, Width, 1) at the start, one row lower per row.
    TRect ProgressRect{0, 0, 0, 1};

protected:
    // Runs test on a bounded reader over the stream from its position (use the reader's Try…
    // reads); a raise counts as False, and the stream's position is restored.
    template <class F>
    static bool ProbeStream(TStream& stream, F&& test) {
        int64_t start;
        try {
            start = stream.Position();
        } catch (...) {
            return false;
        }
        bool result = false;
        try {
            TBoundedReader reader(stream);
            result = test(reader);
        } catch (...) {
            result = false;
        }
        try {
            stream.Seek(start, soFromBeginning);
        } catch (...) {
        }
        return result;
    }
    static bool CanLoadFileWith(const std::string& fileName, bool (*test)(TStream&));

    // Runs a load (see the top of this file): body(TBoundedReader&) does the reader's own
    // steps, from the first byte of the file on.
    template <class F>
    void RunLoad(TStream& stream, const TLoadFrame& frame, F&& body) {
        TDecodeScope decoding(this);
        if (!BeginFrame(stream, frame)) return;
        try {
            TBoundedReader reader(stream);
            ConfigureShortfall(reader, frame);
            body(reader);
        } catch (...) {
            EndFrame(true);
            throw;
        }
        EndFrame(false);
    }

    // The previous progress phase, if one is open, ends (psEnding) and the next begins.
    void Phase(const char* message);

    // Progress at a finer grain (Phase above is the usual call): a phase begins (psStarting, 0 %), a row is delivered (psRunning with the
    // share of rowsDone in Height, redraw requested; ProgressRect moves down one row), a phase
    // ends (psEnding).
    void ProgressStart(const char* message);
    void ProgressRow(uint32_t rowsDone);
    void ProgressEnd();

    // The bitmap for the image, zero-filled: pixel format and size pass the size gate and the
    // decode budget first, else EInvalidGraphic with the invalid-image message.
    void StartImage(TPixelFormat format, int64_t width, int64_t height, bool sparse = false, bool clearReused = true);
    // The size gate and the decode budget alone, before a reader checks what its file can
    // hold: the invalid-image message for a size that cannot be; a later StartImage of the
    // same format and size does not check or charge it again.
    void AdmitImage(TPixelFormat format, int64_t width, int64_t height);
    void AdmitImage(const TImagePlan& plan) { AdmitImage(plan.Format, plan.Width, plan.Height); }
    // The same from a plan: the colour manager takes the plan's layout first (its errors come
    // before the bitmap is sized), then the bitmap, then the palette.
    void StartImage(const TImagePlan& plan);
    // Charges a working buffer against the load's budget; refused: the invalid-image message.
    void ChargeMemory(int64_t bytes);
    // Whether the stream's bytes left from its position can hold outputUnits of a coding that
    // makes at most maxExpansion units of each byte (plus slack).
    bool StreamCanCover(uint64_t outputUnits, uint64_t maxExpansion, uint64_t slack = 0) const;
    // Converts one row into the bitmap's scan line row through the colour manager. A row
    // outside the bitmap raises the invalid-image message; a layout that would write past the
    // scan line raises EColorConversionError "Sample count per pixel does not correspond to
    // the given color scheme." before anything is written.
    void TransferRow(std::initializer_list<const void*> source, int32_t row, uint32_t count, uint8_t mask = 0xFF);
    void TransferRow(const void* const* source, size_t sourceCount, int32_t row, uint32_t count, uint8_t mask = 0xFF);

    [[noreturn]] void RaiseInvalidImage() const;

    // The reader's format label of the current load ("TIF/TIFF", "PNG", ...).
    const char* Label = "";
    TDecodeBudget Budget;

    // Gives a reader the shortfall of a frame (ReadImageProperties reads as the load does).
    void ConfigureShortfall(TBoundedReader& reader, const TLoadFrame& frame);

private:
    // The frame's steps before the body: false when a foreign header loads nothing.
    bool BeginFrame(TStream& stream, const TLoadFrame& frame);
    // Its first step: the stream's position becomes BasePosition, the budget starts empty.
    void BeginLoad(TStream& stream);
    void EndFrame(bool failing);
    bool FPhaseOpen = false;
    // StartImage sized the bitmap in this load.
    bool FImageStarted = false;
    std::string FShortfallMessage;
    // The image AdmitImage let through in this load (Width 0: none).
    TPixelFormat FAdmittedFormat = pfCustom;
    TImageGeometry FAdmitted;
};

// Routines the readers share.
namespace vantix {

// Exchange the bytes of count 16-bit or 32-bit values in place (unaligned data is fine).
void SwapShorts(void* values, size_t count);
void SwapLongs(void* values, size_t count);
uint32_t SwapLong(uint32_t value);

// Undo horizontal differencing (TIFF predictor 2) on one row of 8-bit samples with 1, 2, 3
// or 4 samples per pixel: byte[i + d] += byte[i] for i below d × count. The row must
// hold d × (count + 1) bytes; a count of 0 does nothing.
void Depredict1(void* row, size_t count);
void Depredict2(void* row, size_t count);
void Depredict3(void* row, size_t count);
void Depredict4(void* row, size_t count);

// Doubles a plane of 8-bit samples in both directions in place: width × height samples,
// row y at y × stride, become 2 width × 2 height samples at the same stride (the buffer
// holds 2 height rows). Averages between neighbours, the last column and row repeated.
// Nothing happens when a side is 0 or stride is below 2 width.
void UpsamplePlane(uint32_t width, uint32_t height, size_t stride, uint8_t* plane);

[[noreturn]] void RaiseInvalidGraphic(const std::string& message);
[[noreturn]] void RaiseInvalidGraphicFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vantix

}  // namespace lx
