/*
 * Builds a GIF file in memory from 8-bit bitmaps. AddImage copies each bitmap's indices and
 * palette into ImageList and ColorTableList, makes the first table the global one and gives every
 * image a graphic control extension; the setters then edit this model in place. SaveToStream
 * writes the header, logical screen and global table, then each image's extensions and descriptor.
 * Pixel data is encoded by TGifZip into CodeStream and cut into sub-blocks. Everything goes into
 * OutputStream, which is copied to the caller's stream at the end, and every error throws through
 * RaiseGifError.
 */
#include "codecs/gif/gifwrite.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "codecs/gif/gifzip.h"

namespace lx {

namespace {
// Largest value a 16-bit size field holds; screen and image dimensions above it are refused.
constexpr int32_t kMaxDimension = 65535;

// Table sizes are powers of two from 2 to 256.
int32_t RoundTableSize(int32_t count) {
    // Gives the smallest power of two at or above count, kept within 2 to 256: a count of 0 gives
    // 2, 5 gives 8 (2, then 4, then 8) and 300 stops at 256.
    int32_t size = 2;
    while (size < count && size < 256) size <<= 1;
    return size;
}

// Finds the three-bit size field n, capped at 7, for which 2^(n+1) entries cover count. For 8
// entries, 2 < 8 and 4 < 8 raise n to 2, and 8 < 8 stops the loop, so 2^(2+1) = 8.
int32_t SizeCode(int32_t count) {
    int32_t code = 0;
    while (code < 7 && (2 << code) < count) ++code;
    return code;
}
}  // namespace

TGif::TGif() { Clear(); }

TGif::TGif(TLxBitmap* bitmap) : TGif() { AddImage(bitmap); }

TGif::~TGif() = default;

// Clearing the screen descriptor also clears GlobalColorTableFlag, so the next AddImage supplies
// the global table again.
void TGif::Clear() {
    OutputStream.reset();
    CodeStream.reset();
    ImageList.clear();
    ColorTableList.clear();
    EncoderState.reset();
    Signature = "------";
    ScreenDescriptor = TGifScreenDescriptor{};
}

void TGif::FreeAll() {
    Clear();
    ImageList.shrink_to_fit();
    ColorTableList.shrink_to_fit();
}

void TGif::AddImage(TLxBitmap* bitmap) {
    if (!bitmap) RaiseGifError(gifInvalidBitmap);
    // The indices are copied straight from the 8-bit store: anything else would be
    // read out of its bounds, and an empty image has nothing to code.
    if (bitmap->GetPixelFormat() != pf8bit || bitmap->GetEmpty() || !bitmap->BitmapData || !bitmap->BitmapData->Bits)
        RaiseGifError(gifInvalidBitmapImage);
    // The file holds sizes as 16-bit values.
    if (bitmap->GetWidth() > kMaxDimension || bitmap->GetHeight() > kMaxDimension) RaiseGifError(gifValueOutOfRange);

    auto image = std::make_unique<TGifImageDescriptor>();
    image->Index = static_cast<int32_t>(ImageList.size());
    image->Width = bitmap->GetWidth();
    image->Height = bitmap->GetHeight();
    // Code size 8 gives one starting code per 8-bit index.
    image->CodeSize = 8;
    image->PixelCount = static_cast<int64_t>(image->Width) * image->Height;
    const uint8_t* bits = bitmap->BitmapData->Bits;
    // Copies Width x Height bytes straight from Bits, taking the rows as lying one after another.
    image->Pixels.assign(bits, bits + image->PixelCount);

    auto table = std::make_unique<TGifColorTable>();
    // The palette count is clamped to 0 to 256 and the table's Count is then rounded up, so a
    // 5-colour palette yields a table of 8 whose last three entries stay zero.
    int32_t count = bitmap->PaletteCount < 0 ? 0 : bitmap->PaletteCount > 256 ? 256 : bitmap->PaletteCount;
    for (int32_t i = 0; i < count; ++i) table->Colors[i] = bitmap->Palette[static_cast<size_t>(i)];
    table->Count = RoundTableSize(count);
    int32_t tableIndex = static_cast<int32_t>(ColorTableList.size());
    int32_t tableSize = table->Count;

    // The first image added after Clear supplies the global table; every later image is marked to
    // carry a local one. Either way, each image gets its own entry in ColorTableList.
    if (!ScreenDescriptor.GlobalColorTableFlag) {
        ScreenDescriptor.GlobalColorTableFlag = true;
        int32_t resolution = 1;
        while ((1 << resolution) < tableSize) ++resolution;
        ScreenDescriptor.ColorResolution = resolution;
        ScreenDescriptor.SortFlag = false;
        ScreenDescriptor.GlobalColorTableSize = tableSize;
        ScreenDescriptor.BackgroundColorIndex = 0;
        ScreenDescriptor.GlobalColorTableIndex = tableIndex;
        image->LocalColorTableFlag = false;
    } else {
        image->LocalColorTableFlag = true;
    }
    image->LocalColorTableSize = tableSize;
    image->ColorTableIndex = tableIndex;
    ColorTableList.push_back(std::move(table));
    ImageList.push_back(std::move(image));

    // Makes sure every image, the older ones included, has a graphic control extension;
    // GraphicControl adds one only where none exists yet.
    for (auto& img : ImageList) GraphicControl(*img);
    TGifImageDescriptor& added = *ImageList.back();
    if (bitmap->GetTransparent())
        GraphicControl(added).TransparentColorIndex = LookupColor(bitmap->TransparentColor, *ColorTableList[static_cast<size_t>(tableIndex)]);
    Signature = "GIF89a";
}

// Returns the first graphic control found, or null when the image has no extension list or no
// entry with that label.
TGifExtensionGraphic* TGif::FindGraphicControl(TGifImageDescriptor& image) {
    if (!image.Extensions) return nullptr;
    for (auto& ext : *image.Extensions)
        if (ext.ExtensionLabel == kGifLabelGraphic) return &ext.Graphic;
    return nullptr;
}

TGifExtensionGraphic& TGif::GraphicControl(TGifImageDescriptor& image) {
    if (TGifExtensionGraphic* g = FindGraphicControl(image)) return *g;
    // The extension list is created only when first needed, so a null Extensions means the image
    // has no extensions.
    if (!image.Extensions) image.Extensions = std::make_unique<std::vector<TGifExtension>>();
    TGifExtension ext;
    ext.ExtensionLabel = kGifLabelGraphic;
    ext.Graphic.BlockSize = 4;
    image.Extensions->push_back(std::move(ext));
    // The reference points into the vector, so it becomes invalid once Extensions grows again.
    return image.Extensions->back().Graphic;
}

int32_t TGif::FindColor(TColor color, const TGifColorTable& table) {
    // Linear scan bounded both by Count and by the 256 slots; -1 when the colour is absent.
    for (int32_t i = 0; i < table.Count && i < 256; ++i)
        if (table.Colors[i] == color) return i;
    return -1;
}

int32_t TGif::LookupColor(TColor color, const TGifColorTable& table) const {
    int32_t i = FindColor(color, table);
    // The fallbacks clear low bits of the colour but compare with the table's unmasked entries,
    // and index 0 is the last resort. For example, 0x3F3F7F is tried as itself, then as 0x202060,
    // then as 0x002060.
    if (i < 0) i = FindColor(color & 0xE0E0E0, table);
    if (i < 0) i = FindColor(color & 0xC0E0E0, table);
    return i < 0 ? 0 : i;
}

void TGif::SetTransparentColor(TColor color) {
    for (auto& image : ImageList) {
        TGifExtensionGraphic& g = GraphicControl(*image);
        g.TransparentFlag = true;
        // Each image is looked up in its own table, so the same colour can map to different
        // indices in different images.
        g.TransparentColorIndex = LookupColor(color, GetColorTable(image->ColorTableIndex));
    }
}

void TGif::SetInterlaced(bool value) {
    for (auto& image : ImageList) image->Interlaced = value;
}

// Reports the first image only, and false when there are no images.
bool TGif::GetInterlaced() const { return !ImageList.empty() && ImageList[0]->Interlaced; }

void TGif::SetScreenWidth(int32_t value) {
    if (value < 0 || value > kMaxDimension) RaiseGifError(gifValueOutOfRange);
    ScreenDescriptor.Width = value;
}

void TGif::SetScreenHeight(int32_t value) {
    if (value < 0 || value > kMaxDimension) RaiseGifError(gifValueOutOfRange);
    ScreenDescriptor.Height = value;
}

TGifImageDescriptor& TGif::GetImageDescriptor(int32_t i) {
    if (i < 0 || i >= GetImageCount()) RaiseGifError(gifValueOutOfRange);
    return *ImageList[static_cast<size_t>(i)];
}

TGifColorTable& TGif::GetColorTable(int32_t i) {
    if (i < 0 || i >= GetColorTableCount()) RaiseGifError(gifValueOutOfRange);
    return *ColorTableList[static_cast<size_t>(i)];
}

// Raises gifValueOutOfRange when there are no images.
int32_t TGif::GetLzwCodeSize() { return GetImageDescriptor(0).CodeSize; }

void TGif::SetLzwCodeSize(int32_t value) {
    // A value of 0 makes WriteImage use the raw encoder; any other value must lie between 2 and 8.
    if (value != 0 && (value < 2 || value > 8)) RaiseGifError(gifInvalidLzwCodeSize);
    for (auto& image : ImageList) image->CodeSize = value;
}

bool TGif::GetTransparent() {
    TGifExtensionGraphic* g = FindGraphicControl(GetImageDescriptor(0));
    return g && g->TransparentFlag;
}

void TGif::SetTransparent(bool value) {
    for (auto& image : ImageList) {
        TGifExtensionGraphic& g = GraphicControl(*image);
        g.TransparentFlag = value;
        // Takes the first pixel of the bottom row, since rows run top-down: in a 4 x 3 image that
        // is offset (3 - 1) x 4 = 8.
        if (value) g.TransparentColorIndex = image->Pixels[static_cast<size_t>(image->Height - 1) * static_cast<size_t>(image->Width)];
    }
}

int32_t TGif::GetTransparentIndex(int32_t i) {
    TGifExtensionGraphic* g = FindGraphicControl(GetImageDescriptor(i));
    return g ? g->TransparentColorIndex : 0;
}

void TGif::SetTransparentIndex(int32_t i, int32_t index) {
    TGifImageDescriptor& image = GetImageDescriptor(i);
    // The index must lie below the table's Count, which is the rounded size and not the palette
    // length.
    if (index < 0 || index >= GetColorTable(image.ColorTableIndex).Count) RaiseGifError(gifValueOutOfRange);
    TGifExtensionGraphic& g = GraphicControl(image);
    g.TransparentFlag = true;
    g.TransparentColorIndex = index;
}

TColor TGif::GetTransparentColor() {
    TGifImageDescriptor& image = GetImageDescriptor(0);
    int32_t index = GetTransparentIndex(0);
    const TGifColorTable& table = GetColorTable(image.ColorTableIndex);
    if (index < 0 || index >= 256) RaiseGifError(gifValueOutOfRange);
    return table.Colors[index];
}

size_t TGif::PixelOffset(TGifImageDescriptor& image, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= image.Width || y >= image.Height) RaiseGifError(gifValueOutOfRange);
    // Row-major offset: (x 2, y 1) in an image 4 wide gives 1 x 4 + 2 = 6.
    return static_cast<size_t>(y) * static_cast<size_t>(image.Width) + static_cast<size_t>(x);
}

int32_t TGif::GetColorIndex(int32_t i, int32_t x, int32_t y) {
    TGifImageDescriptor& image = GetImageDescriptor(i);
    return image.Pixels[PixelOffset(image, x, y)];
}

void TGif::SetColorIndex(int32_t i, int32_t x, int32_t y, int32_t index) {
    TGifImageDescriptor& image = GetImageDescriptor(i);
    size_t offset = PixelOffset(image, x, y);
    // Both the coordinates and the index are checked before anything is written.
    if (index < 0 || index >= GetColorTable(image.ColorTableIndex).Count) RaiseGifError(gifValueOutOfRange);
    image.Pixels[offset] = static_cast<uint8_t>(index);
    // An attached bitmap view is updated too, using the colour at the same index in the bitmap's
    // own palette.
    if (image.Bitmap) image.Bitmap->SetPixel(x, y, image.Bitmap->Palette[static_cast<size_t>(index)]);
}

TColor TGif::GetColor(int32_t i, int32_t x, int32_t y) {
    TGifImageDescriptor& image = GetImageDescriptor(i);
    return GetColorTable(image.ColorTableIndex).Colors[image.Pixels[PixelOffset(image, x, y)]];
}

void TGif::SetColor(int32_t i, int32_t x, int32_t y, TColor color) {
    TGifImageDescriptor& image = GetImageDescriptor(i);
    SetColorIndex(i, x, y, LookupColor(color, GetColorTable(image.ColorTableIndex)));
}

// ---------------------------------------------------------------- writing

void TGif::WriteValue(int size, int32_t value) {
    // The low byte comes first; for size 1 only the low byte of value is written.
    uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    if (size == 1) {
        OutputStream->WriteBuffer(b, 1);
    } else if (size == 2) {
        OutputStream->WriteBuffer(b, 2);
    } else {
        RaiseGifError(gifInvalidIntegerSize);
    }
}

void TGif::WriteColorTable(int32_t position) {
    const TGifColorTable& table = GetColorTable(position);
    // Rounds the count again so that the number of entries written is a legal table size; at most
    // 256 x 3 = 768 bytes.
    int32_t count = RoundTableSize(table.Count);
    uint8_t bytes[768];
    for (int32_t i = 0; i < count; ++i) {
        bytes[3 * i] = GetRValue(table.Colors[i]);
        bytes[3 * i + 1] = GetGValue(table.Colors[i]);
        bytes[3 * i + 2] = GetBValue(table.Colors[i]);
    }
    OutputStream->WriteBuffer(bytes, 3 * count);
}

void TGif::WriteDataBlocks(const std::vector<TGifDataBlock>& blocks) {
    for (const TGifDataBlock& block : blocks) {
        // Empty blocks are skipped, because a zero count byte would end the sequence early.
        if (block.Count <= 0) continue;
        // A sub-block holds at most 255 bytes: a count of 256 would write a false terminator.
        if (block.Count > 255) RaiseGifError(gifValueOutOfRange);
        WriteByte(static_cast<uint8_t>(block.Count));
        OutputStream->WriteBuffer(block.Data, block.Count);
    }
    // The zero byte ends the sub-block sequence.
    WriteByte(0);
}

void TGif::WriteExtension(const TGifExtension& ext) {
    switch (ext.ExtensionLabel) {
        case kGifLabelGraphic: {
            const TGifExtensionGraphic& g = ext.Graphic;
            WriteByte(kGifLabelGraphic);
            WriteValue(1, g.BlockSize);
            // Disposal goes in bits 2 to 4, user input in bit 1 and transparency in bit 0, so
            // disposal 2 with transparency gives 2 x 4 + 1 = 9.
            WriteValue(1, (g.DisposalMethod & 7) * 4 + (g.UserInput ? 2 : 0) + (g.TransparentFlag ? 1 : 0));
            WriteValue(2, g.DelayTime);
            WriteValue(1, g.TransparentColorIndex);
            // The block terminator follows the fixed fields.
            WriteByte(0);
            break;
        }
        case kGifLabelComment:
            WriteByte(kGifLabelComment);
            WriteDataBlocks(ext.Comment.DataBlocks);
            break;
        case kGifLabelText: {
            const TGifExtensionText& t = ext.Text;
            WriteByte(kGifLabelText);
            WriteValue(1, t.BlockSize);
            WriteValue(2, t.Left);
            WriteValue(2, t.Top);
            WriteValue(2, t.GridWidth);
            WriteValue(2, t.GridHeight);
            WriteValue(1, t.CellWidth);
            WriteValue(1, t.CellHeight);
            WriteValue(1, t.ForegroundColorIndex);
            WriteValue(1, t.BackgroundColorIndex);
            WriteDataBlocks(t.DataBlocks);
            break;
        }
        case kGifLabelApplication: {
            const TGifExtensionApplication& a = ext.Application;
            WriteByte(kGifLabelApplication);
            WriteValue(1, a.BlockSize);
            OutputStream->WriteBuffer(a.Identifier, 8);
            OutputStream->WriteBuffer(a.AuthenticationCode, 3);
            WriteDataBlocks(a.DataBlocks);
            break;
        }
        default:
            RaiseGifErrorText(Format("unknown extension: %04X", ext.ExtensionLabel));
    }
}

void TGif::InitEncoderState(TGifImageDescriptor* image) {
    if (!image) RaiseGifError(gifInvalidImageDescriptorIndex);
    // The encoder receives pointers to the image and its colour table and is dropped again before
    // the encode methods return. CodeStream is rewound before encoding starts.
    EncoderState = std::make_unique<TGifZip>(image, &GetColorTable(image->ColorTableIndex));
    CodeStream->SetPosition(0);
}

void TGif::FreeEncoderState() { EncoderState.reset(); }

void TGif::EncodeImageLzw(TGifImageDescriptor& image) {
    InitEncoderState(&image);
    std::vector<uint8_t> codes;
    codes.reserve(static_cast<size_t>(image.PixelCount / 2 + 16));
    // The whole code stream is first built in codes, then replaces the contents of CodeStream.
    EncoderState->EncodeLzw(codes);
    CodeStream->Clear();
    CodeStream->WriteBuffer(codes.data(), static_cast<int64_t>(codes.size()));
    FreeEncoderState();
}

void TGif::EncodeImageRaw(TGifImageDescriptor& image) {
    InitEncoderState(&image);
    std::vector<uint8_t> codes;
    EncoderState->EncodeRaw(codes);
    CodeStream->Clear();
    CodeStream->WriteBuffer(codes.data(), static_cast<int64_t>(codes.size()));
    FreeEncoderState();
}

void TGif::WriteImage(TGifImageDescriptor& image) {
    CodeStream->Clear();
    WriteValue(2, image.Left);
    WriteValue(2, image.Top);
    WriteValue(2, image.Width);
    WriteValue(2, image.Height);
    // Packs the size code in bits 0 to 2 with 0x80 for a local table, 0x40 for interlace and 0x20
    // for sort; 16 entries, local and interlaced gives 3 + 0x80 + 0x40 = 0xC3.
    WriteValue(1, SizeCode(image.LocalColorTableSize) + (image.LocalColorTableFlag ? 0x80 : 0) + (image.Interlaced ? 0x40 : 0) +
                      (image.SortFlag ? 0x20 : 0));
    if (image.LocalColorTableFlag) WriteColorTable(image.ColorTableIndex);
    // The code-size byte comes before the data; 0 sends the image to the raw encoder.
    WriteValue(1, image.CodeSize);
    if (image.CodeSize != 0)
        EncodeImageLzw(image);
    else
        EncodeImageRaw(image);

    // The code stream cut into sub-blocks of at most 255 bytes.
    const uint8_t* data = CodeStream->Memory();
    int64_t left = CodeStream->GetSize();
    std::vector<uint8_t> blocks;
    blocks.reserve(static_cast<size_t>(left + left / 255 + 2));
    // Splits the codes into sub-blocks: 600 bytes become blocks of 255, 255 and 90, then the zero
    // terminator. The reserve above covers the data, the count bytes and the terminator.
    while (left > 0) {
        int64_t n = left < 255 ? left : 255;
        blocks.push_back(static_cast<uint8_t>(n));
        blocks.insert(blocks.end(), data, data + n);
        data += n;
        left -= n;
    }
    blocks.push_back(0);
    OutputStream->WriteBuffer(blocks.data(), static_cast<int64_t>(blocks.size()));
}

void TGif::SaveToStream(TStream& stream) {
    ClearGifLastError();
    OutputStream = std::make_unique<TMemoryStream>();
    CodeStream = std::make_unique<TMemoryStream>();

    // A single image with no extension list is written as GIF87a; anything else is written as
    // GIF89a.
    bool plain = ImageList.size() == 1 && !ImageList[0]->Extensions;
    Signature = plain ? "GIF87a" : "GIF89a";
    OutputStream->WriteBuffer(Signature.data(), 6);

    const TGifScreenDescriptor& sd = ScreenDescriptor;
    for (int32_t v : {sd.Width, sd.Height})
        if (v < 0 || v > kMaxDimension) RaiseGifError(gifValueOutOfRange);
    // Common readers refuse a logical screen of width or height 0: a dimension the
    // caller left at 0 is written as the largest extent of the images.
    int64_t screenWidth = sd.Width, screenHeight = sd.Height;
    for (const auto& image : ImageList) {
        // A zero dimension becomes the largest extent: images at Left 10 with width 100 and at
        // Left 0 with width 50 give 110, which is then clamped to 65535.
        if (sd.Width == 0) screenWidth = std::max<int64_t>(screenWidth, static_cast<int64_t>(image->Left) + image->Width);
        if (sd.Height == 0) screenHeight = std::max<int64_t>(screenHeight, static_cast<int64_t>(image->Top) + image->Height);
    }
    WriteValue(2, static_cast<int32_t>(std::min<int64_t>(screenWidth, kMaxDimension)));
    WriteValue(2, static_cast<int32_t>(std::min<int64_t>(screenHeight, kMaxDimension)));
    int32_t packed = 0;
    // Resolution 3 and a global table of 8 give 0x80 + 2 x 16 + 2 = 0xA2; without a global table
    // the byte stays 0.
    if (sd.GlobalColorTableFlag) packed = 0x80 + ((sd.ColorResolution - 1) & 7) * 16 + (sd.SortFlag ? 8 : 0) + SizeCode(sd.GlobalColorTableSize);
    WriteValue(1, packed);
    WriteValue(1, sd.BackgroundColorIndex);
    WriteValue(1, sd.AspectRatio);
    if (sd.GlobalColorTableFlag) WriteColorTable(sd.GlobalColorTableIndex);

    for (auto& image : ImageList) {
        if (image->Extensions)
            for (const TGifExtension& ext : *image->Extensions) {
                // Every extension is preceded by the introducer; WriteExtension then writes the
                // label and the body.
                WriteByte(kGifExtensionIntroducer);
                WriteExtension(ext);
            }
        WriteByte(kGifImageSeparator);
        WriteImage(*image);
    }
    WriteByte(kGifTrailer);

    // Nothing reaches the caller's stream until the whole file has been built, so an error raised
    // on the way leaves that stream unwritten.
    stream.WriteBuffer(OutputStream->Memory(), OutputStream->GetSize());
    OutputStream.reset();
}

}  // namespace lx
