// printf-style formatting into a std::string.
#pragma once

#include <cstdarg>
#include <string>

namespace lx {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list args);

}  // namespace lx
