/*
 * Turns the fixed-size byte records of a GIF file into structs and traces them field by field.
 * Each Parse function reads one record at fixed offsets, taking two-byte fields through LoadLE16.
 * Each Dump prints a "{ title" line, one line per field and a closing "}", decoding the packed
 * flag bytes with the inline accessors of gifrecords.h.
 */
#include "codecs/gif/gifrecords.h"

#include <cstring>

#include "base/bytes.h"
#include "base/trace.h"

namespace lx {

namespace {
// Upper-case word that the dumps print for a flag.
const char* BoolWord(bool b) { return b ? "TRUE" : "FALSE"; }
}  // namespace

GifHeader ParseGifHeader(const uint8_t* b) {
    GifHeader h;
    // Signature and version are copied without a terminator, so the caller must supply all six
    // bytes.
    std::memcpy(h.signature, b, 3);
    std::memcpy(h.version, b + 3, 3);
    return h;
}

GifScreenDescriptor ParseGifScreenDescriptor(const uint8_t* b) {
    // Width is at offset 0 and height at 2, then the packed flags, background index and aspect
    // byte at offsets 4, 5 and 6.
    return GifScreenDescriptor{LoadLE16(b), LoadLE16(b + 2), b[4], b[5], b[6]};
}

GifImageDescriptor ParseGifImageDescriptor(const uint8_t* b) {
    // Left, top, width and height are at offsets 0, 2, 4 and 6, and the packed flags at 8.
    return GifImageDescriptor{LoadLE16(b), LoadLE16(b + 2), LoadLE16(b + 4), LoadLE16(b + 6), b[8]};
}

GifGraphicControlBlock ParseGifGraphicControlBlock(const uint8_t* b) {
    return GifGraphicControlBlock{b[0], b[1], LoadLE16(b + 2), b[4]};
}

GifApplicationBlock ParseGifApplicationBlock(const uint8_t* b) {
    GifApplicationBlock a;
    a.blocksize = b[0];
    std::memcpy(a.applicationname, b + 1, 8);
    std::memcpy(a.applicationid, b + 9, 3);
    return a;
}

GifPlainTextBlock ParseGifPlainTextBlock(const uint8_t* b) {
    // After the size byte come four two-byte grid fields at offsets 1, 3, 5 and 7, then single
    // bytes at 9 to 12.
    return GifPlainTextBlock{b[0], LoadLE16(b + 1), LoadLE16(b + 3), LoadLE16(b + 5), LoadLE16(b + 7), b[9], b[10], b[11], b[12]};
}

void DumpHeader(const GifHeader& h) {
    TraceLine("{ GIF Header");
    // %.3s stops after three characters because the arrays hold no terminator.
    TraceFormat("       Signature:  %.3s", h.signature);
    TraceFormat("       Version:  %.3s", h.version);
    TraceLine("}");
}

void DumpScreenDescriptor(const GifScreenDescriptor& sd) {
    TraceLine("{ Screen Descriptor");
    TraceFormat("       Logical Screen Width:  %u", sd.screenwidth);
    TraceFormat("       Logical Screen Height:  %u", sd.screenheight);
    TraceFormat("       Global Color Table Flag:  %s", BoolWord(GlobalColorTableFlag(sd)));
    TraceFormat("       Color Resolution:  %d", ColorResolution(sd));
    TraceFormat("       Sort Flag:  %s", BoolWord(SortFlag(sd)));
    // Prints the number of entries, not the raw field: flags 0x07 give 1 << 8 = 256.
    TraceFormat("       Global Color Table Size:  %d", GlobalColorTableSize(sd));
    TraceFormat("       Background Color Index:  %u", sd.backgroundcolor);
    TraceFormat("       Pixel Aspect Ratio:  %u", sd.defaultaspectratio);
    TraceLine("}");
}

void DumpImageDescriptor(const GifImageDescriptor& id) {
    TraceLine("{ GIF Image Descriptor");
    TraceFormat("       Left:  %u", id.left);
    TraceFormat("       Top:  %u", id.top);
    TraceFormat("       Width:  %u", id.width);
    TraceFormat("       Height:  %u", id.height);
    TraceFormat("       Local Color Table Flag:  %s", BoolWord(LocalColorTableFlag(id)));
    TraceFormat("       Interlace Flag:  %s", BoolWord(InterlaceFlag(id)));
    TraceFormat("       Sort Flag:  %s", BoolWord(SortFlag(id)));
    // Prints the raw three-bit field, so a value of 3 means 2^(3+1) = 16 entries.
    TraceFormat("       Local Color Table Size:  %d", LocalColorTableSize(id));
    TraceLine("}");
}

void DumpGraphicControlBlock(const GifGraphicControlBlock& gcb) {
    TraceLine("{ Graphic Control Block ");
    TraceFormat("    Disposal Method: %d", DisposalMethod(gcb));
    TraceFormat("    User Input Flag: %s", BoolWord(UserInputFlag(gcb)));
    TraceFormat("    Transparent Color Flag: %s", BoolWord(TransparentColorFlag(gcb)));
    TraceFormat("    Delay Time: %u", gcb.delaytime);
    // The index is printed only when the flag marks it as in use.
    if (TransparentColorFlag(gcb)) TraceFormat("    Transparent Color: %u", gcb.transparentcolor);
    TraceLine("}");
}

void DumpPlainTextBlock(const GifPlainTextBlock& p) {
    TraceLine("{ Plain Text Extension Block");
    TraceFormat("    Text Grid Left: %u", p.left);
    TraceFormat("    Text Grid Top: %u", p.top);
    TraceFormat("    Text Grid Width: %u", p.gridwidth);
    TraceFormat("    Text Grid Height: %u", p.gridheight);
    TraceFormat("    Character Cell Width: %u", p.cellwidth);
    TraceFormat("    Character Cell Height: %u", p.cellheight);
    TraceFormat("    Text Foreground Color Index: %u", p.foregroundcolor);
    TraceFormat("    Text Background Color Index: %u", p.backgroundcolor);
    TraceLine("}");
}

}  // namespace lx
