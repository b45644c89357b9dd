/*
 * Default file entry points of the decoder and encoder bases: each raises an Exception unless a
 * subclass overrides it.
 */
#include "codecs/bitmapimage.h"

namespace lx {

void TBitmapImageDecoder::ReadImageFile(const std::string&, TLxBitmap*) {
    throw Exception("Abstract method called: ReadImageFile is not implemented by this decoder");
}

void TBitmapImageEncoder::WriteImageFile(const std::string&, TLxBitmap*) {
    throw Exception("Abstract method called: WriteImageFile is not implemented by this encoder");
}

}  // namespace lx
