// The GTK 1.2 back end's file dialog filters and names: the window's filter strings
// become patterns that match the names they name, in any letter case, and nothing
// else; names are shown in Latin-1 alike everywhere, and a name typed in Latin-1
// becomes the UTF-8 name it stands for.
#include <gtest/gtest.h>

#include "widgets/gtk1/gtk1filter.h"

#include <set>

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

// Every text shown: Latin-1 where it can, one '?' for each character it lacks and
// for each byte that is not UTF-8, so that a name reads the same in every place.
// What Latin-1 can show comes back whole as UTF-8.
TEST(Gtk1Names, ShownText) {
    struct Case {
        const char* utf8;
        const char* shown;
        bool whole;  // Latin-1 shows every character
    } cases[] = {
        {"plain/", "plain/", true},
        {"Ordner \xC3\xBC/", "Ordner \xFC/", true},
        {"gr\xC3\xBCn wei\xC3\x9F \xC3\xA4.bmp", "gr\xFCn wei\xDF \xE4.bmp", true},
        {"\xC2\xA0\xC3\xBF", "\xA0\xFF", true},
        {"", "", true},
        {"\xC4\x80", "?", false},                 // U+0100, the first beyond Latin-1
        {"\xE2\x82\xAC 5.png", "? 5.png", false}, // the euro sign
        {"\xE6\x97\xA5\xE6\x9C\xAC.png", "??.png", false},
        {"\xF0\x9F\x98\x80!", "?!", false},       // beyond the BMP
        {"u\xCC\x88", "u?", false},               // a combining diaeresis
        {"gr\xFCn.bmp", "gr?n.bmp", false},       // Latin-1 bytes are not UTF-8
        {"\xC0\xAF", "??", false},                // an overlong '/' is no '/'
        {"\xE0\x80\xAF", "???", false},           // nor is a longer one
        {"\xED\xA0\x80", "???", false},           // a surrogate
        {"\xF4\x90\x80\x80", "????", false},      // past U+10FFFF
        {"end\xC3", "end?", false},               // cut short
        {"\xC3(", "?(", false},                   // a lead byte without its continuation
        {"\x80x", "?x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShownText(c.utf8), c.shown) << c.utf8;
        if (c.whole) EXPECT_EQ(Latin1ToUtf8(c.shown), c.utf8);
    }
}

TEST(Gtk1Names, SelectionNamesBecomeUtf8) {
    // On the disk, in UTF-8: /d/gr\xC3\xBCn/ and /d/\xE6\x97\xA5.png.
    const std::set<std::string> disk = {"/d", "/d/gr\xC3\xBCn", "/d/\xE6\x97\xA5.png"};
    auto exists = [&](const std::string& p) { return disk.count(p) != 0; };
    struct Case {
        const char* selected;
        const char* name;
    } cases[] = {
        {"/d/gr\xFCn/b\xF6.png", "/d/gr\xC3\xBCn/b\xC3\xB6.png"},       // typed: all Latin-1
        {"/d/gr\xC3\xBCn/b\xF6.png", "/d/gr\xC3\xBCn/b\xC3\xB6.png"},   // the folder from the disk
        {"/d/\xE6\x97\xA5.png", "/d/\xE6\x97\xA5.png"},                  // listed as it is
        {"/d/new\xE9/", "/d/new\xC3\xA9/"},
        {"/d//x", "/d//x"},
        {"/", "/"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(NameFromSelection(c.selected, exists), c.name) << c.selected;
}

}  // namespace
}  // namespace lx::widgets::gtk1
