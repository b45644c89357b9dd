/*
 * Implements the header's pattern rewriting, filter matching, entry choice and text conversions
 * without GTK. AnyCasePattern rewrites one pattern in a single pass, EntryPatterns applies it to
 * each non-empty pattern of an entry, and MatchesAny hands the results to fnmatch. ShownText
 * decodes UTF-8 one character at a time through Utf8Char and maps each one to a Latin-1 byte.
 */
#include "widgets/gtk1/gtk1filter.h"

#include <fnmatch.h>

namespace lx::widgets::gtk1 {

namespace {
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

// The pass remembers whether it is inside a bracket set; e.g. "a[b-c]" becomes "[aA][b-c]", since
// 'b' and 'c' are range ends and are not doubled.
std::string AnyCasePattern(const std::string& pattern) {
    std::string r;
    bool inBracket = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (inBracket) {
            r += c;
            // A letter alone in the set (not an end of a range) gains its other case.
            bool range = (i + 1 < pattern.size() && pattern[i + 1] == '-') || (i > 0 && pattern[i - 1] == '-');
            if (IsAsciiLetter(c) && !range) r += Lower(c) == c ? Upper(c) : Lower(c);
            if (c == ']') inBracket = false;
        } else if (c == '\\' && i + 1 < pattern.size()) {
            r += c;
            r += pattern[++i];
        } else if (c == '[' && pattern.find(']', i + 2) != std::string::npos) {
            r += c;
            inBracket = true;
            // "[]" and "[!]" at the start of a set are members, not its end.
            if (i + 1 < pattern.size() && (pattern[i + 1] == '!' || pattern[i + 1] == '^')) r += pattern[++i];
            if (i + 1 < pattern.size() && pattern[i + 1] == ']') r += pattern[++i];
        } else if (IsAsciiLetter(c)) {
            r += '[';
            r += Lower(c);
            r += Upper(c);
            r += ']';
        } else {
            r += c;
        }
    }
    return r;
}

std::vector<std::string> EntryPatterns(const TFilterEntry& entry) {
    std::vector<std::string> r;
    for (const std::string& p : entry.Patterns)
        if (!p.empty()) r.push_back(AnyCasePattern(p));
    return r;
}

bool MatchesAny(const std::vector<std::string>& patterns, const std::string& name) {
    if (patterns.empty()) return true;
    for (const std::string& p : patterns)
        if (fnmatch(p.c_str(), name.c_str(), 0) == 0) return true;
    return false;
}

int SelectedEntry(int filterIndex, size_t entryCount) {
    if (entryCount == 0) return -1;
    // FilterIndex counts from 1: with 2 entries, index 2 gives 1, while index 3 gives 0.
    if (filterIndex <= 1 || static_cast<size_t>(filterIndex) > entryCount) return 0;
    return filterIndex - 1;
}

std::string Latin1ToUtf8(const std::string& text) {
    std::string r;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            r += ch;
        } else {
            // Bytes 0x80 to 0xFF become two bytes; e.g. 0xE9 gives 0xC3 0xA9.
            r += static_cast<char>(0xC0 | (c >> 6));
            r += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return r;
}

namespace {
// The length of the UTF-8 character at text[at] and its code point in cp; 0 when
// no well-formed character starts there (a stray continuation byte, a sequence
// cut short, an overlong form, a surrogate, a code point past U+10FFFF).
size_t Utf8Char(const std::string& text, size_t at, unsigned& cp) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned c = byte(at);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // The lead bytes 0xC0 and 0xC1, which only start overlong forms, and those above 0xF4 give n =
    // 0.
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || at + n > text.size()) return 0;
    // Keeps the lead byte's payload bits: 0x1F for n = 2, 0x0F for n = 3, 0x07 for n = 4.
    cp = c & (0x7Fu >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(at + i) & 0x3Fu);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}
}  // namespace

std::string ShownText(const std::string& utf8) {
    std::string r;
    r.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        unsigned cp = 0;
        size_t n = Utf8Char(utf8, i, cp);
        // A malformed byte advances by one, so each such byte becomes its own '?'; a 3-byte
        // character such as U+20AC gives a single '?'.
        r += n == 0 || cp > 0xFF ? '?' : static_cast<char>(cp);
        i += n == 0 ? 1 : n;
    }
    return r;
}

}  // namespace lx::widgets::gtk1
