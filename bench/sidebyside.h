// Our code and a peer library's in one benchmark: the two run in turn within each
// iteration (the order alternating), so that the load of a shared machine falls on
// both alike. The medians of both times, their ratio (ours / peer) and the peak
// memory of one run of each, measured in a child process, are printed as counters
// beside the time; the benchmark's own time is ours.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>

namespace lxbench {

// Resident memory that one call of work adds at its peak, in megabytes, measured
// in a forked child (so nothing the call leaves behind stays in this process);
// negative when it cannot be measured.
double PeakMegabytes(const std::function<void()>& work);

// Counters: ours_ms and peer_ms (medians) and ratio = ours_ms / peer_ms.
// Register with UseManualTime().
void RunSideBySide(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& peer);
// Counters ours_MB and peer_MB: the peak memory of one call of each. The calls
// should start from nothing (a fresh bitmap, a fresh output buffer), so that
// what they free of an earlier result does not hide what they take.
void ReportPeakMemory(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& peer);

// Iterations of a side-by-side benchmark unless the command line asks otherwise.
constexpr int kSideBySideRuns = 9;

// Where each side's output goes, the same for both sides of a benchmark:
//   kReuse  every run decodes into the output of the run before (our bitmap, the
//           peer's buffer; a peer that allocates its own output gets the block it
//           freed last time back from PeerMalloc), as a program that reads one
//           picture after another does;
//   kFresh  every run gets new memory on both sides: our bitmap and the peer's
//           buffer are made anew, and every large block comes from the system as
//           new pages, so that each side pays for their first touch.
enum TAllocation { kReuse, kFresh };

// A side's output under a policy: Next() gives the object a run writes into, the
// same one each time under kReuse, a new one (the old one freed first) under kFresh.
template <class T>
class TOutput {
public:
    explicit TOutput(TAllocation allocation) : FAllocation(allocation) {}
    T& Next() {
        if (!FValue || FAllocation == kFresh) {
            FValue.reset();
            FValue = std::make_unique<T>();
        }
        return *FValue;
    }

private:
    TAllocation FAllocation;
    std::unique_ptr<T> FValue;
};

// The allocator of the peers that allocate their output themselves (stb_image, wuffs):
// under kReuse a freed block of a megabyte or more is kept and handed back to the
// next request it can hold; under kFresh every block is the heap's own.
void* PeerMalloc(size_t bytes);
void* PeerRealloc(void* p, size_t bytes);
void PeerFree(void* p);
// PeerMalloc's block filled with zeros (fresh pages are zeros already; a reused block
// is cleared as our reused store is).
void* PeerCalloc(size_t bytes);

// A peer's output buffer from PeerCalloc: zeros when first taken (fresh pages, not
// written until the peer writes them, as our fresh store), kept as it is when the
// next run asks for no more than it holds.
class TBuffer {
public:
    TBuffer() = default;
    ~TBuffer() { PeerFree(FData); }
    TBuffer(const TBuffer&) = delete;
    TBuffer& operator=(const TBuffer&) = delete;
    uint8_t* resize(size_t bytes) {
        if (bytes > FCapacity) {
            PeerFree(FData);
            FData = static_cast<uint8_t*>(PeerCalloc(bytes));
            if (!FData) throw std::bad_alloc();
            FCapacity = bytes;
        }
        FSize = bytes;
        return FData;
    }
    uint8_t* data() { return FData; }
    size_t size() const { return FSize; }

private:
    uint8_t* FData = nullptr;
    size_t FSize = 0, FCapacity = 0;
};

// ours and peer in turn as RunSideBySide does, under the allocation policy: it sets
// the peers' allocator and, for kFresh, has the heap give every large block as new
// pages. The outputs are the caller's TOutput objects of the same policy.
void RunSideBySide(benchmark::State& state, TAllocation allocation, const std::function<void()>& ours,
                   const std::function<void()>& peer);
// Registers body under name + "/reuse" and name + "/fresh", each a side-by-side
// benchmark of that many iterations in manual time and milliseconds.
void RegisterSideBySide(const std::string& name, const std::function<void(benchmark::State&, TAllocation)>& body,
                        int iterations = kSideBySideRuns);

// The peer's side of the decoders compared with stb_image: the file read from memory into
// RGB, 3 bytes a pixel; a file stb_image refuses raises std::runtime_error with its reason.
void StbDecodeRgb(const uint8_t* data, size_t size);

}  // namespace lxbench
