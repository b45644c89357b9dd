// Resampling: resizes a bitmap with one of seven reconstruction filters in two
// separable integer passes (rows, then columns) over 24-bit pixels.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/lxbitmap.h"

namespace lx {

enum TResamplingFilter { sfBox, sfTriangle, sfHermite, sfBell, sfSpline, sfLanczos3, sfMitchell };

using TFilterFunction = float (*)(float);

// One source pixel's share of a target pixel: the filter value scaled by 256.
struct TContributor {
    int32_t Weight;
    int32_t Pixel;  // source index, reflected into the line
};
using TContributors = std::vector<TContributor>;

struct TContributorEntry {
    int32_t N = 0;  // contributors in use
    TContributors Contributors;
};
// One entry per target column (first pass) or target row (second pass).
using TContributorList = std::vector<TContributorEntry>;

// The module's pixel records, kept in its own namespace: other modules declare
// records of the same names with other members.
namespace resample {
#pragma pack(push, 1)
struct TBGR {
    uint8_t B, G, R;
};
struct TBGRA {
    uint8_t B, G, R, A;
};
struct TRGB {
    uint8_t R, G, B;
};
struct TRGBA {
    uint8_t R, G, B, A;
};
struct TRGBInt {
    int32_t R, G, B;
};
struct TRGBWord {
    uint16_t R, G, B;
};
struct TRGBAWord {
    uint16_t R, G, B, A;
};
#pragma pack(pop)
using PBGR = TBGR*;
using PBGRA = TBGRA*;
using PRGB = TRGB*;
using PRGBA = TRGBA*;
using PRGBInt = TRGBInt*;
using PRGBWord = TRGBWord*;
using PRGBAWord = TRGBAWord*;
using TPixelArray = TBGR*;  // a row of 24-bit pixels
}  // namespace resample

// The kernels.
float BoxFilter(float x);
float TriangleFilter(float x);
float HermiteFilter(float x);
float BellFilter(float x);
float SplineFilter(float x);
float Lanczos3Filter(float x);
float MitchellFilter(float x);

// Kernel and default support (radius) of each filter.
extern const std::array<TFilterFunction, 7> FilterFunctions;
extern const std::array<float, 7> FilterSupports;

// The contributor list of a line of targetSize pixels taken from sourceSize pixels
// at the given scale: weights scaled by 256 (halves rounded to even), zero weights
// left out, source indices reflected at the line's ends.
TContributorList BuildContributors(TFilterFunction filter, float radius, float scale, int32_t sourceSize, int32_t targetSize);

// Resizes Source in place to newWidth x newHeight; the result has 24 bits per pixel.
// A radius of 0, below 0 or not a finite number takes the filter's default support.
void Stretch(int32_t newWidth, int32_t newHeight, TResamplingFilter filter, float radius, TLxBitmap* source);

// Resamples a 24-bit Source into a 24-bit Target whose size is already set.
void DoStretch(TFilterFunction filter, TLxBitmap* source, TLxBitmap* target, float radius);

}  // namespace lx
