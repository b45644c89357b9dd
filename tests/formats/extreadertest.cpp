#include "tests/formats/extreadertest.h"

#include <sstream>

namespace lx::test::ext {

bool ParseNetpbm(const std::string& data, TRgbaImage& out) {
    size_t pos = 0;
    int depth = 0, maxval = 0;
    if (data.compare(0, 2, "P7") == 0) {
        const size_t end = data.find("ENDHDR\n");
        if (end == std::string::npos) return false;
        std::istringstream header(data.substr(0, end));
        std::string key;
        while (header >> key) {
            if (key == "WIDTH") header >> out.Width;
            else if (key == "HEIGHT") header >> out.Height;
            else if (key == "DEPTH") header >> depth;
            else if (key == "MAXVAL") header >> maxval;
            else header.ignore(1000, '\n');
        }
        pos = end + 7;
    } else if (data.compare(0, 2, "P6") == 0 || data.compare(0, 2, "P5") == 0) {
        depth = data[1] == '6' ? 3 : 1;
        std::istringstream header(data.substr(2, 64));
        header >> out.Width >> out.Height >> maxval;
        pos = 2 + static_cast<size_t>(header.tellg()) + 1;
    } else {
        return false;
    }
    const size_t n = static_cast<size_t>(out.Width) * out.Height;
    if (maxval != 255 || depth < 1 || depth > 4 || data.size() < pos + n * depth) return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data()) + pos;
    out.Rgba.assign(n * 4, 255);
    for (size_t i = 0; i < n; ++i, p += depth) {
        if (depth >= 3) {
            for (int c = 0; c < 3; ++c) out.Rgba[4 * i + c] = p[c];
            if (depth == 4) out.Rgba[4 * i + 3] = p[3];
        } else {
            out.Rgba[4 * i] = out.Rgba[4 * i + 1] = out.Rgba[4 * i + 2] = p[0];
            if (depth == 2) out.Rgba[4 * i + 3] = p[1];
        }
    }
    return true;
}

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
