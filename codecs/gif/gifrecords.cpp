#include "codecs/gif/gifrecords.h"

#include <cstdio>
#include <cstring>

namespace lx {

namespace {
UBYTE2 Le16(const uint8_t* b) { return static_cast<UBYTE2>(b[0] | b[1] << 8); }
const char* BoolWord(bool b) { return b ? "TRUE" : "FALSE"; }
}  // namespace

GifHeader ParseGifHeader(const uint8_t* b) {
    GifHeader h;
    std::memcpy(h.signature, b, 3);
    std::memcpy(h.version, b + 3, 3);
    return h;
}

GifScreenDescriptor ParseGifScreenDescriptor(const uint8_t* b) {
    return GifScreenDescriptor{Le16(b), Le16(b + 2), b[4], b[5], b[6]};
}

GifImageDescriptor ParseGifImageDescriptor(const uint8_t* b) {
    return GifImageDescriptor{Le16(b), Le16(b + 2), Le16(b + 4), Le16(b + 6), b[8]};
}

GifGraphicControlBlock ParseGifGraphicControlBlock(const uint8_t* b) {
    return GifGraphicControlBlock{b[0], b[1], Le16(b + 2), b[4]};
}

GifApplicationBlock ParseGifApplicationBlock(const uint8_t* b) {
    GifApplicationBlock a;
    a.blocksize = b[0];
    std::memcpy(a.applicationname, b + 1, 8);
    std::memcpy(a.applicationid, b + 9, 3);
    return a;
}

GifPlainTextBlock ParseGifPlainTextBlock(const uint8_t* b) {
    return GifPlainTextBlock{b[0], Le16(b + 1), Le16(b + 3), Le16(b + 5), Le16(b + 7), b[9], b[10], b[11], b[12]};
}

void DumpHeader(const GifHeader& h) {
    std::printf("{ GIF Header\n");
    std::printf("       Signature:  %.3s\n", h.signature);
    std::printf("       Version:  %.3s\n", h.version);
    std::printf("}\n");
}

void DumpScreenDescriptor(const GifScreenDescriptor& sd) {
    std::printf("{ Screen Descriptor\n");
    std::printf("       Logical Screen Width:  %u\n", sd.screenwidth);
    std::printf("       Logical Screen Height:  %u\n", sd.screenheight);
    std::printf("       Global Color Table Flag:  %s\n", BoolWord(GlobalColorTableFlag(sd)));
    std::printf("       Color Resolution:  %d\n", ColorResolution(sd));
    std::printf("       Sort Flag:  %s\n", BoolWord(SortFlag(sd)));
    std::printf("       Global Color Table Size:  %d\n", GlobalColorTableSize(sd));
    std::printf("       Background Color Index:  %u\n", sd.backgroundcolor);
    std::printf("       Pixel Aspect Ratio:  %u\n", sd.defaultaspectratio);
    std::printf("}\n");
}

void DumpImageDescriptor(const GifImageDescriptor& id) {
    std::printf("{ GIF Image Descriptor\n");
    std::printf("       Left:  %u\n", id.left);
    std::printf("       Top:  %u\n", id.top);
    std::printf("       Width:  %u\n", id.width);
    std::printf("       Height:  %u\n", id.height);
    std::printf("       Local Color Table Flag:  %s\n", BoolWord(LocalColorTableFlag(id)));
    std::printf("       Interlace Flag:  %s\n", BoolWord(InterlaceFlag(id)));
    std::printf("       Sort Flag:  %s\n", BoolWord(SortFlag(id)));
    std::printf("       Local Color Table Size:  %d\n", LocalColorTableSize(id));
    std::printf("}\n");
}

void DumpGraphicControlBlock(const GifGraphicControlBlock& gcb) {
    std::printf("{ Graphic Control Block \n");
    std::printf("    Disposal Method: %d\n", DisposalMethod(gcb));
    std::printf("    User Input Flag: %s\n", BoolWord(UserInputFlag(gcb)));
    std::printf("    Transparent Color Flag: %s\n", BoolWord(TransparentColorFlag(gcb)));
    std::printf("    Delay Time: %u\n", gcb.delaytime);
    if (TransparentColorFlag(gcb)) std::printf("    Transparent Color: %u\n", gcb.transparentcolor);
    std::printf("}\n");
}

void DumpPlainTextBlock(const GifPlainTextBlock& p) {
    std::printf("{ Plain Text Extension Block\n");
    std::printf("    Text Grid Left: %u\n", p.left);
    std::printf("    Text Grid Top: %u\n", p.top);
    std::printf("    Text Grid Width: %u\n", p.gridwidth);
    std::printf("    Text Grid Height: %u\n", p.gridheight);
    std::printf("    Character Cell Width: %u\n", p.cellwidth);
    std::printf("    Character Cell Height: %u\n", p.cellheight);
    std::printf("    Text Foreground Color Index: %u\n", p.foregroundcolor);
    std::printf("    Text Background Color Index: %u\n", p.backgroundcolor);
    std::printf("}\n");
}

}  // namespace lx
