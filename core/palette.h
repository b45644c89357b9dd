// Palette, memory and colour services for the extended format readers, in place of
// those a windowing system would give: logical palettes, a default 16-colour palette,
// the display's colour depth, RGB composition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/bytes.h"
#include "core/lxbitmap.h"

namespace lx {

// TMaxLogPalette and tagPALETTEENTRY are declared with the bitmap (SetLogPalette reads them).
using TpalPalEntry = tagPALETTEENTRY[256];

enum TDeviceCap {
    HORZSIZE,
    VERTSIZE,
    HORZRES,
    VERTRES,
    BITSPIXEL,
    PLANES,
    NUMCOLORS,
    LOGPIXELSX,
    LOGPIXELSY,
    PHYSICALWIDTH,
    PHYSICALHEIGHT,
    PHYSICALOFFSETX,
    PHYSICALOFFSETY
};

// Copies the record's version, entry count and entries (256 at most) into the calling
// thread's own record and returns it; valid until the same thread calls again.
PMaxLogPalette BuildLogPalette(const TMaxLogPalette& source);

// The default 16-colour logical palette (version 0x300). Every thread sees it, so a
// reader on a worker thread can hand it to SetLogPalette as well as one on the main thread.
extern thread_local const TMaxLogPalette* DefaultPalette;

inline void ZeroMemory(void* destination, size_t length) {
    if (length) std::memset(destination, 0, length);
}

// The display's bits per pixel and every other capability: 32.
inline int32_t GetDeviceCaps(void* deviceContext, TDeviceCap index) { return 32; }

inline TColor RGB(uint8_t red, uint8_t green, uint8_t blue) { return red + 256 * green + 65536 * blue; }

// Swap16, which exchanges the two bytes of a 16-bit value, comes with base/bytes.h.

}  // namespace lx
