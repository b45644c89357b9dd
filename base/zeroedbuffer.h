// A zero-filled heap block taken from the allocator as zeros (calloc: fresh pages
// are already zero and cost nothing until touched), instead of writing zeros over
// new memory as std::vector does.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace lx {

// The size of the system's memory pages (4 KB on most machines, 16 KB or 64 KB on some ARM
// and POWER systems); 4096 where the system does not say.
size_t SystemPageSize();

// The whole pages inside the bytes [first, first + bytes) for a page size (a power of two):
// from the first page boundary at or after first to the last one at or before the end; empty
// (Begin == End) when no whole page lies inside. The system acts on whole pages of its own size
// (a range it is given starts on a page boundary and its length is rounded up to whole pages),
// so a range handed to it for a block is rounded this way with the system's page size, or it
// reaches past the block into its neighbours.
struct TPageSpan {
    uintptr_t Begin = 0, End = 0;
    size_t Bytes() const { return End - Begin; }
};
TPageSpan WholePages(uintptr_t first, size_t bytes, size_t pageSize);

// A fresh block that is about to be written throughout. New pages fault in one by one on
// first touch, and where a fault is dear (a virtual machine) a 36 MB block costs more in
// faults than in writing. Huge pages are asked for (a few dozen faults instead of some nine
// thousand) only while the system has free ones to spare: when memory is fragmented they
// would be had only by compaction, which stalls the fault, now and then for most of a
// second. The pages are then made present in one call, so that small ones do not come a
// fault each. Blocks below 1 MB are left alone. Only for a block whose size the data at hand
// has shown it fills (a copy, or a claim weighed against the bytes its file holds): a block
// sized for what a file claims before its data has come uses TWriteFront.
void PrepareForWriting(void* p, size_t bytes);

// Sets bytes of a block to zero without making present what is not. A block whose pages are
// mostly the process's own memory (its last picture filled it) keeps them: they are written
// with zeros, so that the next picture of a series writes them again without a fault, and the
// pages that are not are given back. A block mostly absent (a file claiming more rows than it
// held, rows only read) is given back to the system whole: its pages read as zeros and cost
// nothing until written. Which pages are the process's own is asked of the system; a page
// counted wrong costs time, never a wrong byte, as both ways leave zeros, and nothing is ever
// made present that was not. A few own pages amid others are given back too, so that a block
// costs a few calls. Below 1 MB the block is written. pageSize: the page size of the rounding
// (SystemPageSize unless a test gives another).
void ZeroBytes(void* p, size_t bytes);
void ZeroBytes(void* p, size_t bytes, size_t pageSize);

// The part of a fresh block made present so far (PrepareForWriting) for a decoder that writes
// it row after row, down or up, as the data for the rows arrives. A row that passes an end of
// the part, starting within a band (4 MB) of it, grows the part past the row by a band or by
// the part's own size, whichever is more; a row anywhere else starts a new part of that row
// alone. So the pages are made present in a few calls (four for 36 MB), and never beyond twice
// the rows written and a band: a block sized for a claim its file does not fill stays as
// absent as the rows never written. Following only while the decoder writes (Follow, then
// Stop): afterwards a row read is no reason to make more present.
class TWriteFront {
public:
    static constexpr size_t kBand = size_t{4} << 20;

    // A fresh (or emptied) block a decoder is about to write: nothing made present yet.
    void Follow() {
        FBegin.store(0, std::memory_order_relaxed);
        FEnd.store(0, std::memory_order_relaxed);
    }
    // Nothing more to make present: the writer is done, skips most of the block, or the whole
    // block is present already.
    void Stop() {
        FBegin.store(0, std::memory_order_relaxed);
        FEnd.store(INT64_MAX, std::memory_order_relaxed);
    }
    // True when the bytes first .. last - 1 lie in the part made present, or nothing is to be.
    bool Covers(int64_t first, int64_t last) const {
        return first >= FBegin.load(std::memory_order_relaxed) && last <= FEnd.load(std::memory_order_relaxed);
    }
    // The bytes first .. last - 1 of block (size bytes) are about to be written: the part is
    // grown over them before a byte of them is touched, so that a band is huge pages whole.
    void Reach(uint8_t* block, size_t size, size_t first, size_t last);

private:
    // Relaxed: readers on other threads may ask too; a stale view only prepares pages twice.
    std::atomic<int64_t> FBegin{0};
    std::atomic<int64_t> FEnd{INT64_MAX};
};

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

// An allocator for a std::vector of plain values whose new elements are the zeros calloc
// gives: sizing a new vector writes nothing, so that a large block's pages stay absent until
// they are written (or made present at once with PrepareForWriting) instead of being faulted
// in one by one by a fill with zeros and then written again. (A vector shrunk and grown again
// keeps the values its elements had: only new memory is zeros.)
template <class T>
struct TZeroedAllocator {
    static_assert(std::is_trivially_default_constructible_v<T>, "zeros must be a value of the elements");
    using value_type = T;
    TZeroedAllocator() = default;
    template <class U>
    TZeroedAllocator(const TZeroedAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* p = std::calloc(n == 0 ? 1 : n, sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { std::free(p); }
    // A new element without a value keeps the zeros it has; one with a value is constructed.
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
    template <class U>
    bool operator==(const TZeroedAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const TZeroedAllocator<U>&) const noexcept { return false; }
};

}  // namespace lx
