// TGif: builds a whole GIF89a file in memory (logical screen, colour tables,
// extensions, images) and copies it into the caller's stream once it is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/streams.h"
#include "codecs/gif/giftype.h"

namespace lx {

class TGifZip;

class TGif {
public:
    TGif();
    // Creates the writer with the bitmap as its first image.
    explicit TGif(TLxBitmap* bitmap);
    ~TGif();
    TGif(const TGif&) = delete;
    TGif& operator=(const TGif&) = delete;

    // Back to the freshly created state.
    void Clear();
    // Releases everything the writer holds (the object itself is freed by its owner).
    void FreeAll();

    // Appends an 8-bit bitmap as a new image: its indices and palette are copied.
    void AddImage(TLxBitmap* bitmap);
    // Writes the whole file at the stream's current position.
    void SaveToStream(TStream& stream);

    void SetInterlaced(bool value);
    bool GetInterlaced() const;
    void SetTransparentColor(TColor color);
    static int32_t FindColor(TColor color, const TGifColorTable& table);

    std::string GetSignature() const { return Signature; }
    const TGifScreenDescriptor& GetScreenDescriptor() const { return ScreenDescriptor; }
    // The logical screen size; a dimension left at 0 is written as the largest
    // extent (left + width, top + height) of the images.
    void SetScreenWidth(int32_t value);
    int32_t GetScreenWidth() const { return ScreenDescriptor.Width; }
    void SetScreenHeight(int32_t value);
    int32_t GetScreenHeight() const { return ScreenDescriptor.Height; }
    bool GetEmpty() const { return ImageList.empty(); }
    int32_t GetImageCount() const { return static_cast<int32_t>(ImageList.size()); }
    TGifImageDescriptor& GetImageDescriptor(int32_t i);
    int32_t GetColorTableCount() const { return static_cast<int32_t>(ColorTableList.size()); }
    TGifColorTable& GetColorTable(int32_t i);
    int32_t GetImageWidth(int32_t i) { return GetImageDescriptor(i).Width; }
    int32_t GetImageHeight(int32_t i) { return GetImageDescriptor(i).Height; }
    TGifColorTable& GetImageColorTable(int32_t i) { return GetColorTable(GetImageDescriptor(i).ColorTableIndex); }
    int32_t GetLzwCodeSize();
    // 0 (raw bit fields) or 2 to 8.
    void SetLzwCodeSize(int32_t value);
    bool GetTransparent();
    void SetTransparent(bool value);
    int32_t GetTransparentIndex(int32_t i);
    void SetTransparentIndex(int32_t i, int32_t index);
    TColor GetTransparentColor();
    int32_t GetColorIndex(int32_t i, int32_t x, int32_t y);
    void SetColorIndex(int32_t i, int32_t x, int32_t y, int32_t index);
    TColor GetColor(int32_t i, int32_t x, int32_t y);
    void SetColor(int32_t i, int32_t x, int32_t y, TColor color);

    // The model, owned by the writer.
    std::unique_ptr<TMemoryStream> OutputStream;
    std::unique_ptr<TMemoryStream> CodeStream;
    TGifSignature Signature;
    TGifScreenDescriptor ScreenDescriptor;
    std::vector<std::unique_ptr<TGifImageDescriptor>> ImageList;
    std::vector<std::unique_ptr<TGifColorTable>> ColorTableList;
    std::unique_ptr<TGifZip> EncoderState;

private:
    TGifExtensionGraphic& GraphicControl(TGifImageDescriptor& image);
    static TGifExtensionGraphic* FindGraphicControl(TGifImageDescriptor& image);
    int32_t LookupColor(TColor color, const TGifColorTable& table) const;
    size_t PixelOffset(TGifImageDescriptor& image, int32_t x, int32_t y);

    void WriteValue(int size, int32_t value);
    void WriteByte(uint8_t b) { WriteValue(1, b); }
    void WriteColorTable(int32_t position);
    void WriteExtension(const TGifExtension& ext);
    void WriteDataBlocks(const std::vector<TGifDataBlock>& blocks);
    void WriteImage(TGifImageDescriptor& image);
    void EncodeImageLzw(TGifImageDescriptor& image);
    void EncodeImageRaw(TGifImageDescriptor& image);
    void InitEncoderState(TGifImageDescriptor* image);
    void FreeEncoderState();
};

}  // namespace lx
