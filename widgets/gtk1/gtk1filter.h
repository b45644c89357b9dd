// The file dialog filters and names of the GTK 1.2 back end. GTK 1.2's file
// selection knows neither filter lists nor alternatives: a filter entry ("JPEG"
// with "*.jpeg" and "*.jpg") becomes a list of shell patterns in the fnmatch
// dialect GTK 1.2 uses itself, written so that they match in any letter case, and
// the dialog keeps the files that match one of them. Its texts are Latin-1 while
// the layer's texts and file names are UTF-8: they are converted both ways here. No
// GTK here, so that the conversions are tested alone.
#pragma once

#include <string>
#include <vector>

#include "widgets/widgets.h"

namespace lx::widgets::gtk1 {

// "*.jpg" becomes "*.[jJ][pP][gG]"; letters inside a bracket expression keep
// theirs and gain the other case ("[a-c]" stays a range: ranges are left alone).
std::string AnyCasePattern(const std::string& pattern);

// The patterns of one entry, each in any letter case; an entry without patterns
// shows every file.
std::vector<std::string> EntryPatterns(const TFilterEntry& entry);

// True when name (without its folder) matches one of patterns (as EntryPatterns
// makes them); an empty list matches every name.
bool MatchesAny(const std::vector<std::string>& patterns, const std::string& name);

// The entry a dialog's FilterIndex selects: 0 and 1 both name the first; an
// index past the end names the first too. -1 when there are no entries.
int SelectedEntry(int filterIndex, size_t entryCount);

// Latin-1 text as UTF-8.
std::string Latin1ToUtf8(const std::string& text);

// A UTF-8 text (a caption, a message, a file or folder name) as GTK 1.2 shows it,
// in Latin-1: every character below 256 as itself, every other one as one '?', and
// so is every byte that is not part of a UTF-8 character. Every text the back end
// shows goes through here, so that a name looks the same wherever it appears.
std::string ShownText(const std::string& utf8);

// A file name from the file selection as the UTF-8 name it stands for. The typed
// part of it is Latin-1, while the folder the selection is in, and what it
// completes or lists unconverted, are the bytes of the names on the disk: a part
// of the path that names an existing file or folder as it is stays as it is, every
// other part is taken as Latin-1. exists(path) tells whether path exists.
template <class Exists>
std::string NameFromSelection(const std::string& name, Exists exists) {
    std::string r;
    size_t at = 0;
    while (at <= name.size()) {
        size_t end = name.find('/', at);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(at, end - at);
        if (!part.empty() && !exists(r + part)) part = Latin1ToUtf8(part);
        r += part;
        if (end < name.size()) r += '/';
        at = end + 1;
    }
    return r;
}

}  // namespace lx::widgets::gtk1
