// Ranges of a block handed to the system: rounded to the system's own page, so that nothing
// outside the block is given back, whatever size the pages have.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "base/zeroedbuffer.h"

namespace lx {
namespace {

// The system acts on whole pages of its own size: a range it is given starts on a page boundary,
// and its length is rounded up to whole pages. WholePages keeps such a range inside the block for
// every page size, and leaves out no whole page of it.
TEST(PageRounding, RangesGivenToTheSystemStayInsideTheBlock) {
    struct Case {
        uintptr_t First;
        size_t Bytes;
    } const cases[] = {
        // The first 4 KB boundary is a 64 KB one, the end is not: a range rounded to 4 KB would
        // be given back by a system of 64 KB pages up to the next 64 KB boundary, past the end.
        {0x7f0000030000 - 8, 0x25000},
        {0x7f0000030000, 0x30000},
        {0x7f0000031000, 0x20000},
        {0x7f000003ff00, 0x10100},
        {0x1000, 100},
        {0x7f0000000123, (size_t{36} << 20) + 77},
    };
    for (const size_t page : {size_t{4096}, size_t{16384}, size_t{65536}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "page " << page << ", block at " << std::hex << c.First << " of " << c.Bytes << " bytes");
            const TPageSpan span = WholePages(c.First, c.Bytes, page);
            const uintptr_t last = c.First + c.Bytes, firstBoundary = (c.First + page - 1) / page * page;
            if (span.End == span.Begin) {
                EXPECT_GT(firstBoundary + page, last) << "a whole page was left out";
                continue;
            }
            EXPECT_EQ(span.Begin % page, 0u);
            const uintptr_t givenEnd = span.Begin + (span.Bytes() + page - 1) / page * page;
            EXPECT_GE(span.Begin, c.First);
            EXPECT_LE(givenEnd, last);
            EXPECT_EQ(span.Begin, firstBoundary);
            EXPECT_LT(last - span.End, page);
        }
    }
    // What a 4096-byte rounding makes of the first block reaches past its end on such a system.
    const TPageSpan small = WholePages(cases[0].First, cases[0].Bytes, 4096);
    EXPECT_GT(small.Begin + (small.Bytes() + 65535) / 65536 * 65536, cases[0].First + cases[0].Bytes);
}

#ifdef __linux__
// ZeroBytes given a page size of 64 KB, on a block that starts 8 bytes before a 64 KB boundary
// and ends 4 KB and 8 bytes past another, amid bytes of its own: the block becomes zeros, every
// byte around it stays, and only whole 64 KB pages are given back. Once with the block's pages
// present (written, kept present) and once with most of them absent (given back).
TEST(PageRounding, ZeroBytesWithLargePagesKeepsTheBytesAroundTheBlock) {
    constexpr size_t kPage = 65536, kMapped = (size_t{4} << 20) + 3 * kPage;
    const size_t systemPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (systemPage > kPage) GTEST_SKIP() << "pages larger than 64 KB";
    void* mapping = mmap(nullptr, kMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    const uintptr_t area = (reinterpret_cast<uintptr_t>(mapping) + kPage - 1) & ~(kPage - 1);
    auto* const bytes = reinterpret_cast<uint8_t*>(area);
    constexpr size_t kArea = (size_t{4} << 20) + kPage;
    constexpr size_t kFirst = kPage - 8, kSize = (size_t{2} << 20) + 8 + 4096 + 8;
    const uintptr_t spanBegin = area + kPage, spanEnd = area + kPage + (size_t{2} << 20);
    const auto present = [&](uintptr_t from, uintptr_t to) {
        std::vector<unsigned char> v((to - from) / systemPage);
        EXPECT_EQ(mincore(reinterpret_cast<void*>(from), to - from, v.data()), 0);
        size_t n = 0;
        for (unsigned char c : v) n += c & 1;
        return n * systemPage;
    };
    for (const bool mostlyAbsent : {false, true}) {
        SCOPED_TRACE(mostlyAbsent ? "most pages absent" : "every page present");
        std::memset(bytes, 0xAA, kArea);
        if (mostlyAbsent) ASSERT_EQ(madvise(reinterpret_cast<void*>(spanBegin), spanEnd - spanBegin, MADV_DONTNEED), 0);
        ZeroBytes(bytes + kFirst, kSize, kPage);
        // The pages of the block outside its whole 64 KB pages were written, not given back.
        // (Looked at before the bytes are read: where the system has no shared zero page, a
        // read makes a page present.)
        const uintptr_t headPage = (area + kFirst) & ~(systemPage - 1), tailEnd = (area + kFirst + kSize + systemPage - 1) & ~(systemPage - 1);
        EXPECT_EQ(present(headPage, spanBegin), spanBegin - headPage);
        EXPECT_EQ(present(spanEnd, tailEnd), tailEnd - spanEnd);
        if (mostlyAbsent) EXPECT_EQ(present(spanBegin, spanEnd), 0u);
        else EXPECT_EQ(present(spanBegin, spanEnd), spanEnd - spanBegin);
        size_t wrong = 0;
        for (size_t i = 0; i < kArea; ++i) wrong += bytes[i] != (i >= kFirst && i < kFirst + kSize ? 0 : 0xAA);
        EXPECT_EQ(wrong, 0u);
    }
    munmap(mapping, kMapped);
}
#endif

}  // namespace
}  // namespace lx
