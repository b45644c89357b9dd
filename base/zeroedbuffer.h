// A zero-filled heap block taken from the allocator as zeros (calloc: fresh pages
// are already zero and cost nothing until touched), instead of writing zeros over
// new memory as std::vector does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace lx {

// A fresh block that is about to be written throughout. New pages fault in one by one on
// first touch, and where a fault is dear (a virtual machine) a 36 MB block costs more in
// faults than in writing. Huge pages are asked for (a few dozen faults instead of some nine
// thousand) only while the system has free ones to spare: when memory is fragmented they
// would be had only by compaction, which stalls the fault, now and then for most of a
// second. The pages are then made present in one call, so that small ones do not come a
// fault each. Blocks below 1 MB are left alone.
void PrepareForWriting(void* p, size_t bytes);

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
