#include "base/zeroedbuffer.h"

#include <algorithm>
#include <cstring>

#ifdef __linux__
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace lx {

size_t SystemPageSize() {
#ifdef __linux__
    static const size_t page = [] {
        const long size = ::sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<size_t>(size) : size_t{4096};
    }();
    return page;
#else
    return 4096;
#endif
}

TPageSpan WholePages(uintptr_t first, size_t bytes, size_t pageSize) {
    const uintptr_t mask = pageSize - 1;
    if (bytes < pageSize || first > UINTPTR_MAX - bytes || first > UINTPTR_MAX - mask) return {};
    const uintptr_t begin = (first + mask) & ~mask, end = (first + bytes) & ~mask;
    if (end <= begin) return {};
    return {begin, end};
}

#ifdef __linux__
namespace {

// Blocks below this are written rather than handed to the system: a call costs more.
constexpr size_t kSmallBlock = size_t{1} << 20;
constexpr uintptr_t kHuge = uintptr_t{2} << 20;

// Bytes the system holds in free blocks of 2 MB and more (orders 9 and 10 of the buddy
// allocator's lists, over every zone); 0 when that cannot be read.
uint64_t FreeHugeBytes() {
    std::FILE* f = std::fopen("/proc/buddyinfo", "r");
    if (!f) return 0;
    uint64_t bytes = 0;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        const char* zone = std::strstr(line, "zone");
        if (!zone) continue;
        // "Node 0, zone   Normal  c0 c1 ... c10": the counts follow the zone's name.
        const char* p = zone + 4;
        while (*p == ' ') ++p;
        while (*p && *p != ' ') ++p;
        unsigned long long count[11] = {};
        if (std::sscanf(p, "%llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &count[0], &count[1], &count[2], &count[3],
                        &count[4], &count[5], &count[6], &count[7], &count[8], &count[9], &count[10]) != 11)
            continue;
        bytes += count[9] * kHuge + count[10] * 2 * kHuge;
    }
    std::fclose(f);
    return bytes;
}

}  // namespace
#endif

void PrepareForWriting(void* p, size_t bytes) {
#ifdef __linux__
    if (bytes < kSmallBlock) return;
    const uintptr_t first = reinterpret_cast<uintptr_t>(p), last = first + bytes;
#ifdef MADV_HUGEPAGE
    // Twice the block in free huge pages: room for it without compaction, and for others'.
    const uintptr_t begin = (first + kHuge - 1) & ~(kHuge - 1), end = last & ~(kHuge - 1);
    if (bytes >= 2 * kHuge && end > begin && FreeHugeBytes() >= 2 * uint64_t{bytes})
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    // Refused by kernels before 5.14: the pages then come at first touch, as without it.
    const TPageSpan pages = WholePages(first, bytes, SystemPageSize());
    if (pages.End > pages.Begin) ::madvise(reinterpret_cast<void*>(pages.Begin), pages.Bytes(), MADV_POPULATE_WRITE);
#endif
#else
    (void)p;
    (void)bytes;
#endif
}

#ifdef __linux__
namespace {

// Runs of the process's own pages shorter than this are given back with the pages around them
// rather than written: it bounds the calls a block costs, and giving back is never wrong.
constexpr size_t kWrittenRun = 16;
// Pages of the system asked about at a time.
constexpr size_t kAskedPages = 512;

void WriteZeros(uintptr_t begin, uintptr_t end) {
    if (end > begin) std::memset(reinterpret_cast<void*>(begin), 0, end - begin);
}

// Private anonymous memory (the allocator's) reads as zeros once given back; where the system
// refuses, the bytes are written.
void GiveBack(uintptr_t begin, uintptr_t end) {
    if (end > begin && ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) != 0) WriteZeros(begin, end);
}

// Which pages of a span (of pageSize, a multiple of the system's page) are the process's own
// memory: present and mapped by this process alone. A page that merely reads (the system's
// shared zero page, which a read of a page never written maps where the system has one, and
// which mincore counts as present) or that is shared with another process is not: writing it
// would take a new page. /proc/self/pagemap tells them apart; where it cannot be read, no page
// counts as the process's own.
class TOwnPages {
public:
    TOwnPages(TPageSpan span, size_t pageSize) : FSpan(span), FPageSize(pageSize) {
        const size_t systemPage = SystemPageSize();
        if (pageSize < systemPage || pageSize % systemPage != 0 || pageSize / systemPage > kAskedPages) return;
        FRatio = pageSize / systemPage;
        FFile = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    }
    ~TOwnPages() {
        if (FFile >= 0) ::close(FFile);
    }
    TOwnPages(const TOwnPages&) = delete;
    TOwnPages& operator=(const TOwnPages&) = delete;

    size_t Pages() const { return FSpan.Bytes() / FPageSize; }
    uintptr_t At(size_t page) const { return FSpan.Begin + page * FPageSize; }
    // Calls own(page, isOwn) for the pages in order while it returns true; false when the
    // system could not say.
    template <class F>
    bool ForEach(F&& own) const {
        if (FFile < 0) return false;
        constexpr uint64_t kPresent = uint64_t{1} << 63, kExclusive = uint64_t{1} << 56;
        uint64_t entries[kAskedPages];
        const size_t perRead = kAskedPages / FRatio, systemPage = FPageSize / FRatio;
        for (size_t first = 0, pages = Pages(); first < pages; first += perRead) {
            const size_t n = std::min(perRead, pages - first), bytes = n * FRatio * sizeof(uint64_t);
            const auto offset = static_cast<off_t>(At(first) / systemPage * sizeof(uint64_t));
            if (::pread(FFile, entries, bytes, offset) != static_cast<ssize_t>(bytes)) return false;
            for (size_t i = 0; i < n; ++i) {
                bool isOwn = true;
                for (size_t j = 0; j < FRatio; ++j) isOwn = isOwn && (entries[i * FRatio + j] & (kPresent | kExclusive)) == (kPresent | kExclusive);
                if (!own(first + i, isOwn)) return true;
            }
        }
        return true;
    }

private:
    TPageSpan FSpan;
    size_t FPageSize, FRatio = 0;
    int FFile = -1;
};

// Zeros over whole pages. A block whose pages are mostly the process's own (the last picture
// filled it) keeps them: they are written, and the rest is given back. A block mostly absent
// (a picture that filled a part of it, rows only read) is given back whole, so that it holds
// no more than the next picture writes.
void ClearPages(TPageSpan span, size_t pageSize) {
    const TOwnPages pages(span, pageSize);
    // Counted until the answer is known: most pages own, or most not.
    const size_t total = pages.Pages();
    size_t own = 0, other = 0;
    const bool counted = pages.ForEach([&](size_t, bool isOwn) {
        (isOwn ? own : other) += 1;
        return 2 * own < total && 2 * other <= total;
    });
    if (!counted || 2 * own < total) {
        GiveBack(span.Begin, span.End);
        return;
    }
    size_t givenFrom = 0;        // first page of the range still to be given back
    size_t runStart = SIZE_MAX;  // first page of the run of own pages being followed
    const auto endRun = [&](size_t end) {
        if (runStart != SIZE_MAX && end - runStart >= kWrittenRun) {
            GiveBack(pages.At(givenFrom), pages.At(runStart));
            WriteZeros(pages.At(runStart), pages.At(end));
            givenFrom = end;
        }
        runStart = SIZE_MAX;
    };
    // Read again: what the first reading counted may have changed meanwhile, and either way
    // of clearing a page leaves zeros.
    const bool read = pages.ForEach([&](size_t page, bool isOwn) {
        if (!isOwn) endRun(page);
        else if (runStart == SIZE_MAX) runStart = page;
        return true;
    });
    if (read) endRun(total);
    // Whatever was not written (all of it where the second reading failed) is given back.
    GiveBack(pages.At(givenFrom), span.End);
}

}  // namespace
#endif

void ZeroBytes(void* p, size_t bytes) { ZeroBytes(p, bytes, SystemPageSize()); }

void ZeroBytes(void* p, size_t bytes, size_t pageSize) {
    auto* block = static_cast<uint8_t*>(p);
#ifdef __linux__
    if (bytes >= kSmallBlock) {
        const uintptr_t first = reinterpret_cast<uintptr_t>(block), last = first + bytes;
        const TPageSpan whole = WholePages(first, bytes, pageSize);
        if (whole.End > whole.Begin) {
            WriteZeros(first, whole.Begin);
            ClearPages(whole, pageSize);
            WriteZeros(whole.End, last);
            return;
        }
    }
#else
    (void)pageSize;
#endif
    std::memset(block, 0, bytes);
}

void TWriteFront::Reach(uint8_t* block, size_t size, size_t first, size_t last) {
    if (!block || first >= size) return;
    last = last < size ? last : size;
    const int64_t begin = FBegin.load(std::memory_order_relaxed), end = FEnd.load(std::memory_order_relaxed);
    const auto lo = static_cast<int64_t>(first), hi = static_cast<int64_t>(last), band = static_cast<int64_t>(kBand);
    if (lo >= begin && hi <= end) return;
    // Band ends lie on huge-page boundaries of the address space, so that the next band is
    // whole huge pages, none of them touched yet.
    constexpr uintptr_t kAlign = uintptr_t{2} << 20;
    const uintptr_t base = reinterpret_cast<uintptr_t>(block);
    const auto down = [&](int64_t offset) -> int64_t {
        if (offset <= 0) return 0;
        const uintptr_t a = (base + static_cast<uintptr_t>(offset)) & ~(kAlign - 1);
        return a < base ? 0 : static_cast<int64_t>(a - base);
    };
    const auto up = [&](int64_t offset) -> int64_t {
        if (offset >= static_cast<int64_t>(size)) return static_cast<int64_t>(size);
        const uintptr_t a = (base + static_cast<uintptr_t>(offset) + kAlign - 1) & ~(kAlign - 1);
        return a - base > size ? static_cast<int64_t>(size) : static_cast<int64_t>(a - base);
    };
    int64_t from = lo, to = hi, newBegin = lo, newEnd = hi;
    // A step of a band, or of the part's own size when that is more.
    const int64_t step = begin < end ? std::max(band, end - begin) : band;
    if (begin < end && lo >= begin && hi > end && lo - end < band) {
        // The next rows on: the part grows a step past its end, and past this row.
        from = end;
        to = newEnd = up(std::max(hi, end + step));
        newBegin = begin;
    } else if (begin < end && lo < begin && hi <= end && begin - lo <= band) {
        // The rows before (a writer going up): the part grows a step before its start.
        from = newBegin = down(std::min(lo, begin - step));
        to = begin;
        newEnd = end;
    }
    // Otherwise (the first row, or one far from the part) the part starts anew at the row alone.
    PrepareForWriting(block + from, static_cast<size_t>(to - from));
    FBegin.store(newBegin, std::memory_order_relaxed);
    FEnd.store(newEnd, std::memory_order_relaxed);
}

}  // namespace lx
