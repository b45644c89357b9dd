// Helpers of the GIF tests: a small GIF builder with a switchable LZW coder for
// files no tool writes, and giflib / netpbm as reference decoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lxbitmap.h"

namespace lx::test {

// One frame as a reference decoder or our decoder sees it: its own pixels, not
// composited, and the colours of its table.
struct GifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> indices;
    std::vector<TColor> colors;  // colour of each index in use (table entries)
};

// giflib's DGifSlurp; false when giflib refuses the file.
bool GiflibFrames(const std::string& path, std::vector<GifFrame>& frames, std::string* error = nullptr);
// netpbm's giftopnm -image=N as RGB triples; false when it fails or is absent.
bool NetpbmFrameRgb(const std::string& path, int frame, int& width, int& height, std::vector<uint8_t>& rgb);
// Every frame through TGifDecoder in multi-image mode.
std::vector<GifFrame> OurFrames(const std::string& path);
// Our frame from a bitmap and the decoder's descriptor.
GifFrame FrameFromBitmap(TLxBitmap& bmp, int left, int top);

// Codes packed least significant bit first, as the GIF format stores them.
struct BitWriter {
    std::vector<uint8_t> out;
    uint32_t buffer = 0;
    int count = 0;
    void Put(int code, int width) {
        buffer |= static_cast<uint32_t>(code) << count;
        count += width;
        while (count >= 8) {
            out.push_back(static_cast<uint8_t>(buffer));
            buffer >>= 8;
            count -= 8;
        }
    }
    std::vector<uint8_t> Finish() {
        if (count > 0) out.push_back(static_cast<uint8_t>(buffer));
        count = 0;
        return out;
    }
};

struct LzwOptions {
    int minCodeSize = 8;
    bool initialClear = true;
    bool endCode = true;
    bool clearWhenFull = true;  // false: keep sending 12-bit codes with a full table
};
// The packed LZW code stream of pixels (not yet cut into sub-blocks).
std::vector<uint8_t> LzwEncode(const std::vector<uint8_t>& pixels, const LzwOptions& options = {});
// Raw codes of given widths, packed least significant bit first.
std::vector<uint8_t> PackCodes(const std::vector<std::pair<int, int>>& codeAndWidth);
// Data sub-blocks of the given sizes (the last size repeats), then the terminator.
std::vector<uint8_t> SubBlocks(const std::vector<uint8_t>& data, std::vector<int> sizes = {255}, bool terminator = true);

// Builds a GIF byte by byte.
class GifBuilder {
public:
    GifBuilder& Header(const char* version = "89a", int screenW = 0, int screenH = 0, int globalColors = 0);
    GifBuilder& GraphicControl(int flags, int delay, int transparent);
    GifBuilder& Comment(const std::vector<int>& subBlockSizes);
    GifBuilder& Application(const char* name8, const char* code3, const std::vector<uint8_t>& data);
    GifBuilder& PlainText(const std::string& text);
    // Image descriptor, optional local table, code size byte and the given data bytes.
    GifBuilder& ImageRaw(int left, int top, int w, int h, int flags, int localColors, int codeSize,
                         const std::vector<uint8_t>& blocks);
    // An image of the given pixels with the default coder (interlace = pixels given in file order).
    GifBuilder& Image(int w, int h, const std::vector<uint8_t>& pixelsInFileOrder, int localColors = 0,
                      bool interlaced = false, int left = 0, int top = 0);
    GifBuilder& Trailer();
    GifBuilder& Bytes(const std::vector<uint8_t>& b);
    std::vector<uint8_t> Data;

    static TColor PaletteColor(int i) { return MakeColor(static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13), static_cast<uint8_t>(255 - i)); }

private:
    void Table(int count);
};

std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& data);

}  // namespace lx::test
