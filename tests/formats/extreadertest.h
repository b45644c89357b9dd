// Reference decoders for the tests of the Autodesk, SGI, RLA and extended GIF/PNG readers:
// programs that print a PAM image (the rows and byte helpers are readertestutil.h's).
#pragma once

#include <string>

#include "tests/common/decoderharness.h"
#include "tests/formats/readertestutil.h"

namespace lx::test::ext {

using test::Bytes;

// A reference decoder: command + " '<file>'" prints a PAM/PPM/PGM on stdout.
TReference CommandReference(std::string name, std::string tools, std::string command);

}  // namespace lx::test::ext
