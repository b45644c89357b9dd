// Outline primitives: line, circle and ellipse, rasterised with integer
// incremental arithmetic and plotted one pixel at a time through a canvas's
// pixel setter. They do not clip: a point outside the bitmap raises the pixel
// store's range error, and the points plotted before it stay.
#pragma once

#include <cstdint>

#include "core/lxbitmap.h"

namespace lx {

class TLxBitmapCanvas;

// A line from (x1, y1) to (x2, y2). Both end points are drawn, except that a
// horizontal line leaves out its right-hand end.
void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TLxBitmapCanvas* canvas, TColor color);
// The outline of a circle (midpoint algorithm, eight-way symmetric).
void DrawCircle(int32_t x, int32_t y, int32_t radius, TLxBitmapCanvas* canvas, TColor color);
// The outline of an axis-aligned ellipse (two regions, four-way symmetric).
void DrawEllipse(int32_t x, int32_t y, int32_t radiusX, int32_t radiusY, TLxBitmapCanvas* canvas, TColor color);

}  // namespace lx
