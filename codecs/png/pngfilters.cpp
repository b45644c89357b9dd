#include "codecs/png/pngfilters.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/png/pngtypes.h"

namespace lx {

namespace {
// Filters n bytes with one type into out; returns the sum of the filtered bytes taken as
// signed magnitudes (255 counts as 1, 128 as 128): small differences either way are what
// deflate packs best, so the smallest such sum predicts the smallest output.
uint64_t FilterWith(int type, const uint8_t* x, const uint8_t* b, uint8_t* out, size_t n, size_t bpp) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t a = i >= bpp ? x[i - bpp] : 0, up = b[i], c = i >= bpp ? b[i - bpp] : 0;
        uint8_t pred = 0;
        switch (type) {
            case 1: pred = a; break;
            case 2: pred = up; break;
            case 3: pred = static_cast<uint8_t>((a + up) >> 1); break;
            case 4: pred = PaethPredictor(a, up, c); break;
            default: break;
        }
        out[i] = static_cast<uint8_t>(x[i] - pred);
        sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(out[i])));
    }
    return sum;
}
}  // namespace

void FilterPngRow(const uint8_t* row, const uint8_t* priorRow, uint8_t* data, uint32_t y, uint32_t width, TFilter filter,
                  uint32_t bytesPerPixel) {
    const size_t n = static_cast<size_t>(width) * bytesPerPixel;
    uint8_t* out = data + static_cast<size_t>(y) * (n + 1);
    if (filter == fiNone) {
        out[0] = 0;
        std::memcpy(out + 1, row, n);
        return;
    }
    if (filter != fiBest) {
        out[0] = static_cast<uint8_t>(filter);
        FilterWith(filter, row, priorRow, out + 1, n, bytesPerPixel);
        return;
    }
    std::vector<uint8_t> trial(n);
    uint64_t best = 0;
    for (int type = 0; type <= 4; ++type) {
        uint64_t sum = FilterWith(type, row, priorRow, trial.data(), n, bytesPerPixel);
        if (type == 0 || sum < best) {
            best = sum;
            out[0] = static_cast<uint8_t>(type);
            std::memcpy(out + 1, trial.data(), n);
        }
    }
}

}  // namespace lx
