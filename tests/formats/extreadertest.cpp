/*
 * Builds a reference whose comparison runs the command on the file's path, parses the Netpbm
 * picture it prints and compares its RGB with the decoded bitmap within the tolerance; a failing
 * command or unparsable output marks the file Unreadable.
 */
#include "tests/formats/extreadertest.h"

namespace lx::test::ext {

TReference CommandReference(std::string name, std::string tools, std::string command) {
    TReference r;
    r.Name = std::move(name);
    r.Tools = std::move(tools);
    r.Compare = [command](TDecodeJob& file, TLxBitmap& decoded, const TTolerance& tolerance) {
        TReferenceResult result;
        std::string output;
        TRgbaImage reference;
        if (Run(command + " '" + file.Path() + "' 2>/dev/null", &output) != 0 || !ParseNetpbm(output, reference)) {
            result.Verdict = TVerdict::Unreadable;
            return result;
        }
        result.Difference = CompareRgb(reference, ToRgba(decoded), tolerance);
        return result;
    };
    return r;
}

}  // namespace lx::test::ext
