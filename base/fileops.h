// File operations of the safe save: a temporary file beside the one a save
// replaces, and the replacement itself. Names are UTF-8; on Windows they reach
// the system as UTF-16.
#pragma once

#include <string>

namespace lx {

// Creates a new, empty file beside target (in its folder, named after it) with
// target's permissions, or a new file's default ones; returns its name. Raises
// EFCreateError when it cannot.
std::string CreateTempBeside(const std::string& target);
// The file a save replaces: the target of a symbolic link rather than the link,
// so that saving through a link keeps the link.
std::string ReplaceTarget(const std::string& fileName);
// Puts the file source in the place of target in one step (target may be
// missing); false when the system refuses.
bool RenameOver(const std::string& source, const std::string& target);
// Removes a file; false when it cannot.
bool RemoveFile(const std::string& fileName);

}  // namespace lx
