#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "core/lxbitmap.h"
#include "core/resample.h"

using namespace lx;

namespace {

const TResamplingFilter kFilters[] = {sfBox, sfTriangle, sfHermite, sfBell, sfSpline, sfLanczos3, sfMitchell};

std::unique_ptr<TLxBitmap> Make24(int w, int h) {
    auto b = std::make_unique<TLxBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(w, h);
    return b;
}

// A row of 24-bit pixels given by their grey levels.
std::unique_ptr<TLxBitmap> GreyRow(const std::vector<int>& levels) {
    auto b = Make24(static_cast<int>(levels.size()), 1);
    for (size_t i = 0; i < levels.size(); ++i) b->SetPixel(static_cast<int>(i), 0, levels[i] * 0x010101);
    return b;
}

std::vector<int> RedRow(const TLxBitmap& b) {
    std::vector<int> r;
    for (int x = 0; x < b.GetWidth(); ++x) r.push_back(GetRValue(b.GetPixel(x, 0)));
    return r;
}

std::vector<uint8_t> Pixels(const TLxBitmap& b) {
    return std::vector<uint8_t>(b.BitmapData->Bits, b.BitmapData->Bits + b.GetImageSize());
}

// A photo-like test card: smooth ramps in red and blue, a hard-edged disc in green.
std::unique_ptr<TLxBitmap> TestCard(int w, int h) {
    auto b = Make24(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int dx = x - w / 2, dy = y - h / 2;
            int g = dx * dx + dy * dy < (w * w) / 16 ? 230 : 20;
            b->SetPixel(x, y, MakeColor(static_cast<uint8_t>(x * 255 / (w - 1)), static_cast<uint8_t>(g), static_cast<uint8_t>(y * 255 / (h - 1))));
        }
    return b;
}

// Odd inside (-1, 1) except for its centre.
float OddFilter(float x) { return x == 0.0f ? 1.0f : std::fabs(x) < 1.0f ? x : 0.0f; }
// Weight sums of either sign.
float NegatedTriangle(float x) { return -TriangleFilter(x); }
float Skewed(float x) { return std::fabs(x) < 1.5f ? x - 0.25f : 0.0f; }

}  // namespace

TEST(Resample, KernelsAtKeyPoints) {
    struct Case {
        TFilterFunction f;
        float x, expected;
    } cases[] = {
        {BoxFilter, 0.0f, 1.0f},          {BoxFilter, 0.5f, 1.0f},          {BoxFilter, -0.5f, 0.0f},
        {TriangleFilter, 0.25f, 0.75f},   {TriangleFilter, -1.0f, 0.0f},    {HermiteFilter, 0.5f, 0.5f},
        {HermiteFilter, 1.0f, 0.0f},      {BellFilter, 0.0f, 0.75f},        {BellFilter, 1.0f, 0.125f},
        {SplineFilter, 0.0f, 2.0f / 3},   {SplineFilter, 1.0f, 1.0f / 6},   {SplineFilter, 2.0f, 0.0f},
        {Lanczos3Filter, 0.0f, 1.0f},     {Lanczos3Filter, 1.0f, 0.0f},     {Lanczos3Filter, 3.0f, 0.0f},
        {MitchellFilter, 0.0f, 8.0f / 9}, {MitchellFilter, 1.0f, 1.0f / 18}, {MitchellFilter, -2.0f, 0.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.f(c.x), c.expected, 1e-6) << "x=" << c.x;
    EXPECT_LT(Lanczos3Filter(1.5f), 0.0f);  // the negative lobes that make clamping necessary
    EXPECT_LT(MitchellFilter(1.5f), 0.0f);
    EXPECT_EQ(FilterSupports[sfBox], 0.5f);
    EXPECT_EQ(FilterSupports[sfLanczos3], 3.0f);
    EXPECT_EQ(FilterFunctions[sfMitchell], &MitchellFilter);
}

TEST(Resample, ContributorsRoundHalvesToEvenAndDropZeros) {
    // 2 -> 513 pixels: scale 512, centres i / 512, triangle weights 256 * (1 - d).
    TContributorList list = BuildContributors(TriangleFilter, 1.0f, 512.0f, 2, 513);
    ASSERT_EQ(list.size(), 513u);
    // i = 1: 255.5 -> 256 and 0.5 -> 0 (left out).
    ASSERT_EQ(list[1].N, 1);
    EXPECT_EQ(list[1].Contributors[0].Weight, 256);
    EXPECT_EQ(list[1].Contributors[0].Pixel, 0);
    // i = 3: 254.5 -> 254 and 1.5 -> 2.
    ASSERT_EQ(list[3].N, 2);
    EXPECT_EQ(list[3].Contributors[0].Weight, 254);
    EXPECT_EQ(list[3].Contributors[1].Weight, 2);
    // The last target pixel sits exactly on the last source pixel.
    ASSERT_EQ(list[512].N, 1);
    EXPECT_EQ(list[512].Contributors[0].Pixel, 1);
}

TEST(Resample, ContributorsReflectAtBothEnds) {
    // Mitchell over a 3-pixel line at scale 1: indices -2..4 reflect to 2 1 | 0 1 2 | 2 1.
    TContributorList list = BuildContributors(MitchellFilter, 2.0f, 1.0f, 3, 3);
    auto pixels = [&](int i) {
        std::vector<int> p;
        for (const TContributor& c : list[i].Contributors) p.push_back(c.Pixel);
        return p;
    };
    EXPECT_EQ(pixels(0), (std::vector<int>{1, 0, 1}));  // j = -1, 0, 1 (|d| = 2 weighs 0)
    EXPECT_EQ(pixels(2), (std::vector<int>{1, 2, 2}));  // j = 1, 2, 3 -> 2 * 3 - 3 - 1
    // A one-pixel line under a wide kernel: every index lands on pixel 0.
    list = BuildContributors(Lanczos3Filter, 3.0f, 5.0f, 1, 5);
    for (const TContributorEntry& e : list)
        for (const TContributor& c : e.Contributors) EXPECT_EQ(c.Pixel, 0);
}

TEST(Resample, ContributorsOfUnusableArguments) {
    // No scale to map with: entries without contributors.
    for (float scale : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        TContributorList list = BuildContributors(MitchellFilter, 2.0f, scale, 5, 3);
        ASSERT_EQ(list.size(), 3u);
        for (const TContributorEntry& e : list) EXPECT_EQ(e.N, 0) << scale;
    }
    // A radius that is no number takes the kernel's support.
    TContributorList nan = BuildContributors(MitchellFilter, std::numeric_limits<float>::quiet_NaN(), 0.4f, 10, 4);
    TContributorList two = BuildContributors(MitchellFilter, 2.0f, 0.4f, 10, 4);
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(nan[i].N, two[i].N);
        for (int k = 0; k < two[i].N; ++k) EXPECT_EQ(nan[i].Contributors[k].Weight, two[i].Contributors[k].Weight);
    }
    EXPECT_TRUE(BuildContributors(MitchellFilter, 2.0f, 1.0f, 0, 4)[0].Contributors.empty());
}

TEST(Resample, OnePixelGrowsToItsColourWithEveryFilter) {
    for (TResamplingFilter f : kFilters) {
        for (auto size : {std::pair<int, int>{3, 3}, {7, 5}}) {
            auto b = Make24(1, 1);
            b->SetPixel(0, 0, 0x123456);
            Stretch(size.first, size.second, f, 0.0f, b.get());
            ASSERT_EQ(b->GetWidth(), size.first);
            ASSERT_EQ(b->GetHeight(), size.second);
            for (int y = 0; y < size.second; ++y)
                for (int x = 0; x < size.first; ++x) ASSERT_EQ(b->GetPixel(x, y), 0x123456) << "filter " << f << " at " << x << "," << y;
        }
    }
}

TEST(Resample, FourToSevenMapsEndsOntoEnds) {
    // Scale (7 - 1) / (4 - 1) = 2: source pixel k lands on target 2k.
    for (TResamplingFilter f : {sfBox, sfTriangle, sfHermite}) {
        auto b = GreyRow({10, 90, 170, 250});
        Stretch(7, 1, f, 0.0f, b.get());
        std::vector<int> row = RedRow(*b);
        ASSERT_EQ(row.size(), 7u);
        EXPECT_EQ(row[0], 10) << f;
        EXPECT_EQ(row[2], 90) << f;
        EXPECT_EQ(row[4], 170) << f;
        EXPECT_EQ(row[6], 250) << f;
    }
    auto b = GreyRow({10, 90, 170, 250});
    Stretch(7, 1, sfTriangle, 0.0f, b.get());
    EXPECT_EQ(RedRow(*b), (std::vector<int>{10, 50, 90, 130, 170, 210, 250}));
}

TEST(Resample, WidthOneUsesThePlainRatio) {
    // 5 -> 1: scale 1/5, box width 2.5 around centre 0; j = -2..2 reflect to 2 1 0 1 2,
    // each weighing round(0.2 * 256) = 51.
    auto b = GreyRow({0, 50, 100, 150, 200});
    Stretch(1, 1, sfBox, 0.0f, b.get());
    ASSERT_EQ(b->GetWidth(), 1);
    EXPECT_EQ(RedRow(*b), (std::vector<int>{(2 * 100 + 2 * 50 + 0) / 5}));
    // A taller image shrunk to one column keeps its rows.
    auto c = TestCard(40, 9);
    Stretch(1, 9, sfTriangle, 0.0f, c.get());
    EXPECT_EQ(c->GetWidth(), 1);
    EXPECT_EQ(c->GetHeight(), 9);
    EXPECT_EQ(GetBValue(c->GetPixel(0, 0)), 0);
    EXPECT_EQ(GetBValue(c->GetPixel(0, 8)), 255);
}

TEST(Resample, LargeShrinkFactorsKeepTheColour) {
    // At 1/1000 the scaled weights round to 0; the pixel must not come out black.
    for (TResamplingFilter f : kFilters) {
        auto b = Make24(1000, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 1000; ++x) b->SetPixel(x, y, 0xC0D0E0);
        Stretch(1, 1, f, 0.0f, b.get());
        EXPECT_EQ(b->GetPixel(0, 0), 0xC0D0E0) << "filter " << f;
    }
    // A ramp shrunk 700 times: each target pixel is close to its neighbourhood's level.
    auto b = Make24(2801, 1);
    for (int x = 0; x < 2801; ++x) b->SetPixel(x, 0, (x * 255 / 2800) * 0x010101);
    Stretch(5, 1, sfMitchell, 0.0f, b.get());
    std::vector<int> row = RedRow(*b);
    for (int i = 1; i < 4; ++i) EXPECT_NEAR(row[i], i * 255 / 4, 3) << i;
}

TEST(Resample, ZeroSizedTargetLeavesAnEmpty24BitBitmap) {
    for (auto size : {std::pair<int, int>{0, 5}, {5, 0}, {0, 0}}) {
        auto b = std::make_unique<TLxBitmap>();
        b->SetSize(4, 4);  // 32-bit
        Stretch(size.first, size.second, sfMitchell, 0.0f, b.get());
        EXPECT_TRUE(b->GetEmpty());
        EXPECT_EQ(b->GetPixelFormat(), pf24bit);
    }
}

TEST(Resample, NegativeTargetSizeIsRefusedAndSourceKept) {
    auto b = TestCard(8, 8);
    std::vector<uint8_t> before = Pixels(*b);
    EXPECT_THROW(Stretch(-1, 4, sfBox, 0.0f, b.get()), EZelBitMapError);
    EXPECT_EQ(Pixels(*b), before);
}

TEST(Resample, SharpEdgesClampForLanczosAndMitchell) {
    // A step from black to white enlarged: the negative lobes overshoot on both
    // sides; the results must clamp instead of wrapping round.
    const std::vector<int> step = {0, 0, 0, 0, 255, 255, 255, 255};
    for (TResamplingFilter f : {sfLanczos3, sfMitchell}) {
        auto b = GreyRow(step);
        Stretch(29, 1, f, 0.0f, b.get());
        std::vector<int> row = RedRow(*b);
        // The unclamped values, from the contributor lists.
        TContributorList list = BuildContributors(FilterFunctions[f], FilterSupports[f], 4.0f, 8, 29);
        bool under = false, over = false;
        for (size_t i = 0; i < row.size(); ++i) {
            int64_t w = 0, s = 0;
            for (const TContributor& c : list[i].Contributors) {
                w += c.Weight;
                s += static_cast<int64_t>(c.Weight) * step[c.Pixel];
            }
            ASSERT_NE(w, 0);
            int64_t v = s / w;
            under |= v < 0;
            over |= v > 255;
            EXPECT_EQ(row[i], v < 0 ? 0 : v > 255 ? 255 : v) << "filter " << f << " pixel " << i;
        }
        EXPECT_TRUE(under && over) << "filter " << f << " should ring past both ends";
    }
}

TEST(Resample, ZeroWeightSumShiftsAndClampsNegativeToZero) {
    // An odd kernel (1 at 0) at scale 2: between two source pixels the weights are
    // +128 and -128, summing to 0, so the channel is (128 * left - 128 * right) >> 8,
    // clamped; on a source pixel it is that pixel. The one-row second pass keeps it.
    auto src = GreyRow({200, 50, 10});
    auto dst = Make24(5, 1);
    DoStretch(OddFilter, src.get(), dst.get(), 1.0f);
    EXPECT_EQ(RedRow(*dst), (std::vector<int>{200, 75, 50, 20, 10}));
    src = GreyRow({10, 50, 200});
    DoStretch(OddFilter, src.get(), dst.get(), 1.0f);
    EXPECT_EQ(RedRow(*dst), (std::vector<int>{10, 0, 50, 0, 200}));  // negative sums: 0, not 255
}

TEST(Resample, EightBitSourceEndsAs24BitKeepingItsPalette) {
    auto b = std::make_unique<TLxBitmap>();
    b->SetPixelFormat(pf8bit);
    const TColor pal[3] = {0x0000FF, 0x00FF00, 0xFF0000};
    b->SetPalette(pal, 3, false, 3);
    b->SetSize(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) b->GetScanLine(y)[x] = static_cast<uint8_t>((x + y) % 3);
    b->SetTransparentColor(0x00FF00);
    Stretch(8, 8, sfBox, 0.0f, b.get());
    EXPECT_EQ(b->GetPixelFormat(), pf24bit);
    EXPECT_EQ(b->GetWidth(), 8);
    EXPECT_EQ(b->PaletteCount, 3);
    EXPECT_EQ(b->Palette[0], 0x0000FF);
    EXPECT_EQ(b->Palette[2], 0xFF0000);
    EXPECT_FALSE(b->GetTransparent());
    // The box filter only picks source pixels: their colours, not their indices.
    EXPECT_EQ(b->GetPixel(0, 0), 0x0000FF);
    EXPECT_EQ(b->GetPixel(7, 7), pal[(3 + 3) % 3]);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            TColor c = b->GetPixel(x, y);
            EXPECT_TRUE(c == pal[0] || c == pal[1] || c == pal[2]) << x << "," << y << " " << c;
        }
}

TEST(Resample, EveryFilterFollowsSmoothRampsInBothDirections) {
    // Red rises with x, blue with y: away from the borders every filter reproduces
    // the ramp at the mapped position within a few levels, in either direction.
    const int sw = 64, sh = 48;
    for (TResamplingFilter f : kFilters) {
        for (auto size : {std::pair<int, int>{31, 23}, {127, 101}}) {
            auto b = TestCard(sw, sh);
            Stretch(size.first, size.second, f, 0.0f, b.get());
            const double xs = double(sw - 1) / (size.first - 1), ys = double(sh - 1) / (size.second - 1);
            for (int y = size.second / 8; y < size.second * 7 / 8; ++y)
                for (int x = size.first / 8; x < size.first * 7 / 8; ++x) {
                    TColor c = b->GetPixel(x, y);
                    ASSERT_NEAR(GetRValue(c), x * xs * 255 / (sw - 1), 5.0) << "filter " << f << " at " << x << "," << y;
                    ASSERT_NEAR(GetBValue(c), y * ys * 255 / (sh - 1), 5.0) << "filter " << f << " at " << x << "," << y;
                }
        }
    }
}

// The two passes written plainly: contributor lists, 64-bit sums, S div W.
std::unique_ptr<TLxBitmap> ReferenceStretch(const TLxBitmap& src, int tw, int th, TFilterFunction f, float radius) {
    const int sw = src.GetWidth(), sh = src.GetHeight();
    auto scale = [](int t, int s) { return (s == 1 || t == 1) ? float(t) / float(s) : float(t - 1) / float(s - 1); };
    auto weighted = [](const TContributorEntry& e, auto channel) {
        int64_t w = 0, sum = 0;
        for (const TContributor& c : e.Contributors) {
            w += c.Weight;
            sum += int64_t(c.Weight) * channel(c.Pixel);
        }
        int64_t v = w != 0 ? sum / w : (sum < 0 ? 0 : sum >> 8);
        return int(v < 0 ? 0 : v > 255 ? 255 : v);
    };
    std::vector<std::vector<TColor>> work(sh, std::vector<TColor>(tw));
    TContributorList cols = BuildContributors(f, radius, scale(tw, sw), sw, tw);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < tw; ++x) {
            int r = weighted(cols[x], [&](int p) { return GetRValue(src.GetPixel(p, y)); });
            int g = weighted(cols[x], [&](int p) { return GetGValue(src.GetPixel(p, y)); });
            int b = weighted(cols[x], [&](int p) { return GetBValue(src.GetPixel(p, y)); });
            work[y][x] = MakeColor(uint8_t(r), uint8_t(g), uint8_t(b));
        }
    auto out = Make24(tw, th);
    TContributorList rows = BuildContributors(f, radius, scale(th, sh), sh, th);
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x) {
            int r = weighted(rows[y], [&](int p) { return GetRValue(work[p][x]); });
            int g = weighted(rows[y], [&](int p) { return GetGValue(work[p][x]); });
            int b = weighted(rows[y], [&](int p) { return GetBValue(work[p][x]); });
            out->SetPixel(x, y, MakeColor(uint8_t(r), uint8_t(g), uint8_t(b)));
        }
    return out;
}

TEST(Resample, PassesMatchAPlainModel) {
    // Noise with hard edges, every filter, shrinking and enlarging, wide and narrow
    // radii, and kernels whose weight sums are 0 or negative.
    auto src = Make24(23, 17);
    uint32_t seed = 7;
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x) {
            seed = seed * 1664525u + 1013904223u;
            src->SetPixel(x, y, static_cast<TColor>((seed >> 8) & 0xFFFFFF) | ((x / 5 + y / 4) % 2 ? 0xF0F0F0 : 0));
        }
    struct Case {
        TFilterFunction f;
        float radius;
    } filters[] = {{BoxFilter, 0.5f},      {TriangleFilter, 1.0f}, {HermiteFilter, 1.0f},  {BellFilter, 1.5f},
                   {SplineFilter, 2.0f},   {Lanczos3Filter, 3.0f}, {MitchellFilter, 2.0f}, {MitchellFilter, 0.8f},
                   {Lanczos3Filter, 1.3f}, {OddFilter, 1.0f},      {NegatedTriangle, 1.0f}, {Skewed, 1.5f}};
    const std::pair<int, int> sizes[] = {{46, 34}, {11, 8}, {3, 40}, {1, 1}, {60, 5}, {23, 17}};
    for (const Case& c : filters)
        for (auto size : sizes) {
            auto dst = Make24(size.first, size.second);
            DoStretch(c.f, src.get(), dst.get(), c.radius);
            auto ref = ReferenceStretch(*src, size.first, size.second, c.f, c.radius);
            ASSERT_EQ(Pixels(*dst), Pixels(*ref)) << "radius " << c.radius << " to " << size.first << " x " << size.second;
        }
}

TEST(Resample, RadiusDecisions) {
    auto reference = TestCard(30, 20);
    Stretch(45, 13, sfMitchell, 0.0f, reference.get());
    const std::vector<uint8_t> expected = Pixels(*reference);
    // Negative or non-finite radii take the default support; radii past the support
    // add only zero weights.
    for (float r : {-1.0f, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN(), 2.0f, 50.0f, 1e30f}) {
        auto b = TestCard(30, 20);
        Stretch(45, 13, sfMitchell, r, b.get());
        EXPECT_EQ(Pixels(*b), expected) << "radius " << r;
    }
    // A radius below the support gathers more taps than 2R + 1 on either side of a
    // centre: still in bounds, and a flat image stays flat.
    for (TResamplingFilter f : kFilters) {
        auto b = Make24(9, 7);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) b->SetPixel(x, y, 0x405060);
        Stretch(20, 3, f, 0.7f, b.get());
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 20; ++x) ASSERT_EQ(b->GetPixel(x, y), 0x405060) << "filter " << f;
    }
}

TEST(Resample, RefusesOtherFormatsAndUnknownFilters) {
    auto src = Make24(4, 4);
    TLxBitmap target;  // 32-bit
    target.SetSize(2, 2);
    EXPECT_THROW(DoStretch(MitchellFilter, src.get(), &target, 2.0f), EZelBitMapError);
    EXPECT_THROW(Stretch(2, 2, static_cast<TResamplingFilter>(7), 0.0f, src.get()), EZelBitMapError);
    EXPECT_EQ(src->GetWidth(), 4);
}

TEST(Resample, ThreadsResizeIndependently) {
    auto expectedFor = [](int w, int h) {
        auto b = TestCard(50, 40);
        Stretch(w, h, sfLanczos3, 0.0f, b.get());
        return Pixels(*b);
    };
    const std::vector<uint8_t> a = expectedFor(77, 61), b = expectedFor(23, 17);
    std::vector<std::thread> threads;
    std::vector<int> ok(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            bool same = true;
            for (int i = 0; i < 5; ++i) {
                auto bm = TestCard(50, 40);
                bool big = (t + i) % 2 == 0;
                Stretch(big ? 77 : 23, big ? 61 : 17, sfLanczos3, 0.0f, bm.get());
                same &= Pixels(*bm) == (big ? a : b);
            }
            ok[t] = same;
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_TRUE(ok[t]) << "thread " << t;
}
