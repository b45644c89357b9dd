#include "widgets/gtk1/gtk1filter.h"

#include <fnmatch.h>

namespace lx::widgets::gtk1 {

namespace {
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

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
    if (filterIndex <= 1 || static_cast<size_t>(filterIndex) > entryCount) return 0;
    return filterIndex - 1;
}

bool Utf8ToLatin1(const std::string& text, std::string& out) {
    std::string r;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            r += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            r += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            ++i;
        } else {
            return false;  // beyond Latin-1, or not UTF-8
        }
    }
    out = r;
    return true;
}

std::string Latin1ToUtf8(const std::string& text) {
    std::string r;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            r += ch;
        } else {
            r += static_cast<char>(0xC0 | (c >> 6));
            r += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return r;
}

}  // namespace lx::widgets::gtk1
