/*
 * Carries out the size gate: a switch gives a store's row bytes, CheckImageGeometry tests a
 * claimed image against fixed caps and the thread's decode limit, and TDecodeBudget adds up what
 * one decode charges against that same limit. The limit and the armed admission check are
 * per-thread state, so each thread has its own. A scope arms a check and its destructor restores
 * the one before, so scopes must end in the reverse order they began.
 */
#include "core/imagegeometry.h"

#include <utility>

namespace lx {

namespace {
thread_local int64_t tDecodeMemoryLimit = kDefaultDecodeMemoryLimit;
// The armed check, owned by its scope: a plain pointer, so that the gate's test of it costs
// a load.
thread_local const TImageAdmission* tAdmission = nullptr;
}

int64_t StoreRowBytes(int64_t width, int bitsPerPixel) {
    switch (bitsPerPixel) {
        // Rounds up to whole bytes: width 10 gives 1 + 1 = 2 bytes.
        case 1: return width / 8 + (width % 8 > 0 ? 1 : 0);
        // Two pixels per byte, rounded up: width 5 gives 2 + 1 = 3 bytes.
        case 4: return width / 2 + (width % 2);
        case 15: return width * 2;
        default: return width * (bitsPerPixel / 8);
    }
}

bool CheckImageGeometry(int64_t width, int64_t height, int bitsPerPixel, TImageGeometry* out) {
    switch (bitsPerPixel) {
        case 1: case 4: case 8: case 15: case 16: case 24: case 32: case 48: case 64: break;
        default: return false;
    }
    constexpr int64_t kMaxSide = 0x7FFFFFFF;
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
    const int64_t line = StoreRowBytes(width, bitsPerPixel);
    // Dividing instead of multiplying keeps the test free of overflow.
    if (line > kMaxImageBytes || height > kMaxImageBytes / line) return false;
    const int64_t bytes = line * height;
    if (bytes > DecodeMemoryLimit()) return false;
    TImageGeometry geometry;
    geometry.Width = static_cast<int32_t>(width);
    geometry.Height = static_cast<int32_t>(height);
    geometry.BitsPerPixel = bitsPerPixel;
    geometry.LineLength = line;
    geometry.ImageBytes = bytes;
    // The check runs only after every test above has passed, and it may throw, so out is left
    // untouched when it refuses.
    if (tAdmission) (*tAdmission)(geometry);
    if (out) *out = geometry;
    return true;
}

TImageAdmissionScope::TImageAdmissionScope(TImageAdmission check) : FCheck(std::move(check)), FPrevious(tAdmission) {
    // FPrevious is taken before the pointer is overwritten; an empty check stores null, so the
    // gate skips it.
    tAdmission = FCheck ? &FCheck : nullptr;
}

TImageAdmissionScope::~TImageAdmissionScope() { tAdmission = FPrevious; }

int64_t DecodeMemoryLimit() { return tDecodeMemoryLimit; }

void SetDecodeMemoryLimit(int64_t bytes) { tDecodeMemoryLimit = bytes > 0 ? bytes : kDefaultDecodeMemoryLimit; }

bool TDecodeBudget::Charge(int64_t bytes) {
    if (bytes < 0) return false;
    const int64_t limit = DecodeMemoryLimit();
    // Comparing against limit - bytes avoids overflow: with limit 100 and 70 used, 40 fails since
    // 70 > 60.
    if (bytes > limit || FUsed > limit - bytes) return false;
    FUsed += bytes;
    return true;
}

}  // namespace lx
