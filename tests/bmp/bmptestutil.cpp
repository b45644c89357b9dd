#include "bmptestutil.h"

#include <cstdlib>
#include <sstream>

#include "../common/testutil.h"

namespace lx::bmptest {

bool HaveImageMagick() { return test::FileExists("/usr/bin/convert") && test::HaveProgram("/usr/bin/convert"); }

bool ImageMagickDecode(const std::string& path, TRgbaImage& out) {
    if (!HaveImageMagick()) return false;
    std::string pam;
    if (test::Run("/usr/bin/convert '" + path + "[0]' -depth 8 pam:- 2>/dev/null", &pam) != 0) return false;
    // PAM header: lines up to ENDHDR.
    size_t end = pam.find("ENDHDR\n");
    if (end == std::string::npos) return false;
    std::istringstream header(pam.substr(0, end));
    std::string key;
    int depth = 0;
    while (header >> key) {
        if (key == "WIDTH") header >> out.Width;
        else if (key == "HEIGHT") header >> out.Height;
        else if (key == "DEPTH") header >> depth;
        else if (key == "MAXVAL" || key == "TUPLTYPE" || key == "P7") header.ignore(1000, '\n');
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pam.data()) + end + 7;
    size_t n = static_cast<size_t>(out.Width) * out.Height;
    if (depth < 1 || pam.size() < end + 7 + n * depth) return false;
    out.Rgba.assign(n * 4, 255);
    for (size_t i = 0; i < n; ++i, p += depth) {
        if (depth >= 3) {
            for (int c = 0; c < 3; ++c) out.Rgba[4 * i + c] = p[c];
            if (depth == 4) out.Rgba[4 * i + 3] = p[3];
        } else {
            out.Rgba[4 * i] = out.Rgba[4 * i + 1] = out.Rgba[4 * i + 2] = p[0];
            if (depth == 2) out.Rgba[4 * i + 3] = p[1];
        }
    }
    return true;
}

TRgbaImage ToRgba(TLxBitmap& image, bool withAlpha) {
    TRgbaImage out;
    out.Width = image.GetWidth();
    out.Height = image.GetHeight();
    out.Rgba.resize(static_cast<size_t>(out.Width) * out.Height * 4);
    for (int y = 0; y < out.Height; ++y)
        for (int x = 0; x < out.Width; ++x) {
            TColor c = image.GetPixel(x, y);
            uint8_t* p = &out.Rgba[(static_cast<size_t>(y) * out.Width + x) * 4];
            p[0] = GetRValue(c);
            p[1] = GetGValue(c);
            p[2] = GetBValue(c);
            p[3] = 255;
            if (withAlpha && image.GetPixelFormat() == pf32bit) p[3] = image.GetScanLine(y)[x * 4 + 3];
        }
    return out;
}

std::string CompareRgb(const TRgbaImage& e, const TRgbaImage& a, int tolerance) {
    std::ostringstream s;
    if (e.Width != a.Width || e.Height != a.Height) {
        s << "size " << a.Width << "x" << a.Height << ", expected " << e.Width << "x" << e.Height;
        return s.str();
    }
    for (size_t i = 0; i < e.Rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            if (std::abs(e.Rgba[i + c] - a.Rgba[i + c]) > tolerance) {
                size_t px = i / 4;
                s << "pixel (" << px % e.Width << "," << px / e.Width << ") channel " << c << ": " << int(a.Rgba[i + c]) << ", expected "
                  << int(e.Rgba[i + c]);
                return s.str();
            }
    return "";
}

void DecodeBytes(const std::vector<uint8_t>& bytes, TLxBitmap& image) {
    TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
    TBmpDecoder decoder;
    decoder.ReadImage(stream, &image);
}

TBmpBuilder& TBmpBuilder::GreyTable(int n) {
    Table.clear();
    for (int i = 0; i < n; ++i) {
        uint8_t v = static_cast<uint8_t>(n <= 16 ? i * 17 : i);
        Table.insert(Table.end(), {v, v, v, 0});
    }
    return *this;
}

std::vector<uint8_t> TBmpBuilder::Build() const {
    std::vector<uint8_t> out(14 + 40);
    const uint32_t headerBytes = HeaderSize == 12 ? 12 : static_cast<uint32_t>(40 + HeaderTail.size());
    const int64_t off = OffBits >= 0 ? OffBits : 14 + headerBytes + Table.size() + BeforeData.size();
    TBITMAPFILEHEADER fh;
    fh.bfType = kBmpType;
    fh.bfOffBits = static_cast<uint32_t>(off);
    fh.bfSize = static_cast<uint32_t>(off + Data.size());
    bmp::SerializeFileHeader(fh, out.data());
    if (HeaderSize == 12) {
        out.resize(14 + 12);
        bmp::PutLE32(&out[14], 12);
        bmp::PutLE16(&out[18], static_cast<uint16_t>(Width));
        bmp::PutLE16(&out[20], static_cast<uint16_t>(Height));
        bmp::PutLE16(&out[22], 1);
        bmp::PutLE16(&out[24], BitCount);
    } else {
        TBITMAPINFOHEADER ih;
        ih.biSize = HeaderSize;
        ih.biWidth = Width;
        ih.biHeight = Height;
        ih.biPlanes = 1;
        ih.biBitCount = BitCount;
        ih.biCompression = Compression;
        ih.biClrUsed = ClrUsed;
        bmp::SerializeInfoHeader(ih, &out[14]);
        out.insert(out.end(), HeaderTail.begin(), HeaderTail.end());
    }
    out.insert(out.end(), Table.begin(), Table.end());
    out.insert(out.end(), BeforeData.begin(), BeforeData.end());
    out.insert(out.end(), Data.begin(), Data.end());
    return out;
}

}  // namespace lx::bmptest
