// Our code and a peer library's in one benchmark: the two run in turn within each
// iteration (the order alternating), so that the load of a shared machine falls on
// both alike. The medians of both times, their ratio (ours / peer) and the peak
// memory of one run of each, measured in a child process, are printed as counters
// beside the time; the benchmark's own time is ours.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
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

}  // namespace lxbench
