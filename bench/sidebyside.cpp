#include "sidebyside.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <stb_image.h>

namespace lxbench {

namespace {
// A field of /proc/self/status in kilobytes ("VmRSS:", "VmHWM:"), or -1. Read
// without allocating, so that reading does not move what it measures.
long StatusKilobytes(const char* key) {
    char buffer[8192];
    int fd = open("/proc/self/status", O_RDONLY);
    if (fd < 0) return -1;
    ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0) return -1;
    buffer[n] = 0;
    const char* p = std::strstr(buffer, key);
    return p ? std::atol(p + std::strlen(key)) : -1;
}

// Sets the peak resident size back to the current one.
bool ResetPeak() {
    int fd = open("/proc/self/clear_refs", O_WRONLY);
    if (fd < 0) return false;
    const bool done = write(fd, "5", 1) == 1;
    close(fd);
    return done;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

double PeakMegabytes(const std::function<void()>& work) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        // The child frees its unused heap pages and resets its peak to what it holds
        // now, so that peak - start is the call's own: without that, the call could
        // reuse pages kept from earlier runs without its peak showing them. Where the
        // peak cannot be reset, a forked child's peak starts at what it inherits.
        close(fds[0]);
        if (ResetPeak()) {
            malloc_trim(0);
            ResetPeak();
        }
        double megabytes = -1;
        const long start = StatusKilobytes("VmRSS:");
        try {
            work();
            const long peak = StatusKilobytes("VmHWM:");
            if (start >= 0 && peak >= 0) megabytes = static_cast<double>(peak - start) / 1024;
        } catch (...) {
        }
        ssize_t written = write(fds[1], &megabytes, sizeof megabytes);
        (void)written;
        _exit(0);
    }
    close(fds[1]);
    double megabytes = -1;
    if (read(fds[0], &megabytes, sizeof megabytes) != static_cast<ssize_t>(sizeof megabytes)) megabytes = -1;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return megabytes;
}

void RunSideBySide(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& peer) {
    std::vector<double> oursTimes, peerTimes;
    bool oursFirst = true;
    for (auto _ : state) {
        double o, p;
        if (oursFirst) {
            o = Seconds(ours);
            p = Seconds(peer);
        } else {
            p = Seconds(peer);
            o = Seconds(ours);
        }
        oursFirst = !oursFirst;
        oursTimes.push_back(o);
        peerTimes.push_back(p);
        state.SetIterationTime(o);
    }
    const double oursMedian = Median(oursTimes), peerMedian = Median(peerTimes);
    state.counters["ours_ms"] = oursMedian * 1e3;
    state.counters["peer_ms"] = peerMedian * 1e3;
    state.counters["ratio"] = peerMedian > 0 ? oursMedian / peerMedian : 0;
}

namespace {
// The peers' blocks carry their capacity in front, so that a kept block can be
// matched to a request and realloc knows what it holds.
constexpr size_t kHeader = 16;
constexpr size_t kKeepFrom = size_t{1} << 20;
TAllocation PeerAllocation = kFresh;
std::vector<uint8_t*> KeptBlocks;

size_t Capacity(const uint8_t* block) {
    size_t c;
    std::memcpy(&c, block, sizeof c);
    return c;
}

void ReleaseKeptBlocks() {
    for (uint8_t* b : KeptBlocks) std::free(b);
    KeptBlocks.clear();
}

void SetPeerAllocation(TAllocation allocation) {
    // Fixed thresholds, no longer moved by glibc as large blocks are freed. Fresh: every
    // block above 256 KB is mapped anew and unmapped when freed. Reuse: blocks up to the
    // largest threshold glibc takes (32 MB) come from the heap, which keeps what is freed,
    // so that the scratch buffers of both sides are warm from the second run on.
    if (allocation == kFresh) {
        mallopt(M_MMAP_THRESHOLD, 256 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        ReleaseKeptBlocks();
    } else {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    }
    PeerAllocation = allocation;
}
}  // namespace

void* PeerMalloc(size_t bytes) {
    if (PeerAllocation == kReuse && bytes >= kKeepFrom) {
        for (size_t i = 0; i < KeptBlocks.size(); ++i) {
            uint8_t* b = KeptBlocks[i];
            if (Capacity(b) >= bytes) {
                KeptBlocks.erase(KeptBlocks.begin() + static_cast<std::ptrdiff_t>(i));
                return b + kHeader;
            }
        }
    }
    auto* b = static_cast<uint8_t*>(std::malloc(bytes + kHeader));
    if (!b) return nullptr;
    std::memcpy(b, &bytes, sizeof bytes);
    return b + kHeader;
}

void* PeerCalloc(size_t bytes) {
    if (PeerAllocation == kReuse && bytes >= kKeepFrom) {
        void* p = PeerMalloc(bytes);
        if (p) std::memset(p, 0, bytes);
        return p;
    }
    auto* b = static_cast<uint8_t*>(std::calloc(bytes + kHeader, 1));
    if (!b) return nullptr;
    std::memcpy(b, &bytes, sizeof bytes);
    return b + kHeader;
}

void* PeerRealloc(void* p, size_t bytes) {
    if (!p) return PeerMalloc(bytes);
    uint8_t* b = static_cast<uint8_t*>(p) - kHeader;
    const size_t capacity = Capacity(b);
    if (capacity >= bytes) return p;
    // Under reuse, a block grown step by step (stb_image's frames) moves once into the
    // kept block of the last run and then grows inside it.
    if (PeerAllocation == kReuse && bytes >= kKeepFrom) {
        for (size_t i = 0; i < KeptBlocks.size(); ++i) {
            uint8_t* k = KeptBlocks[i];
            if (Capacity(k) >= bytes) {
                KeptBlocks.erase(KeptBlocks.begin() + static_cast<std::ptrdiff_t>(i));
                std::memcpy(k + kHeader, p, capacity);
                PeerFree(p);
                return k + kHeader;
            }
        }
    }
    // The heap's own realloc: a large block grows in place or by remapping, where a
    // copy for every step would make a block grown frame by frame cost quadratic time.
    b = static_cast<uint8_t*>(std::realloc(b, bytes + kHeader));
    if (!b) return nullptr;
    std::memcpy(b, &bytes, sizeof bytes);
    return b + kHeader;
}

void PeerFree(void* p) {
    if (!p) return;
    uint8_t* b = static_cast<uint8_t*>(p) - kHeader;
    if (PeerAllocation == kReuse && Capacity(b) >= kKeepFrom && KeptBlocks.size() < 8) {
        KeptBlocks.push_back(b);
        return;
    }
    std::free(b);
}

void RunSideBySide(benchmark::State& state, TAllocation allocation, const std::function<void()>& ours,
                   const std::function<void()>& peer) {
    SetPeerAllocation(allocation);
    RunSideBySide(state, ours, peer);
    ReleaseKeptBlocks();
    PeerAllocation = kFresh;
}

void RegisterSideBySide(const std::string& name, const std::function<void(benchmark::State&, TAllocation)>& body, int iterations) {
    const char* const names[2] = {"/reuse", "/fresh"};
    for (TAllocation allocation : {kReuse, kFresh})
        benchmark::RegisterBenchmark((name + names[allocation]).c_str(), [body, allocation](benchmark::State& state) { body(state, allocation); })
            ->UseManualTime()
            ->Iterations(iterations)
            ->Unit(benchmark::kMillisecond);
}

void ReportPeakMemory(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& peer) {
    state.counters["ours_MB"] = PeakMegabytes(ours);
    state.counters["peer_MB"] = PeakMegabytes(peer);
}

void StbDecodeRgb(const uint8_t* data, size_t size) {
    int w, h, n;
    stbi_uc* pixels = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &n, 3);
    if (!pixels) throw std::runtime_error(stbi_failure_reason());
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
}

}  // namespace lxbench
