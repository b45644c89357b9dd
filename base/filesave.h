// Saving a file so that a failed save never destroys the file it was meant to replace.
#pragma once

#include <functional>
#include <string>

namespace lx {

// Saves fileName through write, which creates the file at the path it is given and
// fills it completely (raising on any failure). What it raises names fileName, never
// the temporary file it was given.
//
// The picture is always encoded completely into a temporary file first, so that a
// write that fails never touches the old file (the temporary file is removed).
// The temporary file is written through the descriptor that created it (write is
// given /proc/self/fd/N where the system has it), so that a name swapped for a
// link meanwhile leads nowhere; a name that no longer is that file is never put
// in place. Then, for a regular file or a name that does not exist yet:
// - Replaced by a rename where that loses nothing: the temporary file is made in the
//   target's folder, given the old file's owner, group and mode, and renamed over
//   it. A new file is created as a plain create makes it (mode 0666 less the umask,
//   or the folder's default ACL); the process's umask is never changed.
// - Written into, as a plain write would, where a rename would lose something: the
//   file has other names (hard links), is reached through a link of /proc (such as
//   /dev/stdout), is a mount of its own, has extended attributes (an ACL), its owner
//   or group cannot be given to a new file (another user's file, saved by anyone but
//   root), its folder takes no new file or is append-only (the temporary file is
//   then made in the system's temporary folder: TMPDIR, or /tmp when that takes
//   none), or the rename is refused (a bind-mounted file, a sticky folder). The
//   room the new content needs is reserved first where the file system allows, so
//   that a full disk is reported before the old content changes; the file keeps its
//   owner, group, mode and links, and ends where the new content does. When that
//   write fails after the file changed, the temporary file is kept and named in
//   what is raised: it holds the new content whole. A new file in an append-only
//   folder is created there as a plain create makes it and written into alike.
//   A save that succeeds leaves no temporary file: one it cannot remove is reported.
// Whether the user may write an existing file is asked by opening it for writing,
// before anything is made: a file a plain write could not open is refused.
// Symbolic links are followed as a direct write would: the file a link points to
// is replaced, or created when the link dangles, and the link stays.
// A special file (device node, FIFO, socket, /dev/stdout or /proc/self/fd/N of a pipe
// or terminal) cannot be replaced: it is opened first (a FIFO that no process reads
// from is refused at once, not waited on), the data is made in a temporary file of
// the system's temporary folder and then written into the special file, so a failed
// save writes nothing to it. A pipe whose reader has gone raises EWriteError, never
// SIGPIPE. A folder is refused.
// On Windows the names reach the system as UTF-16, and the replacement is the
// system's replace call (a new file is moved into place); links are not followed.
// A file with other names (hard links), or one whose folder takes no new file, is
// written into instead, from the finished bytes (kept and named when that write
// fails part-way). A device or pipe (NUL,
// \\.\pipe\name) is written into as a special file is.
// Every file save of the library goes through here.
void SaveFileReplacing(const std::string& fileName, const std::function<void(const std::string& path)>& write);

}  // namespace lx
