/*
 * Supplies the default 16-colour logical palette, built at compile time from the colour table, and
 * copies any logical palette into a record owned by the calling thread, so each thread copies
 * without allocating and without touching another thread's copy.
 */
#include "core/palette.h"

#include <algorithm>

namespace lx {

namespace {
constexpr uint8_t kDefaultEntries[16][3] = {
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00}, {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80},
    {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0}, {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

constexpr TMaxLogPalette BuildDefaultPalette() {
    TMaxLogPalette p{};
    p.palVersion = 0x300;
    p.palNumEntries = 16;
    for (int i = 0; i < 16; ++i) p.palPalEntry[i] = tagPALETTEENTRY{kDefaultEntries[i][0], kDefaultEntries[i][1], kDefaultEntries[i][2], 0};
    return p;
}

// Built at compile time, so it is there before any code of the library runs.
constexpr TMaxLogPalette kDefaultPalette = BuildDefaultPalette();

// The record BuildLogPalette fills and returns; each thread has its own, overwritten by that
// thread's next call.
thread_local TMaxLogPalette ThreadLogPalette{};
}  // namespace

thread_local const TMaxLogPalette* DefaultPalette = &kDefaultPalette;

PMaxLogPalette BuildLogPalette(const TMaxLogPalette& source) {
    TMaxLogPalette& p = ThreadLogPalette;
    // Caps the copy at 256 entries: a record claiming 300 copies only 256.
    const uint16_t count = std::min<uint16_t>(source.palNumEntries, 256);
    p.palVersion = source.palVersion;
    p.palNumEntries = count;
    std::copy(source.palPalEntry, source.palPalEntry + count, p.palPalEntry);
    return &p;
}

}  // namespace lx
