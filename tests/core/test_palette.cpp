// Palette and colour helpers.
#include <gtest/gtest.h>

#include <thread>

#include "core/palette.h"

using namespace lx;

// RGB packs red into the low byte, so (1, 2, 3) reads 0x030201. ZeroMemory clears exactly the six
// bytes from buf + 1 and leaves both end bytes alone.
TEST(PaletteHelpers, SmallFunctions) {
    EXPECT_EQ(RGB(1, 2, 3), 0x030201);
    EXPECT_EQ(GetDeviceCaps(nullptr, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(nullptr, PHYSICALOFFSETY), 32);
    EXPECT_EQ(Swap16(0x1234), 0x3412);
    uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ZeroMemory(buf + 1, 6);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[6], 0);
    EXPECT_EQ(buf[7], 8);
}

// Every call on one thread hands back the same record, so a later call rewrites what an earlier
// pointer sees. Only the header and the first palNumEntries entries are written.
TEST(PaletteHelpers, BuildLogPaletteUsesOneRecordPerThread) {
    TMaxLogPalette src{};
    src.palVersion = 0x300;
    src.palNumEntries = 3;
    for (int i = 0; i < 256; ++i) src.palPalEntry[i] = tagPALETTEENTRY{static_cast<uint8_t>(i), 1, 2, 0};
    PMaxLogPalette a = BuildLogPalette(src);
    EXPECT_EQ(a->palNumEntries, 3);
    EXPECT_EQ(a->palPalEntry[2].peRed, 2);
    EXPECT_EQ(a->palPalEntry[3].peRed, 0) << "entries past the count are not copied";

    TMaxLogPalette none{};
    none.palVersion = 0x123;
    PMaxLogPalette b = BuildLogPalette(none);
    // b aliases a. The empty source reset the shared record's count to 0 but left entry 2 from the
    // first call untouched.
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->palVersion, 0x123);
    EXPECT_EQ(b->palNumEntries, 0);
    EXPECT_EQ(b->palPalEntry[2].peRed, 2) << "no entry changed";

    // A count above 256 copies the 256 entries the record has, and says so.
    src.palNumEntries = 300;
    // c is the same record again. The count of 300 is clamped to 256, and SetLogPalette then reads
    // all 256 entries.
    PMaxLogPalette c = BuildLogPalette(src);
    EXPECT_EQ(c->palNumEntries, 256);
    EXPECT_EQ(c->palPalEntry[255].peRed, 255);
    TLxBitmap bmp;
    bmp.SetLogPalette(c);
    EXPECT_EQ(bmp.PaletteCount, 256);

    PMaxLogPalette other = nullptr;
    // The worker thread gets its own record, so its zero-count call cannot undo the 256 that a, an
    // alias of c, now holds.
    std::thread([&] { other = BuildLogPalette(none); }).join();
    EXPECT_NE(other, a);
    EXPECT_EQ(a->palNumEntries, 256) << "another thread's call leaves this thread's record alone";
}

TEST(PaletteHelpers, DefaultPaletteOnEveryThread) {
    // Colours store red in the low byte, so 0x800000 is dark blue. The same 16-entry palette must
    // come back on the main thread and on a fresh worker.
    auto check = [](const TMaxLogPalette* p) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->palVersion, 0x300);
        TLxBitmap b;
        b.SetLogPalette(p);
        ASSERT_EQ(b.PaletteCount, 16);
        EXPECT_EQ(b.Palette[0], 0x000000);
        EXPECT_EQ(b.Palette[1], 0x800000);  // dark blue
        EXPECT_EQ(b.Palette[4], 0x000080);  // dark red
        EXPECT_EQ(b.Palette[6], 0x008080);  // dark yellow
        EXPECT_EQ(b.Palette[7], 0xC0C0C0);
        EXPECT_EQ(b.Palette[8], 0x808080);
        EXPECT_EQ(b.Palette[9], 0xFF0000);   // blue
        EXPECT_EQ(b.Palette[12], 0x0000FF);  // red
        EXPECT_EQ(b.Palette[14], 0x00FFFF);  // yellow
        EXPECT_EQ(b.Palette[15], 0xFFFFFF);
    };
    check(DefaultPalette);
    const TMaxLogPalette* worker = nullptr;
    std::thread([&] { worker = DefaultPalette; }).join();
    check(worker);
}
