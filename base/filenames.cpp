/*
 * Splits names at the last folder separator and at the last dot after it, and on Windows converts
 * between UTF-8 and UTF-16, calling each conversion once for the length and once to fill.
 */
#include "base/filenames.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace lx {

namespace {
#ifdef _WIN32
// With ':' a separator, "C:a.bmp" has the name "a.bmp".
constexpr const char* kFolderSeparators = "/\\:";
#else
constexpr const char* kFolderSeparators = "/";
#endif

size_t NameStart(const std::string& fileName) {
    size_t slash = fileName.find_last_of(kFolderSeparators);
    // Index of the name's first character, 0 when there is no separator: "dir/a.b" gives 4.
    return slash == std::string::npos ? 0 : slash + 1;
}
size_t ExtStart(const std::string& fileName) {
    size_t start = NameStart(fileName);
    size_t dot = fileName.find_last_of('.');
    // A dot before the name belongs to a folder, so "d.x/file" has no extension; a dot at the
    // name's start counts, so "d/.cfg" gives ".cfg".
    if (dot == std::string::npos || dot < start) return std::string::npos;
    return dot;
}
}  // namespace

std::string ExtractFileExt(const std::string& fileName) {
    size_t dot = ExtStart(fileName);
    return dot == std::string::npos ? std::string() : fileName.substr(dot);
}

std::string ExtractFileName(const std::string& fileName) { return fileName.substr(NameStart(fileName)); }

std::string ExtractFilePath(const std::string& fileName) { return fileName.substr(0, NameStart(fileName)); }

std::string ChangeFileExt(const std::string& fileName, const std::string& ext) {
    size_t dot = ExtStart(fileName);
    // A name without an extension just gets ext appended.
    return (dot == std::string::npos ? fileName : fileName.substr(0, dot)) + ext;
}

std::string LowerCase(const std::string& s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

std::string UpperCase(const std::string& s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

#ifdef _WIN32
std::wstring WideFileName(const std::string& fileName) {
    // The conversion call fails on zero length, so an empty name returns here.
    if (fileName.empty()) return std::wstring();
    int n = ::MultiByteToWideChar(CP_UTF8, 0, fileName.data(), static_cast<int>(fileName.size()), nullptr, 0);
    std::wstring r(static_cast<size_t>(n), L'\0');
    // n is 0 when the conversion fails, and the result is then empty.
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, fileName.data(), static_cast<int>(fileName.size()), &r[0], n);
    return r;
}

std::wstring SystemFileName(const std::string& fileName) {
    std::wstring w = WideFileName(fileName);
    // Room for the 8.3 name a folder's creation must be able to append.
    if (w.size() < MAX_PATH - 12 || w.rfind(L"\\\\", 0) == 0) return w;
    DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(w.c_str(), n, &full[0], nullptr);
    // A result that does not fit the buffer sized by the first call falls back to the name as
    // given.
    if (n == 0 || n >= full.size()) return w;
    full.resize(n);
    // \\srv\sh\f becomes \\?\UNC\srv\sh\f: the two leading backslashes are dropped.
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
    return L"\\\\?\\" + full;
}

std::string Utf8FileName(const std::wstring& fileName) {
    if (fileName.empty()) return std::string();
    int n = ::WideCharToMultiByte(CP_UTF8, 0, fileName.data(), static_cast<int>(fileName.size()), nullptr, 0, nullptr, nullptr);
    std::string r(static_cast<size_t>(n), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, fileName.data(), static_cast<int>(fileName.size()), &r[0], n, nullptr, nullptr);
    return r;
}
#endif

}  // namespace lx
