/*
 * Tests the line, circle and ellipse routines by drawing through a canvas whose 24-bit store logs
 * each SetPixel call before plotting it. Recorder builds that bitmap. Each test compares the
 * logged points, in order or as a set, either with exact expectations or with geometric bounds.
 * The off-bitmap tests rely on the log entry being written before the store's own SetPixel throws,
 * so the refused point is the last entry and earlier pixels stay drawn.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/canvas.h"
#include "core/drawing.h"

using namespace lx;

namespace {

using Point = std::pair<int, int>;
using Points = std::vector<Point>;

// A 24-bit store that records every SetPixel call, in order, before it runs.
class RecordingStore : public TBitmapData24 {
public:
    RecordingStore(TLxBitmap* owner, Points* log) : TBitmapData24(owner), log_(log) {}
    void SetPixel(int32_t x, int32_t y, TColor color) override {
        // The coordinate is logged before delegating, so a point that makes the base SetPixel
        // throw is still recorded.
        log_->push_back({x, y});
        TBitmapData24::SetPixel(x, y, color);
    }

private:
    Points* log_;
};

struct Recorder {
    TCanvasLxBitmap bitmap;
    Points log;
    Recorder(int w, int h) {
        // The recording store replaces the bitmap's store before SetSize, so the size is applied
        // to it and every later plot goes through it.
        bitmap.BitmapData = std::make_unique<RecordingStore>(&bitmap, &log);
        bitmap.SetSize(w, h);
    }
    TLxBitmapCanvas* canvas() { return bitmap.Canvas.get(); }
    // set() drops both order and duplicates, for checks where a point plotted twice does not
    // matter.
    std::set<Point> set() const { return std::set<Point>(log.begin(), log.end()); }
};

}  // namespace

// Expectations are in plotting order. Horizontal lines leave out the right end, and all other
// lines include both ends. Swapping the end points gives the same sequence. Steep lines run from
// the lower y, and gentle or diagonal ones run from the left.
TEST(DrawLine, PlotsTheseEndPoints) {
    struct Case {
        int x1, y1, x2, y2;
        Points expected;  // in plotting order
    } cases[] = {
        {0, 0, 3, 0, {{0, 0}, {1, 0}, {2, 0}}},  // horizontal: right end left out
        {3, 0, 0, 0, {{0, 0}, {1, 0}, {2, 0}}},
        {0, 0, 0, 3, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}},  // vertical: both ends
        {0, 3, 0, 0, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}},
        {2, 2, 2, 2, {{2, 2}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {0, 3, 1, 0, {{1, 0}, {1, 1}, {0, 2}, {0, 3}}},          // steep, falling: from the lower y
        {0, 0, 4, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}},  // gentle, rising
        {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},          // steep, rising
        {0, 1, 4, 0, {{0, 1}, {1, 1}, {2, 0}, {3, 0}, {4, 0}}},  // gentle, falling
        {3, 0, 0, 3, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}},          // diagonal, falling
    };
    for (const Case& c : cases) {
        Recorder r(8, 8);
        DrawLine(c.x1, c.y1, c.x2, c.y2, r.canvas(), 0xFFFFFF);
        EXPECT_EQ(r.log, c.expected) << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2;
    }
}

TEST(DrawLine, LongLinesStayWithinHalfAPixel) {
    const int ends[][4] = {{0, 0, 99, 37}, {99, 0, 0, 37}, {5, 0, 40, 99}, {40, 0, 5, 99}, {0, 60, 99, 59}};
    for (const auto& e : ends) {
        Recorder r(100, 100);
        DrawLine(e[0], e[1], e[2], e[3], r.canvas(), 0xFFFFFF);
        const double len = std::hypot(e[2] - e[0], e[3] - e[1]);
        for (const Point& p : r.log) {
            // Distance of every point from the ideal line.
            double d = std::fabs((e[3] - e[1]) * (p.first - e[0]) - (e[2] - e[0]) * (p.second - e[1])) / len;
            EXPECT_LE(d, 0.5 + 1e-9) << p.first << "," << p.second;
        }
        // There is one point per step along the longer axis, both ends included, so 0,0 to 99,37
        // gives 100 points.
        EXPECT_EQ(r.log.size(), static_cast<size_t>(std::max(std::abs(e[2] - e[0]), std::abs(e[3] - e[1])) + 1));
    }
}

TEST(DrawCircle, SmallRadii) {
    Recorder r(5, 5);
    DrawCircle(2, 2, 1, r.canvas(), 0xFFFFFF);
    EXPECT_EQ(r.log.size(), 8u);  // each axis point twice
    EXPECT_EQ(r.set(), (std::set<Point>{{1, 2}, {3, 2}, {2, 1}, {2, 3}}));

    // A zero radius still plots the centre, while a negative one plots nothing at all.
    Recorder zero(5, 5);
    DrawCircle(2, 2, 0, zero.canvas(), 0xFFFFFF);
    EXPECT_EQ(zero.set(), (std::set<Point>{{2, 2}}));

    Recorder negative(5, 5);
    DrawCircle(2, 2, -3, negative.canvas(), 0xFFFFFF);
    EXPECT_TRUE(negative.log.empty());
}

TEST(DrawCircle, OutlineIsSymmetricAndOnTheRadius) {
    for (int radius : {2, 5, 17, 40}) {
        Recorder r(100, 100);
        DrawCircle(50, 50, radius, r.canvas(), 0xFFFFFF);
        std::set<Point> s = r.set();
        for (const Point& p : s) {
            int x = p.first - 50, y = p.second - 50;
            EXPECT_NEAR(std::hypot(x, y), radius, 0.75) << radius;
            // Every point's mirror images across both axes and the diagonal must also be plotted,
            // and each point must lie within 0.75 of the radius.
            for (Point q : {Point{-x, y}, Point{x, -y}, Point{y, x}}) EXPECT_TRUE(s.count({q.first + 50, q.second + 50}));
        }
    }
}

TEST(DrawCircle, StopsAtTheFirstPointOffTheBitmap) {
    Recorder r(10, 10);
    try {
        DrawCircle(2, 5, 3, r.canvas(), 0x0000FF);
        FAIL() << "no range error";
    } catch (const EZelBitMapError& e) {
        // The first step plots (2, 8), (2, 8), (2, 2), (2, 2), then (5, 5) and (-1, 5).
        EXPECT_STREQ(e.what(), "Pixel coordinates out of range: X=-1 Y=5");
    }
    EXPECT_EQ(r.log.back(), Point(-1, 5));
    EXPECT_EQ(r.log.size(), 6u);
    // What was plotted before the error stays.
    EXPECT_EQ(r.bitmap.GetPixel(2, 8), 0x0000FF);
    EXPECT_EQ(r.bitmap.GetPixel(5, 5), 0x0000FF);
    // (8, 5) is never plotted, so it still holds 0.
    EXPECT_EQ(r.bitmap.GetPixel(8, 5), 0);
}

TEST(DrawEllipse, SmallEllipse) {
    Recorder r(9, 9);
    DrawEllipse(4, 4, 3, 2, r.canvas(), 0xFFFFFF);
    // The four points of a step come in the order (+,+), (-,+), (-,-), (+,-).
    ASSERT_GE(r.log.size(), 4u);
    // The first plot is the right end of the horizontal axis, (4 + 3, 4), and its mirror (4 - 3,
    // 4) follows.
    EXPECT_EQ(r.log[0], Point(7, 4));
    EXPECT_EQ(r.log[1], Point(1, 4));
    // The points in the lower-right quadrant, shifted to offsets from the centre, must be exactly
    // this set for radii 3 and 2.
    std::set<Point> quadrant;
    for (const Point& p : r.log)
        if (p.first >= 4 && p.second >= 4) quadrant.insert({p.first - 4, p.second - 4});
    EXPECT_EQ(quadrant, (std::set<Point>{{0, 2}, {1, 2}, {2, 1}, {3, 0}, {3, 1}}));
}

TEST(DrawEllipse, DegenerateRadii) {
    Recorder centre(5, 5);
    DrawEllipse(2, 2, 0, 0, centre.canvas(), 0xFFFFFF);  // both 0: the centre, and no endless run
    EXPECT_EQ(centre.set(), (std::set<Point>{{2, 2}}));

    Recorder none(5, 5);
    DrawEllipse(2, 2, -2, -2, none.canvas(), 0xFFFFFF);
    EXPECT_TRUE(none.log.empty());
}

TEST(DrawEllipse, LargeRadiiKeepTheirShape) {
    // Radius products of these sizes leave 32 bits; the outline must still lie on
    // the ellipse.
    for (auto radii : {std::pair<int, int>{1500, 1500}, {1000, 600}, {300, 1400}}) {
        Recorder r(3002, 3002);
        DrawEllipse(1501, 1501, radii.first, radii.second, r.canvas(), 0xFFFFFF);
        // More points than twice the longer radius shows that the outline went all the way round.
        ASSERT_GT(r.log.size(), static_cast<size_t>(2 * std::max(radii.first, radii.second)));
        double worst = 0;
        for (const Point& p : r.log) {
            double x = p.first - 1501, y = p.second - 1501;
            double nx = x / radii.first, ny = y / radii.second;
            // Distance to the outline, approximately: the normalised error times the
            // local radius.
            worst = std::max(worst, std::fabs(std::sqrt(nx * nx + ny * ny) - 1) * std::min(radii.first, radii.second));
        }
        EXPECT_LT(worst, 1.0) << radii.first << " x " << radii.second;
    }
}

TEST(DrawEllipse, StopsAtTheFirstPointOffTheBitmap) {
    Recorder r(10, 10);
    EXPECT_THROW(DrawEllipse(8, 5, 3, 2, r.canvas(), 0xFFFFFF), EZelBitMapError);
    // Centre 8 plus radius 3 puts the first point at x = 11 on a 10-wide bitmap, so drawing stops
    // after one logged plot.
    EXPECT_EQ(r.log.back(), Point(11, 5));
    EXPECT_EQ(r.log.size(), 1u);
}
