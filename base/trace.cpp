/*
 * Writes diagnostic lines to standard output; TraceFormat formats printf-style arguments through
 * FormatV, then TraceLine writes the text and a newline.
 */
#include "base/trace.h"

#include <cstdarg>
#include <cstdio>

#include "base/format.h"

namespace lx {

void TraceLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

void TraceFormat(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string line = FormatV(fmt, args);
    va_end(args);
    TraceLine(line);
}

}  // namespace lx
