// Saving a file so that a failed save never destroys the file it was meant to replace.
#pragma once

#include <functional>
#include <string>

namespace lx {

// Saves fileName through write, which creates the file at the path it is given and
// fills it completely (raising on any failure).
//
// A regular file (or a name that does not exist yet) is written under a short
// temporary name in the same folder and renamed over the target only when write
// succeeded; on failure the temporary file is removed and the old file stays as it
// was. A replaced file keeps its permission bits, a new one gets the default ones.
// Symbolic links are followed as a direct write would: the file a link points to
// is replaced, or created when the link dangles, and the link stays.
// A special file (device node, FIFO, socket) cannot be replaced: it is opened first
// (a FIFO that no process reads from is refused at once, not waited on), the data is
// made in a temporary file of the system's temporary folder and then written into the
// special file, so a failed save writes nothing to it. A pipe whose reader has gone
// raises EWriteError, never SIGPIPE. A folder is refused.
// On Windows the names reach the system as UTF-16, and the replacement is the
// system's replace call (a new file is moved into place); links are not followed.
// A device or pipe (NUL, \\.\pipe\name) is written into as a special file is.
// Every file save of the library goes through here.
void SaveFileReplacing(const std::string& fileName, const std::function<void(const std::string& path)>& write);

}  // namespace lx
