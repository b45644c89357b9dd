// A zero-filled heap block taken from the allocator as zeros (calloc: fresh pages
// are already zero and cost nothing until touched), instead of writing zeros over
// new memory as std::vector does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace lx {

// Large fresh blocks fault in page by page on first touch; with huge pages a 36 MB block
// takes a few dozen faults instead of some nine thousand. Worth it only for blocks that are
// written throughout.
inline void AdviseHugePages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    if (bytes < 2 * kHuge) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

class TZeroedBuffer {
public:
    TZeroedBuffer() = default;
    explicit TZeroedBuffer(size_t size) { Allocate(size); }
    ~TZeroedBuffer() { std::free(FData); }
    TZeroedBuffer(const TZeroedBuffer&) = delete;
    TZeroedBuffer& operator=(const TZeroedBuffer&) = delete;
    TZeroedBuffer(TZeroedBuffer&& other) noexcept : FData(std::exchange(other.FData, nullptr)), FSize(std::exchange(other.FSize, 0)) {}
    TZeroedBuffer& operator=(TZeroedBuffer&& other) noexcept {
        std::swap(FData, other.FData);
        std::swap(FSize, other.FSize);
        return *this;
    }

    // Drops the old contents; the new block is all zeros. Raises std::bad_alloc.
    void Allocate(size_t size) {
        std::free(FData);
        FData = nullptr;
        FSize = 0;
        if (size == 0) return;
        FData = static_cast<uint8_t*>(std::calloc(size, 1));
        if (!FData) throw std::bad_alloc();
        FSize = size;
    }
    void Release() { Allocate(0); }

    uint8_t* data() { return FData; }
    const uint8_t* data() const { return FData; }
    size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    uint8_t& operator[](size_t i) { return FData[i]; }
    const uint8_t& operator[](size_t i) const { return FData[i]; }

private:
    uint8_t* FData = nullptr;
    size_t FSize = 0;
};

}  // namespace lx
