#include "codecs/jpeg/jpegencoderdataunit.h"

#include <cmath>
#include <string>

#include "base/format.h"
#include "base/trace.h"

namespace lx {

void TJpegEncoderQuantizationTable::BuildScaledTable() {
    const double pi = 3.14159265358979323846;
    double s[8];
    s[0] = 1.0;
    for (int k = 1; k < 8; ++k) s[k] = std::sqrt(2.0) * std::cos(k * pi / 16);
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            double k = 1.0 / (8.0 * s[u] * s[v]);
            ScaledMultipliers[8 * u + v] = k / Values[8 * u + v];
        }
}

void TJpegEncoderQuantizationTable::PrintDataUnit(const uint8_t samples[64]) const {
    TraceLine("{ Data Unit");
    for (int r = 0; r < 8; ++r) {
        std::string line;
        for (int c = 0; c < 8; ++c) line += Format(" %4d", samples[8 * r + c]);
        TraceLine(line);
    }
    TraceLine("}");
}

void TJpegEncoderQuantizationTable::PrintCoefficientBlock(const int16_t block[64]) const {
    TraceLine("{ Coefficient Block");
    std::string line;
    for (int i = 0; i < 64; ++i) line += Format(" %d", block[i]);
    TraceLine(line);
    TraceLine("}");
}

namespace {

inline void Pass(double x0, double x1, double x2, double x3, double x4, double x5, double x6, double x7, double o[8]) {
    double t0 = x0 + x7, t7 = x0 - x7, t1 = x1 + x6, t6 = x1 - x6, t2 = x2 + x5, t5 = x2 - x5, t3 = x3 + x4, t4 = x3 - x4;
    double t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
    o[0] = t10 + t11;
    o[4] = t10 - t11;
    double z1 = (t12 + t13) * 0.707106781;
    o[2] = t13 + z1;
    o[6] = t13 - z1;
    double p = t4 + t5, q = t5 + t6, r = t6 + t7;
    double z5 = 0.707106781 * (p + r);
    double z3 = 0.707106781 * q;
    double z2 = 1.306562965 * (z5 - r);
    double z4 = 0.541196100 * (r + z5);
    double z11 = t7 + z3, z13 = t7 - z3;
    o[5] = z13 + z2;
    o[3] = z13 - z2;
    o[1] = z11 + z4;
    o[7] = z11 - z4;
}

}  // namespace

void ForwardDct(const uint8_t samples[64], const TJpegEncoderQuantizationTable& table, int16_t block[64]) {
    double work[64];
    for (int c = 0; c < 8; ++c) {
        double o[8];
        const uint8_t* s = samples + c;
        // The level shift: pair sums lose 256, differences are unchanged.
        Pass(s[0] - 128.0, s[8] - 128.0, s[16] - 128.0, s[24] - 128.0, s[32] - 128.0, s[40] - 128.0, s[48] - 128.0,
             s[56] - 128.0, o);
        for (int k = 0; k < 8; ++k) work[8 * k + c] = o[k];
    }
    for (int r = 0; r < 8; ++r) {
        double o[8];
        const double* w = work + 8 * r;
        Pass(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], o);
        for (int k = 0; k < 8; ++k) {
            double v = o[k] * table.ScaledMultipliers[8 * r + k];
            // Floor(v + 0.5) without a library call: truncate, then step down for negatives.
            double t = v + 0.5;
            int32_t i = static_cast<int32_t>(t);
            if (static_cast<double>(i) > t) --i;
            block[8 * r + k] = static_cast<int16_t>(i);
        }
    }
}

}  // namespace lx
