#include "core/resample.h"

#include <cmath>
#include <limits>
#include <memory>

#include "base/format.h"

namespace lx {

namespace {
const char* const kMsgNot24Bit = "Resampling needs 24-bit bitmaps, not %d and %d bits per pixel";
const char* const kMsgFilter = "Resampling filter not supported: Ordinal %d";
}  // namespace

// ---------------------------------------------------------------- kernels

float BoxFilter(float x) { return (x > -0.5f && x <= 0.5f) ? 1.0f : 0.0f; }

float TriangleFilter(float x) {
    x = std::fabs(x);
    return x < 1.0f ? 1.0f - x : 0.0f;
}

float HermiteFilter(float x) {
    x = std::fabs(x);
    return x < 1.0f ? (2.0f * x - 3.0f) * x * x + 1.0f : 0.0f;
}

float BellFilter(float x) {
    x = std::fabs(x);
    if (x < 0.5f) return 0.75f - x * x;
    if (x < 1.5f) {
        float t = x - 1.5f;
        return 0.5f * t * t;
    }
    return 0.0f;
}

float SplineFilter(float x) {
    x = std::fabs(x);
    if (x < 1.0f) return 0.5f * x * x * x - x * x + 2.0f / 3.0f;
    if (x < 2.0f) {
        float t = 2.0f - x;
        return t * t * t / 6.0f;
    }
    return 0.0f;
}

float Lanczos3Filter(float x) {
    auto sinc = [](double v) {
        if (v == 0.0) return 1.0;
        v *= M_PI;
        return std::sin(v) / v;
    };
    x = std::fabs(x);
    if (x < 3.0f) return static_cast<float>(sinc(x) * sinc(x / 3.0));
    return 0.0f;
}

float MitchellFilter(float x) {
    x = std::fabs(x);
    float xx = x * x;
    if (x < 1.0f) return (7.0f * x * xx - 12.0f * xx + 16.0f / 3.0f) / 6.0f;
    if (x < 2.0f) return (-7.0f / 3.0f * x * xx + 12.0f * xx - 20.0f * x + 32.0f / 3.0f) / 6.0f;
    return 0.0f;
}

const std::array<TFilterFunction, 7> FilterFunctions = {BoxFilter,    TriangleFilter, HermiteFilter, BellFilter,
                                                        SplineFilter, Lanczos3Filter, MitchellFilter};
const std::array<float, 7> FilterSupports = {0.5f, 1.0f, 1.0f, 1.5f, 2.0f, 3.0f, 2.0f};

// ---------------------------------------------------------------- contributors

namespace {

// The support of one of the seven kernels; 0 for any other function.
float KnownSupport(TFilterFunction filter) {
    for (size_t i = 0; i < FilterFunctions.size(); ++i)
        if (FilterFunctions[i] == filter) return FilterSupports[i];
    return 0.0f;
}

// The radius to filter with: a negative or non-finite one falls back to the
// kernel's default support (0 for a kernel of unknown support).
float EffectiveRadius(TFilterFunction filter, float radius) {
    if (std::isfinite(radius) && radius >= 0.0f) return radius;
    return KnownSupport(filter);
}

// Reflects an index into 0 .. size-1: below 0 about pixel 0 (-j), past the end about
// the line's outer edge (2 * size - j - 1), repeated for indices that reach past the
// other end (a short line under a wide kernel).
int32_t ReflectIndex(int64_t j, int32_t size) {
    if (j >= 0 && j < size) return static_cast<int32_t>(j);
    const int64_t period = 2 * static_cast<int64_t>(size) - 1;
    int64_t m = j % period;
    if (m < 0) m += period;
    if (m >= size) m = period - m;
    return static_cast<int32_t>(m);
}

// Floor/ceil of a float as a loop bound that cannot overflow.
int64_t Bound(double v) {
    constexpr double kLimit = 1 << 30;
    if (std::isnan(v)) return 0;
    if (v < -kLimit) return -(1 << 30);
    if (v > kLimit) return 1 << 30;
    return static_cast<int64_t>(v);
}

}  // namespace

TContributorList BuildContributors(TFilterFunction filter, float radius, float scale, int32_t sourceSize, int32_t targetSize) {
    TContributorList list(static_cast<size_t>(targetSize > 0 ? targetSize : 0));
    if (sourceSize <= 0 || !(scale > 0.0f) || !std::isfinite(scale)) return list;
    radius = EffectiveRadius(filter, radius);
    // Past its support a kernel is 0, and zero weights are not stored: a wider
    // radius only costs time.
    const float support = KnownSupport(filter);
    const bool enlarge = scale >= 1.0f;
    float width = enlarge ? radius : radius / scale;
    if (support > 0.0f) {
        float limit = enlarge ? support : support / scale;
        if (width > limit) width = limit;
    }
    const size_t capacity = static_cast<size_t>(std::max(0.0f, std::min(2.0f * width + 1.0f, 4096.0f)));
    for (int32_t i = 0; i < targetSize; ++i) {
        TContributorEntry& entry = list[static_cast<size_t>(i)];
        entry.Contributors.reserve(capacity);
        const float center = static_cast<float>(i) / scale;
        const int64_t lo = Bound(std::floor(center - width));
        const int64_t hi = Bound(std::ceil(center + width));
        auto gather = [&](float factor) {
            for (int64_t j = lo; j <= hi; ++j) {
                const float d = center - static_cast<float>(j);
                float v = enlarge ? filter(d) * 256.0f : filter(d * scale) * factor * 256.0f;
                if (!(std::fabs(v) < 2147483520.0f)) v = std::isnan(v) ? 0.0f : std::copysign(2147483520.0f, v);
                const int32_t weight = static_cast<int32_t>(std::nearbyint(v));  // halves to even
                if (weight == 0) continue;
                entry.Contributors.push_back(TContributor{weight, ReflectIndex(j, sourceSize)});
            }
        };
        gather(scale);
        // Shrinking by more than a few hundred times scales every weight below one
        // half: rounded to 0 they would leave the pixel black. Such an entry keeps
        // the kernel's own weights instead; the division by their sum normalises
        // them the same way.
        if (!enlarge && entry.Contributors.empty()) gather(1.0f);
        entry.N = static_cast<int32_t>(entry.Contributors.size());
    }
    return list;
}

// ---------------------------------------------------------------- the passes

namespace {

// The channel values of the line being filtered; one set per thread.
thread_local std::vector<int32_t> tRed, tGreen, tBlue;

struct ChannelArraysScope {
    explicit ChannelArraysScope(size_t n) {
        tRed.assign(n, 0);
        tGreen.assign(n, 0);
        tBlue.assign(n, 0);
    }
    ~ChannelArraysScope() {
        std::vector<int32_t>().swap(tRed);
        std::vector<int32_t>().swap(tGreen);
        std::vector<int32_t>().swap(tBlue);
    }
    ChannelArraysScope(const ChannelArraysScope&) = delete;
    ChannelArraysScope& operator=(const ChannelArraysScope&) = delete;
};

// The weighted pixel of a contributor list, channel by channel: S div W (toward 0)
// with W != 0, S shifted right by 8 with W = 0, clamped to 0..255.
template <typename Acc>
inline uint8_t Finish(Acc s, int32_t w) {
    Acc v;
    if (w != 0) v = s / w;
    else v = s < 0 ? 0 : s >> 8;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One contributor list prepared for the pixel loops. When every channel sum fits
// into 32 bits (always, for the seven kernels), the entries are laid out flat with
// their weights negated where the weight sum is negative, and each entry's division
// becomes an exact multiply and shift: for 0 < S < 2^31 and d = |W|, with
// l = ceil(log2 d), S div d = (S * ceil(2^(31+l) / d)) >> (31 + l). The results are
// those of Finish.
struct PreparedList {
    const TContributorList& list;
    bool wide = false;  // channel sums may leave 32 bits: plain division in 64 bits
    std::vector<int32_t> sums;
    struct Entry {
        uint32_t First, Count;
        uint64_t Multiplier;
        uint32_t Shift;
    };
    std::vector<Entry> entries;
    std::vector<TContributor> flat;

    explicit PreparedList(const TContributorList& l) : list(l), sums(l.size()) {
        for (size_t i = 0; i < l.size(); ++i) {
            int64_t w = 0, a = 0;
            for (const TContributor& c : l[i].Contributors) {
                w += c.Weight;
                a += c.Weight < 0 ? -static_cast<int64_t>(c.Weight) : c.Weight;
            }
            if (a * 255 > std::numeric_limits<int32_t>::max() || w > std::numeric_limits<int32_t>::max() ||
                w < std::numeric_limits<int32_t>::min())
                wide = true;
            sums[i] = static_cast<int32_t>(w);
        }
        if (wide) return;
        entries.resize(l.size());
        for (size_t i = 0; i < l.size(); ++i) {
            const int32_t w = sums[i];
            const int32_t sign = w < 0 ? -1 : 1;
            Entry& e = entries[i];
            e.First = static_cast<uint32_t>(flat.size());
            e.Count = static_cast<uint32_t>(l[i].Contributors.size());
            for (const TContributor& c : l[i].Contributors) flat.push_back({c.Weight * sign, c.Pixel});
            if (w == 0) {
                e.Multiplier = 1;
                e.Shift = 8;
            } else {
                const uint64_t d = static_cast<uint64_t>(w < 0 ? -static_cast<int64_t>(w) : w);
                uint32_t log = 0;
                while ((uint64_t{1} << log) < d) ++log;
                e.Shift = 31 + log;
                e.Multiplier = ((uint64_t{1} << e.Shift) + d - 1) / d;
            }
        }
    }
};

inline uint8_t FinishExact(int32_t s, uint64_t multiplier, uint32_t shift) {
    if (s <= 0) return 0;
    const uint64_t q = (static_cast<uint64_t>(s) * multiplier) >> shift;
    return static_cast<uint8_t>(q > 255 ? 255 : q);
}

// Filters the channel arrays into the list's pixels, 3 bytes each, stride bytes apart.
void FilterLineExact(const PreparedList& pl, const int32_t* red, const int32_t* green, const int32_t* blue, uint8_t* dst, ptrdiff_t stride) {
    const TContributor* flat = pl.flat.data();
    for (const PreparedList::Entry& e : pl.entries) {
        const TContributor* c = flat + e.First;
        int32_t r = 0, g = 0, b = 0;
        for (uint32_t k = 0; k < e.Count; ++k) {
            const int32_t w = c[k].Weight;
            const int32_t p = c[k].Pixel;
            r += w * red[p];
            g += w * green[p];
            b += w * blue[p];
        }
        dst[0] = FinishExact(b, e.Multiplier, e.Shift);
        dst[1] = FinishExact(g, e.Multiplier, e.Shift);
        dst[2] = FinishExact(r, e.Multiplier, e.Shift);
        dst += stride;
    }
}

void FilterLineWide(const PreparedList& pl, const int32_t* red, const int32_t* green, const int32_t* blue, uint8_t* dst, ptrdiff_t stride) {
    for (size_t i = 0; i < pl.list.size(); ++i, dst += stride) {
        int64_t r = 0, g = 0, b = 0;
        for (const TContributor& c : pl.list[i].Contributors) {
            r += static_cast<int64_t>(c.Weight) * red[c.Pixel];
            g += static_cast<int64_t>(c.Weight) * green[c.Pixel];
            b += static_cast<int64_t>(c.Weight) * blue[c.Pixel];
        }
        dst[0] = Finish(b, pl.sums[i]);
        dst[1] = Finish(g, pl.sums[i]);
        dst[2] = Finish(r, pl.sums[i]);
    }
}

void FilterInto(const PreparedList& pl, const int32_t* red, const int32_t* green, const int32_t* blue, uint8_t* dst, ptrdiff_t stride) {
    if (pl.wide) FilterLineWide(pl, red, green, blue, dst, stride);
    else FilterLineExact(pl, red, green, blue, dst, stride);
}

float Scale(int32_t target, int32_t source) {
    if (source == 1 || target == 1) return static_cast<float>(target) / static_cast<float>(source);
    return static_cast<float>(target - 1) / static_cast<float>(source - 1);
}

}  // namespace

void DoStretch(TFilterFunction filter, TLxBitmap* source, TLxBitmap* target, float radius) {
    if (!source || !target || !filter) return;
    const int32_t sw = source->GetWidth(), sh = source->GetHeight();
    const int32_t tw = target->GetWidth(), th = target->GetHeight();
    if (sw == 0 || sh == 0 || tw == 0 || th == 0) return;
    if (source->GetPixelFormat() != pf24bit || target->GetPixelFormat() != pf24bit)
        throw EZelBitMapError(Format(kMsgNot24Bit, source->GetBitsPerPixel(), target->GetBitsPerPixel()));

    // First pass: every source row into a work image of the target's width.
    TLxBitmap work;
    work.SetPixelFormat(pf24bit);
    work.SetSize(tw, sh);
    {
        const TContributorList columns = BuildContributors(filter, radius, Scale(tw, sw), sw, tw);
        const PreparedList pl(columns);
        ChannelArraysScope arrays(static_cast<size_t>(sw));
        int32_t* const red = tRed.data();
        int32_t* const green = tGreen.data();
        int32_t* const blue = tBlue.data();
        for (int32_t y = 0; y < sh; ++y) {
            const APixel24 src = source->BitmapData->Row<Pixel24>(y);
            for (int32_t x = 0; x < sw; ++x) {
                blue[x] = src[x].B;
                green[x] = src[x].G;
                red[x] = src[x].R;
            }
            FilterInto(pl, red, green, blue, work.GetScanLine(y), 3);
        }
    }

    // Second pass: every work column into the target, stepping by the line length.
    {
        const TContributorList rows = BuildContributors(filter, radius, Scale(th, sh), sh, th);
        const PreparedList pl(rows);
        ChannelArraysScope arrays(static_cast<size_t>(sh));
        int32_t* const red = tRed.data();
        int32_t* const green = tGreen.data();
        int32_t* const blue = tBlue.data();
        const ptrdiff_t stride = work.BitmapData->LineLength;
        for (int32_t x = 0; x < tw; ++x) {
            const uint8_t* src = work.BitmapData->Bits + static_cast<ptrdiff_t>(x) * 3;
            for (int32_t y = 0; y < sh; ++y, src += stride) {
                blue[y] = src[0];
                green[y] = src[1];
                red[y] = src[2];
            }
            FilterInto(pl, red, green, blue, target->BitmapData->Bits + static_cast<ptrdiff_t>(x) * 3, target->BitmapData->LineLength);
        }
    }
}

void Stretch(int32_t newWidth, int32_t newHeight, TResamplingFilter filter, float radius, TLxBitmap* source) {
    if (!source) return;
    if (filter < sfBox || filter > sfMitchell) throw EZelBitMapError(Format(kMsgFilter, static_cast<int>(filter)));
    if (radius == 0.0f || !std::isfinite(radius) || radius < 0.0f) radius = FilterSupports[filter];
    auto target = std::make_unique<TLxBitmap>();
    target->SetPixelFormat(pf24bit);
    target->SetSize(newWidth, newHeight);
    source->SetPixelFormat(pf24bit);
    DoStretch(FilterFunctions[filter], source, target.get(), radius);
    source->SetWidth(0);
    source->Assign(target.get());
}

}  // namespace lx
