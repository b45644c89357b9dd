// File-name helpers. Names are UTF-8 std::strings of any length. On Windows a
// backslash and the drive's colon separate folders too, and names cross the
// system's interface as UTF-16.
#pragma once

#include <string>

namespace lx {

// The extension including its dot (".bmp"), or "" when the name has none.
// A dot inside a folder name does not count.
std::string ExtractFileExt(const std::string& fileName);
// The name without its folder.
std::string ExtractFileName(const std::string& fileName);
// The folder including its trailing separator, or "".
std::string ExtractFilePath(const std::string& fileName);
// The name with its extension replaced (ext includes the dot, may be empty).
std::string ChangeFileExt(const std::string& fileName, const std::string& ext);
// ASCII lower case; other bytes (UTF-8 sequences) stay as they are.
std::string LowerCase(const std::string& s);
std::string UpperCase(const std::string& s);

#ifdef _WIN32
// A UTF-8 name as the wide (UTF-16) string the system's calls take, and back.
std::wstring WideFileName(const std::string& fileName);
std::string Utf8FileName(const std::wstring& fileName);
// The name for the system's file calls: UTF-16, and, when it is longer than the
// system's traditional limit of 260 characters, the full extended-length form
// ("\\?\C:\...") that has no such limit.
std::wstring SystemFileName(const std::string& fileName);
#endif

}  // namespace lx
