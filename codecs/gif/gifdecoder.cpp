#include "codecs/gif/gifdecoder.h"

#include <algorithm>
#include <cstring>

#include "core/imagegeometry.h"

namespace lx {

namespace {
const char* const kAlreadyOpen = "GIF: Already have open input stream";
const char* const kNoImage = "GIF: No image in input stream.";
const char* const kCannotReadHeader = "GIF: Cannot read GIF header";
const char* const kNotGif = "Not a GIF stream";
const char* const kCannotReadScreen = "Cannot read GIF screen descriptor.";
const char* const kGlobalTableShort = "Error reading global color table in GIF file.";
const char* const kNoInputStream = "GIF: No input stream";
const char* const kNoMoreImages = "GIF: No more images in input stream.";
const char* const kDescriptorShort = "Error reading GIF image descriptor";
const char* const kLocalTableShort = "Error reading local color table in GIF file.";
const char* const kNoColorTable = "GIF image contains no color table";
const char* const kPlainTextShort = "GIF: Cannot read Plain Text Extension Block";
const char* const kPlainTextSize = "Corrupt GIF file - wrong size in GIF extension";
const char* const kPlainTextData = "GIF: Cannot read Plaint Text data";
const char* const kControlSize = "Corrupt GIF file - wrong size in Graphic Control Block";
const char* const kControlTerminator = "Corrupt GIF file - missing terminator";
const char* const kApplicationSize = "Corrupt GIF file - invalid Application Extension Length";
const char* const kApplicationData = "GIF: Cannot read Application Extension data";
const char* const kInvalidExtension = "GIF: Invalid GIF Extension";
const char* const kInvalidBlock = "Invalid GIF block";
const char* const kMissingTrailer = "Missing GIF Trailer marker";
const char* const kMultiImageActive = "GIF: Cannot change multi-image mode with active input stream.";
const char* const kInvalidCode = "Corrupt GIF file - invalid LZW code";
const char* const kInvalidCodeSize = "Corrupt GIF file - invalid LZW code size";
const char* const kTooLarge = "GIF image too large";
const char* const kBeyondData = "GIF: Attempt to read bits beyond compressed data";
const char* const kProgressText = "GIF Decode";

// Interlace passes: first row, row step, rows filled by each pixel.
constexpr int kPassFirst[4] = {0, 4, 2, 1};
constexpr int kPassStep[4] = {8, 8, 4, 2};
constexpr int kPassFill[4] = {8, 4, 2, 1};

constexpr int kDictionarySize = 4096;
// Most pixels one data byte can stand for (4096 pixels for a 12-bit code), and the
// pixels a frame may have whatever its data.
constexpr int64_t kLzwPixelsPerByte = (kDictionarySize * 8 + 11) / 12;
constexpr int64_t kLzwSlackPixels = kDictionarySize;
}  // namespace

// The LZW dictionary and the output position of one image.
struct TGifDecoder::TLzwState {
    DictionaryTree Dictionary[kDictionarySize];
    uint16_t Length[kDictionarySize];  // length of each entry's string
    UBYTE1 First[kDictionarySize];     // first character of each entry's string
    uint32_t Position[kDictionarySize]; // where the string was last output (linear mode)
    UBYTE1 Stack[kDictionarySize];
};

TGifDecoder::TGifDecoder() { Reset(); }

TGifDecoder::~TGifDecoder() { InputStream.reset(); }

void TGifDecoder::Reset() {
    ImageAvailable = false;
    Transparent = false;
    InputStream.reset();
}

void TGifDecoder::SetMultiImage(bool value) {
    if (InputStream) throw EGifError(kMultiImageActive);
    MultiImage = value;
}

void TGifDecoder::ReadImageFile(const std::string& fileName, TLxBitmap* image) {
    if (InputStream) throw EGifError(kAlreadyOpen);
    auto stream = std::make_unique<TGifInputFileStream>();
    stream->Open(fileName);
    Reset();
    ReadHeader(*stream);
    InputStream = std::move(stream);
    try {
        ReadToNextImage();
        if (!ImageAvailable) throw EGifError(kNoImage);
        ReadNextImage(image);
    } catch (...) {
        if (!MultiImage) InputStream.reset();
        throw;
    }
    if (!MultiImage) InputStream.reset();
}

void TGifDecoder::ReadHeader(TGifInputFileStream& stream) {
    uint8_t b[kGifHeaderSize];
    if (stream.ReadBytes(b, kGifHeaderSize) < kGifHeaderSize) throw EGifError(kCannotReadHeader);
    if (Verbose) DumpHeader(ParseGifHeader(b));
    if (std::memcmp(b, "GIF8", 4) != 0 || (b[4] != '7' && b[4] != '9') || b[5] != 'a') throw EGifError(kNotGif);

    uint8_t s[kGifScreenDescriptorSize];
    if (stream.ReadBytes(s, kGifScreenDescriptorSize) < kGifScreenDescriptorSize) throw EGifError(kCannotReadScreen);
    GifScreenDescriptor sd = ParseGifScreenDescriptor(s);
    ScreenWidth = sd.screenwidth;
    ScreenHeight = sd.screenheight;
    if (Verbose) DumpScreenDescriptor(sd);

    std::memset(GlobalColorTable, 0, sizeof GlobalColorTable);
    if (!GlobalColorTableFlag(sd)) {
        GlobalColorCount = 0;
        return;
    }
    GlobalColorCount = GlobalColorTableSize(sd);
    for (int i = 0; i < GlobalColorCount; ++i) {
        uint8_t e[3];
        if (stream.ReadBytes(e, 3) < 3) throw EGifError(kGlobalTableShort);
        GlobalColorTable[i] = GifColorTableEntry{e[0], e[1], e[2]};
    }
}

void TGifDecoder::SkipSubBlocks(const char* errorText) {
    TGifInputFileStream& s = *InputStream;
    for (;;) {
        int n = s.ReadByteOrEnd();
        if (n < 0) throw EGifError(errorText);
        if (n == 0) return;
        uint8_t data[255];
        if (s.ReadBytes(data, n) < n) throw EGifError(errorText);
    }
}

void TGifDecoder::ReadToNextImage() {
    TGifInputFileStream& s = *InputStream;
    while (s.MoreData()) {
        int block = s.ReadByteOrEnd();
        if (block < 0) break;
        if (block == 0x21) {
            int label = s.ReadByteOrEnd();
            if (label < 0) break;
            switch (label) {
                case 0x01: {
                    uint8_t b[kGifPlainTextBlockSize];
                    if (s.ReadBytes(b, kGifPlainTextBlockSize) < kGifPlainTextBlockSize) throw EGifError(kPlainTextShort);
                    GifPlainTextBlock ptb = ParseGifPlainTextBlock(b);
                    if (ptb.blocksize != 12) throw EGifError(kPlainTextSize);
                    if (Verbose) DumpPlainTextBlock(ptb);
                    SkipSubBlocks(kPlainTextData);
                    break;
                }
                case 0xF9: {
                    uint8_t b[kGifGraphicControlBlockSize];
                    if (s.ReadBytes(b, kGifGraphicControlBlockSize) < kGifGraphicControlBlockSize) throw EGifError(kControlSize);
                    GifGraphicControlBlock gcb = ParseGifGraphicControlBlock(b);
                    if (gcb.blocksize != 4) throw EGifError(kControlSize);
                    if (Verbose) DumpGraphicControlBlock(gcb);
                    GraphicControlBlock = gcb;
                    if (s.ReadByteOrEnd() != 0) throw EGifError(kControlTerminator);
                    Transparent = TransparentColorFlag(gcb);
                    TransparentIndex = gcb.transparentcolor;
                    break;
                }
                case 0xFE: {
                    // The whole chain of sub-blocks; verbose mode shows the first one.
                    bool first = true;
                    for (;;) {
                        int n = s.ReadByteOrEnd();
                        if (n < 0) throw EGifError(kMissingTrailer);
                        if (n == 0) break;
                        char text[256];
                        if (s.ReadBytes(text, n) < n) throw EGifError(kMissingTrailer);
                        if (Verbose && first) {
                            Trace("{ Comment Extension");
                            Trace("%.*s", n, text);
                            Trace("}");
                        }
                        first = false;
                    }
                    if (Verbose && first) {
                        Trace("{ Comment Extension");
                        Trace("%s", "");
                        Trace("}");
                    }
                    break;
                }
                case 0xFF: {
                    uint8_t b[kGifApplicationBlockSize];
                    if (s.ReadBytes(b, kGifApplicationBlockSize) < kGifApplicationBlockSize) throw EGifError(kApplicationSize);
                    GifApplicationBlock ab = ParseGifApplicationBlock(b);
                    if (ab.blocksize != 11) throw EGifError(kApplicationSize);
                    if (Verbose) {
                        Trace("{ Application Extension");
                        Trace("    Application Name: %.8s", ab.applicationname);
                        Trace("    Application ID: %u %u %u", ab.applicationid[0], ab.applicationid[1], ab.applicationid[2]);
                        Trace("}");
                    }
                    SkipSubBlocks(kApplicationData);
                    break;
                }
                default:
                    throw EGifError(kInvalidExtension);
            }
            continue;
        }
        if (block == 0x2C) {
            ImageAvailable = true;
            return;
        }
        if (block == 0x3B) {
            ImageAvailable = false;
            return;
        }
        throw EGifError(kInvalidBlock);
    }
    throw EGifError(kMissingTrailer);
}

void TGifDecoder::ReadNextImage(TLxBitmap* image) {
    if (!InputStream) throw EGifError(kNoInputStream);
    if (!ImageAvailable) throw EGifError(kNoMoreImages);
    TGifInputFileStream& s = *InputStream;

    // The frame's header: descriptor, colour table, LZW minimum code size.
    uint8_t d[kGifImageDescriptorSize];
    if (s.ReadBytes(d, kGifImageDescriptorSize) < kGifImageDescriptorSize) throw EGifError(kDescriptorShort);
    GifImageDescriptor id = ParseGifImageDescriptor(d);
    if (Verbose) DumpImageDescriptor(id);
    ImageDescriptor = id;
    bool interlaced = InterlaceFlag(id);

    // Entries beyond a short table stay black.
    GifColorTable table{};
    if (LocalColorTableFlag(id)) {
        int count = 1 << (LocalColorTableSize(id) + 1);
        for (int i = 0; i < count; ++i) {
            uint8_t e[3];
            if (s.ReadBytes(e, 3) < 3) throw EGifError(kLocalTableShort);
            table[i] = GifColorTableEntry{e[0], e[1], e[2]};
        }
    } else if (GlobalColorCount == 0) {
        throw EGifError(kNoColorTable);
    } else {
        std::memcpy(table, GlobalColorTable, sizeof(GifColorTableEntry) * static_cast<size_t>(GlobalColorCount));
    }

    const int64_t pixels = static_cast<int64_t>(id.width) * id.height;
    if (pixels > kMaxImageBytes) throw EGifError(kTooLarge);
    int minimumCodeSize = s.ReadByteOrEnd();
    if (minimumCodeSize < 0) throw EGifStreamError(kBeyondData);
    if (minimumCodeSize < 1 || minimumCodeSize > 11) throw EGifError(kInvalidCodeSize);

    // The pixel plan: the frame must fit a store and the decode limit, and the data
    // sub-blocks that follow must be able to fill it. A code of at most 12 bits
    // stands for at most 4096 pixels, so a data byte for at most 2731.
    TDecodeBudget budget;
    if (pixels > 0 && !CheckImageGeometry(id.width, id.height, 8)) throw EGifError(kTooLarge);
    if (!budget.Charge(pixels + static_cast<int64_t>(sizeof(TLzwState)))) throw EGifError(kTooLarge);
    if (pixels > kLzwSlackPixels) {
        const int64_t enough = (pixels - kLzwSlackPixels + kLzwPixelsPerByte - 1) / kLzwPixelsPerByte;
        const int64_t data = s.SubBlockDataAhead(enough);
        if (!InputCanCover(static_cast<uint64_t>(pixels), static_cast<uint64_t>(data), kLzwPixelsPerByte, kLzwSlackPixels))
            throw EGifStreamError(kBeyondData);
    }

    image->BeginImage(pf8bit, id.width, id.height);
    TColor palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = MakeColor(table[i].red, table[i].green, table[i].blue);
    image->SetPalette(palette, 256, false, 256);

    s.StartBitData();
    DecodeImage(image, minimumCodeSize, interlaced);
    s.ExitBitMode();

    if (MultiImage) ReadToNextImage();
}

void TGifDecoder::DecodeImage(TLxBitmap* image, int minimumCodeSize, bool interlaced) {
    TGifInputFileStream& s = *InputStream;
    std::unique_ptr<TLzwState> lzw(new TLzwState);
    DictionaryTree* dict = lzw->Dictionary;
    uint16_t* length = lzw->Length;
    UBYTE1* first = lzw->First;
    UBYTE1* stack = lzw->Stack;

    const int clearCode = 1 << minimumCodeSize;
    const int endCode = clearCode + 1;
    int codeSize = minimumCodeSize + 1;
    int nextFree = clearCode + 2;
    for (int i = 0; i < kDictionarySize; ++i) {
        if (i < clearCode) {
            dict[i] = DictionaryTree{static_cast<UBYTE1>(i), 0};
            length[i] = 1;
            first[i] = static_cast<UBYTE1>(i);
        } else {
            dict[i] = DictionaryTree{255, 65535};
            length[i] = 0;
            first[i] = 255;
        }
    }
    auto resetDictionary = [&] {
        codeSize = minimumCodeSize + 1;
        nextFree = clearCode + 2;
    };

    // Output position. A frame without pixels consumes its codes and places nothing.
    const int32_t width = image->GetWidth();
    const int32_t height = image->GetHeight();
    uint8_t* const bits = image->BitmapData->Bits;
    int32_t row = 0, column = 0, pass = 0;
    if (width <= 0 || height <= 0) row = height > 0 ? height : 0;
    const bool progress = HasProgress();
    uint8_t* rowStart = bits;

    auto rowDone = [&] {
        column = 0;
        if (!interlaced) {
            ++row;
            rowStart += width;
            if (progress) CallProgress(1, 1, kProgressText, static_cast<uint32_t>(100 * static_cast<int64_t>(row) / height), true);
            return;
        }
        row += kPassStep[pass];
        if (progress) CallProgress(pass + 1, 4, kProgressText, static_cast<uint32_t>(100 * static_cast<int64_t>(row) / height), true);
        if (row >= height) {
            do {
                ++pass;
            } while (pass < 4 && kPassFirst[pass] >= height);
            row = pass < 4 ? kPassFirst[pass] : height;
        }
        rowStart = bits + static_cast<size_t>(row < height ? row : 0) * static_cast<size_t>(width);
    };
    auto putPixel = [&](uint8_t v) {
        if (row >= height) return;
        if (!interlaced) {
            rowStart[column] = v;
        } else {
            int32_t fill = kPassFill[pass];
            if (fill > height - row) fill = height - row;
            uint8_t* p = rowStart + column;
            for (int32_t k = 0; k < fill; ++k, p += width) *p = v;
        }
        if (++column == width) rowDone();
    };
    // Linear mode: without interlace and progress calls the rows form one run of
    // width x height bytes, and a string is copied from where it was output before.
    const bool linear = !interlaced && !progress && row < height;
    uint32_t* position = lzw->Position;
    const size_t total = linear ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
    size_t outPos = 0, lastStart = 0;
    // The 8-byte copies run up to 6 bytes past the string they write; when the
    // codes stop early (an end code or an error) those bytes are cleared again, so
    // that pixels never reached keep the store's zeros.
    struct SlackGuard {
        uint8_t* bits;
        size_t total;
        const size_t& outPos;
        ~SlackGuard() {
            if (outPos < total) std::memset(bits + outPos, 0, std::min<size_t>(8, total - outPos));
        }
    } slackGuard{bits, total, outPos};

    // Emits a code's string.
    auto output = [&](int code) {
        int len = length[code];
        if (linear) {
            lastStart = outPos;
            if (outPos + static_cast<size_t>(len) + 8 <= total) {
                uint8_t* dst = bits + outPos;
                if (len > 1) {
                    // All but the last character: the entry's prefix string, copied in
                    // 8-byte steps (the slack past the string is overwritten later).
                    const uint8_t* src = bits + position[code];
                    for (int i = 0; i < len - 1; i += 8) {
                        uint64_t t;
                        std::memcpy(&t, src + i, 8);
                        std::memcpy(dst + i, &t, 8);
                    }
                }
                dst[len - 1] = dict[code].character;
                outPos += static_cast<size_t>(len);
                return;
            }
            int c = code;
            for (int i = len - 1; i >= 0; --i) {
                stack[i] = dict[c].character;
                c = static_cast<int>(dict[c].prefix);
            }
            for (int i = 0; i < len && outPos < total; ++i) bits[outPos++] = stack[i];
            return;
        }
        if (!interlaced && row < height && column + len <= width) {
            uint8_t* p = rowStart + column + len;
            int c = code;
            for (int i = 0; i < len; ++i) {
                *--p = dict[c].character;
                c = static_cast<int>(dict[c].prefix);
            }
            column += len;
            if (column == width) rowDone();
            return;
        }
        int c = code;
        for (int i = len - 1; i >= 0; --i) {
            stack[i] = dict[c].character;
            c = static_cast<int>(dict[c].prefix);
        }
        for (int i = 0; i < len; ++i) putPixel(stack[i]);
    };
    // The new entry's string starts where its prefix (the code output last) was output.
    auto addEntry = [&](int prefix, UBYTE1 character) {
        if (nextFree >= kDictionarySize) return;
        dict[nextFree] = DictionaryTree{character, static_cast<uint32_t>(prefix)};
        length[nextFree] = static_cast<uint16_t>(length[prefix] + 1);
        first[nextFree] = first[prefix];
        position[nextFree] = static_cast<uint32_t>(lastStart);
        ++nextFree;
    };

    // The first code after the start or a clear code: a root, or the end code.
    auto firstCode = [&]() -> int {
        int code;
        do {
            code = static_cast<int>(s.GetBits(codeSize));
        } while (code == clearCode);
        if (code == endCode) return -1;
        if (code > endCode) throw EGifError(kInvalidCode);
        output(code);
        return code;
    };

    int last = firstCode();
    if (last < 0) return;
    for (;;) {
        if ((1 << codeSize) <= nextFree && codeSize < 12) ++codeSize;
        int code = static_cast<int>(s.GetBits(codeSize));
        if (code == endCode) return;
        if (code == clearCode) {
            resetDictionary();
            last = firstCode();
            if (last < 0) return;
            continue;
        }
        if (code < nextFree) {
            // The entry is made first so that it can note where its prefix was output.
            addEntry(last, first[code]);
            output(code);
        } else if (code == nextFree) {
            addEntry(last, first[last]);
            output(code);
        } else {
            throw EGifError(kInvalidCode);
        }
        last = code;
    }
}

}  // namespace lx
