// The fixed structures of a GIF file, the accessors of their packed bit fields
// and the verbose dumps of the decoder.
#pragma once

#include <cstdint>

namespace lx {

using UBYTE1 = uint8_t;
using UBYTE2 = uint16_t;

struct GifHeader {
    char signature[3];
    char version[3];
};

struct GifScreenDescriptor {
    UBYTE2 screenwidth;
    UBYTE2 screenheight;
    UBYTE1 flags;
    UBYTE1 backgroundcolor;
    UBYTE1 defaultaspectratio;
};

struct GifColorTableEntry {
    UBYTE1 red;
    UBYTE1 green;
    UBYTE1 blue;
};

using GifColorTable = GifColorTableEntry[256];

struct GifImageDescriptor {
    UBYTE2 left;
    UBYTE2 top;
    UBYTE2 width;
    UBYTE2 height;
    UBYTE1 flags;
};

struct GifGraphicControlBlock {
    UBYTE1 blocksize;
    UBYTE1 flags;
    UBYTE2 delaytime;
    UBYTE1 transparentcolor;
};

struct GifApplicationBlock {
    UBYTE1 blocksize;
    char applicationname[8];
    UBYTE1 applicationid[3];
};

struct GifPlainTextBlock {
    UBYTE1 blocksize;
    UBYTE2 left;
    UBYTE2 top;
    UBYTE2 gridwidth;
    UBYTE2 gridheight;
    UBYTE1 cellwidth;
    UBYTE1 cellheight;
    UBYTE1 foregroundcolor;
    UBYTE1 backgroundcolor;
};

// Sizes of the records in the file.
constexpr int kGifHeaderSize = 6;
constexpr int kGifScreenDescriptorSize = 7;
constexpr int kGifImageDescriptorSize = 9;
constexpr int kGifGraphicControlBlockSize = 5;
constexpr int kGifApplicationBlockSize = 12;
constexpr int kGifPlainTextBlockSize = 13;

// Records from their little-endian file bytes (exactly the record's size).
GifHeader ParseGifHeader(const uint8_t* b);
GifScreenDescriptor ParseGifScreenDescriptor(const uint8_t* b);
GifImageDescriptor ParseGifImageDescriptor(const uint8_t* b);
GifGraphicControlBlock ParseGifGraphicControlBlock(const uint8_t* b);
GifApplicationBlock ParseGifApplicationBlock(const uint8_t* b);
GifPlainTextBlock ParseGifPlainTextBlock(const uint8_t* b);

// Screen descriptor flags.
inline bool GlobalColorTableFlag(GifScreenDescriptor sd) { return (sd.flags & 0x80) != 0; }
inline int ColorResolution(GifScreenDescriptor sd) { return (sd.flags >> 4) & 7; }
inline bool SortFlag(GifScreenDescriptor sd) { return (sd.flags & 0x08) != 0; }
inline int GlobalColorTableSize(GifScreenDescriptor sd) { return 1 << ((sd.flags & 7) + 1); }

// Graphic control block flags.
inline bool TransparentColorFlag(GifGraphicControlBlock gcb) { return (gcb.flags & 0x01) != 0; }
inline bool UserInputFlag(GifGraphicControlBlock gcb) { return (gcb.flags & 0x02) != 0; }
inline int DisposalMethod(GifGraphicControlBlock gcb) { return (gcb.flags >> 2) & 7; }

// Image descriptor flags; LocalColorTableSize is the raw field (2^(field+1) entries).
inline bool LocalColorTableFlag(GifImageDescriptor id) { return (id.flags & 0x80) != 0; }
inline bool InterlaceFlag(GifImageDescriptor id) { return (id.flags & 0x40) != 0; }
inline bool SortFlag(GifImageDescriptor id) { return (id.flags & 0x20) != 0; }
inline int LocalColorTableSize(GifImageDescriptor id) { return id.flags & 7; }

// Verbose dumps, one trace line per field.
void DumpHeader(const GifHeader& header);
void DumpScreenDescriptor(const GifScreenDescriptor& sd);
void DumpImageDescriptor(const GifImageDescriptor& id);
void DumpGraphicControlBlock(const GifGraphicControlBlock& gcb);
void DumpPlainTextBlock(const GifPlainTextBlock& ptb);

}  // namespace lx
