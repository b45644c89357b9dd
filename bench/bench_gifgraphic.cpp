// The extended GIF reader side by side with giflib (indices of the first image, rows put
// in display order): a 12-megapixel 256-colour image, plain and interlaced, made with
// giflib's encoder and held in memory (ours reads it through a memory stream).
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/streams.h"
#include "formats/gifgraphic.h"
#include "sidebyside.h"

using namespace lx;

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// Serves both directions: the encoder callback appends to data, and the decoder callback reads
// from data starting at pos, moving pos forward.
struct MemBuffer {
    std::vector<uint8_t> data;
    size_t pos = 0;
};
int WriteMem(GifFileType* gif, const GifByteType* buf, int n) {
    auto* m = static_cast<MemBuffer*>(gif->UserData);
    m->data.insert(m->data.end(), buf, buf + n);
    return n;
}
// Gives giflib at most the bytes left, so a short count marks the end. For example, with 10 bytes
// and pos 8, a request for 5 copies 2 and moves pos to 10.
int ReadMem(GifFileType* gif, GifByteType* buf, int n) {
    auto* m = static_cast<MemBuffer*>(gif->UserData);
    const size_t k = std::min(static_cast<size_t>(n), m->data.size() - m->pos);
    std::memcpy(buf, m->data.data() + m->pos, k);
    m->pos += k;
    return static_cast<int>(k);
}

// Photo-like content: smooth waves with some dither, 256 colours.
uint8_t PhotoPixel(int x, int y) {
    // v stays within about 17.5 to 237.5, and the noise adds -4 to 4, so the clamp on the next
    // lines seldom applies.
    const double v = 127.5 + 60 * std::sin(x * 0.013) * std::cos(y * 0.011) + 50 * std::sin((x + y) * 0.004);
    const int noise = static_cast<int>(((x * 1103515245u + y * 12345u) >> 7) % 9) - 4;
    const int i = static_cast<int>(v) + noise;
    return static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
}

// These are GIF's four interlace passes. Pass 1 takes rows 0, 8, 16 and so on, pass 2 rows 4, 12
// and so on, pass 3 rows 2, 6 and so on, and pass 4 the odd rows.
const int kPassStart[4] = {0, 4, 2, 1}, kPassStep[4] = {8, 8, 4, 2};

// Lists rows in the order they are stored in the file. The passes cover each row exactly once, so
// both orders hold kHeight entries, and the interlaced one begins 0, 8, 16.
std::vector<int> RowOrder(bool interlaced) {
    std::vector<int> order;
    for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass)
        for (int y = interlaced ? kPassStart[pass] : 0; y < kHeight; y += interlaced ? kPassStep[pass] : 1) order.push_back(y);
    return order;
}

// Builds each variant once on first use and caches it in a static slot indexed by the flag.
const std::vector<uint8_t>& Input(bool interlaced) {
    static std::vector<uint8_t> files[2];
    std::vector<uint8_t>& file = files[interlaced];
    if (file.empty()) {
        MemBuffer out;
        int err = 0;
        GifFileType* gif = EGifOpen(&out, WriteMem, &err);
        GifColorType colors[256];
        for (int i = 0; i < 256; ++i)
            colors[i] = GifColorType{static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i), static_cast<GifByteType>(i * 3)};
        ColorMapObject* map = GifMakeMapObject(256, colors);
        EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map);
        // The flag only marks the descriptor. EGifPutLine stores lines in the order given, so the
        // loop below feeds rows in pass order.
        EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, interlaced, nullptr);
        std::vector<GifByteType> row(kWidth);
        for (int y : RowOrder(interlaced)) {
            for (int x = 0; x < kWidth; ++x) row[static_cast<size_t>(x)] = PhotoPixel(x, y);
            EGifPutLine(gif, row.data(), kWidth);
        }
        EGifCloseFile(gif, &err);
        GifFreeMapObject(map);
        // Moves the bytes into the cache, so the MemBuffer is left empty.
        file = std::move(out.data);
    }
    return file;
}

void DecodeLx(const std::vector<uint8_t>& file, TGIFGraphic& image) {
    TReadOnlyMemoryStream stream(file.data(), file.size());
    image.LoadFromStream(stream);
    benchmark::DoNotOptimize(image.GetScanLine(0));
}

void DecodeGiflib(const std::vector<uint8_t>& file, bool interlaced, std::vector<GifByteType>& pixels) {
    // Gives giflib its own copy of the file, with the read cursor at the start.
    MemBuffer in{file, 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&in, ReadMem, &err);
    GifRecordType type;
    // Stops on a read error, on the terminator, or after the first image.
    while (DGifGetRecordType(gif, &type) != GIF_ERROR && type != TERMINATE_RECORD_TYPE) {
        if (type == IMAGE_DESC_RECORD_TYPE) {
            DGifGetImageDesc(gif);
            // Uses the fixed size rather than the descriptor's, since the input is always kWidth
            // by kHeight.
            pixels.resize(static_cast<size_t>(kWidth) * kHeight);
            // DGifGetLine returns lines in file order, so writing each one to its RowOrder row
            // puts the picture in display order.
            for (int y : RowOrder(interlaced)) DGifGetLine(gif, pixels.data() + static_cast<size_t>(y) * kWidth, kWidth);
            break;
        }
        // Any other record is read as an extension, and its sub-blocks are skipped until none
        // remain.
        int code;
        GifByteType* ext;
        DGifGetExtension(gif, &code, &ext);
        while (ext) DGifGetExtensionNext(gif, &ext);
    }
    DGifCloseFile(gif, &err);
    benchmark::DoNotOptimize(pixels.data());
}

void BM_GifGraphic_vs_giflib(benchmark::State& state, bool interlaced) {
    const std::vector<uint8_t>& file = Input(interlaced);
    TGIFGraphic image;
    std::vector<GifByteType> pixels;
    // Timed runs reuse image and pixels. The peak-memory pass below builds new ones for each side.
    lxbench::RunSideBySide(state, [&] { DecodeLx(file, image); }, [&] { DecodeGiflib(file, interlaced, pixels); });
    lxbench::ReportPeakMemory(
        state,
        [&] {
            TGIFGraphic fresh;
            DecodeLx(file, fresh);
        },
        [&] {
            std::vector<GifByteType> fresh;
            DecodeGiflib(file, interlaced, fresh);
        });
    // One item is one pixel of the single image.
    state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

// Names: GifGraphicDecode_vs_giflib/plain and /interlaced.
const bool kRegistered = [] {
    for (bool interlaced : {false, true}) {
        const std::string name = std::string("GifGraphicDecode_vs_giflib/") + (interlaced ? "interlaced" : "plain");
        // UseManualTime makes the reported time the one each run sets itself, over a fixed
        // kSideBySideRuns iterations.
        benchmark::RegisterBenchmark(name.c_str(), [interlaced](benchmark::State& st) { BM_GifGraphic_vs_giflib(st, interlaced); })
            ->UseManualTime()
            ->Iterations(lxbench::kSideBySideRuns)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
