// The library's own LXB stream format.
#include "core/lxbitmap.h"

namespace lx {

void TLxBitmap::LoadFromStream(TStream&) { throw EZelBitMapError("Not an LxBitmap Stream"); }

void TLxBitmap::SaveToStream(TStream&) { throw EZelBitMapError("LXB streams are not supported yet"); }

}  // namespace lx
