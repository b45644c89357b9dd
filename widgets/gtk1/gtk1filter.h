// The file dialog filters of the GTK 1.2 back end. GTK 1.2's file selection knows
// neither filter lists nor alternatives: a filter entry ("JPEG" with "*.jpeg" and
// "*.jpg") becomes a list of shell patterns in the fnmatch dialect GTK 1.2 uses
// itself, written so that they match in any letter case, and the dialog keeps the
// files that match one of them. No GTK here, so that the conversion is tested alone.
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

}  // namespace lx::widgets::gtk1
