// Saving a file so that a failed save never destroys the file it was meant to replace.
#pragma once

#include <functional>
#include <string>

namespace lx {

class TStream;

// Saves fileName through write, which writes the whole file into the stream it is
// given (from its start; raising on any failure). The stream's messages name
// fileName.
//
// The picture is always encoded completely into a temporary file first, so that a
// write that fails never touches the old file (the temporary file is removed).
// The stream write is given is one over the descriptor that created the temporary
// file: the file is never opened again by a name, so that a name swapped for a
// link meanwhile leads nowhere; a name that no longer is that file is never put in
// place. Before a save reports success its bytes are on the disk: the temporary
// file is flushed before it takes the file's name and the folder after, a file
// written into is flushed before the temporary file goes; a flush that fails is a
// failed write, but for the flush of the folder after the file took its name: the
// picture is then in place with its bytes on the disk, and the save succeeds (as
// databases treat a failed flush of a folder). Then, for a regular file or a name
// that does not exist yet:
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
//   owner, group, mode and links, and ends where the new content does. The file is
//   locked while it is written (an open-file-description lock over the whole of
//   it), so that saves into it at the same time end as one of them, whole. The
//   lock is asked for without waiting on it: while another holds a lock on the
//   file (another save, a program reading it, a POSIX lock of the saving process
//   itself), it is asked for again for SaveWaitMilliseconds at most, and then the
//   save is refused, the file as it was, with an error that says another program
//   holds it locked. The copy is done only when it has copied the temporary
//   file's whole size: a read of it that ends early is a failed write. When
//   that write fails after the file changed, the temporary file is kept and named
//   in what is raised: it holds the new content whole. A new file in an
//   append-only folder is filled while it has no name yet and then given the name,
//   so that a failed write leaves no empty file there (where the system cannot
//   make a file without a name, it is created as a plain create makes it and
//   written into).
//   A save that succeeds leaves no temporary file: one it cannot remove is reported.
// Whether the user may write an existing file is asked by opening it for writing
// as a plain create would (O_CREAT without O_EXCL), before anything is made: a file
// such an open is refused (one the user may not write, or one the kernel keeps
// from being opened so in a sticky folder) is refused with the kernel's reason,
// and so is a name the kernel will not follow (a link in a sticky folder). A file
// another program holds a lease on is waited for as a plain open waits for the
// holder to give it up, but for SaveWaitMilliseconds at most; then it is refused.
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
// When the replace call has taken the old file away but could not move the new one
// into place, the new one is moved there, or kept and named in what is raised.
// A file with other names (hard links), or one whose folder takes no new file, is
// written into instead, from the finished bytes (kept and named when that write
// fails part-way). A device or pipe (NUL,
// \\.\pipe\name) is written into as a special file is.
// Every file save of the library goes through here.
void SaveFileReplacing(const std::string& fileName, const std::function<void(TStream& out)>& write);

// How long a save waits, in milliseconds, for what another program holds on the
// file it saves (a lock on a file written into, a lease on one opened for
// writing): long enough for another save of this library to finish. Then the
// save is refused and the file stays as it was. Tests lower it.
extern int SaveWaitMilliseconds;

#ifdef _WIN32
// The replace call of a save on Windows: the system's ReplaceFileW of replaced by
// replacement (full names, no backup name); 0 when it replaced, else the system's
// error code. Tests put their own in its place to see what a save does with each
// answer the system can give.
using TReplaceFileCall = unsigned long (*)(const std::wstring& replaced, const std::wstring& replacement);
extern TReplaceFileCall ReplaceFileCall;
#endif

}  // namespace lx
