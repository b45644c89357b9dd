/*
 * Provides the temporary-file and replacement steps of a save, in one form for Windows and one for
 * other systems. CreateTempBeside returns only the name of a closed, empty file, so the later
 * calls work by name; ReplaceTarget picks the file a link points to, and RenameOver moves a file
 * over it.
 */
#include "base/fileops.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/exceptions.h"
#include "base/filenames.h"
#include "base/format.h"

namespace lx {

#ifdef _WIN32

std::string CreateTempBeside(const std::string& target) {
    // A name nobody has: the process, a counter and the clock, tried until the
    // system creates the file as new. Its permissions come from the folder, and
    // the replacement keeps those of the file it replaces.
    static std::atomic<unsigned> counter{0};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // At most 100 names are tried; any error other than the name existing ends the loop early.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The counter makes calls within the same clock tick give different values.
        unsigned long long v = (static_cast<unsigned long long>(::GetCurrentProcessId()) << 32) ^ ::GetTickCount64() ^
                               (static_cast<unsigned long long>(counter++) * 0x9E3779B97F4A7C15ull);
        std::string suffix;
        // Six base-36 digits, taken from the low end of v.
        for (int i = 0; i < 6; ++i, v /= 36) suffix += digits[v % 36];
        std::string name = target + ".tmp-" + suffix;
        // CREATE_NEW fails on an existing name, so a name returned was made by this call.
        HANDLE h = ::CreateFileW(WideFileName(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
            return name;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw EFCreateError(Format("Cannot create file \"%s\"", target.c_str()));
}

std::string ReplaceTarget(const std::string& fileName) { return fileName; }

bool RenameOver(const std::string& source, const std::string& target) {
    std::wstring from = WideFileName(source), to = WideFileName(target);
    // An existing file is replaced by the system's replace call, which keeps its
    // attributes and security settings; a new one is moved into place.
    if (::GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES)
        return ::ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const std::string& fileName) { return ::DeleteFileW(WideFileName(fileName).c_str()) != 0; }

#else

std::string CreateTempBeside(const std::string& target) {
    std::string tmpl = target + ".tmp-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    // mkstemp swaps the trailing XXXXXX in buf for unique characters and opens the file as new.
    int fd = ::mkstemp(buf.data());
    if (fd < 0) throw EFCreateError(Format("Cannot create file \"%s\"", target.c_str()));
    struct stat st;
    mode_t mode;
    if (::stat(target.c_str(), &st) == 0) {
        // An existing target gives its permission bits, setuid, setgid and sticky included.
        mode = st.st_mode & 07777;
    } else {
        // umask can only be read by setting it, so it is set and put back at once: umask 022 gives
        // 0644.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    ::close(fd);
    return buf.data();
}

std::string ReplaceTarget(const std::string& fileName) {
    struct stat st;
    // Only a link is resolved; a missing name or an ordinary file is returned unchanged.
    if (::lstat(fileName.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return fileName;
    char* resolved = ::realpath(fileName.c_str(), nullptr);
    // realpath fails on a dangling link, which keeps the name itself.
    if (!resolved) return fileName;
    std::string r(resolved);
    std::free(resolved);
    return r;
}

bool RenameOver(const std::string& source, const std::string& target) { return std::rename(source.c_str(), target.c_str()) == 0; }

bool RemoveFile(const std::string& fileName) { return std::remove(fileName.c_str()) == 0; }

#endif

}  // namespace lx
