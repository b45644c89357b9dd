/*
 * Maps the writer's error codes to texts and raises them as EInvalidGraphicOperation. Before
 * throwing, it records the code and text as the calling thread's last error, which
 * GifLastErrorCode and GifLastErrorText return until ClearGifLastError resets them.
 */
#include "codecs/gif/giftype.h"

#include "base/format.h"

namespace lx {

namespace {
// Indexed by code: each enum value in giftype.h is the position of its text, so
// gifInvalidIntegerSize 8 gives "Invalid Integer Size".
const char* const kErrorTexts[] = {
    "no error",
    "Invalid GIF Signature Code",
    "No Local or Global Color Table for Image",
    "Unknown Graphics Extension Type",
    "Unknown Graphics Operation Code",
    "Invalid Extension Block Size",
    "[special message]",
    "Invalid Extension Block Terminator",
    "Invalid Integer Size",
    "No GIF Terminator Found",
    "Extension Block Out-Of-Order With Image Data",
    "Invalid Image Descriptor Index",
    "Invalid LZW Code Size",
    "Invalid LZW Data Format",
    "LZW Code Overflow",
    "Value Out Of Range",
    "NIL Pointer assigned",
    "Invalid Color Table Size",
    "No Image Description",
    "Invalid Bitmap Image",
    "Invalid Color Table Index",
    "Invalid Interlace Pass",
    "Invalid Bitmap",
    "Too Many Colors In Bitmap",
    "next message",
};

// Per thread: the animation thread and the GUI thread never share it.
thread_local int gLastErrorCode = 0;
thread_local std::string gLastErrorText = kErrorTexts[0];
}  // namespace

const char* GifErrorText(int code) {
    // Negative codes and codes past the end of the table get the same text as the last entry.
    if (code < 0 || code >= static_cast<int>(sizeof kErrorTexts / sizeof kErrorTexts[0])) return "next message";
    return kErrorTexts[code];
}

void RaiseGifError(int code) {
    gLastErrorCode = code;
    gLastErrorText = GifErrorText(code);
    throw giftype::EInvalidGraphicOperation(Format("TGif: %s", gLastErrorText.c_str()));
}

void RaiseGifErrorText(const std::string& text) {
    // Free text is filed under code 6, whose table text is only a placeholder; the stored
    // last-error text is the one given here.
    gLastErrorCode = gifUnknownExtension;
    gLastErrorText = text;
    throw giftype::EInvalidGraphicOperation(Format("TGif: %s", text.c_str()));
}

int GifLastErrorCode() { return gLastErrorCode; }
const std::string& GifLastErrorText() { return gLastErrorText; }

void ClearGifLastError() {
    gLastErrorCode = 0;
    gLastErrorText = kErrorTexts[0];
}

}  // namespace lx
