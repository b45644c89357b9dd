// Diagnostic lines on standard output: the verbose dumps of the decoders (headers,
// markers, chunks, tables) go through here and nowhere else.
#pragma once

#include <string>

namespace lx {

// Writes one line (a newline is added) to standard output.
void TraceLine(const std::string& line);
void TraceFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lx
