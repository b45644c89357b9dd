#include "formats/vantix.h"

#include <cstdarg>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "base/filenames.h"
#endif

#include "base/bytes.h"
#include "base/format.h"
#include "formats/graphicstrings.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lx {

namespace gs = graphicstrings;

TVantixGraphic::TVantixGraphic() : ColorManager(std::make_unique<TColorManager>()) {}

TVantixGraphic::~TVantixGraphic() = default;

void TVantixGraphic::Assign(const TGraphic* source) {
    if (const auto* reader = dynamic_cast<const TVantixGraphic*>(source)) {
        if (reader == this) return;
        ImageProperties = reader->ImageProperties;
    }
    TCanvasLxBitmap::Assign(source);
}

bool TVantixGraphic::CanLoad(TStream&) { return false; }

bool TVantixGraphic::CanLoad(const std::string& fileName) {
    return CanLoadFileWith(fileName, static_cast<bool (*)(TStream&)>(&TVantixGraphic::CanLoad));
}

bool TVantixGraphic::CanLoadFileWith(const std::string& fileName, bool (*test)(TStream&)) {
    try {
        TFileStream file(fileName, fmOpenRead);
        return test(file);
    } catch (...) {
        return false;
    }
}

namespace {

#ifdef _WIN32
// The bytes of a module's RT_RCDATA resource; they live as long as the module is loaded.
// A missing resource raises EResNotFound with what, which names it.
TReadOnlyMemoryStream ResourceStream(void* instance, const wchar_t* name, const std::string& what) {
    const HMODULE module = static_cast<HMODULE>(instance);
    HRSRC info = FindResourceW(module, name, MAKEINTRESOURCEW(10));  // RT_RCDATA
    HGLOBAL handle = info ? LoadResource(module, info) : nullptr;
    const void* data = handle ? LockResource(handle) : nullptr;
    if (!data) throw EResNotFound("Resource " + what + " not found");
    return TReadOnlyMemoryStream(data, SizeofResource(module, info));
}
#else
[[noreturn]] void NoModuleResources(const std::string& what) {
    throw EResNotFound("Resource " + what + " not found: module resources are not available on this platform");
}
#endif

}  // namespace

void TVantixGraphic::LoadFromResourceName(void* instance, const std::string& resName) {
    const std::string what = "\"" + resName + "\"";
#ifdef _WIN32
    const std::wstring name = WideFileName(resName);
    TReadOnlyMemoryStream stream = ResourceStream(instance, name.c_str(), what);
    LoadFromStream(stream);
#else
    NoModuleResources(what);
#endif
}

void TVantixGraphic::LoadFromResourceID(void* instance, int resID) {
    const std::string what = std::to_string(resID);
#ifdef _WIN32
    // Resource numbers are 16-bit; others name no resource.
    if (resID < 0 || resID > 0xFFFF) throw EResNotFound("Resource " + what + " not found");
    TReadOnlyMemoryStream stream = ResourceStream(instance, MAKEINTRESOURCEW(resID), what);
    LoadFromStream(stream);
#else
    NoModuleResources(what);
#endif
}

bool TVantixGraphic::ReadImageProperties(TStream&, uint32_t) {
    ImageProperties = TImageProperties{};
    return false;
}

void TVantixGraphic::BeginLoad(TStream& stream) {
    ResetHandle(0);
    BasePosition = stream.Position();
    Stream = &stream;
    Budget.Reset();
    FPhaseOpen = false;
    FImageStarted = false;
    FAdmitted = TImageGeometry{};
}

bool TVantixGraphic::BeginFrame(TStream& stream, const TLoadFrame& frame) {
    BeginLoad(stream);
    Label = frame.Label ? frame.Label : "";
    bool ok;
    try {
        ok = ReadImageProperties(stream, frame.ImageIndex);
    } catch (...) {
        Stream = nullptr;
        throw;
    }
    if (!ok) {
        Stream = nullptr;
        if (!frame.ForeignHeaderLoadsNothing) RaiseInvalidImage();
        ResetToNew();
        return false;
    }
    ProgressRect = TRect{0, 0, static_cast<int32_t>(ImageProperties.Width > 0x7FFFFFFF ? 0 : ImageProperties.Width), 1};
    try {
        stream.Seek(BasePosition, soFromBeginning);
        if (frame.FirstPhase) ProgressStart(frame.FirstPhase);
    } catch (...) {
        EndFrame(true);
        throw;
    }
    return true;
}

void TVantixGraphic::ConfigureShortfall(TBoundedReader& reader, const TLoadFrame& frame) {
    switch (frame.Shortfall) {
        case sfStreamReadError: reader.SetShortfall<EReadError>(SReadError); break;
        case sfInvalidImage:
            FShortfallMessage = Format(gs::vxsinvalidimage, Label);
            reader.SetShortfall<EInvalidGraphic>(FShortfallMessage.c_str());
            break;
        case sfReadErrorInFile:
            FShortfallMessage = Format(gs::vxsstreamreaderror, frame.ShortfallLabel ? frame.ShortfallLabel : Label);
            reader.SetShortfall<EInvalidGraphic>(FShortfallMessage.c_str());
            break;
    }
}

void TVantixGraphic::Phase(const char* message) {
    if (FPhaseOpen) ProgressEnd();
    ProgressStart(message);
}

void TVantixGraphic::EndFrame(bool failing) {
    Stream = nullptr;
    if (!failing) {
        // Loaded without a picture: nothing of the one before stays.
        if (!FImageStarted) ResetToNew();
        ProgressEnd();
        return;
    }
    try {
        ProgressEnd();
    } catch (...) {
        // The error that ended the load is the one the caller must see.
    }
}

void TVantixGraphic::ProgressStart(const char* message) {
    FPhaseOpen = true;
    Progress(this, psStarting, 0, false, ProgressRect, message);
}

void TVantixGraphic::ProgressRow(uint32_t rowsDone) {
    const int32_t height = GetHeight();
    int32_t percent = height > 0 ? MulDiv(static_cast<int32_t>(rowsDone), 100, height) : 100;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    Progress(this, psRunning, static_cast<uint8_t>(percent), true, ProgressRect, "");
    ++ProgressRect.Top;
    ++ProgressRect.Bottom;
}

void TVantixGraphic::ProgressEnd() {
    FPhaseOpen = false;
    Progress(this, psEnding, 0, false, ProgressRect, "");
}

void TVantixGraphic::RaiseInvalidImage() const { vantix::RaiseInvalidGraphicFmt(gs::vxsinvalidimage, Label); }

namespace {
int BitsOf(TPixelFormat format) {
    switch (format) {
        case pf1bit: return 1;
        case pf4bit: return 4;
        case pf8bit: return 8;
        case pf15bit: return 15;
        case pf16bit: return 16;
        case pf24bit: return 24;
        case pf48bit: return 48;
        case pf64bit: return 64;
        default: return 32;
    }
}
}  // namespace

void TVantixGraphic::AdmitImage(TPixelFormat format, int64_t width, int64_t height) {
    TImageGeometry geometry;
    if (!CheckImageGeometry(width, height, BitsOf(format), &geometry) || !Budget.Charge(geometry.ImageBytes))
        RaiseInvalidImage();
    FAdmittedFormat = format;
    FAdmitted = geometry;
}

void TVantixGraphic::StartImage(TPixelFormat format, int64_t width, int64_t height, bool sparse, bool clearReused) {
    if (FAdmitted.Width == 0 || FAdmittedFormat != format || FAdmitted.Width != width || FAdmitted.Height != height)
        AdmitImage(format, width, height);
    const TImageGeometry geometry = FAdmitted;
    FAdmitted = TImageGeometry{};  // admitted once, started once
    BeginImage(format, geometry.Width, geometry.Height, sparse, clearReused);
    FImageStarted = true;
    ProgressRect.Right = geometry.Width;
}

void TVantixGraphic::StartImage(const TImagePlan& plan) {
    if (plan.Source.Scheme != csUnknown) ColorManager->SetLayout(plan.Source, plan.Target);
    StartImage(plan.Format, plan.Width, plan.Height, plan.Sparse, !plan.WritesEveryRow);
    TMaxLogPalette palette;
    switch (plan.Palette) {
        case TImagePlan::plNone: return;
        case TImagePlan::plGrey: palette = ColorManager->CreateGrayscalePalette(false); break;
        case TImagePlan::plGreyMinIsWhite: palette = ColorManager->CreateGrayscalePalette(true); break;
        case TImagePlan::plGiven: palette = plan.LogPalette; break;
    }
    SetLogPalette(&palette);
}

void TVantixGraphic::ChargeMemory(int64_t bytes) {
    if (!Budget.Charge(bytes)) RaiseInvalidImage();
}

bool TVantixGraphic::StreamCanCover(uint64_t outputUnits, uint64_t maxExpansion, uint64_t slack) const {
    if (!Stream) return false;
    const int64_t left = Stream->Size() - Stream->Position();
    return InputCanCover(outputUnits, left > 0 ? static_cast<uint64_t>(left) : 0, maxExpansion, slack);
}

void TVantixGraphic::TransferRow(std::initializer_list<const void*> source, int32_t row, uint32_t count, uint8_t mask) {
    TransferRow(source.begin(), source.size(), row, count, mask);
}

void TVantixGraphic::TransferRow(const void* const* source, size_t sourceCount, int32_t row, uint32_t count, uint8_t mask) {
    if (!BitmapData || !BitmapData->Bits || row < 0 || row >= BitmapData->Height) RaiseInvalidImage();
    if (ColorManager->TargetRowBytes(count) > static_cast<uint64_t>(BitmapData->LineLength))
        throw EColorConversionError(gs::vxsinvalidpixeldepth);
    ColorManager->ConvertRow(source, sourceCount, GetScanLine(row), count, mask);
}

// ---------------------------------------------------------------- shared routines

namespace vantix {

void SwapShorts(void* values, size_t count) {
    uint8_t* p = static_cast<uint8_t*>(values);
    for (size_t i = 0; i < count; ++i, p += 2) StoreLE16(p, LoadBE16(p));
}

void SwapLongs(void* values, size_t count) {
    uint8_t* p = static_cast<uint8_t*>(values);
    for (size_t i = 0; i < count; ++i, p += 4) StoreLE32(p, LoadBE32(p));
}

uint32_t SwapLong(uint32_t value) { return Swap32(value); }

namespace {
// The sums of a pixel's samples stay in registers from pixel to pixel; with SSE2 whole
// pieces of pixels are summed at a time, and the scalar loop gives the same bytes for the
// rest of the row (or all of it).
#if defined(__SSE2__)
// The N bytes in the low lanes of v repeated over all 16 lanes (lane j gets byte j mod N);
// the lanes above N must be 0.
template <size_t N, size_t Shift = N>
__m128i RepeatLanes(__m128i v) {
    if constexpr (Shift >= 16) {
        return v;
    } else {
        return RepeatLanes<N, 2 * Shift>(_mm_or_si128(v, _mm_slli_si128(v, Shift)));
    }
}

// Each lane plus the lanes N, 2N, 4N ... before it within the vector: the running sums of
// every sample kind within a piece of pixels.
template <size_t N, size_t Shift = N>
__m128i SumLanes(__m128i v) {
    if constexpr (Shift >= 16) {
        return v;
    } else {
        return SumLanes<N, 2 * Shift>(_mm_add_epi8(v, _mm_slli_si128(v, Shift)));
    }
}

// Depredicts pixels from byte N on in pieces of whole pixels (16 bytes, 15 for N = 3): each
// piece summed within itself, then moved on by the running sums the pieces before left,
// kept repeated over the lanes. Returns the bytes done (a multiple of N); the rest is left.
template <size_t N>
size_t DepredictPieces(uint8_t* row, size_t bytes) {
    constexpr size_t piece = 16 - 16 % N;
    if (bytes < N + 16) return N;
    uint32_t first = 0;
    std::memcpy(&first, row, N);
    __m128i carry = RepeatLanes<N>(_mm_cvtsi32_si128(static_cast<int>(first)));
    // For three samples the sixteenth byte belongs to the next piece and stays as it is.
    const __m128i keep = _mm_srli_si128(_mm_set1_epi8(-1), 16 - piece);
    size_t i = N;
    // Each piece is loaded before the one in front of it is stored: a load of bytes a store
    // just wrote in part would wait for that store.
    __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    for (bool more = true; more; i += piece) {
        more = i + piece + 16 <= bytes;
        const __m128i next = more ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + piece)) : raw;
        const __m128i sums = SumLanes<N>(raw);
        __m128i out = _mm_add_epi8(sums, carry);
        if constexpr (piece != 16) out = _mm_or_si128(_mm_and_si128(out, keep), _mm_andnot_si128(keep, raw));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), out);
        // The last pixel's sums of this piece, over all lanes.
        __m128i last = _mm_srli_si128(sums, piece - N);
        if constexpr (N == 3) last = _mm_and_si128(last, _mm_cvtsi32_si128(0xFFFFFF));
        carry = _mm_add_epi8(carry, RepeatLanes<N>(last));
        raw = next;
    }
    return i;
}
#endif

// The first pixel stays; a row of one pixel (a count of 0) is not touched at all.
template <size_t N>
void DepredictPixels(uint8_t* row, size_t pixels) {
    if (pixels < 2) return;
    const size_t bytes = N * pixels;
    size_t done = N;
#if defined(__SSE2__)
    done = DepredictPieces<N>(row, bytes);
#endif
    uint8_t sum[N];
    for (size_t c = 0; c < N; ++c) sum[c] = row[done - N + c];
    for (uint8_t* p = row + done; p < row + bytes; p += N)
        for (size_t c = 0; c < N; ++c) p[c] = sum[c] = static_cast<uint8_t>(sum[c] + p[c]);
}

}  // namespace

void Depredict1(void* row, size_t count) { DepredictPixels<1>(static_cast<uint8_t*>(row), count + 1); }
void Depredict2(void* row, size_t count) { DepredictPixels<2>(static_cast<uint8_t*>(row), count + 1); }
void Depredict3(void* row, size_t count) { DepredictPixels<3>(static_cast<uint8_t*>(row), count + 1); }
void Depredict4(void* row, size_t count) { DepredictPixels<4>(static_cast<uint8_t*>(row), count + 1); }

void UpsamplePlane(uint32_t width, uint32_t height, size_t stride, uint8_t* plane) {
    if (width == 0 || height == 0 || !plane || stride < 2 * static_cast<size_t>(width)) return;
    const size_t w = width, h = height;
    // Across: from the last row up and from the right end leftwards, so that every sample
    // is read before the wider row covers it.
    for (size_t y = h; y-- > 0;) {
        const uint8_t* src = plane + y * stride;
        uint8_t* dst = plane + 2 * y * stride;
        const uint8_t last = src[w - 1];
        dst[2 * w - 1] = last;
        dst[2 * w - 2] = last;
        for (size_t x = w - 1; x-- > 0;) {
            const unsigned a = src[x], b = src[x + 1];
            dst[2 * x + 1] = static_cast<uint8_t>((a + b + 1) / 2);
            dst[2 * x] = static_cast<uint8_t>(a);
        }
    }
    // Down: the rows between two widened rows.
    const size_t wide = 2 * w;
    for (size_t k = 0; k + 1 < h; ++k) {
        const uint8_t* a = plane + 2 * k * stride;
        const uint8_t* b = plane + (2 * k + 2) * stride;
        uint8_t* c = plane + (2 * k + 1) * stride;
        for (size_t x = 0; x < wide; ++x) {
            if (x % 2 == 0 || x == wide - 1)
                c[x] = static_cast<uint8_t>((a[x] + b[x] + 1) / 2);
            else
                c[x] = static_cast<uint8_t>((a[x - 1] + a[x + 1] + b[x - 1] + b[x + 1] + 2) / 4);
        }
    }
    std::memcpy(plane + (2 * h - 1) * stride, plane + (2 * h - 2) * stride, wide);
}

void RaiseInvalidGraphic(const std::string& message) { throw EInvalidGraphic(message); }

void RaiseInvalidGraphicFmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = FormatV(format, args);
    va_end(args);
    throw EInvalidGraphic(message);
}

}  // namespace vantix

}  // namespace lx
