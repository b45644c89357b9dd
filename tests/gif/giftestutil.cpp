/*
 * Provides GIF test helpers. Both reference decoders (giflib in-process, netpbm through a shell
 * pipeline) and the project's TGifDecoder produce GifFrame records with position, size, one index
 * per pixel and the palette, so their frames can be compared. LzwEncode, PackCodes and SubBlocks
 * produce compressed data at different levels of control. GifBuilder appends blocks to Data in
 * call order; Header replaces the buffer, so it must be called first. WriteTemp stores the bytes
 * for readers that take a path.
 */
#include "tests/gif/giftestutil.h"

#include <gif_lib.h>

#include <cstdio>
#include <map>

#include "codecs/gif/gifdecoder.h"
#include "tests/common/testutil.h"

namespace lx::test {

bool GiflibFrames(const std::string& path, std::vector<GifFrame>& frames, std::string* error) {
    frames.clear();
    int err = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
    // giflib has no text for some of its codes.
    auto text = [](int code) {
        // GifErrorString can return null for some codes, and then the number is reported instead.
        const char* s = GifErrorString(code);
        return std::string(s ? s : "giflib error " + std::to_string(code));
    };
    if (!gif) {
        if (error) *error = text(err);
        return false;
    }
    // DGifSlurp reads every frame into memory; if it fails, no frames are returned even if some
    // were decoded.
    bool ok = DGifSlurp(gif) == GIF_OK;
    if (!ok && error) *error = text(gif->Error);
    if (ok) {
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& si = gif->SavedImages[i];
            GifFrame f;
            f.left = si.ImageDesc.Left;
            f.top = si.ImageDesc.Top;
            f.width = si.ImageDesc.Width;
            f.height = si.ImageDesc.Height;
            f.indices.assign(si.RasterBits, si.RasterBits + static_cast<size_t>(f.width) * f.height);
            // A frame's local color map wins over the global one; with neither, colors stays
            // empty.
            const ColorMapObject* map = si.ImageDesc.ColorMap ? si.ImageDesc.ColorMap : gif->SColorMap;
            if (map)
                for (int c = 0; c < map->ColorCount; ++c)
                    f.colors.push_back(MakeColor(map->Colors[c].Red, map->Colors[c].Green, map->Colors[c].Blue));
            frames.push_back(std::move(f));
        }
    }
    // The close runs on success and on slurp failure alike.
    DGifCloseFile(gif, &err);
    return ok;
}

bool NetpbmFrameRgb(const std::string& path, int frame, int& width, int& height, std::vector<uint8_t>& rgb) {
    // Whether giftopnm exists is checked once and then cached.
    static const bool have = HaveProgram("giftopnm");
    if (!have) return false;
    std::string out;
    // frame is 0-based, while giftopnm's -image is 1-based. pnmtoplainpnm turns the output into P3
    // text made of whitespace-separated numbers.
    std::string cmd = "giftopnm -quiet -image=" + std::to_string(frame + 1) + " '" + path + "' 2>/dev/null | pnmtoplainpnm 2>/dev/null";
    if (Run(cmd, &out) != 0 || out.compare(0, 2, "P3") != 0) return false;
    std::vector<long> v;
    // Parsing starts after "P3". The values are width, height and maxval, then the samples.
    size_t i = 2;
    while (i < out.size()) {
        while (i < out.size() && std::isspace(static_cast<unsigned char>(out[i]))) ++i;
        if (i >= out.size()) break;
        v.push_back(std::strtol(out.c_str() + i, nullptr, 10));
        while (i < out.size() && !std::isspace(static_cast<unsigned char>(out[i]))) ++i;
    }
    if (v.size() < 3) return false;
    width = static_cast<int>(v[0]);
    height = static_cast<int>(v[1]);
    // maxval is skipped, and the samples are copied as they are, without scaling.
    rgb.assign(v.begin() + 3, v.end());
    // The result is true only for exactly width × height × 3 samples.
    return rgb.size() == static_cast<size_t>(width) * height * 3;
}

GifFrame FrameFromBitmap(TLxBitmap& bmp, int left, int top) {
    GifFrame f;
    f.left = left;
    f.top = top;
    f.width = bmp.GetWidth();
    f.height = bmp.GetHeight();
    // Reads width × height bytes from the start of Bits, one index per pixel.
    if (f.width > 0 && f.height > 0) f.indices.assign(bmp.BitmapData->Bits, bmp.BitmapData->Bits + static_cast<size_t>(f.width) * f.height);
    f.colors.assign(bmp.Palette.begin(), bmp.Palette.begin() + bmp.PaletteCount);
    return f;
}

// Multi-image mode keeps ImageAvailable set while frames remain. ReadImageFile reads the first
// frame and ReadNextImage each later one, and the frame position is taken from ImageDescriptor
// after each read.
std::vector<GifFrame> OurFrames(const std::string& path) {
    std::vector<GifFrame> frames;
    TGifDecoder dec;
    dec.SetMultiImage(true);
    TLxBitmap bmp;
    dec.ReadImageFile(path, &bmp);
    frames.push_back(FrameFromBitmap(bmp, dec.ImageDescriptor.left, dec.ImageDescriptor.top));
    while (dec.ImageAvailable) {
        dec.ReadNextImage(&bmp);
        frames.push_back(FrameFromBitmap(bmp, dec.ImageDescriptor.left, dec.ImageDescriptor.top));
    }
    return frames;
}

std::vector<uint8_t> LzwEncode(const std::vector<uint8_t>& pixels, const LzwOptions& o) {
    // GIF LZW: for minCodeSize 2, clear is 4, end is 5, the first free code is 6, and codes start
    // at 3 bits.
    const int clear = 1 << o.minCodeSize, end = clear + 1;
    BitWriter bw;
    // The table maps a pair (prefix code, next byte) to its code.
    std::map<std::pair<int, int>, int> table;
    int codeSize = o.minCodeSize + 1, next = clear + 2;
    auto reset = [&] {
        table.clear();
        codeSize = o.minCodeSize + 1;
        next = clear + 2;
    };
    if (o.initialClear) bw.Put(clear, codeSize);
    size_t i = 0;
    if (!pixels.empty()) {
        int w = pixels[i++];
        bw.Put(w, codeSize);
        while (i < pixels.size()) {
            int k = pixels[i++];
            if (next < 4096) {
                table[{w, k}] = next++;
                // The width grows once next passes 2^codeSize: with codeSize 3, adding code 8
                // makes next 9, and later codes are 4 bits. The width stops at 12 bits for codes
                // up to 4095.
                if (next < 4096 && (1 << codeSize) < next) ++codeSize;
            }
            // Once 4096 is reached, no entries are added, and without clearWhenFull encoding
            // carries on with the frozen table.
            bool full = next >= 4096;
            w = k;
            // This extends w greedily with the longest sequence the table already knows.
            while (i < pixels.size()) {
                auto it = table.find({w, pixels[i]});
                if (it == table.end()) break;
                w = it->second;
                ++i;
            }
            bw.Put(w, codeSize);
            // The clear is written only while pixels remain. The table restarts, and the next
            // pixel starts a fresh prefix.
            if (full && o.clearWhenFull && i < pixels.size()) {
                bw.Put(clear, codeSize);
                reset();
                w = pixels[i++];
                bw.Put(w, codeSize);
            }
        }
    }
    // The end code goes out at the current code width.
    if (o.endCode) bw.Put(end, codeSize);
    return bw.Finish();
}

std::vector<uint8_t> PackCodes(const std::vector<std::pair<int, int>>& codes) {
    BitWriter bw;
    // Each pair is (code, width in bits).
    for (auto [c, w] : codes) bw.Put(c, w);
    return bw.Finish();
}

std::vector<uint8_t> SubBlocks(const std::vector<uint8_t>& data, std::vector<int> sizes, bool terminator) {
    std::vector<uint8_t> out;
    size_t pos = 0, k = 0;
    while (pos < data.size()) {
        // sizes are used in turn, and the last one repeats: 600 bytes with {255} give blocks of
        // 255, 255 and 90.
        int n = sizes[std::min(k, sizes.size() - 1)];
        ++k;
        if (n > static_cast<int>(data.size() - pos)) n = static_cast<int>(data.size() - pos);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos) + n);
        pos += static_cast<size_t>(n);
    }
    // The zero-length block is the GIF block terminator.
    if (terminator) out.push_back(0);
    return out;
}

// Writes count RGB triples taken from PaletteColor(i).
void GifBuilder::Table(int count) {
    for (int i = 0; i < count; ++i) {
        TColor c = PaletteColor(i);
        Data.push_back(GetRValue(c));
        Data.push_back(GetGValue(c));
        Data.push_back(GetBValue(c));
    }
}

static int SizeField(int colors) {
    int f = 0;
    while ((2 << f) < colors) ++f;
    return f;
}

GifBuilder& GifBuilder::Header(const char* version, int w, int h, int globalColors) {
    // The three version characters follow "GIF"; width and height are little-endian.
    Data = {'G', 'I', 'F', static_cast<uint8_t>(version[0]), static_cast<uint8_t>(version[1]), static_cast<uint8_t>(version[2])};
    Data.push_back(static_cast<uint8_t>(w));
    Data.push_back(static_cast<uint8_t>(w >> 8));
    Data.push_back(static_cast<uint8_t>(h));
    Data.push_back(static_cast<uint8_t>(h >> 8));
    // Sets the global table flag 0x80 and color resolution bits 0x70 with the size field; the
    // background index and aspect bytes are 0.
    Data.push_back(globalColors ? static_cast<uint8_t>(0x80 | 0x70 | SizeField(globalColors)) : 0);
    Data.push_back(0);
    Data.push_back(0);
    // The table is padded to a power of two with further PaletteColor entries.
    if (globalColors) Table(2 << SizeField(globalColors));
    return *this;
}

GifBuilder& GifBuilder::GraphicControl(int flags, int delay, int transparent) {
    // Graphic control extension: introducer, label, block size 4, flags, delay little-endian,
    // transparent index, terminator.
    return Bytes({0x21, 0xF9, 4, static_cast<uint8_t>(flags), static_cast<uint8_t>(delay), static_cast<uint8_t>(delay >> 8),
                  static_cast<uint8_t>(transparent), 0});
}

GifBuilder& GifBuilder::Comment(const std::vector<int>& sizes) {
    Bytes({0x21, 0xFE});
    for (int n : sizes) {
        Data.push_back(static_cast<uint8_t>(n));
        // Each size makes one sub-block of that many letters, cycling from 'a' to 'z'.
        for (int i = 0; i < n; ++i) Data.push_back(static_cast<uint8_t>('a' + i % 26));
    }
    Data.push_back(0);
    return *this;
}

GifBuilder& GifBuilder::Application(const char* name8, const char* code3, const std::vector<uint8_t>& data) {
    Bytes({0x21, 0xFF, 11});
    // An 11-byte block: 8 name characters and 3 code characters, followed by the data as
    // sub-blocks.
    Data.insert(Data.end(), name8, name8 + 8);
    Data.insert(Data.end(), code3, code3 + 3);
    return Bytes(SubBlocks(data));
}

GifBuilder& GifBuilder::PlainText(const std::string& text) {
    // Writes a plain text extension with a fixed 12-byte header, followed by the text as
    // sub-blocks.
    Bytes({0x21, 0x01, 12, 0, 0, 0, 0, 64, 0, 8, 0, 8, 8, 1, 0});
    return Bytes(SubBlocks(std::vector<uint8_t>(text.begin(), text.end())));
}

GifBuilder& GifBuilder::ImageRaw(int left, int top, int w, int h, int flags, int localColors, int codeSize,
                                 const std::vector<uint8_t>& blocks) {
    Bytes({0x2C, static_cast<uint8_t>(left), static_cast<uint8_t>(left >> 8), static_cast<uint8_t>(top), static_cast<uint8_t>(top >> 8),
           static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)});
    // A local table sets flag 0x80 and the size field in the packed byte.
    if (localColors) flags |= 0x80 | SizeField(localColors);
    Data.push_back(static_cast<uint8_t>(flags));
    if (localColors) Table(2 << SizeField(localColors));
    // A negative codeSize omits the minimum code size byte, and blocks are appended unchecked, so
    // malformed images can be built.
    if (codeSize >= 0) Data.push_back(static_cast<uint8_t>(codeSize));
    return Bytes(blocks);
}

GifBuilder& GifBuilder::Image(int w, int h, const std::vector<uint8_t>& pixels, int localColors, bool interlaced, int left, int top) {
    // Writes 8 as the minimum code size over LzwEncode's default options; interlacing only sets
    // flag 0x40, and the pixels are not reordered.
    return ImageRaw(left, top, w, h, interlaced ? 0x40 : 0, localColors, 8, SubBlocks(LzwEncode(pixels)));
}

// 0x3B is the GIF trailer byte.
GifBuilder& GifBuilder::Trailer() { return Bytes({0x3B}); }

GifBuilder& GifBuilder::Bytes(const std::vector<uint8_t>& b) {
    Data.insert(Data.end(), b.begin(), b.end());
    return *this;
}

std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& data) {
    std::string p = TempPath(name);
    WriteBytes(p, data);
    return p;
}

}  // namespace lx::test
