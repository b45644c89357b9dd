#include "core/resample.h"

#include <cmath>
#include <limits>
#include <memory>

#include "base/format.h"

namespace lx {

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
    if (v < -kLimit) return -(1 << 30);
    if (v > kLimit) return 1 << 30;
    return static_cast<int64_t>(v);
}

}  // namespace

TContributorList BuildContributors(TFilterFunction filter, float radius, float scale, int32_t sourceSize, int32_t targetSize) {
    TContributorList list(static_cast<size_t>(targetSize > 0 ? targetSize : 0));
    if (sourceSize <= 0) return list;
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
        for (int64_t j = lo; j <= hi; ++j) {
            const float d = center - static_cast<float>(j);
            float v = enlarge ? filter(d) * 256.0f : filter(d * scale) * scale * 256.0f;
            if (!(std::fabs(v) < 2147483520.0f)) v = std::isnan(v) ? 0.0f : std::copysign(2147483520.0f, v);
            const int32_t weight = static_cast<int32_t>(std::nearbyint(v));  // halves to even
            if (weight == 0) continue;
            entry.Contributors.push_back(TContributor{weight, ReflectIndex(j, sourceSize)});
        }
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

// One contributor list prepared for the pixel loops: the entries' weights summed once.
struct PreparedList {
    const TContributorList& list;
    std::vector<int32_t> sums;
    bool wide = false;  // channel sums may leave 32 bits
    explicit PreparedList(const TContributorList& l) : list(l), sums(l.size()) {
        for (size_t i = 0; i < l.size(); ++i) {
            int64_t w = 0, a = 0;
            for (const TContributor& c : l[i].Contributors) {
                w += c.Weight;
                a += c.Weight < 0 ? -static_cast<int64_t>(c.Weight) : c.Weight;
            }
            if (a * 255 > std::numeric_limits<int32_t>::max() || w > std::numeric_limits<int32_t>::max() || w < std::numeric_limits<int32_t>::min())
                wide = true;
            sums[i] = static_cast<int32_t>(w);
        }
    }
};

template <typename Acc>
inline uint8_t Finish(Acc s, int32_t w) {
    Acc v;
    if (w != 0) v = s / w;
    else v = s < 0 ? 0 : s >> 8;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Filters the channel arrays into count pixels of 3 bytes each, stride bytes apart.
template <typename Acc>
void FilterLine(const PreparedList& pl, uint8_t* dst, ptrdiff_t stride) {
    const int32_t* red = tRed.data();
    const int32_t* green = tGreen.data();
    const int32_t* blue = tBlue.data();
    const size_t count = pl.list.size();
    for (size_t i = 0; i < count; ++i, dst += stride) {
        const TContributorEntry& e = pl.list[i];
        const TContributor* c = e.Contributors.data();
        Acc r = 0, g = 0, b = 0;
        for (int32_t k = 0; k < e.N; ++k) {
            const Acc w = c[k].Weight;
            const int32_t p = c[k].Pixel;
            r += w * red[p];
            g += w * green[p];
            b += w * blue[p];
        }
        const int32_t sum = pl.sums[i];
        dst[0] = Finish(b, sum);
        dst[1] = Finish(g, sum);
        dst[2] = Finish(r, sum);
    }
}

void FilterInto(const PreparedList& pl, uint8_t* dst, ptrdiff_t stride) {
    if (pl.wide) FilterLine<int64_t>(pl, dst, stride);
    else FilterLine<int32_t>(pl, dst, stride);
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
        throw EZelBitMapError(Format("Resampling needs 24-bit bitmaps, not %d and %d bits per pixel", source->GetBitsPerPixel(), target->GetBitsPerPixel()));
    radius = EffectiveRadius(filter, radius);

    // First pass: every source row into a work image of the target's width.
    TLxBitmap work;
    work.SetPixelFormat(pf24bit);
    work.SetSize(tw, sh);
    {
        const TContributorList columns = BuildContributors(filter, radius, Scale(tw, sw), sw, tw);
        const PreparedList pl(columns);
        ChannelArraysScope arrays(static_cast<size_t>(sw));
        for (int32_t y = 0; y < sh; ++y) {
            const uint8_t* src = source->GetScanLine(y);
            for (int32_t x = 0; x < sw; ++x, src += 3) {
                tBlue[x] = src[0];
                tGreen[x] = src[1];
                tRed[x] = src[2];
            }
            FilterInto(pl, work.GetScanLine(y), 3);
        }
    }

    // Second pass: every work column into the target, stepping by the line length.
    {
        const TContributorList rows = BuildContributors(filter, radius, Scale(th, sh), sh, th);
        const PreparedList pl(rows);
        ChannelArraysScope arrays(static_cast<size_t>(sh));
        const ptrdiff_t stride = work.BitmapData->LineLength;
        for (int32_t x = 0; x < tw; ++x) {
            const uint8_t* src = work.BitmapData->Bits + static_cast<ptrdiff_t>(x) * 3;
            for (int32_t y = 0; y < sh; ++y, src += stride) {
                tBlue[y] = src[0];
                tGreen[y] = src[1];
                tRed[y] = src[2];
            }
            FilterInto(pl, target->BitmapData->Bits + static_cast<ptrdiff_t>(x) * 3, target->BitmapData->LineLength);
        }
    }
}

void Stretch(int32_t newWidth, int32_t newHeight, TResamplingFilter filter, float radius, TLxBitmap* source) {
    if (!source) return;
    if (filter < sfBox || filter > sfMitchell) throw EZelBitMapError(Format("Resampling filter not supported: Ordinal %d", static_cast<int>(filter)));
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
