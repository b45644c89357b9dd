#include "core/drawing.h"

#include <utility>

#include "core/canvas.h"

namespace lx {

// The decision values are kept in 64 bits so that far-apart end points or huge
// radii cannot overflow; every coordinate handed to the canvas is a 32-bit value.

namespace {
class Plotter {
public:
    Plotter(TLxBitmapCanvas* canvas, TColor color) : canvas_(canvas), color_(color) {}
    void operator()(int64_t x, int64_t y) const { canvas_->SetPixels(static_cast<int32_t>(x), static_cast<int32_t>(y), color_); }

private:
    TLxBitmapCanvas* canvas_;
    TColor color_;
};
}  // namespace

void DrawLine(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TLxBitmapCanvas* canvas, TColor color) {
    if (!canvas) return;
    const Plotter plot(canvas, color);
    int64_t x1 = X1, y1 = Y1, x2 = X2, y2 = Y2;
    if (x2 < x1) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const int64_t dx = x2 - x1, dy = y2 - y1;

    if (dx == 0) {  // vertical, or a single point: both ends
        if (y2 < y1) std::swap(y1, y2);
        for (int64_t y = y1; y <= y2; ++y) plot(x1, y);
        return;
    }
    if (dy == 0) {  // horizontal: the right-hand end is left out
        for (int64_t x = x1; x < x2; ++x) plot(x, y1);
        return;
    }

    // Steps along the major axis from (major, minor) over count + 1 points.
    auto run = [&](bool majorIsX, int64_t major, int64_t minor, int64_t count, int64_t s, int64_t d, int64_t e, int64_t ne) {
        for (int64_t k = 0; k <= count; ++k) {
            if (majorIsX) plot(major, minor);
            else plot(minor, major);
            if (d < 0) {
                d += e;
            } else {
                d += ne;
                minor += s;
            }
            ++major;
        }
    };

    if (dy > 0) {
        if (dy < dx) run(true, x1, y1, dx, +1, 2 * dy - dx, 2 * dy, 2 * (dy - dx));
        else if (dy == dx) run(true, x1, y1, dx, +1, dx, 2 * dx, 0);
        else run(false, y1, x1, dy, +1, 2 * dx - dy, 2 * dx, 2 * (dx - dy));
    } else {
        const int64_t ady = -dy;
        if (ady < dx) run(true, x1, y1, dx, -1, 2 * ady - dx, 2 * ady, 2 * (ady - dx));
        else if (ady == dx) run(true, x1, y1, dx, -1, dx, 2 * dx, 0);
        else run(false, y2, x2, ady, -1, 2 * dx + dy, 2 * dx, 2 * (dx + dy));  // upward from the lower y
    }
}

void DrawCircle(int32_t X, int32_t Y, int32_t radius, TLxBitmapCanvas* canvas, TColor color) {
    if (!canvas) return;
    const Plotter plot(canvas, color);
    const int64_t cx = X, cy = Y;
    auto eight = [&](int64_t x, int64_t y) {
        plot(cx + x, cy + y);
        plot(cx - x, cy + y);
        plot(cx + x, cy - y);
        plot(cx - x, cy - y);
        plot(cx + y, cy + x);
        plot(cx - y, cy + x);
        plot(cx + y, cy - x);
        plot(cx - y, cy - x);
    };
    int64_t x = 0, y = radius, d = 3 - 2 * static_cast<int64_t>(radius);
    while (x < y) {
        eight(x, y);
        if (d < 0) {
            d += 4 * x + 6;
        } else {
            d += 4 * (x - y) + 10;
            --y;
        }
        ++x;
    }
    if (x == y) eight(x, y);
}

void DrawEllipse(int32_t X, int32_t Y, int32_t radiusX, int32_t radiusY, TLxBitmapCanvas* canvas, TColor color) {
    if (!canvas) return;
    const Plotter plot(canvas, color);
    const int64_t cx = X, cy = Y;
    auto four = [&](__int128 x, __int128 y) {
        const int64_t px = static_cast<int64_t>(x), py = static_cast<int64_t>(y);
        plot(cx + px, cy + py);
        plot(cx - px, cy + py);
        plot(cx - px, cy - py);
        plot(cx + px, cy - py);
    };
    // Radius products reach past 64 bits for radii of a few million.
    using Wide = __int128;
    const Wide rx = radiusX, ry = radiusY;
    // With both radii 0 neither region's stop values ever move apart: the
    // ellipse is its centre.
    if (rx == 0 && ry == 0) {
        four(0, 0);
        return;
    }
    const Wide a2 = 2 * rx * rx, b2 = 2 * ry * ry;

    // Steep part.
    {
        Wide x = rx, y = 0;
        Wide xChange = ry * ry * (1 - 2 * rx), yChange = rx * rx, error = 0;
        Wide stopX = b2 * rx, stopY = 0;
        while (stopX >= stopY) {
            four(x, y);
            ++y;
            stopY += a2;
            error += yChange;
            yChange += a2;
            if (2 * error + xChange > 0) {
                --x;
                stopX -= b2;
                error += xChange;
                xChange += b2;
            }
        }
    }
    // Flat part.
    {
        Wide x = 0, y = ry;
        Wide xChange = ry * ry, yChange = rx * rx * (1 - 2 * ry), error = 0;
        Wide stopX = 0, stopY = a2 * ry;
        while (stopY >= stopX) {
            four(x, y);
            ++x;
            stopX += b2;
            error += xChange;
            xChange += b2;
            if (2 * error + yChange > 0) {
                --y;
                stopY -= a2;
                error += yChange;
                yChange += a2;
            }
        }
    }
}

}  // namespace lx
