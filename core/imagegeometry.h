// One size gate for the pixel stores and every decoder: checked row and buffer sizes,
// the test of a claimed size against what the rest of a file can encode, and the
// working-memory budget of a decode.
#pragma once

#include <cstdint>
#include <functional>

namespace lx {

// Largest pixel buffer a store will allocate (the image size is reported as a 32-bit integer).
constexpr int64_t kMaxImageBytes = 0x7FFFFFFF;

// Bytes per row of a pixel store: 1- and 4-bit rows rounded up to whole bytes, 15 bits in
// two bytes, the others whole bytes per pixel. Width up to 2^31.
int64_t StoreRowBytes(int64_t width, int bitsPerPixel);

// Bytes of a row of width samples (or pixels) of bits each, packed without padding, the last
// byte filled up: the row of a file. width × bits must fit 64 bits.
constexpr uint64_t PackedRowBytes(uint64_t width, uint64_t bits) { return (width * bits + 7) / 8; }

struct TImageGeometry {
    int32_t Width = 0;
    int32_t Height = 0;
    int BitsPerPixel = 0;
    int64_t LineLength = 0;
    int64_t ImageBytes = 0;
};

// True when a width × height image at bitsPerPixel (1, 4, 8, 15, 16, 24, 32, 48, 64) fits a
// store: both sides 1 .. 2^31 - 1, row and buffer within kMaxImageBytes and within the
// thread's decode limit. Fills out when given. An image that passes is handed to the
// thread's admission check when one is armed (TImageAdmissionScope), which may throw.
bool CheckImageGeometry(int64_t width, int64_t height, int bitsPerPixel, TImageGeometry* out = nullptr);

// A check of every image the gate admits on this thread, armed for a scope by a caller that
// must weigh what a decode will make before anything is sized for it (a program that shows
// the picture). Called with the geometry once the gate's own tests pass, before the caller
// of the gate sizes anything; it refuses by throwing, and every decoder lets its exception
// through as it is.
using TImageAdmission = std::function<void(const TImageGeometry&)>;

// Arms check for the thread for a scope and restores the previous one.
class TImageAdmissionScope {
public:
    explicit TImageAdmissionScope(TImageAdmission check);
    ~TImageAdmissionScope();
    TImageAdmissionScope(const TImageAdmissionScope&) = delete;
    TImageAdmissionScope& operator=(const TImageAdmissionScope&) = delete;

private:
    TImageAdmission FCheck;
    const TImageAdmission* FPrevious;
};

// Most bytes deflate (zlib) makes of one byte it reads: a length-258 match in about two
// bits of a fixed code, that is 1032 bytes a byte. A stream needs a few bytes of its own
// besides; callers allow a slack for them.
constexpr uint64_t kDeflateMaxExpansion = 1032;
// Output a header may claim whatever its file holds (the slack of InputCanCover for a
// compressed stream), so that a small file cut short still fails where its data ends.
constexpr uint64_t kClaimSlack = 65536;

// Whether inputBytes bytes of a coding that makes at most maxExpansion output units of
// every input byte, plus a fixed slack, can produce outputUnits. Decoders call it before
// sizing a bitmap or a buffer for a claimed size, and refuse a claim the file cannot hold.
inline bool InputCanCover(uint64_t outputUnits, uint64_t inputBytes, uint64_t maxExpansion, uint64_t slack = 0) {
    if (outputUnits <= slack) return true;
    const uint64_t need = outputUnits - slack;
    if (maxExpansion == 0) return false;
    // inputBytes * maxExpansion >= need, without overflow.
    return inputBytes >= need / maxExpansion + (need % maxExpansion != 0);
}

// Working memory one decode may take for its bitmap and its own buffers, per thread.
// The default is generous (honest large images decode); tests and fuzz targets lower it.
constexpr int64_t kDefaultDecodeMemoryLimit = int64_t{6} << 30;
int64_t DecodeMemoryLimit();
// bytes <= 0 restores the default.
void SetDecodeMemoryLimit(int64_t bytes);

// Sets the thread's limit for a scope and restores the previous one.
class TDecodeMemoryLimit {
public:
    explicit TDecodeMemoryLimit(int64_t bytes) : FPrevious(DecodeMemoryLimit()) { SetDecodeMemoryLimit(bytes); }
    ~TDecodeMemoryLimit() { SetDecodeMemoryLimit(FPrevious); }
    TDecodeMemoryLimit(const TDecodeMemoryLimit&) = delete;
    TDecodeMemoryLimit& operator=(const TDecodeMemoryLimit&) = delete;

private:
    int64_t FPrevious;
};

// What one decode has charged against the thread's limit. A decoder charges each working
// buffer before it allocates it and refuses the file when the charge fails.
class TDecodeBudget {
public:
    // False (nothing charged) when bytes would pass the limit.
    bool Charge(int64_t bytes);
    void Release(int64_t bytes) { FUsed = bytes > FUsed ? 0 : FUsed - bytes; }
    int64_t Used() const { return FUsed; }
    void Reset() { FUsed = 0; }

private:
    int64_t FUsed = 0;
};

}  // namespace lx
