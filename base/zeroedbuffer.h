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

// A fresh block that is about to be written throughout. New pages fault in one by one on
// first touch, and where a fault is dear (a virtual machine) a 36 MB block costs more in
// faults than in writing. The block is asked for in huge pages (a few dozen faults instead of
// some nine thousand) and its pages are made present in one call, so that when no huge page
// is to be had the small ones come in one pass rather than a fault each. Blocks below 1 MB are
// left alone; huge pages are asked for from 4 MB.
inline void PrepareForWriting(void* p, size_t bytes) {
#if defined(MADV_HUGEPAGE) || defined(MADV_POPULATE_WRITE)
    constexpr uintptr_t kHuge = uintptr_t{2} << 20, kPage = 4096;
    if (bytes < (uintptr_t{1} << 20)) return;
    const uintptr_t first = reinterpret_cast<uintptr_t>(p), last = first + bytes;
#ifdef MADV_HUGEPAGE
    const uintptr_t begin = (first + kHuge - 1) & ~(kHuge - 1), end = last & ~(kHuge - 1);
    if (bytes >= 2 * kHuge && end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    // Refused by kernels before 5.14: the pages then come at first touch, as without it.
    const uintptr_t pages = (first + kPage - 1) & ~(kPage - 1), pagesEnd = last & ~(kPage - 1);
    if (pagesEnd > pages) ::madvise(reinterpret_cast<void*>(pages), pagesEnd - pages, MADV_POPULATE_WRITE);
#endif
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
