#include "formats/tiffgraphic.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>

#include "base/bytes.h"
#include "base/format.h"
#include "base/zeroedbuffer.h"
#include "core/imagegeometry.h"
#include "formats/graphiccompression.h"
#include "formats/graphicstrings.h"

namespace lx {

namespace gs = graphicstrings;

namespace {

// The tags the reader takes.
enum : uint16_t {
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometricInterpretation = 262,
    kFillOrder = 266,
    kStripOffsets = 273,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kXResolution = 282,
    kYResolution = 283,
    kPlanarConfiguration = 284,
    kT4Options = 292,
    kResolutionUnit = 296,
    kPredictor = 317,
    kColorMap = 320,
    kTileWidth = 322,
    kTileLength = 323,
    kExtraSamples = 338,
    kYCbCrCoefficients = 529,
    kYCbCrSubSampling = 530,
    kYCbCrPositioning = 531,
};

// Field types.
enum : uint16_t {
    ftByte = 1,
    ftAscii = 2,
    ftShort = 3,
    ftLong = 4,
    ftRational = 5,
    ftSByte = 6,
    ftUndefined = 7,
    ftSShort = 8,
    ftSLong = 9,
    ftSRational = 10,
    ftFloat = 11,
    ftDouble = 12,
};

constexpr const char* kTIFFLabel = "TIF/TIFF";

// Bytes of one value of a field type; 0 for types TIFF 6.0 does not know.
uint32_t TypeSize(uint16_t type) {
    switch (type) {
        case ftByte:
        case ftAscii:
        case ftSByte:
        case ftUndefined: return 1;
        case ftShort:
        case ftSShort: return 2;
        case ftLong:
        case ftSLong:
        case ftFloat: return 4;
        case ftRational:
        case ftSRational:
        case ftDouble: return 8;
        default: return 0;
    }
}

// Whether an entry's values are stored in its value field.
bool InEntry(const TIFDEntry& e) { return uint64_t{TypeSize(e.DataType)} * e.DataLength <= 4; }

float FloatFromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

double DoubleFromBits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Value k of an entry whose values are stored in its value field.
uint32_t FieldValue(const TIFDEntry& e, uint32_t k) {
    switch (TypeSize(e.DataType)) {
        case 1: return (e.Offset >> (8 * k)) & 0xFF;
        case 2: return (e.Offset >> (16 * k)) & 0xFFFF;
        default: return e.Offset;
    }
}

// A list value as an unsigned number (negative, fractional or huge ones made 0 or cut) and
// as a floating-point number.
struct TListValue {
    uint32_t Cardinal;
    double Real;
};
uint32_t CardinalOf(double f) { return std::isfinite(f) && f >= 0 && f < 4294967296.0 ? static_cast<uint32_t>(f) : 0; }

// Value k of an entry whose values are stored in its value field.
TListValue FieldListValue(const TIFDEntry& e, uint32_t k) {
    const uint32_t v = FieldValue(e, k);
    switch (e.DataType) {
        case ftSByte: return {v, static_cast<double>(static_cast<int8_t>(v))};
        case ftSShort: return {v, static_cast<double>(static_cast<int16_t>(v))};
        case ftSLong: return {v, static_cast<double>(static_cast<int32_t>(v))};
        case ftFloat: {
            const double f = FloatFromBits(v);
            return {CardinalOf(f), f};
        }
        default: return {v, static_cast<double>(v)};
    }
}

// Value k of a list stored elsewhere, p pointing at the list.
TListValue StoredValue(const uint8_t* p, uint16_t type, uint32_t k, TByteOrder order) {
    switch (type) {
        case ftByte:
        case ftAscii:
        case ftUndefined: return {p[k], static_cast<double>(p[k])};
        case ftSByte: return {p[k], static_cast<double>(static_cast<int8_t>(p[k]))};
        case ftShort: {
            const uint16_t v = Load16(p + 2 * k, order);
            return {v, static_cast<double>(v)};
        }
        case ftSShort: {
            const uint16_t v = Load16(p + 2 * k, order);
            return {v, static_cast<double>(static_cast<int16_t>(v))};
        }
        case ftLong: {
            const uint32_t v = Load32(p + 4 * k, order);
            return {v, static_cast<double>(v)};
        }
        case ftSLong: {
            const uint32_t v = Load32(p + 4 * k, order);
            return {v, static_cast<double>(static_cast<int32_t>(v))};
        }
        case ftFloat: {
            const double f = FloatFromBits(Load32(p + 4 * k, order));
            return {CardinalOf(f), f};
        }
        case ftRational:
        case ftSRational: {
            const uint32_t num = Load32(p + 8 * k, order), den = Load32(p + 8 * k + 4, order);
            if (den == 0) return {0, std::numeric_limits<double>::quiet_NaN()};
            const double f = type == ftRational ? static_cast<double>(num) / den
                                                : static_cast<double>(static_cast<int32_t>(num)) / static_cast<int32_t>(den);
            return {CardinalOf(f), f};
        }
        case ftDouble: {
            const uint64_t first = Load32(p + 8 * k, order), second = Load32(p + 8 * k + 4, order);
            const double f = DoubleFromBits(order == TByteOrder::BigEndian ? first << 32 | second : second << 32 | first);
            return {CardinalOf(f), f};
        }
        default: return {0, 0.0};
    }
}

// Reads the list of an entry: through each(k, value) for its count values. False when a list
// stored elsewhere does not lie inside the reader's bytes.
template <class F>
bool ReadList(const TIFDEntry& e, TBoundedReader& reader, F&& each) {
    const uint32_t size = TypeSize(e.DataType);
    if (e.DataLength == 0 || size == 0) return true;
    if (InEntry(e)) {
        for (uint32_t k = 0; k < e.DataLength; ++k) each(k, FieldListValue(e, k));
        return true;
    }
    const uint64_t bytes = uint64_t{size} * e.DataLength;
    if (bytes > static_cast<uint64_t>(reader.Size()) || !reader.TrySeek(e.Offset)) return false;
    const uint8_t* p = reader.TryTake(static_cast<size_t>(bytes));
    if (!p) return false;
    for (uint32_t k = 0; k < e.DataLength; ++k) each(k, StoredValue(p, e.DataType, k, reader.Order));
    return true;
}

// Reads the directory at offset into ifd (host order, sorted by tag). False when it does not
// lie inside the reader's bytes.
bool ReadDirectory(TBoundedReader& reader, uint32_t offset, std::vector<TIFDEntry>& ifd) {
    ifd.clear();
    if (!reader.TrySeek(offset)) return false;
    const uint8_t* p = reader.TryTake(2);
    if (!p) return false;
    const uint32_t count = Load16(p, reader.Order);
    p = reader.TryTake(size_t{12} * count);
    if (!p) return false;
    ifd.resize(count);
    for (uint32_t i = 0; i < count; ++i, p += 12) {
        TIFDEntry& e = ifd[i];
        e.Tag = Load16(p, reader.Order);
        e.DataType = Load16(p + 2, reader.Order);
        e.DataLength = Load32(p + 4, reader.Order);
        // Values in the field: 16-bit ones each in host order from the low end, byte-sized ones
        // as they lie; an offset or a 32-bit value whole.
        if (InEntry(e) && TypeSize(e.DataType) == 2)
            e.Offset = uint32_t{Load16(p + 8, reader.Order)} | uint32_t{Load16(p + 10, reader.Order)} << 16;
        else if (InEntry(e) && TypeSize(e.DataType) != 4)
            e.Offset = LoadLE32(p + 8);
        else
            e.Offset = Load32(p + 8, reader.Order);
    }
    std::stable_sort(ifd.begin(), ifd.end(), [](const TIFDEntry& a, const TIFDEntry& b) { return a.Tag < b.Tag; });
    return true;
}

// The offset of the directory after the one at offset; false outside the reader's bytes.
bool NextDirectory(TBoundedReader& reader, uint32_t offset, uint32_t& next) {
    if (!reader.TrySeek(offset)) return false;
    const uint8_t* p = reader.TryTake(2);
    if (!p || !reader.TrySkip(int64_t{12} * Load16(p, reader.Order))) return false;
    p = reader.TryTake(4);
    if (!p) return false;
    next = Load32(p, reader.Order);
    return true;
}

// The 8-byte file header at the reader's position, consumed: false when the bytes are too
// few. Every byte order word but "MM" reads as "II"; KnownOrder tells whether it was one of
// the two.
struct TFileHeader {
    TByteOrder Order = TByteOrder::LittleEndian;
    bool KnownOrder = false;
    uint16_t Version = 0;
    uint32_t FirstIFD = 0;
};

bool ParseFileHeader(TBoundedReader& r, TFileHeader& h) {
    const uint8_t* p = r.TryTake(8);
    if (!p) return false;
    const bool big = p[0] == 'M' && p[1] == 'M';
    h.Order = big ? TByteOrder::BigEndian : TByteOrder::LittleEndian;
    h.KnownOrder = big || (p[0] == 'I' && p[1] == 'I');
    h.Version = Load16(p + 2, h.Order);
    h.FirstIFD = Load32(p + 4, h.Order);
    return true;
}

TCompressionType CompressionType(uint32_t value) {
    switch (value) {
        case 1: return ctNone;
        case 2: return ctFaxRLE;
        case 3: return ctFax3;
        case 4: return ctFax4;
        case 5: return ctLZW;
        case 6: return ctOJPEG;
        case 7: return ctJPEG;
        case 8:
        case 32946: return ctLZ77;
        case 32766: return ctNext;
        case 32771: return ctFaxRLEW;
        case 32773: return ctPackedBits;
        case 32809: return ctThunderscan;
        case 32895: return ctIT8CTPAD;
        case 32896: return ctIT8LW;
        case 32897: return ctIT8MP;
        case 32898: return ctIT8BL;
        case 32908: return ctPixarFilm;
        case 32909: return ctPixarLog;
        case 32947: return ctDCS;
        case 34661: return ctJBIG;
        default: return ctUnknown;
    }
}

uint8_t ClampByte(uint64_t value) { return static_cast<uint8_t>(value > 255 ? 255 : value); }

// Bit reversal of every byte (fill order 2).
struct TReverseTable {
    uint8_t Bits[256];
    TReverseTable() {
        for (int i = 0; i < 256; ++i) Bits[i] = ReverseBits(static_cast<uint8_t>(i));
    }
};
void ReverseBytes(uint8_t* p, size_t count) {
    static const TReverseTable table;
    for (size_t i = 0; i < count; ++i) p[i] = table.Bits[p[i]];
}

// Undoes horizontal differencing on one row of samples samples: every sample adds the one
// step samples before it. 16-bit samples are words in the file's byte order.
void Depredict8(uint8_t* row, size_t samples, size_t step) {
    if (samples <= step) return;
    switch (step) {
        case 1: vantix::Depredict1(row, samples - 1); return;
        case 2: vantix::Depredict2(row, samples / 2 - 1); return;
        case 3: vantix::Depredict3(row, samples / 3 - 1); return;
        case 4: vantix::Depredict4(row, samples / 4 - 1); return;
        default:
            for (size_t i = step; i < samples; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - step]);
    }
}
void Depredict16(uint8_t* row, size_t samples, size_t step, TByteOrder order) {
    if (order == TByteOrder::BigEndian) {
        for (size_t i = step; i < samples; ++i)
            StoreBE16(row + 2 * i, static_cast<uint16_t>(LoadBE16(row + 2 * i) + LoadBE16(row + 2 * (i - step))));
    } else {
        for (size_t i = step; i < samples; ++i)
            StoreLE16(row + 2 * i, static_cast<uint16_t>(LoadLE16(row + 2 * i) + LoadLE16(row + 2 * (i - step))));
    }
}

// The most output bytes one input byte of a coding can give, for the test of a claimed size
// against the file: PackBits repeats a byte at most 128 times for 2 bytes; a 12-bit LZW code
// stands for at most 4096 bytes; deflate expands at most 1032 times; a ThunderScan run byte
// gives at most 63 pixels. One-dimensional fax codes cover at most 2560 pixels in 11 bits
// (at most 233 bytes of rows per byte), and a row takes at least 4 bits, a modified Huffman
// row a byte of its own; a two-dimensional Group 3 row takes at least an end-of-line code,
// its tag bit and one code.
uint64_t MaxExpansion(TCompressionType compression, uint64_t width, uint64_t rowBytes, bool twoD) {
    rowBytes = std::max<uint64_t>(rowBytes, 1);
    switch (compression) {
        case ctNone: return 1;
        case ctPackedBits: return 64;
        case ctLZW: return 2731;
        case ctLZ77: return kDeflateMaxExpansion;
        case ctThunderscan: return 32;
        case ctFaxRLE:
        case ctFaxRLEW: return width <= 2560 ? rowBytes : 256;
        case ctFax3:
            if (twoD) return rowBytes;
            return width <= 2560 ? 2 * rowBytes : 256;
        default: return 1;
    }
}

// Whether a two-dimensional Group 3 image of width × height can be coded in fileBytes. Every
// row follows an end-of-line code (12 bits) and its tag bit, and takes at least one code (a
// one-bit vertical code) besides; the first row of a strip is coded in one dimension, where
// a white row needs make-up codes for its width (2560 pixels at most in 12 bits each).
bool TwoDimensionalFaxCanCover(uint64_t width, uint64_t height, uint64_t fileBytes) {
    if (height == 0) return true;
    const uint64_t firstRow = 13 + width * 12 / 2560;
    const uint64_t bits = firstRow + (height - 1) * 14;
    return fileBytes >= bits / 8;
}

}  // namespace

// What a load found out before the first strip.
struct TTIFFGraphic::TPlan {
    TImagePlan Image;          // the bitmap, its sample layouts and its palette
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t Bits = 0;         // bits per sample
    uint32_t Samples = 0;      // samples per pixel of the file
    bool Planar = false;       // one plane per sample
    uint32_t Planes = 1;       // buffers converted together (planar: the planes used)
    uint64_t RowBytes = 0;     // one decoded row (of one plane when planar)
    uint32_t PredictorBits = 0;  // 8 or 16: horizontal differencing to undo
    uint32_t PredictorStep = 0;  // samples between a sample and its predecessor
    uint32_t SubH = 1, SubV = 1;  // YCbCr data units of SubH × SubV luma samples and two chroma samples
    uint64_t UnitRowBytes = 0;    // one row of data units (SubV image rows)
    bool Reverse = false;         // the stored bytes have their bits reversed
    std::unique_ptr<TDecoder> Decoder;
    std::unique_ptr<TCCITTDecoder> Fax;  // fax strips, decoded a row at a time instead of Decoder
    bool TwoD = false;                   // two-dimensional Group 3 rows
    std::unique_ptr<TDecoder> OldLZW;  // LZW strips of the old, least significant bit first coding
    vantix::TCardinalArray Offsets, ByteCounts;
    std::vector<uint8_t> Packed;  // a compressed strip
    int64_t PackedCharged = 0;
    TDecoder* AnyDecoder() const { return Fax ? static_cast<TDecoder*>(Fax.get()) : Decoder.get(); }
};

// ---------------------------------------------------------------- signature and directory

bool TTIFFGraphic::CanLoad(TStream& stream) {
    return ProbeStream(stream, [](TBoundedReader& r) {
        TFileHeader h;
        if (r.Remaining() <= 8 || !ParseFileHeader(r, h)) return false;
        return h.KnownOrder && h.Version == 42 && int64_t{h.FirstIFD} < r.Size();
    });
}

bool TTIFFGraphic::FindTag(uint16_t tag, size_t& index) const {
    const auto it = std::lower_bound(IFD.begin(), IFD.end(), tag, [](const TIFDEntry& e, uint16_t t) { return e.Tag < t; });
    if (it == IFD.end() || it->Tag != tag) return false;
    index = static_cast<size_t>(it - IFD.begin());
    return true;
}

uint32_t TTIFFGraphic::GetValue(uint16_t tag, uint32_t defaultValue) const {
    uint32_t count;
    return GetValue(tag, defaultValue, count);
}

uint32_t TTIFFGraphic::GetValue(uint16_t tag, uint32_t defaultValue, uint32_t& count) const {
    size_t i;
    count = 0;
    if (!FindTag(tag, i)) return defaultValue;
    const TIFDEntry& e = IFD[i];
    count = e.DataLength;
    if (count != 1) return e.Offset;
    switch (e.DataType) {
        case ftByte: return e.Offset & 0xFF;
        case ftShort:
        case ftSShort: return e.Offset & 0xFFFF;
        case ftLong:
        case ftSLong: return e.Offset;
        default: return defaultValue;
    }
}

float TTIFFGraphic::GetFloatValue(TBoundedReader& reader, uint16_t tag, float defaultValue) const {
    size_t i;
    if (!FindTag(tag, i) || IFD[i].DataLength != 1) return defaultValue;
    const TIFDEntry& e = IFD[i];
    switch (e.DataType) {
        case ftByte: return static_cast<float>(e.Offset & 0xFF);
        case ftShort: return static_cast<float>(e.Offset & 0xFFFF);
        case ftSShort: return static_cast<float>(static_cast<int16_t>(e.Offset & 0xFFFF));
        case ftLong: return static_cast<float>(e.Offset);
        case ftSLong: return static_cast<float>(static_cast<int32_t>(e.Offset));
        case ftFloat: {
            const float f = FloatFromBits(e.Offset);
            return std::isfinite(f) ? f : defaultValue;
        }
        case ftRational:
        case ftSRational: {
            if (!reader.TrySeek(e.Offset)) return defaultValue;
            const uint8_t* p = reader.TryTake(8);
            if (!p) return defaultValue;
            const uint32_t num = Load32(p, reader.Order), den = Load32(p + 4, reader.Order);
            if (den == 0) return defaultValue;
            return static_cast<float>(static_cast<double>(num) / den);
        }
        default: return defaultValue;
    }
}

bool TTIFFGraphic::GetValueList(TBoundedReader& reader, uint16_t tag, vantix::TCardinalArray& values) const {
    values.clear();
    size_t i;
    if (!FindTag(tag, i)) return true;
    const TIFDEntry& e = IFD[i];
    std::vector<uint32_t> out;
    const bool ok = ReadList(e, reader, [&](uint32_t k, const TListValue& v) {
        if (k == 0) out.reserve(e.DataLength);
        out.push_back(v.Cardinal);
    });
    if (ok) values.swap(out);
    return ok;
}

bool TTIFFGraphic::GetValueList(TBoundedReader& reader, uint16_t tag, vantix::TByteArray& values) const {
    values.clear();
    size_t i;
    if (!FindTag(tag, i)) return true;
    const TIFDEntry& e = IFD[i];
    std::vector<uint8_t> out;
    const bool ok = ReadList(e, reader, [&](uint32_t k, const TListValue& v) {
        if (k == 0) out.reserve(e.DataLength);
        out.push_back(ClampByte(v.Cardinal));
    });
    if (ok) values.swap(out);
    return ok;
}

bool TTIFFGraphic::GetValueList(TBoundedReader& reader, uint16_t tag, vantix::TFloatArray& values) const {
    values.clear();
    size_t i;
    if (!FindTag(tag, i)) return true;
    const TIFDEntry& e = IFD[i];
    std::vector<float> out;
    const bool ok = ReadList(e, reader, [&](uint32_t k, const TListValue& v) {
        if (k == 0) out.reserve(e.DataLength);
        out.push_back(static_cast<float>(v.Real));
    });
    if (ok) values.swap(out);
    return ok;
}

bool TTIFFGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
    TVantixGraphic::ReadImageProperties(stream, imageIndex);
    IFD.clear();
    YCbCrCoefficients.clear();
    YCbCrPositioning = 0;
    TImageProperties& ip = ImageProperties;

    stream.Seek(BasePosition, soFromBeginning);
    TBoundedReader reader(stream);
    TFileHeader h;
    if (!ParseFileHeader(reader, h)) return false;
    FOrder = h.Order;
    reader.Order = FOrder;
    if (FOrder == TByteOrder::BigEndian) ip.Options += ioBigEndian;
    ip.Version = h.Version;
    ip.FirstIFD = h.FirstIFD;
    if (ip.Version != 42) return false;
    return ReadImageDirectory(reader, imageIndex) && FillProperties(reader);
}

// The directory of the image asked for; a chain that comes back to a directory ends the walk.
bool TTIFFGraphic::ReadImageDirectory(TBoundedReader& reader, uint32_t imageIndex) {
    uint32_t offset = ImageProperties.FirstIFD;
    std::set<uint32_t> seen;
    for (;;) {
        if (!seen.insert(offset).second) return false;
        if (imageIndex == 0) return ReadDirectory(reader, offset, IFD);
        --imageIndex;
        if (!NextDirectory(reader, offset, offset) || offset == 0) return false;
    }
}

// The properties from the tags of the directory read.
bool TTIFFGraphic::FillProperties(TBoundedReader& reader) {
    TImageProperties& ip = ImageProperties;
    ip.Width = GetValue(kImageWidth, 0);
    ip.Height = GetValue(kImageLength, 0);
    vantix::TCardinalArray list;
    if (!GetValueList(reader, kBitsPerSample, list)) return false;
    ip.BitsPerSample = list.empty() ? 1 : ClampByte(list[0]);
    ip.Compression = CompressionType(GetValue(kCompression, 0));
    ip.SamplesPerPixel = ClampByte(GetValue(kSamplesPerPixel, 1));
    switch (GetValue(kPhotometricInterpretation, 0)) {
        case 0:
            ip.ColorScheme = csG;
            ip.Options += ioMinIsWhite;
            break;
        case 1: ip.ColorScheme = csG; break;
        case 2: ip.ColorScheme = ip.SamplesPerPixel < 4 ? csRGB : csRGBA; break;
        case 3: ip.ColorScheme = csIndexed; break;
        case 5: ip.ColorScheme = csCMYK; break;
        case 6: ip.ColorScheme = csYCbCr; break;
        case 8: ip.ColorScheme = csCIELab; break;
        default: ip.ColorScheme = csUnknown; break;
    }
    if (GetValue(kFillOrder, 1) == 2) ip.Options += ioReversed;

    if (!GetValueList(reader, kRowsPerStrip, ip.RowsPerStrip)) return false;
    if (ip.RowsPerStrip.empty() || ip.RowsPerStrip[0] == 0xFFFFFFFFu) ip.RowsPerStrip.assign(1, ip.Height);

    ip.XResolution = GetFloatValue(reader, kXResolution, 0);
    ip.YResolution = GetFloatValue(reader, kYResolution, 0);
    if (GetValue(kResolutionUnit, 2) == 3) {
        ip.XResolution *= 2.54f;
        ip.YResolution *= 2.54f;
    }
    ip.PlanarConfig = GetValue(kPlanarConfiguration, 0);
    ip.Predictor = static_cast<int32_t>(GetValue(kPredictor, 0));
    ip.TileWidth = GetValue(kTileWidth, 0);
    ip.TileLength = GetValue(kTileLength, 0);
    if (ip.TileWidth != 0 && ip.TileLength != 0) ip.Options += ioTiled;

    if (!GetValueList(reader, kExtraSamples, list)) return false;
    ip.HasAlpha = !list.empty() && std::all_of(list.begin(), list.end(), [](uint32_t v) { return v <= 2; });

    if (ip.ColorScheme == csYCbCr && !ReadYCbCrTags(reader)) return false;
    ip.JPEGColorMode = 0;
    ip.JPEGTablesMode = 3;
    ip.BitsPerPixel = ClampByte(uint64_t{ip.BitsPerSample} * ip.SamplesPerPixel);
    return ip.Width > 0 && ip.Height > 0;
}

// Luma weights only when all three are usable; subsampling 2 where a value is missing.
bool TTIFFGraphic::ReadYCbCrTags(TBoundedReader& reader) {
    vantix::TFloatArray weights;
    if (!GetValueList(reader, kYCbCrCoefficients, weights)) return false;
    const bool usable = weights.size() >= 3 && std::isfinite(weights[0]) && std::isfinite(weights[1]) &&
                        std::isfinite(weights[2]) && weights[1] > 0;
    YCbCrCoefficients = usable ? vantix::TFloatArray(weights.begin(), weights.begin() + 3)
                               : vantix::TFloatArray{0.299f, 0.587f, 0.114f};
    if (!GetValueList(reader, kYCbCrSubSampling, ImageProperties.YCbCrSubSampling)) return false;
    ImageProperties.YCbCrSubSampling.resize(2, 2);
    YCbCrPositioning = GetValue(kYCbCrPositioning, 1);
    return true;
}

// ---------------------------------------------------------------- load

void TTIFFGraphic::SaveToStream(TStream&) {}

void TTIFFGraphic::SaveToFile(const std::string& fileName) { RefuseSave(fileName, kTIFFLabel); }

void TTIFFGraphic::RefuseSave(const std::string& fileName, const char* label) {
    throw Exception(Format(gs::vxswritingunsupported, fileName.c_str(), label));
}

void TTIFFGraphic::LoadFromStream(TStream& stream) { LoadImage(stream, kTIFFLabel); }

void TTIFFGraphic::LoadImage(TStream& stream, const char* label) {
    FReadError = Format(gs::vxsstreamreaderror, label);
    TLoadFrame frame{label};
    frame.FirstPhase = nullptr;
    frame.Shortfall = sfReadErrorInFile;
    RunLoad(stream, frame, [&](TBoundedReader& reader) {
        // Tiles are not read: the load ends without touching the bitmap.
        if (ImageProperties.Options.Contains(ioTiled)) return;
        ProgressRect = TRect{0, 0, 0, 1};
        Phase(gs::vxspreparing);
        reader.Order = FOrder;
        TPlan plan;
        Prepare(reader, plan);
        if (TDecoder* decoder = plan.AnyDecoder()) decoder->DecodeInit();
        Phase(gs::vxstransfering);
        Transfer(reader, plan);
        if (TDecoder* decoder = plan.AnyDecoder()) decoder->DecodeEnd();
    });
}

void TTIFFGraphic::Prepare(TBoundedReader& reader, TPlan& plan) {
    const TImageProperties& ip = ImageProperties;
    plan.Width = ip.Width;
    plan.Height = ip.Height;
    plan.Bits = ip.BitsPerSample;
    plan.Samples = ip.SamplesPerPixel;
    if (!GetValueList(reader, kStripOffsets, plan.Offsets) || !GetValueList(reader, kStripByteCounts, plan.ByteCounts))
        RaiseInvalidImage();
    // A sample depth the colour manager cannot take is the first fault reported.
    if (plan.Bits < 1 || plan.Bits > 16) throw EColorConversionError(gs::vxsinvalidsampledepth);
    ChooseDecoder(plan);
    PlanLayout(plan);
    PlanRows(plan);
    CheckClaim(reader, plan);
    PlanPalette(reader, plan);
    StartImage(plan.Image);
}

void TTIFFGraphic::ChooseDecoder(TPlan& plan) {
    const TImageProperties& ip = ImageProperties;
    const bool reversed = ip.Options.Contains(ioReversed);
    const uint32_t t4 = GetValue(kT4Options, 0);
    plan.TwoD = ip.Compression == ctFax3 && (t4 & 1) != 0;
    switch (ip.Compression) {
        case ctNone: break;
        case ctFaxRLE: plan.Fax = std::make_unique<TCCITTMHDecoder>(t4, reversed, false, plan.Width); break;
        case ctFax3: plan.Fax = std::make_unique<TCCITTFax3Decoder>(t4, reversed, false, plan.Width); break;
        case ctFaxRLEW: plan.Fax = std::make_unique<TCCITTMHDecoder>(t4, reversed, true, plan.Width); break;
        case ctLZW: plan.Decoder = std::make_unique<TTIFFLZWDecoder>(); break;
        case ctLZ77: {
            // A strip whose check fails has given its pixels all the same: the check is not
            // worked out.
            auto lz77 = std::make_unique<TLZ77Decoder>(Z_PARTIAL_FLUSH, true);
            lz77->CheckData = false;
            plan.Decoder = std::move(lz77);
            break;
        }
        case ctPackedBits: plan.Decoder = std::make_unique<TPackbitsRLEDecoder>(); break;
        case ctThunderscan: plan.Decoder = std::make_unique<TThunderDecoder>(plan.Width); break;
        default: vantix::RaiseInvalidGraphicFmt(gs::vxsunsupportedfeature, gs::vxscompressionscheme, kTIFFLabel);
    }
    // The fax decoders make 1-bit rows, ThunderScan 4-bit rows.
    if ((plan.Fax && (plan.Bits != 1 || plan.Samples != 1)) ||
        (ip.Compression == ctThunderscan && (plan.Bits != 4 || plan.Samples != 1)))
        RaiseInvalidImage();
    // The fax decoders read either bit order themselves; the others get the bytes in the usual order.
    plan.Reverse = reversed && !plan.Fax;
}

void TTIFFGraphic::PlanLayout(TPlan& plan) {
    const TImageProperties& ip = ImageProperties;
    const uint32_t spp = plan.Samples;
    plan.Planar = ip.PlanarConfig == 2 && spp > 1;
    // Colour schemes and sample counts: the file's count must be the scheme's.
    TColorScheme source = ip.ColorScheme, target = source;
    uint32_t sourceSamples = spp, targetSamples = spp;
    auto refuseSamples = [] { throw EColorConversionError(gs::vxsinvalidpixeldepth); };
    switch (source) {
        case csG:
        case csIndexed:
            // A second sample is alpha, which the bitmap does not keep.
            if (spp == 2) {
                if (plan.Planar)
                    sourceSamples = 1;
                else
                    source = csGA;
            } else if (spp != 1) {
                refuseSamples();
            }
            targetSamples = 1;
            break;
        case csRGB:
        case csRGBA:
            if (spp != 3 && spp != 4) refuseSamples();
            source = spp == 3 ? csRGB : csRGBA;
            target = spp == 3 ? csBGR : csBGRA;
            plan.Planes = plan.Planar ? spp : 1;
            break;
        case csCMYK:
            if (spp != 4) refuseSamples();
            target = csBGR;
            targetSamples = 3;
            plan.Planes = plan.Planar ? 4 : 1;
            break;
        case csCIELab:
        case csYCbCr:
            if (spp != 3) refuseSamples();
            target = csBGR;
            targetSamples = 3;
            plan.Planes = plan.Planar ? 3 : 1;
            break;
        default: break;
    }
    // Sample depth: 16 bits become 8 in the bitmap, 2 bits become 4 (the store has no 2-bit rows).
    TConvertOptions options = ip.Options.Contains(ioBigEndian) ? TConvertOptions{coNeedByteSwap} : TConvertOptions{};
    if (source == csCIELab) options += coLabByteRange;
    const uint8_t bits = static_cast<uint8_t>(plan.Bits);
    TImagePlan& image = plan.Image;
    image.Source = TSampleLayout{source, bits, static_cast<uint8_t>(std::min<uint32_t>(sourceSamples, 255)), options,
                                 plan.Planes > 1};
    image.Target = TSampleLayout{target, static_cast<uint8_t>(bits == 16 ? 8 : bits == 2 ? 4 : bits),
                                 static_cast<uint8_t>(std::min<uint32_t>(targetSamples, 255))};
    TColorManager& cm = *ColorManager;
    cm.SetLayout(image.Source, image.Target);

    // YCbCr: the coefficients, and data units when the chroma is subsampled.
    if (source == csYCbCr) {
        const std::vector<uint8_t>& sub = ip.YCbCrSubSampling;
        cm.SetYCbCrParameters(YCbCrCoefficients.data(), YCbCrCoefficients.size(), sub[0], sub[1]);
        if (sub[0] != 1 || sub[1] != 1) {
            if (plan.Planar) vantix::RaiseInvalidGraphicFmt(gs::vxsunsupportedfeature, gs::vxsplanarsubsampling, Label);
            plan.SubH = sub[0];
            plan.SubV = sub[1];
        }
    }
    image.Format = source == csGA ? pf8bit : cm.GetPixelFormat(1);
    image.Width = plan.Width;
    image.Height = plan.Height;
}

void TTIFFGraphic::PlanRows(TPlan& plan) {
    TImageProperties& ip = ImageProperties;
    const uint64_t width = plan.Width;
    if (plan.SubH * plan.SubV > 1) {
        const uint64_t units = (width + plan.SubH - 1) / plan.SubH;
        plan.UnitRowBytes = PackedRowBytes(units * (plan.SubH * plan.SubV + 2), plan.Bits);
        plan.RowBytes = width * 3 * plan.Bits / 8;
    } else {
        plan.RowBytes = PackedRowBytes(width * (plan.Planar ? 1 : plan.Samples), plan.Bits);
    }
    ip.BytesPerLine = static_cast<uint32_t>(std::min<uint64_t>(plan.RowBytes, 0xFFFFFFFFu));

    // Predictor 2 on whole samples of 8 or 16 bits, from the sample of the same kind before.
    if (ip.Compression != ctNone && ip.Predictor == 2 && (plan.Bits == 8 || plan.Bits == 16)) {
        plan.PredictorBits = plan.Bits;
        plan.PredictorStep = plan.Planar ? 1 : plan.Samples;
    }

    // A layout the colour manager cannot convert is refused before the bitmap is sized.
    TColorManager& cm = *ColorManager;
    cm.TargetRowBytes(plan.Width);
    if (cm.SourceRowBytes(plan.Width, plan.Planes > 1) > plan.RowBytes) throw EColorConversionError(gs::vxsinvalidpixeldepth);
}

void TTIFFGraphic::CheckClaim(TBoundedReader& reader, const TPlan& plan) {
    // The claimed image must be possible from the bytes the file holds.
    const TImageProperties& ip = ImageProperties;
    const uint64_t height = plan.Height, fileBytes = static_cast<uint64_t>(reader.Size());
    const bool units = plan.SubH * plan.SubV > 1;
    const uint64_t claimed = units ? plan.UnitRowBytes * ((height + plan.SubV - 1) / plan.SubV)
                                   : plan.RowBytes * height * (plan.Planar ? plan.Planes : 1);
    const uint64_t expansion = MaxExpansion(ip.Compression, plan.Width, units ? plan.UnitRowBytes : plan.RowBytes, plan.TwoD);
    if (!InputCanCover(claimed, fileBytes, expansion, ip.Compression == ctNone ? 0 : 4096) ||
        (plan.TwoD && !TwoDimensionalFaxCanCover(plan.Width, height, fileBytes)))
        vantix::RaiseInvalidGraphic(FReadError);
    if (plan.Fax) CheckFaxStrips(reader, plan);
}

void TTIFFGraphic::PlanPalette(TBoundedReader& reader, TPlan& plan) {
    TImagePlan& image = plan.Image;
    Palette.clear();
    if (image.Target.Scheme == csG) {
        image.Palette = ImageProperties.Options.Contains(ioMinIsWhite) ? TImagePlan::plGreyMinIsWhite : TImagePlan::plGrey;
        return;
    }
    if (image.Target.Scheme != csIndexed) return;
    // The colour map is read (and must lie inside the file) before the bitmap is sized.
    vantix::TCardinalArray words;
    if (!GetValueList(reader, kColorMap, words)) RaiseInvalidImage();
    ChargeMemory(static_cast<int64_t>(words.size()) * 2);
    Palette.assign(words.begin(), words.end());
    // Planes of N div 3 colours each, at words 0, N div 3 and 2N div 3: inside any map.
    const uint32_t n = static_cast<uint32_t>(Palette.size());
    const uint32_t colors = n / 3;
    if (colors == 0) return;
    // The words are in host order already.
    TColorManager& cm = *ColorManager;
    const TConvertOptions options = cm.SourceOptions;
    cm.SourceOptions.Exclude(coNeedByteSwap);
    const uint16_t* map = Palette.data();
    image.LogPalette = cm.CreateColorPalette({map, map + n / 3, map + 2 * n / 3}, pfPlane16Triple, colors, false);
    cm.SourceOptions = options;
    // A short map leaves the other indices black.
    const uint32_t entries = 1u << std::min<uint32_t>(cm.GetTargetBitsPerSample(), 8);
    if (image.LogPalette.palNumEntries < entries) image.LogPalette.palNumEntries = static_cast<uint16_t>(entries);
    image.Palette = TImagePlan::plGiven;
}

// ---------------------------------------------------------------- strips

uint64_t TTIFFGraphic::StripRows(const TPlan& plan, size_t s) const {
    const vantix::TCardinalArray& rps = ImageProperties.RowsPerStrip;
    const uint64_t n = rps[std::min(s, rps.size() - 1)];
    return std::min<uint64_t>(n == 0 ? plan.Height : n, plan.Height - ImageProperties.CurrentRow);
}

uint64_t TTIFFGraphic::PackedExtent(const TPlan& plan, size_t s, uint64_t fileBytes) const {
    // The packed bytes: as counted, or up to the next strip (or the end of the file) when
    // the count is missing; a strip or a count beyond the end of the file is a cut file.
    const uint64_t offset = plan.Offsets[s];
    if (offset > fileBytes) vantix::RaiseInvalidGraphic(FReadError);
    const uint64_t available = fileBytes - offset;
    uint64_t count;
    if (s < plan.ByteCounts.size() && plan.ByteCounts[s] != 0) {
        count = plan.ByteCounts[s];
        if (count > available) vantix::RaiseInvalidGraphic(FReadError);
    } else {
        const uint64_t next = s + 1 < plan.Offsets.size() ? plan.Offsets[s + 1] : 0;
        count = next > offset ? std::min(next - offset, available) : available;
    }
    return std::min<uint64_t>(count, 0x7FFFFFFF);
}

uint64_t TTIFFGraphic::ReadPacked(TBoundedReader& reader, TPlan& plan, size_t s) {
    const uint64_t count = PackedExtent(plan, s, static_cast<uint64_t>(reader.Size()));
    if (plan.Packed.size() < count) {
        ChargeMemory(static_cast<int64_t>(count) - plan.PackedCharged);
        plan.PackedCharged = static_cast<int64_t>(count);
        plan.Packed.resize(static_cast<size_t>(count));
    }
    reader.Seek(static_cast<int64_t>(plan.Offsets[s]));
    reader.Read(plan.Packed.data(), static_cast<size_t>(count));
    if (plan.Reverse) ReverseBytes(plan.Packed.data(), static_cast<size_t>(count));
    return count;
}

void TTIFFGraphic::CheckFaxStrips(TBoundedReader& reader, const TPlan& plan) {
    // Every fax code holds a 1 bit: a strip of the image's rows whose bytes are all zero codes
    // no row, and the file is refused before the bitmap is sized for it.
    const uint64_t fileBytes = static_cast<uint64_t>(reader.Size());
    const vantix::TCardinalArray& rps = ImageProperties.RowsPerStrip;
    uint64_t row = 0;
    for (size_t s = 0; s < plan.Offsets.size() && row < plan.Height; ++s) {
        const uint64_t n = rps[std::min(s, rps.size() - 1)];
        row += n == 0 ? plan.Height : n;
        if (plan.Offsets[s] > fileBytes) return;
        uint64_t left = PackedExtent(plan, s, fileBytes);
        if (left == 0 || !reader.TrySeek(plan.Offsets[s])) continue;
        bool coded = false;
        while (left > 0 && !coded) {
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, 65536));
            const uint8_t* p = reader.TryTake(piece);
            if (!p) break;
            coded = std::any_of(p, p + piece, [](uint8_t b) { return b != 0; });
            left -= piece;
        }
        if (!coded) RaiseInvalidImage();
    }
}

uint8_t* TTIFFGraphic::ReadStrip(TBoundedReader& reader, TPlan& plan, size_t s, uint64_t skip, uint64_t bytes,
                                 TZeroedBuffer& buffer) {
    // Bytes of strip s from byte skip on (uncompressed strips are read a piece at a time; a
    // compressed one is decoded whole) into buffer, zero-filled where the data end early.
    if (bytes > 0x7FFFFFFF) RaiseInvalidImage();
    bool clean = false;
    if (buffer.size() < bytes) {
        ChargeMemory(static_cast<int64_t>(bytes - buffer.size()));
        buffer.Allocate(static_cast<size_t>(bytes));
        clean = true;
    }
    uint8_t* data = buffer.data();
    if (!plan.Decoder && s < plan.Offsets.size()) {
        // Uncompressed rows: all of them must be in the file.
        const uint64_t fileBytes = static_cast<uint64_t>(reader.Size()), offset = plan.Offsets[s];
        if (offset > fileBytes || skip > fileBytes - offset || bytes > fileBytes - offset - skip)
            vantix::RaiseInvalidGraphic(FReadError);
        reader.Seek(static_cast<int64_t>(offset + skip));
        reader.Read(data, static_cast<size_t>(bytes));
        if (plan.Reverse) ReverseBytes(data, static_cast<size_t>(bytes));
        return data;
    }
    if (!clean) std::memset(data, 0, static_cast<size_t>(bytes));
    if (s >= plan.Offsets.size()) return data;
    const uint64_t count = ReadPacked(reader, plan, s);
    const uint8_t* source = plan.Packed.data();
    uint8_t* dest = data;
    TDecoder* decoder = plan.Decoder.get();
    // Strips of the LZW coding before TIFF 6.0 begin with a clear code stored least
    // significant bit first; they are read like GIF codes.
    if (ImageProperties.Compression == ctLZW && count >= 2 && source[0] == 0 && (source[1] & 1) != 0) {
        if (!plan.OldLZW) plan.OldLZW = std::make_unique<TGIFLZWDecoder>(8);
        decoder = plan.OldLZW.get();
    }
    decoder->Decode(source, dest, static_cast<int32_t>(count), static_cast<int32_t>(bytes));
    return data;
}

void TTIFFGraphic::Depredict(const TPlan& plan, uint8_t* row, uint64_t rowBytes) const {
    if (plan.PredictorBits == 8)
        Depredict8(row, static_cast<size_t>(rowBytes), plan.PredictorStep);
    else if (plan.PredictorBits == 16)
        Depredict16(row, static_cast<size_t>(rowBytes / 2), plan.PredictorStep, FOrder);
}

void TTIFFGraphic::Deliver(const TPlan& plan, const void* const* rows, size_t count) {
    TImageProperties& ip = ImageProperties;
    TransferRow(rows, count, static_cast<int32_t>(ip.CurrentRow), plan.Width);
    ++ip.CurrentRow;
    ProgressRow(ip.CurrentRow);
}

void TTIFFGraphic::Transfer(TBoundedReader& reader, TPlan& plan) {
    TImageProperties& ip = ImageProperties;
    ip.CurrentRow = 0;
    ip.CurrentStrip = 0;
    ip.StripCount = static_cast<int32_t>(std::min<size_t>(plan.Offsets.size(), 0x7FFFFFFF));
    if (plan.Fax)
        TransferFax(reader, plan);
    else if (plan.SubH * plan.SubV > 1)
        TransferUnits(reader, plan);
    else if (plan.Planar)
        TransferPlanes(reader, plan);
    else
        TransferStrips(reader, plan);
}

uint64_t TTIFFGraphic::PieceRows(const TPlan& plan) const {
    // Uncompressed rows are read about a megabyte at a time, whatever the strip's size.
    return plan.Decoder ? std::numeric_limits<uint64_t>::max()
                        : std::max<uint64_t>(1, (uint64_t{1} << 20) / std::max<uint64_t>(plan.RowBytes, 1));
}

void TTIFFGraphic::TransferStrips(TBoundedReader& reader, TPlan& plan) {
    TImageProperties& ip = ImageProperties;
    const uint64_t pieceRows = PieceRows(plan);
    TZeroedBuffer strip;
    for (size_t s = 0; s < plan.Offsets.size() && ip.CurrentRow < plan.Height; ++s) {
        ip.CurrentStrip = static_cast<int32_t>(std::min<size_t>(s, 0x7FFFFFFF));
        const uint64_t count = StripRows(plan, s);
        for (uint64_t k0 = 0, n; k0 < count; k0 += n) {
            n = std::min(pieceRows, count - k0);
            uint8_t* data = ReadStrip(reader, plan, s, k0 * plan.RowBytes, n * plan.RowBytes, strip);
            for (uint64_t k = 0; k < n; ++k) {
                uint8_t* row = data + k * plan.RowBytes;
                Depredict(plan, row, plan.RowBytes);
                const void* source = row;
                Deliver(plan, &source, 1);
            }
        }
    }
}

void TTIFFGraphic::TransferFax(TBoundedReader& reader, TPlan& plan) {
    // Fax strips are decoded a row at a time straight into the bitmap; the rows a strip's
    // codes do not reach stay white.
    TImageProperties& ip = ImageProperties;
    ChargeMemory(static_cast<int64_t>(plan.RowBytes));
    const std::vector<uint8_t> white(static_cast<size_t>(plan.RowBytes), 0);
    const void* rows[1];
    const TCCITTDecoder::TRowCallback deliver = [&](const uint8_t* row) {
        rows[0] = row;
        Deliver(plan, rows, 1);
    };
    for (size_t s = 0; s < plan.Offsets.size() && ip.CurrentRow < plan.Height; ++s) {
        ip.CurrentStrip = static_cast<int32_t>(std::min<size_t>(s, 0x7FFFFFFF));
        const uint64_t count = StripRows(plan, s);
        const uint64_t packed = ReadPacked(reader, plan, s);
        const uint64_t decoded = plan.Fax->DecodeRows(plan.Packed.data(), static_cast<size_t>(packed), count, deliver);
        for (uint64_t k = decoded; k < count; ++k) deliver(white.data());
    }
}

void TTIFFGraphic::TransferPlanes(TBoundedReader& reader, TPlan& plan) {
    // One strip of each plane per band of rows: plane p of band s is strip p × bands + s.
    TImageProperties& ip = ImageProperties;
    const uint64_t height = plan.Height, pieceRows = PieceRows(plan);
    const uint64_t rps = ip.RowsPerStrip[0] == 0 ? height : std::min<uint64_t>(ip.RowsPerStrip[0], height);
    const uint64_t bands = (height + rps - 1) / rps;
    std::vector<TZeroedBuffer> planes(plan.Planes);
    std::vector<const void*> rows(plan.Planes);
    std::vector<uint8_t*> data(plan.Planes);
    for (uint64_t s = 0; s < bands && ip.CurrentRow < height; ++s) {
        ip.CurrentStrip = static_cast<int32_t>(std::min<uint64_t>(s, 0x7FFFFFFF));
        const uint64_t bandRows = std::min<uint64_t>(rps, height - ip.CurrentRow);
        for (uint64_t k0 = 0, n; k0 < bandRows; k0 += n) {
            n = std::min(pieceRows, bandRows - k0);
            for (uint32_t p = 0; p < plan.Planes; ++p) {
                const uint64_t index = p * bands + s;
                data[p] = ReadStrip(reader, plan,
                                    index < plan.Offsets.size() ? static_cast<size_t>(index) : plan.Offsets.size(),
                                    k0 * plan.RowBytes, n * plan.RowBytes, planes[p]);
            }
            for (uint64_t k = 0; k < n; ++k) {
                for (uint32_t p = 0; p < plan.Planes; ++p) {
                    uint8_t* row = data[p] + k * plan.RowBytes;
                    Depredict(plan, row, plan.RowBytes);
                    rows[p] = row;
                }
                Deliver(plan, rows.data(), rows.size());
            }
        }
    }
}

void TTIFFGraphic::SpreadUnits(const TPlan& plan, const uint8_t* units, uint8_t* rows) const {
    // Data units: SubV rows of SubH luma samples, then Cb and Cr, spread into rows of
    // interleaved Y, Cb, Cr.
    const size_t sampleBytes = plan.Bits / 8;
    const uint32_t h = plan.SubH, v = plan.SubV, unit = h * v + 2;
    for (uint32_t x0 = 0, u = 0; x0 < plan.Width; x0 += h, ++u) {
        const uint8_t* p = units + size_t{u} * unit * sampleBytes;
        const uint8_t* cb = p + size_t{h} * v * sampleBytes;
        const uint8_t* cr = cb + sampleBytes;
        for (uint32_t j = 0; j < v; ++j) {
            uint8_t* out = rows + j * plan.RowBytes;
            for (uint32_t i = 0; i < h && x0 + i < plan.Width; ++i) {
                uint8_t* px = out + size_t{x0 + i} * 3 * sampleBytes;
                std::memcpy(px, p + (size_t{j} * h + i) * sampleBytes, sampleBytes);
                std::memcpy(px + sampleBytes, cb, sampleBytes);
                std::memcpy(px + 2 * sampleBytes, cr, sampleBytes);
            }
        }
    }
}

void TTIFFGraphic::TransferUnits(TBoundedReader& reader, TPlan& plan) {
    TImageProperties& ip = ImageProperties;
    const uint32_t v = plan.SubV;
    TZeroedBuffer strip, rows;
    ChargeMemory(static_cast<int64_t>(plan.RowBytes * v));
    rows.Allocate(static_cast<size_t>(plan.RowBytes * v));
    for (size_t s = 0; s < plan.Offsets.size() && ip.CurrentRow < plan.Height; ++s) {
        ip.CurrentStrip = static_cast<int32_t>(s);
        const uint64_t stripRowCount = StripRows(plan, s);
        const uint64_t blockRows = (stripRowCount + v - 1) / v;
        uint8_t* data = ReadStrip(reader, plan, s, 0, blockRows * plan.UnitRowBytes, strip);
        // Horizontal differencing runs over stretches of a unit row's share of each image row.
        if (plan.PredictorBits) {
            const uint64_t stretch = plan.UnitRowBytes / v;
            for (uint64_t k = 0; stretch > 0 && k < blockRows * v; ++k) Depredict(plan, data + k * stretch, stretch);
        }
        uint64_t left = stripRowCount;
        for (uint64_t b = 0; b < blockRows; ++b) {
            SpreadUnits(plan, data + b * plan.UnitRowBytes, rows.data());
            for (uint32_t j = 0; j < v && left > 0; ++j, --left) {
                const void* row = rows.data() + j * plan.RowBytes;
                Deliver(plan, &row, 1);
            }
        }
    }
}

}  // namespace lx
