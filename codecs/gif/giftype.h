// The in-memory model of a GIF file used by the writer TGif, and its errors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "core/lxbitmap.h"

namespace lx {
namespace giftype {

// The writer's exception: "TGif: " and the error text.
class EInvalidGraphicOperation : public Exception {
public:
    using Exception::Exception;
};

}  // namespace giftype

using TGifSignature = std::string;  // 6 characters

struct TGifScreenDescriptor {
    int32_t Width = 0;
    int32_t Height = 0;
    bool GlobalColorTableFlag = false;
    int32_t ColorResolution = 0;  // bits per primary colour, 1..8
    bool SortFlag = false;
    int32_t GlobalColorTableSize = 0;  // entries
    int32_t BackgroundColorIndex = 0;
    int32_t AspectRatio = 0;
    int32_t GlobalColorTableIndex = 0;  // position in the colour-table list
};

struct TGifColorTable {
    int32_t Count = 0;
    TColor Colors[256] = {};
};

struct TGifDataBlock {
    int32_t Count = 0;
    uint8_t Data[256] = {};
};

struct TGifExtensionGraphic {
    int32_t BlockSize = 0;
    int32_t DisposalMethod = 0;
    bool UserInput = false;
    bool TransparentFlag = false;
    int32_t DelayTime = 0;  // 1/100 s
    int32_t TransparentColorIndex = 0;
};

struct TGifExtensionComment {
    std::vector<TGifDataBlock> DataBlocks;
};

struct TGifExtensionText {
    int32_t BlockSize = 0;
    int32_t Left = 0, Top = 0, GridWidth = 0, GridHeight = 0;
    int32_t CellWidth = 0, CellHeight = 0;
    int32_t ForegroundColorIndex = 0, BackgroundColorIndex = 0;
    std::vector<TGifDataBlock> DataBlocks;
};

struct TGifExtensionApplication {
    int32_t BlockSize = 0;
    char Identifier[8] = {};
    char AuthenticationCode[3] = {};
    std::vector<TGifDataBlock> DataBlocks;
};

// One extension: the label selects which of the parts is written.
struct TGifExtension {
    uint8_t ExtensionLabel = 0;
    TGifExtensionGraphic Graphic;
    TGifExtensionComment Comment;
    TGifExtensionText Text;
    TGifExtensionApplication Application;
};

struct TGifImageDescriptor {
    int32_t Index = 0;
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    bool LocalColorTableFlag = false;
    bool Interlaced = false;
    bool SortFlag = false;
    int32_t LocalColorTableSize = 0;
    int32_t ColorTableIndex = 0;
    int32_t CodeSize = 0;  // LZW minimum code size
    std::unique_ptr<std::vector<TGifExtension>> Extensions;
    std::vector<uint8_t> Pixels;  // Width x Height indices, rows top-down
    int64_t PixelCount = 0;
    TLxBitmap* Bitmap = nullptr;  // optional view of the image (not owned)
};

constexpr uint8_t kGifImageSeparator = 0x2C;
constexpr uint8_t kGifExtensionIntroducer = 0x21;
constexpr uint8_t kGifTrailer = 0x3B;

constexpr uint8_t kGifLabelGraphic = 0xF9;
constexpr uint8_t kGifLabelComment = 0xFE;
constexpr uint8_t kGifLabelText = 0x01;
constexpr uint8_t kGifLabelApplication = 0xFF;

// Error codes of the writer (texts in GifErrorText).
enum : int {
    gifNoError = 0,
    gifUnknownExtension = 6,
    gifInvalidIntegerSize = 8,
    gifInvalidImageDescriptorIndex = 11,
    gifInvalidLzwCodeSize = 12,
    gifInvalidLzwDataFormat = 13,
    gifValueOutOfRange = 15,
    gifInvalidBitmapImage = 19,
    gifInvalidInterlacePass = 21,
    gifInvalidBitmap = 22,
};

const char* GifErrorText(int code);
// Records the error as this thread's last one and raises EInvalidGraphicOperation "TGif: <text>".
[[noreturn]] void RaiseGifError(int code);
[[noreturn]] void RaiseGifErrorText(const std::string& text);
// The last error recorded on this thread (cleared by TGif::SaveToStream).
int GifLastErrorCode();
const std::string& GifLastErrorText();
void ClearGifLastError();

}  // namespace lx
