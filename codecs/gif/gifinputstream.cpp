#include "codecs/gif/gifinputstream.h"

namespace lx {

namespace {
const char* const kBeyondData = "GIF: Attempt to read bits beyond compressed data";
const char* const kMissingTerminator = "GIF: Missing terminator after compressed data";
}  // namespace

void TGifInputStream::ThrowBeyondData() { throw EGifStreamError(kBeyondData); }

void TGifInputStream::StartBitData() {
    EnterBitMode(0);
    if (!HaveByte()) {
        // Nothing after the code size: the first bit read fails.
        SubBlockRemaining = 0;
        BitPosition = 8;
        return;
    }
    SubBlockRemaining = *Current;
    NextByte();
    // An empty first sub-block holds no codes: the first bit read fails rather
    // than taking the following blocks for image data (so does a file that ends here).
    if (SubBlockRemaining == 0 || !HaveByte()) BitPosition = 8;
}

void TGifInputStream::AdvanceDataByte() {
    if (SubBlockRemaining <= 0) ThrowBeyondData();
    --SubBlockRemaining;
    if (SubBlockRemaining == 0) {
        // The sub-block is used up: the next byte is the next one's size.
        NextByte();
        if (!HaveByte()) ThrowBeyondData();
        SubBlockRemaining = *Current;
        if (SubBlockRemaining == 0) ThrowBeyondData();
    }
    NextByte();
    if (!HaveByte()) ThrowBeyondData();
    BitPosition = 0;
}

void TGifInputStream::ExitBitMode() {
    while (SubBlockRemaining > 0) {
        --SubBlockRemaining;
        if (!HaveByte()) break;
        NextByte();
    }
    BitMode = false;
    if (ReadByteOrEnd() != 0) throw EGifStreamError(kMissingTerminator);
}

}  // namespace lx
