/*
 * Holds the body of the decompressors' shared error routine, which never returns.
 */
#include "formats/decoderbase.h"

namespace lx {

void CompressionError(const std::string& message) { throw EGraphicCompression(message); }

}  // namespace lx
