// The GTK 1.2 back end's file dialog filters: the window's filter strings become
// patterns that match the names they name, in any letter case, and nothing else.
#include <gtest/gtest.h>

#include "widgets/gtk1/gtk1filter.h"

namespace lx::widgets::gtk1 {
namespace {

TEST(Gtk1Filter, PatternsMatchInAnyLetterCase) {
    EXPECT_EQ(AnyCasePattern("*.jpg"), "*.[jJ][pP][gG]");
    EXPECT_EQ(AnyCasePattern("*"), "*");
    EXPECT_EQ(AnyCasePattern("a?.b\\*"), "[aA]?.[bB]\\*");
    // Bracket expressions stay one expression; single letters gain their other case.
    EXPECT_EQ(AnyCasePattern("*.[ch]"), "*.[cChH]");
    EXPECT_EQ(AnyCasePattern("*.[a-c]x"), "*.[a-c][xX]");
    EXPECT_EQ(AnyCasePattern("*.[!x]"), "*.[!xX]");
    // A '[' without its ']' is an ordinary character.
    EXPECT_EQ(AnyCasePattern("[a"), "[[aA]");
}

TEST(Gtk1Filter, TheWindowsFiltersKeepTheirFiles) {
    const char* open =
        "Unterstuetze Formate|*.jpg;*bmp;*.jpeg;*.gif;*.png;*.psd;*.psp;*.pcd;*.tif;*.tiff;*.lxb|JPEG|*jpeg;*.jpg|"
        "BMP|*.bmp|GIF|*.gif|PNG|*.png|PSD|*.psd|PSP|*.psp|PCD|*.pcd|TIFF|*.tif;*tiff|LXB|*.lxb|Alle Dateien|*";
    std::vector<TFilterEntry> entries = ParseFilter(open);
    ASSERT_EQ(entries.size(), 11u);
    struct Case {
        size_t entry;
        const char* name;
        bool shown;
    } cases[] = {
        {0, "a.jpg", true},    {0, "A.JPG", true},   {0, "b.Bmp", true},   {0, "xbmp", true},  // "*bmp" has no dot
        {0, "c.TIFF", true},   {0, "d.txt", false},  {0, "e.jpg.txt", false}, {1, "f.JPEG", true},
        {1, "g.png", false},   {2, "h.bmp", true},   {2, "h.bmpx", false}, {9, "i.LXB", true},
        {10, ".hidden", true}, {10, "plain", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesAny(EntryPatterns(entries[c.entry]), c.name), c.shown) << entries[c.entry].Name << " " << c.name;
    // An entry without patterns shows every file.
    EXPECT_TRUE(MatchesAny(EntryPatterns(TFilterEntry{"None", {}}), "x.y"));
}

TEST(Gtk1Filter, FilterIndexChoosesTheEntry) {
    EXPECT_EQ(SelectedEntry(0, 3), 0);
    EXPECT_EQ(SelectedEntry(1, 3), 0);
    EXPECT_EQ(SelectedEntry(3, 3), 2);
    EXPECT_EQ(SelectedEntry(4, 3), 0);
    EXPECT_EQ(SelectedEntry(-2, 3), 0);
    EXPECT_EQ(SelectedEntry(1, 0), -1);
}

}  // namespace
}  // namespace lx::widgets::gtk1
